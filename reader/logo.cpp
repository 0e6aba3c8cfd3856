// The opening sequence: the logo slides in from the right across a 640-pixel
// virtual screen in the unchained 256-colour mode, stays, and slides out to
// the left, positions counted in quarter pixels, one step per frame.
#include "display/display.h"
#include "pc/pc.h"
#include "reader/reader_state.h"

namespace reader {

static uint8_t* logo_buffer;

// Position p in quarter pixels shows the virtual screen from pixel p / 4:
// start address p / 16 and pel panning (p / 4) mod 4.
static void show_position(uint16_t p) {
  set_display_start(static_cast<int16_t>(p / 16));
  set_pel_panning(static_cast<int16_t>((p / 4) % 4));
}

// The logo goes into the right half of the virtual screen, rows of 160 bytes
// per plane, one plane selected for each pixel.
static void copy_logo_to_right_half() {
  const uint8_t* pixel = logo_buffer;
  for (uint16_t y = 0; y < 200; y++) {
    for (uint16_t x = 0; x < 320; x++) {
      outp(0x3C4, 0x02);
      outp(0x3C5, static_cast<uint8_t>(1 << (x % 4)));
      pokeb(0xA000, static_cast<uint16_t>(y * 160 + x / 4 + 80), *pixel++);
    }
  }
}

void show_opening_logo() {
  logo_buffer = static_cast<uint8_t*>(farmalloc(64001));
  if (logo_buffer == nullptr) fatal_exit("Mu-is-ti lopp-ui.");
  set_unchained_mode();
  set_max_scan_line(1);
  set_line_offset(80);
  set_line_compare(400);
  if (load_logo("lurpafi.d1", logo_buffer) != 0) fatal_exit("E-i olek-uv-aa");
  set_display_start(0);
  copy_logo_to_right_half();

  uint16_t p = 0;
  int16_t speed = 60;
  while (p < 1280) {
    show_position(p);
    speed = static_cast<int16_t>(speed - 1);
    p = static_cast<uint16_t>(p + speed);
    wait_vertical_retrace();
  }

  // The hold shows the logo exactly: the panning of the last slide-in frame
  // (two pixels) is taken back too, so the logo fills the screen.
  show_position(1280);
  wait_vertical_retrace();
  for (int frame = 0; frame < 210; frame++) wait_vertical_retrace();

  p = 1280;
  speed = 10;
  while (p < 2560) {
    show_position(p);
    speed = static_cast<int16_t>(speed + 1);
    p = static_cast<uint16_t>(p + speed);
    wait_vertical_retrace();
  }

  // The black left half, one row down, fills the screen; again without the
  // last slide frame's panning, which would show the logo's first columns
  // at the right edge.
  show_position(2560);
  wait_vertical_retrace();
  farfree(logo_buffer);
  logo_buffer = nullptr;
}

}  // namespace reader
