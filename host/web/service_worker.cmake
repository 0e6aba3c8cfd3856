# Writes the page's service worker (cmake -P): WEB_DIR the static folder,
# TEMPLATE the worker's source, FILES the folder's files it caches. Its
# version is a digest of those files, so that any change makes a new worker.
set(digests "")
set(list "")
foreach(name ${FILES})
  file(SHA256 "${WEB_DIR}/${name}" digest)
  string(APPEND digests "${name} ${digest}\n")
  if(list)
    string(APPEND list ", ")
  endif()
  string(APPEND list "'${name}'")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING "${version}" 0 16 PAGE_VERSION)
set(PAGE_FILE_LIST "${list}")
configure_file("${TEMPLATE}" "${WEB_DIR}/service_worker.js.part" @ONLY)
file(RENAME "${WEB_DIR}/service_worker.js.part" "${WEB_DIR}/service_worker.js")
