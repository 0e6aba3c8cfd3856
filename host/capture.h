// Captures of the machine's output: frames as PNG files, the sound mixdown as
// a WAV file. Both are written byte for byte the same for the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/safe_file.h"
#include "pc/vga.h"

// The picture as it is shown: a 256-colour scanout (320 or 360 pixels across,
// each pixel two dots wide on the screen) is widened to twice its width; any
// other is written as it is. An empty frame has nothing to write. The file is
// written safely (files/safe_file.h); false with the reason in *why.
bool capture_write_png(const char* path, const vga_frame& frame, std::string* why = nullptr);
// The same PNG into an open stream.
bool capture_write_png_stream(std::FILE* stream, const vga_frame& frame);
// The same picture as a PNG in memory, made with libpng's settings for speed
// (the fastest compression): for runs that keep every frame.
bool capture_png_fast(const vga_frame& frame, std::vector<uint8_t>* png);
// Reads back a PNG written by capture_write_png (for tests and comparisons);
// false when the file is missing or not such a PNG.
bool capture_read_png(const char* path, vga_frame* frame);

// A 16-bit stereo WAV file at the mixdown rate, its sizes filled in at close.
// The frames are gathered into large writes: a take is a few kilobytes, and
// a write call per take costs more than the bytes it moves.
constexpr size_t CAPTURE_WAV_BUFFER = 1u << 18;
// The file is written safely (files/safe_file.h).
struct capture_wav {
  safe_file out;
  int fd;
  uint32_t data_bytes;  // appended so far, the buffered bytes included
  uint32_t written;     // of those, the bytes on disk (whole frames)
  bool failed;  // a write failed or the file reached the format's 4 GiB limit
  bool keep_cut_short;  // a failed capture keeps what it wrote (a new name)
  std::string reason;
  size_t buffered;
  uint8_t buffer[CAPTURE_WAV_BUFFER];
};
// Opens path (replaced only when the capture closes well); false with the
// reason in *why.
bool capture_wav_open(capture_wav* wav, const char* path, std::string* why = nullptr);
// A capture under a new name in folder (safe_file_open_new); one that fails
// is kept, its header saying what it holds.
bool capture_wav_open_new(capture_wav* wav, const std::string& folder, std::string (*name)(int n),
                          int limit, std::string* path, std::string* why);
void capture_wav_append(capture_wav* wav, const int16_t* stereo, size_t frames);
// Writes the sizes (of the frames on disk) and closes; false with the reason
// when any write failed or data was cut.
bool capture_wav_close(capture_wav* wav, std::string* why = nullptr);
// From a signal handler, with calls safe there, before the process ends: a
// capture under a new name gets its header rewritten for the frames on disk
// and is put in place; any other is removed, its target left as it was.
void capture_wav_finish_at_signal(capture_wav* wav);
// Seconds of sound on disk.
double capture_wav_seconds(const capture_wav* wav);
