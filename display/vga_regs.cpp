// VGA register layer: every register operation of the display library and
// the two video BIOS calls, by port I/O through the machine's one door.
#include "display/vga_regs.h"

#include "pc/pc.h"

uint8_t vga_get_reg(uint16_t index_port, uint8_t index) {
  outp(index_port, index);
  return inp(static_cast<uint16_t>(index_port + 1));
}

void vga_set_reg(uint16_t index_port, uint8_t index, uint8_t value) {
  outp(index_port, index);
  outp(static_cast<uint16_t>(index_port + 1), value);
}

// Read-modify-write of one indexed register: keep the bits of keep, then OR in set.
static void vga_modify_reg(uint16_t index_port, uint8_t index, uint8_t keep, uint8_t set) {
  uint8_t value = vga_get_reg(index_port, index);
  vga_set_reg(index_port, index, static_cast<uint8_t>((value & keep) | set));
}

static void vga_modify_misc(uint8_t keep, uint8_t set) {
  uint8_t value = inp(VGA_MISC_READ);
  outp(VGA_MISC_WRITE, static_cast<uint8_t>((value & keep) | set));
}

static void bios_set_mode(uint8_t mode) {
  REGS regs = {};
  regs.x.ax = mode;  // AH = 00h: set video mode
  int86(0x10, &regs, &regs);
}

void set_write_mode_latched() {
  vga_modify_reg(VGA_GC_INDEX, 0x05, 0xFF, 0x01);
  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x0F);
}

void set_write_mode_plain() { vga_modify_reg(VGA_GC_INDEX, 0x05, 0xFC, 0x00); }

void latch_copy(uint16_t source, uint16_t destination) {
  (void)peekb(VGA_SEGMENT, source);
  pokeb(VGA_SEGMENT, destination, 0);
}

void set_unchained_mode() {
  bios_set_mode(0x13);
  vga_modify_reg(VGA_CRTC_INDEX, 0x11, 0x7F, 0x00);  // unlock CRTC 00h-07h
  vga_modify_reg(VGA_SEQ_INDEX, 0x04, 0xF7, 0x04);   // chain-4 off, odd/even off
  vga_modify_reg(VGA_GC_INDEX, 0x05, 0xEF, 0x00);    // host odd/even off
  vga_modify_reg(VGA_GC_INDEX, 0x06, 0xFD, 0x00);    // chain odd/even off
  outpw(VGA_SEQ_INDEX, 0x0F02);                      // map mask: all planes
  for (uint16_t offset = 0; offset < 64000; offset++) pokeb(VGA_SEGMENT, offset, 0);
  vga_modify_reg(VGA_CRTC_INDEX, 0x09, 0xE0, 0x00);  // each line scanned once
  vga_modify_reg(VGA_CRTC_INDEX, 0x14, 0xBF, 0x00);  // doubleword addressing off
  vga_modify_reg(VGA_CRTC_INDEX, 0x17, 0xFF, 0x40);  // byte addressing
}

void set_display_start(int16_t address) {
  uint16_t a = static_cast<uint16_t>(address);
  vga_set_reg(VGA_CRTC_INDEX, 0x0C, static_cast<uint8_t>(a >> 8));
  vga_set_reg(VGA_CRTC_INDEX, 0x0D, static_cast<uint8_t>(a));
}

void set_max_scan_line(int16_t n) { vga_set_reg(VGA_CRTC_INDEX, 0x09, static_cast<uint8_t>(n)); }

// Bit 8 of the line compare is bit 4 of the overflow register; bit 9 (CRTC
// 09h bit 6) is left alone. Below 256 the AND with 2Fh also clears overflow
// bits 6 and 7, which are 0 in every mode the programs use.
void set_line_compare(int16_t n) {
  vga_set_reg(VGA_CRTC_INDEX, 0x18, static_cast<uint8_t>(n));
  if (n >= 256) {
    vga_modify_reg(VGA_CRTC_INDEX, 0x07, 0xFF, 0x10);
  } else {
    vga_modify_reg(VGA_CRTC_INDEX, 0x07, 0x2F, 0x00);
  }
}

void set_line_offset(int16_t n) { vga_set_reg(VGA_CRTC_INDEX, 0x13, static_cast<uint8_t>(n)); }

// Attribute register 13h with the palette address source bit set, so the
// display stays on; the register counts half pixels in 256-colour modes.
// The flip-flop must be in the index state (a 3DAh read resets it).
void set_pel_panning(int16_t n) {
  if (n > 3) n = static_cast<int16_t>(n % 4);
  outp(VGA_AC_INDEX, 0x33);
  outp(VGA_AC_INDEX, static_cast<uint8_t>(2 * n));
}

void screen_off() { vga_modify_reg(VGA_SEQ_INDEX, 0x01, 0xFF, 0x20); }

void screen_on() { vga_modify_reg(VGA_SEQ_INDEX, 0x01, 0xDF, 0x00); }

// Returns at the end of the retrace in progress, or of the next one.
void wait_vertical_retrace() {
  while ((inp(VGA_STATUS_1) & 0x08) == 0) {
  }
  while ((inp(VGA_STATUS_1) & 0x08) != 0) {
  }
}

void restore_text_mode() { bios_set_mode(0x03); }

void set_dac_colour(int16_t index, int16_t red, int16_t green, int16_t blue) {
  outp(VGA_DAC_WRITE_INDEX, static_cast<uint8_t>(index));
  outp(VGA_DAC_DATA, static_cast<uint8_t>(red));
  outp(VGA_DAC_DATA, static_cast<uint8_t>(green));
  outp(VGA_DAC_DATA, static_cast<uint8_t>(blue));
}

