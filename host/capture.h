// Captures of the machine's output: frames as PNG files, the sound mixdown as
// a WAV file. Both are written byte for byte the same for the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pc/vga.h"

// The picture as it is shown: a 256-colour scanout (320 or 360 pixels across,
// each pixel two dots wide on the screen) is widened to twice its width; any
// other is written as it is. An empty frame has nothing to write.
bool capture_write_png(const char* path, const vga_frame& frame);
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
struct capture_wav {
  FILE* file;
  uint32_t data_bytes;  // appended so far, the buffered bytes included
  bool failed;  // a write failed or the file reached the format's 4 GiB limit
  size_t buffered;
  uint8_t buffer[CAPTURE_WAV_BUFFER];
};
bool capture_wav_open(capture_wav* wav, const char* path);
void capture_wav_append(capture_wav* wav, const int16_t* stereo, size_t frames);
// Writes the sizes and closes; false when any write failed or data was cut.
bool capture_wav_close(capture_wav* wav);
