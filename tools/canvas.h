// A picture being drawn by the builder's art code: one byte per pixel and a
// few flat-shape primitives. Flat shapes keep the ByteRun1 bodies small.
#pragma once

#include <cstdint>
#include <vector>

struct canvas {
  int width, height;
  std::vector<uint8_t> pixels;
};

canvas canvas_make(int width, int height, uint8_t fill);
void canvas_put(canvas& c, int x, int y, uint8_t value);
uint8_t canvas_get(const canvas& c, int x, int y);
void canvas_rect(canvas& c, int x0, int y0, int x1, int y1, uint8_t value);  // inclusive
void canvas_disc(canvas& c, int cx, int cy, int r, uint8_t value);
void canvas_ellipse(canvas& c, int cx, int cy, int rx, int ry, uint8_t value);
void canvas_line(canvas& c, int x0, int y0, int x1, int y1, uint8_t value);
void canvas_triangle(canvas& c, int x0, int y0, int x1, int y1, int x2, int y2, uint8_t value);
// Draws code page 437 text from an 8 x 16 font, each font pixel scale x scale.
void canvas_text(canvas& c, const uint8_t font[256][16], int x, int y, const char* text, int scale, uint8_t value);
// A one-bit mask of text 64 pixels high: each font pixel doubled twice with
// the Scale2x rule, which rounds the diagonals, and the characters set by
// their ink with gap pixels between them.
canvas canvas_smooth_text(const uint8_t font[256][16], const char* text, int gap);
// Draws every non-zero pixel of mask at (x, y), horizontally stretched by
// num / den, in value.
void canvas_stamp(canvas& c, const canvas& mask, int x, int y, int num, int den, uint8_t value);
// Copies a region of src into dst at (x, y).
void canvas_blit(canvas& dst, const canvas& src, int x, int y);
