// Glyph text and widgets on the 640 x 480 16-colour screen, drawn by latched
// copies from the font sheet in off-screen video memory: one read loads eight
// pixels of all four planes, one write stores them.
//
// Positions are cells of 8 x 8 pixels on an 80 x 60 grid; cell (cx, cy)
// starts at plane offset cy x 640 + cx. A character is one cell wide and two
// high. Every operation but put_frame_tile sets write mode 1 and map mask 0Fh
// itself and returns in write mode 0 with the map mask left at 0Fh.
#pragma once

#include <cstdint>

// Added to every text position in bytes: 0, or 80 to draw one scan line lower.
extern int16_t text_shift;
// 15 selects the first glyph set, any other value the second.
extern int16_t text_colour;
// 15 selects the raised frame tiles, any other value the sunken ones.
extern int16_t frame_style;

constexpr uint16_t SECOND_GLYPH_SET = 3840;      // 48 sheet rows further
constexpr uint16_t DESKTOP_PATTERN = 38400 + 64 * 80;
constexpr uint16_t FILL_PATTERNS = 38400 + 128 * 80;
constexpr int16_t RAISED_FRAME_TILE = 1040;
constexpr int16_t SUNKEN_FRAME_TILE = 1043;

// One character at a plane offset, from the glyph set text_colour selects;
// with text_shift set, the scan line above the cell is filled from the one
// above that. Expects write mode 1 and map mask 0Fh.
void draw_glyph(uint16_t destination, uint8_t code);

void draw_text(int16_t cx, int16_t cy, const char* text);
// Tile t is the sheet cell at tile row t / 80, column t mod 80. Expects write
// mode 1 and map mask 0Fh.
void put_frame_tile(int16_t cx, int16_t cy, int16_t tile);
void draw_frame(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
// A frame of width + 2 by 4 cells with the label on its inner two cell rows;
// pressed (raised = 0) uses the sunken tiles and lowers the label one line.
void draw_button(int16_t cx, int16_t cy, int16_t width, const char* text, int16_t raised);
void draw_desktop();
// Cells x0..x1, y0..y1 inclusive filled with fill pattern column pattern.
void fill_cells(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t pattern);
