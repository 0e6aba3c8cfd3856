// Outputs written so that a failed write loses nothing: a regular file (or a
// new one) is written under a temporary name beside its target and renamed
// into place only when complete, so the target is either what it was or the
// whole new file. A target that exists and is not a regular file (a device
// such as /dev/null, a pipe) is written directly and never removed.
//
//   safe_file out;
//   std::string why;
//   if (!safe_file_open(&out, path, &why)) ...;
//   fwrite(..., out.stream) / libpng on out.stream ...;
//   if (!safe_file_commit(&out, &why)) ...;   // or safe_file_discard(&out)
//
// Several outputs that must land together: safe_file_close each, and only
// when all closed well safe_file_place each (else safe_file_discard each).
// A library that writes by file name rather than to a stream: close the
// stream (safe_file_close), let it write to `temporary` (to `path` when
// that is empty: a device or a pipe), then safe_file_place.
#pragma once

#include <cstdio>
#include <string>

struct safe_file {
  std::FILE* stream;      // where the bytes go; null once closed
  std::string path;       // the target, as given
  std::string place;      // the name the finished file is renamed to
  std::string temporary;  // where it is written; empty when written directly
  bool reserved;          // place is a new name made by safe_file_open_new
  bool failed;            // a write, flush or close failed
  std::string reason;     // why, for the message
};

// Opens path for writing as above. False with the reason (strerror text, or
// "it is a directory") when it cannot be made; nothing is left behind.
bool safe_file_open(safe_file* file, const std::string& path, std::string* why);

// Reserves a new name in folder that did not exist before: name(n) for n = 1,
// 2, ... up to limit, each tried with an exclusive create that follows no
// link, the next one taken when a name exists (a file, a folder or a link,
// dangling or not). The reserved name is then written as with
// safe_file_open; *path is the name. False with the reason when none can be
// had.
bool safe_file_open_new(safe_file* file, const std::string& folder,
                        std::string (*name)(int n), int limit, std::string* path, std::string* why);

// Flushes and closes; false with the reason when any write failed. The
// temporary stays until safe_file_place or safe_file_discard.
bool safe_file_close(safe_file* file, std::string* why);
// Renames the closed temporary into place; false with the reason (the
// temporary removed, the target left as it was).
bool safe_file_place(safe_file* file, std::string* why);
// Closes if need be and removes the temporary (and a reserved new name):
// the target is as it was before.
void safe_file_discard(safe_file* file);
// Close and place, or discard when either fails.
bool safe_file_commit(safe_file* file, std::string* why);

// Writes a whole file of size bytes safely; false with the reason.
bool safe_file_write(const std::string& path, const void* data, size_t size, std::string* why);

// Descriptors 0, 1 and 2 that were closed when the program started are opened
// on /dev/null, so that the first files the program (or a library) opens do
// not become its standard input or output. Called first in main.
void safe_standard_descriptors();
