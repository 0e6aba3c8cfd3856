// Flat-shape drawing for the builder's art.
#include "tools/canvas.h"

#include <algorithm>
#include <cstdlib>

// Draws clipped flat shapes and text into a canvas of one byte per pixel. The drawing functions
// write through canvas_put, which drops pixels outside the picture, so shapes may lie partly off
// it. For large lettering, canvas_smooth_text enlarges each character with scale2x and returns a
// mask, which canvas_stamp can paint in a chosen value.
canvas canvas_make(int width, int height, uint8_t fill) {
  return canvas{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, fill)};
}

void canvas_put(canvas& c, int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  c.pixels[static_cast<size_t>(y) * c.width + x] = value;
}

// Outside the canvas reads as 0, so scale2x sees background beyond a glyph's edge.
uint8_t canvas_get(const canvas& c, int x, int y) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return 0;
  return c.pixels[static_cast<size_t>(y) * c.width + x];
}

void canvas_rect(canvas& c, int x0, int y0, int x1, int y1, uint8_t value) {
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) canvas_put(c, x, y, value);
}

void canvas_ellipse(canvas& c, int cx, int cy, int rx, int ry, uint8_t value) {
  if (rx <= 0 || ry <= 0) return;
  // Radii taken half a pixel larger (r * r + r), so that the outline has no
  // lone pixels at its four extremes.
  long ax = static_cast<long>(rx) * rx + rx, ay = static_cast<long>(ry) * ry + ry;
  // With rx = ry = 2, ax = ay = 6 and the test amounts to x * x + y * y <= 6: (2, 1) is drawn, (2,
  // 2) is not. A limit of 4 would leave (2, 0) alone in its column.
  for (int y = -ry; y <= ry; y++) {
    for (int x = -rx; x <= rx; x++) {
      if (static_cast<long>(x) * x * ay + static_cast<long>(y) * y * ax <= ax * ay) canvas_put(c, cx + x, cy + y, value);
    }
  }
}

void canvas_disc(canvas& c, int cx, int cy, int r, uint8_t value) { canvas_ellipse(c, cx, cy, r, r, value); }

// Bresenham's line for all directions, both ends drawn. dy is held negative, and e2 is taken once
// so that both tests see the same error. From (0, 0) to (3, 1) the pixels are (0, 0), (1, 0), (2,
// 1) and (3, 1).
void canvas_line(canvas& c, int x0, int y0, int x1, int y1, uint8_t value) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    canvas_put(c, x0, y0, value);
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void canvas_triangle(canvas& c, int x0, int y0, int x1, int y1, int x2, int y2, uint8_t value) {
  int min_x = std::min({x0, x1, x2}), max_x = std::max({x0, x1, x2});
  int min_y = std::min({y0, y1, y2}), max_y = std::max({y0, y1, y2});
  // The sign tells on which side of the line a-b the point p lies. Inside the triangle all three
  // signs agree, so either corner order fills, and zero keeps the border. For (0, 0), (4, 0), (0,
  // 4) the point (1, 1) gives 4, 8 and 4.
  auto edge = [](int ax, int ay, int bx, int by, int px, int py) {
    return static_cast<long>(bx - ax) * (py - ay) - static_cast<long>(by - ay) * (px - ax);
  };
  for (int y = min_y; y <= max_y; y++) {
    for (int x = min_x; x <= max_x; x++) {
      long a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y), d = edge(x2, y2, x0, y0, x, y);
      if ((a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0)) canvas_put(c, x, y, value);
    }
  }
}

void canvas_text(canvas& c, const uint8_t font[256][16], int x, int y, const char* text, int scale, uint8_t value) {
  for (int i = 0; text[i]; i++) {
    // A plain char may be signed; without the cast, codes from 128 up could become negative
    // indexes.
    uint8_t code = static_cast<uint8_t>(text[i]);
    for (int row = 0; row < 16; row++) {
      for (int col = 0; col < 8; col++) {
        if (font[code][row] & (0x80 >> col))
          canvas_rect(c, x + (i * 8 + col) * scale, y + row * scale, x + (i * 8 + col) * scale + scale - 1,
                      y + row * scale + scale - 1, value);
      }
    }
  }
}

