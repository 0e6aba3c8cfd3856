// The font sheet: the 640 x 340 16-colour picture from which the reader's
// screen is drawn by latch copies. Two code page 437 glyph sets, frame
// tiles, fill patterns, the inline pictures and the decorations, each at
// its fixed place on the sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/iff_write.h"

constexpr uint16_t SHEET_WIDTH = 640;
constexpr uint16_t SHEET_HEIGHT = 340;
constexpr uint16_t SHEET_FIRST_SET_ROW = 8;
constexpr uint16_t SHEET_SECOND_SET_ROW = 56;
constexpr uint16_t SHEET_DESKTOP_ROW = 64;
constexpr uint16_t SHEET_FRAME_ROW = 104;
constexpr uint16_t SHEET_PATTERN_ROW = 128;
constexpr uint16_t SHEET_PICTURE_ROW = 136;
constexpr uint16_t SHEET_DECORATION_ROW = 200;
constexpr uint16_t PICTURE_COUNT = 40;  // two rows of twenty, 32 x 16
constexpr uint16_t DECORATION_COUNT = 3;  // 144 x 112, side by side
constexpr uint16_t DECORATION_WIDTH = 144;
constexpr uint16_t DECORATION_HEIGHT = 112;

// One hand-drawn glyph: 16 rows of 8 pixel values, or -1 for the set's
// background and -2 for its ink.
struct sheet_glyph {
  uint8_t code;
  bool first, second;
  int8_t pixels[16][8];
};

// The hand-drawn pieces, read from the sheet's text source.
struct sheet_art {
  rgb colours[16];
  uint8_t background[2], ink[2];  // first and second glyph set
  std::vector<sheet_glyph> glyphs;
  uint8_t frames[24][48];
  bool pattern_given[80];
  uint8_t patterns[80][8];
  uint8_t desktop[8];
};

// The screen's palette as the sheet's CMAP holds it: entries 0-5 and 7 are
// the sheet's own, 6 and 8-15 the colours the BIOS gives those pixel values
// in mode 12h (DAC 14h and 38h-3Fh).
void sheet_default_colours(rgb colours[16]);

// Parses the text source. False with "path:line: what" in error.
bool sheet_parse(const std::string& path, const std::string& text, sheet_art& art, std::string& error);

// Composes the sheet (640 x 340 pixel values). pictures: 40 of 32 x 16,
// decorations: 3 of 144 x 112, pixel values row by row.
void sheet_compose(const sheet_art& art, const uint8_t font[256][16],
                   const std::vector<std::vector<uint8_t>>& pictures,
                   const std::vector<std::vector<uint8_t>>& decorations, std::vector<uint8_t>& pixels);
