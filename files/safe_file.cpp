// Safe outputs (see safe_file.h): temporary files beside their targets,
// renamed into place when complete; devices and pipes written directly.
#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned> temporary_count;

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void fail(safe_file* file, int error) {
  if (!file->failed) file->reason = std::strerror(error ? error : EIO);
  file->failed = true;
}

// A new hidden file beside place, made exclusively; the process and a count
// keep two writers (threads or processes) apart. A file that replaces another
// keeps that one's read, write and execute permissions (kept_mode), not its
// set-id bits, which were given to other contents; a new one gets the umask's.
bool open_temporary(safe_file* file, std::string* why, int kept_mode = -1) {
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = folder_of(file->place) + "." + base_of(file->place) + "." +
                       std::to_string(getpid()) + "." + std::to_string(temporary_count++) + ".tmp";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (kept_mode >= 0) fchmod(fd, static_cast<mode_t>(kept_mode));
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
      *why = std::strerror(errno);
      close(fd);
      unlink(name.c_str());
      return false;
    }
    file->temporary = name;
    return true;
  }
  *why = "no temporary name is free";
  return false;
}

}  // namespace

bool safe_file_open(safe_file* file, const std::string& path, std::string* why) {
  *file = safe_file{};
  file->path = path;
  file->place = path;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      *why = "it is a directory";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 || !(file->stream = fdopen(fd, "wb"))) {
        *why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      return true;
    }
    // A link to a file: the file is replaced, the link kept.
    char* real = realpath(path.c_str(), nullptr);
    if (real) {
      file->place = real;
      std::free(real);
    }
    return open_temporary(file, why, static_cast<int>(info.st_mode & 0777));
  }
  if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  return open_temporary(file, why);
}

bool safe_file_open_new(safe_file* file, const std::string& folder, std::string (*name)(int n),
                        int limit, std::string* path, std::string* why) {
  for (int n = 1; n <= limit; n++) {
    std::string candidate = folder + "/" + name(n);
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    close(fd);
    *file = safe_file{};
    file->path = candidate;
    file->place = candidate;
    file->reserved = true;
    if (!open_temporary(file, why)) {
      unlink(candidate.c_str());
      return false;
    }
    *path = candidate;
    return true;
  }
  *why = "every name up to " + name(limit) + " is taken";
  return false;
}

bool safe_file_close(safe_file* file, std::string* why) {
  if (file->stream) {
    if (std::ferror(file->stream)) fail(file, errno);
    if (std::fflush(file->stream) != 0) fail(file, errno);
    if (std::fclose(file->stream) != 0) fail(file, errno);
    file->stream = nullptr;
  }
  if (file->failed) *why = file->reason;
  return !file->failed;
}

bool safe_file_place(safe_file* file, std::string* why) {
  if (file->temporary.empty()) return true;
  if (rename(file->temporary.c_str(), file->place.c_str()) != 0) {
    *why = std::strerror(errno);
    safe_file_discard(file);
    return false;
  }
  file->temporary.clear();
  file->reserved = false;
  return true;
}

void safe_file_discard(safe_file* file) {
  if (file->stream) {
    std::fclose(file->stream);
    file->stream = nullptr;
  }
  if (!file->temporary.empty()) unlink(file->temporary.c_str());
  file->temporary.clear();
  if (file->reserved) unlink(file->place.c_str());
  file->reserved = false;
}

bool safe_file_commit(safe_file* file, std::string* why) {
  if (!safe_file_close(file, why)) {
    safe_file_discard(file);
    return false;
  }
  return safe_file_place(file, why);
}

bool safe_file_write(const std::string& path, const void* data, size_t size, std::string* why) {
  safe_file file;
  if (!safe_file_open(&file, path, why)) return false;
  if (size > 0 && std::fwrite(data, 1, size, file.stream) != size) fail(&file, errno);
  return safe_file_commit(&file, why);
}

void safe_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number: this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}
