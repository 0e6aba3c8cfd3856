// Mouse driver calls, the software pointer and the keyboard interrupt routine.
#include "display/input.h"

#include "display/vga_regs.h"

int16_t mouse_x;
int16_t mouse_y;
int16_t mouse_left;
int16_t mouse_right;
int16_t pointer_col;
int16_t pointer_row;

int16_t cursor_x = 0;
int16_t cursor_y = 0;
int16_t cursor_drawn = 0;

const char cursor_shape[16 * 12 + 1] =
    "11x000000000"
    "121x00000000"
    "1221x0000000"
    "12221x000000"
    "122221x00000"
    "1222221x0000"
    "12222221x000"
    "122222221x00"
    "1222222221x0"
    "12222222221x"
    "1222222221x0"
    "122222221x00"
    "12222221x000"
    "111112221x00"
    "000012221x00"
    "00000111x000";

volatile uint8_t key_down[128];
interrupt_handler saved_keyboard_vector;

constexpr int16_t CURSOR_ROWS = 16;
constexpr int16_t CURSOR_COLUMNS = 12;
constexpr int16_t LAST_COLUMN = 639;
constexpr int16_t LAST_ROW = 479;

// The call's registers are set up in the block that takes the answer: the
// driver reads them from there, with no copy to make of registers just
// stored one by one.
static uint16_t mouse_call(uint16_t function, uint16_t cx, uint16_t dx, REGS* regs) {
  *regs = {};
  regs->x.ax = function;
  regs->x.cx = cx;
  regs->x.dx = dx;
  return int86(0x33, regs, regs);
}

// Function 0Fh is issued whatever the reset answered.
int16_t mouse_reset() {
  REGS out;
  uint16_t present = mouse_call(0x00, 0, 0, &out);
  mouse_call(0x0F, 8, 8, &out);  // mickeys per 8 pixels
  return static_cast<int16_t>(present);
}

void mouse_poll() {
  REGS out;
  mouse_call(0x03, 0, 0, &out);
  mouse_x = static_cast<int16_t>(out.x.cx);
  mouse_y = static_cast<int16_t>(out.x.dx);
  mouse_left = static_cast<int16_t>(out.x.bx & 1);
  mouse_right = static_cast<int16_t>((out.x.bx >> 1) & 1);
}

void mouse_set_range(int16_t max_x, int16_t max_y) {
  REGS out;
  mouse_call(0x07, 0, static_cast<uint16_t>(max_x), &out);
  mouse_call(0x08, 0, static_cast<uint16_t>(max_y), &out);
}

void mouse_set_position(int16_t x, int16_t y) {
  REGS out;
  mouse_call(0x04, static_cast<uint16_t>(x), static_cast<uint16_t>(y), &out);
}

int16_t mouse_in_rect(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  return x1 <= pointer_col && pointer_col <= x2 && y1 <= pointer_row && pointer_row <= y2 ? 1 : 0;
}

// Puts the saved 24 x 16 pixels back over the pointer drawn at (cursor_x,
// cursor_y), rows below the screen's last excepted.
static void cursor_restore_background() {
  set_write_mode_latched();
  uint16_t d = static_cast<uint16_t>(cursor_y * 80 + static_cast<uint16_t>(cursor_x) / 8);
  for (int16_t i = 0; i < CURSOR_ROWS && cursor_y + i <= LAST_ROW; i++) {
    for (uint16_t b = 0; b < 3; b++) {
      latch_copy(static_cast<uint16_t>(CURSOR_SAVE + 4 * i + b), static_cast<uint16_t>(d + b));
    }
    d = static_cast<uint16_t>(d + 80);
  }
  set_write_mode_plain();
}

// Each pixel is one write-mode-0 store of the set/reset colour through a
// one-bit mask; the other seven pixels come back from the latches.
void draw_mouse_cursor() {
  if (cursor_drawn == 1 && cursor_x == mouse_x && cursor_y == mouse_y) return;

  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x0F);
  uint8_t kept_enable = vga_get_reg(VGA_GC_INDEX, 0x01);
  uint8_t kept_set_reset = vga_get_reg(VGA_GC_INDEX, 0x00);
  vga_set_reg(VGA_GC_INDEX, 0x01, 0x0F);

  if (cursor_drawn == 1) cursor_restore_background();

  uint16_t x = static_cast<uint16_t>(mouse_x);
  uint16_t d = static_cast<uint16_t>(mouse_y * 80 + x / 8);
  uint8_t first_bit = static_cast<uint8_t>(0x80 >> (x % 8));
  for (int16_t i = 0; i < CURSOR_ROWS && mouse_y + i <= LAST_ROW; i++) {
    set_write_mode_latched();
    for (uint16_t b = 0; b < 3; b++) {
      latch_copy(static_cast<uint16_t>(d + b), static_cast<uint16_t>(CURSOR_SAVE + 4 * i + b));
    }
    set_write_mode_plain();

    uint8_t bit = first_bit;
    uint16_t a = d;
    const char* shape = cursor_shape + CURSOR_COLUMNS * i;
    for (int16_t j = 0; j < CURSOR_COLUMNS; j++) {
      char ch = shape[j];
      if (ch == 'x') break;
      if (ch != '0' && mouse_x + j <= LAST_COLUMN) {
        vga_set_reg(VGA_GC_INDEX, 0x08, bit);
        vga_set_reg(VGA_GC_INDEX, 0x00, ch == '1' ? 0x00 : 0x0F);
        pokeb(VGA_SEGMENT, a, peekb(VGA_SEGMENT, a));
      }
      bit = static_cast<uint8_t>(bit >> 1);
      if (bit == 0) {
        bit = 0x80;
        a = static_cast<uint16_t>(a + 1);
      }
    }
    d = static_cast<uint16_t>(d + 80);
  }

  cursor_x = mouse_x;
  cursor_y = mouse_y;
  cursor_drawn = 1;
  vga_set_reg(VGA_GC_INDEX, 0x08, 0xFF);
  vga_set_reg(VGA_GC_INDEX, 0x01, kept_enable);
  vga_set_reg(VGA_GC_INDEX, 0x00, kept_set_reset);
}

void hide_mouse_cursor() {
  if (cursor_drawn == 0) return;
  cursor_restore_background();
  cursor_drawn = 0;
}

// The previous keyboard routine is not called: while this one is installed
// the BIOS sees no keys. Codes above 7Fh are releases, so the prefixes E0h
// and E1h clear keys 60h and 61h.
void keyboard_isr() {
  uint8_t code = inp(0x60);
  if (code > 0x7F) {
    key_down[code - 0x80] = 0;
  } else {
    key_down[code] = 1;
  }
  uint8_t control = inp(0x61);
  outp(0x61, static_cast<uint8_t>(control | 0x80));  // acknowledge to the keyboard
  outp(0x61, static_cast<uint8_t>(control & 0x7F));
  outp(0x20, 0x20);  // end of interrupt
}

void install_keyboard_handler() {
  saved_keyboard_vector = _dos_getvect(9);
  _dos_setvect(9, keyboard_isr);
}

void remove_keyboard_handler() { _dos_setvect(9, saved_keyboard_vector); }
