// The video BIOS, interrupt 10h: mode set (function 00h) for text mode 03h,
// 640 x 480 x 16 (12h) and 320 x 200 x 256 (13h) with the standard register
// tables, default DAC contents and BIOS data area fields, and function 12h
// BL = 36h (video refresh on and off).
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

struct video_mode {
  uint8_t number;
  uint8_t misc;
  uint8_t seq[4];    // sequencer 01h-04h (00h is written as 03h: running)
  uint8_t crtc[25];
  uint8_t gc[9];
  uint8_t ac[21];
  bool ega_palette;  // DAC: the 64-colour set (else the 256-colour set)
  uint16_t columns, page_bytes;
  uint8_t rows, char_height;
};

const video_mode video_modes[] = {
    {0x03, 0x67, {0x00, 0x03, 0x00, 0x02},
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
     true, 80, 0x1000, 25, 16},
    {0x12, 0xE3, {0x01, 0x0F, 0x00, 0x06},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
     true, 80, 0xA000, 30, 16},
    {0x13, 0x63, {0x01, 0x0F, 0x00, 0x0E},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
     false, 40, 0xFA00, 25, 8},
};

// Entry i of the 64-colour set: bits 0-2 add two thirds of blue, green, red,
// bits 3-5 one third.
void video_ega_colour(uint8_t i, uint8_t rgb[3]) {
  for (int c = 0; c < 3; c++) {
    int bit = 2 - c;  // red is bit 2 (and 5), blue bit 0 (and 3)
    rgb[c] = uint8_t(((i >> bit) & 1) * 0x2A + ((i >> (bit + 3)) & 1) * 0x15);
  }
}

// The 256-colour set: sixteen colours, sixteen greys, then nine hue rings of
// 24 colours (three brightnesses at three saturations each), then black.
void video_default_colour(uint16_t i, uint8_t rgb[3]) {
  static const uint8_t sixteen[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
      {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
      {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
      {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
  static const uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                    0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  // Component levels of each ring, from its least to its most intense.
  static const uint8_t levels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
      {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
  // Around a ring from blue: red rises, blue falls, green rises, red falls,
  // blue rises, green falls; each step is one level.
  static const uint8_t ring[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  for (int c = 0; c < 3; c++) {
    if (i < 16)
      rgb[c] = sixteen[i][c];
    else if (i < 32)
      rgb[c] = greys[i - 16];
    else if (i < 248)
      rgb[c] = levels[(i - 32) / 24][ring[(i - 32) % 24][c]];
    else
      rgb[c] = 0;
  }
}

void video_out_indexed(uint16_t port, uint8_t index, uint8_t value) {
  vga_port_write(port, index);
  vga_port_write(uint16_t(port + 1), value);
}

void video_set_mode(const video_mode& m, bool clear) {
  // The sequencer is held in reset while the clock changes.
  video_out_indexed(0x3C4, 0x00, 0x01);
  vga_port_write(0x3C2, m.misc);
  for (uint8_t i = 0; i < 4; i++) video_out_indexed(0x3C4, uint8_t(i + 1), m.seq[i]);
  video_out_indexed(0x3C4, 0x00, 0x03);

  video_out_indexed(0x3D4, 0x11, 0x00);  // unlock 00h-07h
  for (uint8_t i = 0; i < 25; i++) video_out_indexed(0x3D4, i, m.crtc[i]);
  for (uint8_t i = 0; i < 9; i++) video_out_indexed(0x3CE, i, m.gc[i]);

  vga_port_read(0x3DA);  // attribute flip-flop to the index state
  for (uint8_t i = 0; i < 21; i++) {
    vga_port_write(0x3C0, i);
    vga_port_write(0x3C0, m.ac[i]);
  }

  vga_port_write(0x3C6, 0xFF);
  vga_port_write(0x3C8, 0x00);
  for (uint16_t i = 0; i < 256; i++) {
    uint8_t rgb[3] = {0, 0, 0};
    if (!m.ega_palette)
      video_default_colour(i, rgb);
    else if (i < 64)
      video_ega_colour(uint8_t(i), rgb);
    for (uint8_t component : rgb) vga_port_write(0x3C9, component);
  }

  if (clear) {
    if (m.number == 0x03)
      vga_fill_planes(0x20, 0x07, 0x00, 0x00);  // spaces, light grey on black
    else
      vga_fill_planes(0, 0, 0, 0);
  }

  // The display takes the palette back; the flip-flop is left in the index
  // state, so the next 3C0h write is an index whatever the caller read before.
  vga_port_write(0x3C0, 0x20);
  vga_port_read(0x3DA);

  bda_write(0x49, m.number);
  bda_write(0x4A, uint8_t(m.columns));
  bda_write(0x4B, 0);
  bda_write(0x4C, uint8_t(m.page_bytes));
  bda_write(0x4D, uint8_t(m.page_bytes >> 8));
  bda_write(0x4E, 0);
  bda_write(0x4F, 0);
  for (uint16_t at = 0x50; at < 0x60; at++) bda_write(at, 0);  // cursor positions
  bda_write(0x62, 0);                                          // active page
  bda_write(0x63, 0xD4);                                       // CRT controller port
  bda_write(0x64, 0x03);
  bda_write(0x84, uint8_t(m.rows - 1));
  bda_write(0x85, m.char_height);
  bda_write(0x86, 0);
  uint8_t flags = bda_read(0x87);
  bda_write(0x87, clear ? uint8_t(flags & 0x7F) : uint8_t(flags | 0x80));
}

const video_mode* video_find_mode(uint8_t number) {
  for (const video_mode& m : video_modes)
    if (m.number == number) return &m;
  return nullptr;
}

void video_bios_service(REGS* r) {
  switch (r->h.ah) {
    case 0x00: {
      uint8_t number = r->h.al & 0x7F;
      const video_mode* m = video_find_mode(number);
      // A machine without the VGA's 640 x 480 mode refuses it and changes
      // nothing.
      if (!m || (number == 0x12 && !pc_configuration().vga)) return;
      video_set_mode(*m, !(r->h.al & 0x80));
      if (pc_host_callbacks().mode_set) pc_host_callbacks().mode_set(number);
      break;
    }
    case 0x12:
      if (r->h.bl == 0x36 && r->h.al <= 1) {
        vga_port_write(0x3C4, 0x01);
        uint8_t clocking = vga_port_read(0x3C5);
        vga_port_write(0x3C5, r->h.al ? uint8_t(clocking | 0x20) : uint8_t(clocking & ~0x20));
        r->h.al = 0x12;  // function supported
      }
      break;
    default:
      break;
  }
}

}  // namespace

void video_bios_init() {
  cpu_set_service(0x10, video_bios_service);
  video_set_mode(*video_find_mode(0x03), true);
}
