// The reader's article read back from the picture: the cells of the 640 x 480
// screen where the reader draws an article (its heading, and the 23 lines in
// view, 48 characters each) matched against the magazine's glyphs, for the
// page's text mirror. Only what is drawn is read, never the data files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int GLYPH_READER_LINES = 24;  // the heading and 23 body lines
constexpr size_t GLYPH_READER_UTF8_MAX = GLYPH_READER_LINES * (48 * 3 + 1) + 1;

// pixels: 0xRRGGBB, width across (640), at least 480 rows. Writes the lines
// as UTF-8 to out (room for GLYPH_READER_UTF8_MAX bytes), each without
// trailing blanks and ending in a newline; a cell that holds no glyph (an
// inline picture, the pointer) reads as a blank. Returns the bytes written,
// without a terminating zero.
size_t glyph_reader_text(const uint32_t* pixels, int width, char* out);
