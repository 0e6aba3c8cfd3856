// Bounded reads of regular files (see file_read.h).
#include "tools/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool file_read(const std::string& path, size_t limit, std::string& bytes, std::string& error) {
  bytes.clear();
  // Without O_NONBLOCK the open of a pipe waits for a writer that may never
  // come; the type is checked on what was opened, so nothing can be swapped
  // in between.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = path + ": cannot be read: " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a file";
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": cannot be read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > limit) {
      error = path + ": more than " + std::to_string(limit) + " bytes";
      close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (bytes.empty()) {
    error = path + ": empty";
    return false;
  }
  return true;
}