// Video BIOS function 12h, BL = 36h: AL = 0 refresh on, AL = 1 refresh off.
static void bios_refresh(uint8_t off) {
  REGS regs = {};
  regs.h.ah = 0x12;
  regs.h.al = off;
  regs.h.bl = 0x36;
  int86(0x10, &regs, &regs);
}

void bios_refresh_on() { bios_refresh(0); }

void bios_refresh_off() { bios_refresh(1); }

// One ascending stream of bytes in chained 320-byte rows; the count and the
// addresses are 16-bit, as a string move within the segment counts them.
void shift_rows_left(int16_t row, int16_t rows, int16_t pixels) {
  uint16_t destination = static_cast<uint16_t>(row * 320);
  uint16_t source = static_cast<uint16_t>(destination + pixels);
  uint16_t count = static_cast<uint16_t>(rows * 320 - pixels);
  for (uint16_t i = 0; i < count; i++) {
    pokeb(VGA_SEGMENT, static_cast<uint16_t>(destination + i),
          peekb(VGA_SEGMENT, static_cast<uint16_t>(source + i)));
  }
}

void vram_access_off() { vga_modify_misc(0xFD, 0x00); }

void vram_access_on() { vga_modify_misc(0xFF, 0x02); }

int16_t is_mode_13h() { return peekb(0x0040, BIOS_MODE_BYTE) == 0x13 ? 1 : 0; }

// Bits 8 and 9 of the vertical blank start are overflow bit 3 and CRTC 09h bit 5.
void set_vblank_start(int16_t n) {
  vga_set_reg(VGA_CRTC_INDEX, 0x15, static_cast<uint8_t>(n));
  vga_modify_reg(VGA_CRTC_INDEX, 0x07, 0xF7, 0x00);
  vga_modify_reg(VGA_CRTC_INDEX, 0x09, 0xDF, 0x00);
}

void set_vblank_end(int16_t n) { vga_set_reg(VGA_CRTC_INDEX, 0x16, static_cast<uint8_t>(n)); }

// Sync polarities (misc bits 7 and 6) select the monitor's line count.
void sync_350_lines() { vga_modify_misc(0x3F, 0x80); }

void sync_480_lines() { vga_modify_misc(0x3F, 0xC0); }

void sync_400_lines() { vga_modify_misc(0x3F, 0x40); }

void set_preset_row_scan(int16_t n) {
  vga_set_reg(VGA_CRTC_INDEX, 0x08, static_cast<uint8_t>(n == 0 ? 0 : 31 - n));
}

// Index 11h without the palette address source bit: the display stays blanked
// until an attribute index with bit 5 set is written.
void set_overscan_blank(int16_t colour) {
  outp(VGA_AC_INDEX, 0x11);
  outp(VGA_AC_INDEX, static_cast<uint8_t>(colour));
}

void set_overscan(int16_t colour) {
  outp(VGA_AC_INDEX, 0x31);
  outp(VGA_AC_INDEX, static_cast<uint8_t>(colour));
}

// Adds fixed amounts, modulo 256, to the current horizontal and vertical
// timing registers, after unlocking CRTC 00h-07h.
void adjust_crtc_timing() {
  static const uint8_t adjustment[7][2] = {
      {0x00, 0x03}, {0x05, 0x05}, {0x06, 0x38}, {0x10, 0x18},
      {0x11, 0xFA}, {0x15, 0x12}, {0x16, 0x14},
  };
  vga_modify_reg(VGA_CRTC_INDEX, 0x11, 0x7F, 0x00);
  for (const auto& a : adjustment) {
    uint8_t value = vga_get_reg(VGA_CRTC_INDEX, a[0]);
    vga_set_reg(VGA_CRTC_INDEX, a[0], static_cast<uint8_t>(value + a[1]));
  }
}

// Attribute mode control bit 5: the part below the line compare is not panned.
static void split_no_pan(bool on) {
  outp(VGA_AC_INDEX, 0x30);
  uint8_t value = inp(VGA_AC_READ);
  value = static_cast<uint8_t>(on ? (value | 0x20) : (value & ~0x20));
  outp(VGA_AC_INDEX, value);
}

void split_no_pan_on() { split_no_pan(true); }

void split_no_pan_off() { split_no_pan(false); }

void set_crtc_protect(int16_t on) {
  if (on != 0) {
    vga_modify_reg(VGA_CRTC_INDEX, 0x11, 0xFF, 0x80);
  } else {
    vga_modify_reg(VGA_CRTC_INDEX, 0x11, 0x7F, 0x00);
  }
}

void set_mode_13h() { bios_set_mode(0x13); }

void clear_screen_13h() {
  for (uint16_t i = 0; i < 32000; i++) poke(VGA_SEGMENT, static_cast<uint16_t>(2 * i), 0);
}

void put_byte_13h(uint16_t offset, int16_t value) {
  pokeb(VGA_SEGMENT, offset, static_cast<uint8_t>(value));
}

void put_pixel_13h(int16_t x, int16_t y, int16_t colour) {
  pokeb(VGA_SEGMENT, static_cast<uint16_t>(y * 320 + x), static_cast<uint8_t>(colour));
}

uint8_t get_pixel_13h(int16_t x, int16_t y) {
  return peekb(VGA_SEGMENT, static_cast<uint16_t>(y * 320 + x));
}

// Right and bottom edges excluded.
void fill_rect_13h(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t colour) {
  if (x0 > x1) {
    int16_t t = x0;
    x0 = x1;
    x1 = t;
  }
  if (y0 > y1) {
    int16_t t = y0;
    y0 = y1;
    y1 = t;
  }
  for (int16_t y = y0; y < y1; y++) {
    for (int16_t x = x0; x < x1; x++) {
      pokeb(VGA_SEGMENT, static_cast<uint16_t>(y * 320 + x), static_cast<uint8_t>(colour));
    }
  }
}
