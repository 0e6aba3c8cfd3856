// Glyph text, frame tiles, buttons, the desktop and pattern fills: every
// byte drawn is one latched copy or one latched fill write.
#include "display/draw.h"

#include "display/iff.h"
#include "display/vga_regs.h"
#include "pc/pc.h"

int16_t text_shift = 0;
int16_t text_colour = 14;
int16_t frame_style = 15;

static uint16_t cell_offset(int16_t cx, int16_t cy) {
  return static_cast<uint16_t>(cy * 640 + cx);
}

void draw_glyph(uint16_t destination, uint8_t code) {
  uint16_t source = static_cast<uint16_t>(FONT_SHEET_OFFSET + glyph_table[code]);
  if (text_colour != 15) source = static_cast<uint16_t>(source + SECOND_GLYPH_SET);
  if (text_shift != 0) {
    // The lowered glyph leaves the cell's top scan line uncovered: it gets
    // the scan line just above the cell.
    latch_copy(static_cast<uint16_t>(destination - 160), static_cast<uint16_t>(destination - 80));
  }
  for (uint16_t k = 0; k < 16; k++) {
    latch_copy(static_cast<uint16_t>(source + 80 * k), static_cast<uint16_t>(destination + 80 * k));
  }
}

// No clipping: the caller keeps the text inside the screen row.
void draw_text(int16_t cx, int16_t cy, const char* text) {
  set_write_mode_latched();
  uint16_t destination = static_cast<uint16_t>(cell_offset(cx, cy) + text_shift);
  for (const uint8_t* ch = reinterpret_cast<const uint8_t*>(text); *ch != 0; ch++) {
    draw_glyph(destination, *ch);
    destination = static_cast<uint16_t>(destination + 1);
  }
  set_write_mode_plain();
}

void put_frame_tile(int16_t cx, int16_t cy, int16_t tile) {
  uint16_t t = static_cast<uint16_t>(tile);
  uint16_t source = static_cast<uint16_t>(FONT_SHEET_OFFSET + (t / 80) * 640 + t % 80);
  uint16_t destination = cell_offset(cx, cy);
  for (uint16_t k = 0; k < 8; k++) {
    latch_copy(static_cast<uint16_t>(source + 80 * k), static_cast<uint16_t>(destination + 80 * k));
  }
}

// Corners first, then the top and bottom edges, then the sides; the cells
// inside are not touched.
void draw_frame(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  set_write_mode_latched();
  int16_t b = frame_style == 15 ? RAISED_FRAME_TILE : SUNKEN_FRAME_TILE;
  put_frame_tile(x0, y0, b);
  put_frame_tile(x0, y1, static_cast<int16_t>(b + 160));
  put_frame_tile(x1, y0, static_cast<int16_t>(b + 2));
  put_frame_tile(x1, y1, static_cast<int16_t>(b + 162));
  for (int16_t x = static_cast<int16_t>(x0 + 1); x < x1; x++) {
    put_frame_tile(x, y0, static_cast<int16_t>(b + 1));
    put_frame_tile(x, y1, static_cast<int16_t>(b + 161));
  }
  for (int16_t y = static_cast<int16_t>(y0 + 1); y < y1; y++) {
    put_frame_tile(x0, y, static_cast<int16_t>(b + 80));
    put_frame_tile(x1, y, static_cast<int16_t>(b + 82));
  }
  set_write_mode_plain();
}

// The label's glyph cells are the button's interior. Whatever the button
// was, the drawing state is left raised and unshifted.
void draw_button(int16_t cx, int16_t cy, int16_t width, const char* text, int16_t raised) {
  if (raised == 0) {
    text_shift = 80;
    frame_style = 0;
  }
  draw_frame(cx, cy, static_cast<int16_t>(cx + width + 1), static_cast<int16_t>(cy + 3));
  draw_text(static_cast<int16_t>(cx + 1), static_cast<int16_t>(cy + 1), text);
  text_shift = 0;
  frame_style = 15;
}

// Every scan line of the visible screen gets the eight-pixel pattern at sheet
// row 64, byte 0; then the frame around the whole screen.
void draw_desktop() {
  set_write_mode_latched();
  (void)peekb(VGA_SEGMENT, DESKTOP_PATTERN);
  for (uint16_t offset = 0; offset < 38400; offset++) pokeb(VGA_SEGMENT, offset, 0);
  set_write_mode_plain();
  draw_frame(0, 0, 79, 59);
}

// The latches are loaded once from sheet row 128 and written to every byte.
void fill_cells(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t pattern) {
  uint16_t destination = cell_offset(x0, y0);
  int16_t n = static_cast<int16_t>(x1 - x0 + 1);
  set_write_mode_latched();
  (void)peekb(VGA_SEGMENT, static_cast<uint16_t>(FILL_PATTERNS + pattern));
  for (int cy = y0; cy <= y1; cy++) {
    for (uint16_t line = 0; line < 8; line++) {
      for (int16_t i = 0; i < n; i++) pokeb(VGA_SEGMENT, static_cast<uint16_t>(destination + i), 0);
      destination = static_cast<uint16_t>(destination + 80);
    }
  }
  set_write_mode_plain();
}