// Copies zeros too, unlike canvas_stamp, so src's background covers what dst held.
void canvas_blit(canvas& dst, const canvas& src, int x, int y) {
  for (int sy = 0; sy < src.height; sy++)
    for (int sx = 0; sx < src.width; sx++) canvas_put(dst, x + sx, y + sy, src.pixels[static_cast<size_t>(sy) * src.width + sx]);
}

namespace {

// Scale2x: each pixel becomes four, taking a neighbour's value where two
// neighbours agree across a corner.
canvas scale2x(const canvas& in) {
  canvas out = canvas_make(in.width * 2, in.height * 2, 0);
  for (int y = 0; y < in.height; y++) {
    for (int x = 0; x < in.width; x++) {
      uint8_t p = canvas_get(in, x, y);
      uint8_t a = canvas_get(in, x, y - 1), b = canvas_get(in, x + 1, y);
      uint8_t c = canvas_get(in, x - 1, y), d = canvas_get(in, x, y + 1);
      uint8_t e0 = p, e1 = p, e2 = p, e3 = p;
      // a is above, b right, c left and d below; e0 and e1 are the upper two pixels, e2 and e3 the
      // lower. A background pixel with ink only above and to the left gets ink in e0 alone, which
      // fills the step of a diagonal.
      if (c == a && c != d && a != b) e0 = a;
      if (a == b && a != c && b != d) e1 = b;
      if (d == c && d != b && c != a) e2 = c;
      if (b == d && b != a && d != c) e3 = d;
      canvas_put(out, 2 * x, 2 * y, e0);
      canvas_put(out, 2 * x + 1, 2 * y, e1);
      canvas_put(out, 2 * x, 2 * y + 1, e2);
      canvas_put(out, 2 * x + 1, 2 * y + 1, e3);
    }
  }
  return out;
}

}  // namespace

canvas canvas_smooth_text(const uint8_t font[256][16], const char* text, int gap) {
  std::vector<canvas> letters;
  int width = 0;
  for (int i = 0; text[i]; i++) {
    canvas glyph = canvas_make(8, 16, 0);
    const char one[2] = {text[i], 0};
    canvas_text(glyph, font, 0, 0, one, 1, 1);
    canvas big = scale2x(scale2x(glyph));
    // Start values for no ink found: right stays -1 for a blank glyph, which then gets 16 columns.
    int left = big.width, right = -1;
    for (int y = 0; y < big.height; y++)
      for (int x = 0; x < big.width; x++)
        if (canvas_get(big, x, y)) left = std::min(left, x), right = std::max(right, x);
    if (right < 0) left = 0, right = 15;  // a space
    canvas cut = canvas_make(right - left + 1, big.height, 0);
    for (int y = 0; y < big.height; y++)
      for (int x = left; x <= right; x++) canvas_put(cut, x - left, y, canvas_get(big, x, y));
    width += cut.width + (i ? gap : 0);
    letters.push_back(cut);
  }
  canvas out = canvas_make(width, 64, 0);
  int x = 0;
  for (const canvas& letter : letters) {
    canvas_blit(out, letter, x, 0);
    x += letter.width + gap;
  }
  return out;
}

void canvas_stamp(canvas& c, const canvas& mask, int x, int y, int num, int den, uint8_t value) {
  // Each target column looks up its source column, so stretching leaves no holes. A mask 100 wide
  // at 3 / 2 gives 150 columns, and the last, 149, reads 298 / 3 = 99. den must not be 0.
  int width = mask.width * num / den;
  for (int my = 0; my < mask.height; my++)
    for (int mx = 0; mx < width; mx++)
      if (canvas_get(mask, mx * den / num, my)) canvas_put(c, x + mx, y + my, value);
}
