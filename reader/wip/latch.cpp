// Latched copies in the 640 x 480 16-colour mode: one read of the font sheet
// loads eight pixels of all four planes, one write stores them.
#include "display/display.h"
#include "pc/pc.h"
#include "reader/reader_state.h"

namespace reader {

void set_write_mode_latched() {
  outp(0x3CE, 0x05);
  outp(0x3CF, static_cast<uint8_t>(inp(0x3CF) | 0x01));
  outp(0x3C4, 0x02);
  outp(0x3C5, 0x0F);
}

void set_write_mode_plain() {
  outp(0x3CE, 0x05);
  outp(0x3CF, static_cast<uint8_t>(inp(0x3CF) & ~0x03));
}

void latch_copy(uint16_t source, uint16_t destination) {
  (void)peekb(0xA000, source);
  pokeb(0xA000, destination, 0);
}

// One character as the text drawing does it: from the glyph set in force,
// with the scan line above filled in for text lowered by one line.
void draw_glyph(uint16_t destination, uint8_t code) {
  uint16_t source = static_cast<uint16_t>(FONT_SHEET_OFFSET + glyph_table[code]);
  if (text_colour != 15) source = static_cast<uint16_t>(source + 3840);
  if (text_shift != 0) {
    latch_copy(static_cast<uint16_t>(destination - 160), static_cast<uint16_t>(destination - 80));
  }
  for (uint16_t k = 0; k < 16; k++) {
    latch_copy(static_cast<uint16_t>(source + 80 * k), static_cast<uint16_t>(destination + 80 * k));
  }
}

}  // namespace reader
