// The DOS console as the page shows it: an 80 x 25 text screen that program
// output is written onto as a teletype writes (carriage return, line feed as
// a new line, backspace, tab, scrolling at the bottom), in code page 437.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

struct text_screen {
  uint8_t cells[TEXT_ROWS][TEXT_COLUMNS];  // code page 437; 0 and 20h are blank
  int row, column;                         // the cursor
  uint32_t changes;                        // bumped by every change
};

// A blank screen, the cursor at the top left (what a mode set leaves).
void text_screen_clear(text_screen* screen);
void text_screen_write(text_screen* screen, const char* bytes, size_t count);
// The screen as UTF-8 text, one line per row without trailing blanks, each
// ending in a newline; out needs room for TEXT_SCREEN_UTF8_MAX bytes.
constexpr size_t TEXT_SCREEN_UTF8_MAX = TEXT_ROWS * (TEXT_COLUMNS * 3 + 1) + 1;
size_t text_screen_utf8(const text_screen* screen, char* out);

// The code page 437 glyphs, 8 x 16, bit 7 the leftmost pixel: the same
// shapes the data files are drawn with (made at build time).
extern const uint8_t text_screen_glyphs[256][16];
