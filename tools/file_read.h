// Reading the builder's inputs: the sources in data/, the console fonts and
// data files given to the check. Only a regular file is read (a folder, a
// pipe or a device is refused before any read), and never more than a limit
// that fits what the file should hold.
#pragma once

#include <cstddef>
#include <string>

// The whole file; false with "PATH: REASON" in error: "not a file", "empty",
// "more than LIMIT bytes" or "cannot be read: " and the system's reason.
bool file_read(const std::string& path, size_t limit, std::string& bytes, std::string& error);
