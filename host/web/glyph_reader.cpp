// The reader's article read back from the picture (see glyph_reader.h).
#include "host/web/glyph_reader.h"

#include <cstring>

#include "host/console.h"
#include "host/web/text_screen.h"

// Where the reader draws an article: byte columns 25 to 72, the heading at
// pixel row 56, the body lines from row 88, 16 rows apart.
static constexpr int FIRST_COLUMN = 25;
static constexpr int COLUMNS = 48;
static constexpr int HEADING_ROW = 56;
static constexpr int BODY_ROW = 88;

// A cell's shape: the pixels that differ from its commonest colour, the
// background, bit 7 the leftmost.
static void cell_shape(const uint32_t* pixels, int width, int x0, int y0, uint8_t shape[16]) {
  uint32_t colours[16];
  int counts[16] = {};
  int distinct = 0;
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 8; x++) {
      uint32_t pixel = pixels[(y0 + y) * width + x0 + x];
      int i = 0;
      while (i < distinct && colours[i] != pixel) i++;
      if (i == distinct && distinct < 16) colours[distinct++] = pixel;
      if (i < distinct) counts[i]++;
    }
  }
  int background = 0;
  for (int i = 1; i < distinct; i++) {
    if (counts[i] > counts[background]) background = i;
  }
  for (int y = 0; y < 16; y++) {
    uint8_t bits = 0;
    for (int x = 0; x < 8; x++) {
      if (pixels[(y0 + y) * width + x0 + x] != colours[background]) bits |= uint8_t(0x80 >> x);
    }
    shape[y] = bits;
  }
}

// The code whose glyph has this shape. Codes that share a shape read as the
// first of: the blank, the printable ASCII, the upper half, the controls.
static int shape_code(const uint8_t shape[16]) {
  static const int ranges[][2] = {{32, 127}, {128, 256}, {1, 32}};
  for (const auto& range : ranges) {
    for (int code = range[0]; code < range[1]; code++) {
      if (std::memcmp(text_screen_glyphs[code], shape, 16) == 0) return code;
    }
  }
  return -1;
}

size_t glyph_reader_text(const uint32_t* pixels, int width, char* out) {
  size_t n = 0;
  for (int line = 0; line < GLYPH_READER_LINES; line++) {
    int y0 = line == 0 ? HEADING_ROW : BODY_ROW + 16 * (line - 1);
    size_t kept = n;  // the end of the line's last non-blank
    for (int column = 0; column < COLUMNS; column++) {
      uint8_t shape[16];
      cell_shape(pixels, width, (FIRST_COLUMN + column) * 8, y0, shape);
      int code = shape_code(shape);
      if (code < 0) code = ' ';
      n += size_t(console_cp437_to_utf8(uint8_t(code), out + n));
      if (code != ' ') kept = n;
    }
    n = kept;
    out[n++] = '\n';
  }
  return n;
}
