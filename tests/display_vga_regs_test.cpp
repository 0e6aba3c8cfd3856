// The VGA register layer against the register values it leaves in the
// emulated adapter.
#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

// Index and data share one port, told apart by a flip-flop that a read of the status port resets.
// The read before the index write makes sure it is taken as an index; the one at the end leaves
// the flip-flop ready for whoever comes next.
uint8_t ac_read(uint8_t index) {
  (void)inp(VGA_STATUS_1);  // flip-flop to index
  // Bit 5 keeps the palette connected to the display; an index written without it blanks the
  // screen.
  outp(VGA_AC_INDEX, static_cast<uint8_t>(index | 0x20));
  uint8_t value = inp(VGA_AC_READ);
  (void)inp(VGA_STATUS_1);
  return value;
}

// Both bytes go to the same port, so their order is all that marks the first as index and the
// second as data.
void ac_write(uint8_t index, uint8_t value) {
  (void)inp(VGA_STATUS_1);
  outp(VGA_AC_INDEX, static_cast<uint8_t>(index | 0x20));
  outp(VGA_AC_INDEX, value);
  (void)inp(VGA_STATUS_1);
}

// These two are tags for reg_read and reg_write, not ports: neither register fits the index and
// data port pair that vga_get_reg and vga_set_reg work on.
constexpr uint16_t MISC = 0;  // stands for the miscellaneous output register
constexpr uint16_t AC = 1;    // stands for the attribute controller

// The miscellaneous register is read at another port than it is written at and has no index, so
// the index is ignored for it.
uint8_t reg_read(uint16_t port, uint8_t index) {
  if (port == MISC) return inp(VGA_MISC_READ);
  if (port == AC) return ac_read(index);
  return vga_get_reg(port, index);
}

void reg_write(uint16_t port, uint8_t index, uint8_t value) {
  if (port == MISC) {
    outp(VGA_MISC_WRITE, value);
  } else if (port == AC) {
    ac_write(index, value);
  } else {
    vga_set_reg(port, index, value);
  }
}

// Each test gets a freshly booted machine in mode 12h with the CRTC unlocked, so no test depends
// on registers left by another.
class VgaRegs : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_machine();
    bios_mode(0x12);
    // Bit 7 is the write protection and is clear in 0x0C. With it set, the starting values for
    // register 07h could not be loaded in full.
    vga_set_reg(VGA_CRTC_INDEX, 0x11, 0x0C);  // unlock CRTC 00h-07h
  }
};

// One row of the table: the register is loaded with before, the operation runs, and the whole
// register must then equal after, so a stray change in another bit fails too.
struct BitCase {
  const char* name;
  // A plain function pointer: lambdas fit only without captures, which is why the arguments are
  // written inside them.
  void (*operation)();
  uint16_t port;
  uint8_t index;
  uint8_t before;
  uint8_t after;
};

// Each operation changes only its bits: tried from a value with the other
// bits set and from one with them clear.
const BitCase bit_cases[] = {
    {"screen_off", screen_off, VGA_SEQ_INDEX, 0x01, 0x01, 0x21},
    {"screen_off", screen_off, VGA_SEQ_INDEX, 0x01, 0xDF, 0xFF},
    {"screen_on", screen_on, VGA_SEQ_INDEX, 0x01, 0x21, 0x01},
    {"screen_on", screen_on, VGA_SEQ_INDEX, 0x01, 0xFF, 0xDF},
    {"line_compare 400", [] { set_line_compare(400); }, VGA_CRTC_INDEX, 0x07, 0x00, 0x10},
    {"line_compare 400", [] { set_line_compare(400); }, VGA_CRTC_INDEX, 0x07, 0xEF, 0xFF},
    {"line_compare 400 keeps bit 9", [] { set_line_compare(400); }, VGA_CRTC_INDEX, 0x09, 0x41, 0x41},
    {"line_compare 100", [] { set_line_compare(100); }, VGA_CRTC_INDEX, 0x07, 0xFF, 0x2F},
    {"line_compare 100", [] { set_line_compare(100); }, VGA_CRTC_INDEX, 0x07, 0x10, 0x00},
    {"line_compare 100 keeps bit 9", [] { set_line_compare(100); }, VGA_CRTC_INDEX, 0x09, 0x40, 0x40},
    {"vblank_start overflow", [] { set_vblank_start(0x3FF); }, VGA_CRTC_INDEX, 0x07, 0xFF, 0xF7},
    {"vblank_start max scan", [] { set_vblank_start(0x3FF); }, VGA_CRTC_INDEX, 0x09, 0xFF, 0xDF},
    {"vblank_start", [] { set_vblank_start(0x3FF); }, VGA_CRTC_INDEX, 0x15, 0x00, 0xFF},
    {"vblank_end", [] { set_vblank_end(0x1234); }, VGA_CRTC_INDEX, 0x16, 0x00, 0x34},
    {"max_scan_line whole register", [] { set_max_scan_line(1); }, VGA_CRTC_INDEX, 0x09, 0xFF, 0x01},
    {"line_offset", [] { set_line_offset(80); }, VGA_CRTC_INDEX, 0x13, 0x28, 0x50},
    {"preset_row_scan 0", [] { set_preset_row_scan(0); }, VGA_CRTC_INDEX, 0x08, 0x55, 0x00},
    {"preset_row_scan 1", [] { set_preset_row_scan(1); }, VGA_CRTC_INDEX, 0x08, 0x00, 30},
    {"preset_row_scan 5", [] { set_preset_row_scan(5); }, VGA_CRTC_INDEX, 0x08, 0x00, 26},
    {"crtc_protect on", [] { set_crtc_protect(1); }, VGA_CRTC_INDEX, 0x11, 0x0C, 0x8C},
    {"crtc_protect off", [] { set_crtc_protect(0); }, VGA_CRTC_INDEX, 0x11, 0xFF, 0x7F},
    {"sync_350_lines", sync_350_lines, MISC, 0, 0x23, 0xA3},
    {"sync_350_lines", sync_350_lines, MISC, 0, 0xFF, 0xBF},
    {"sync_480_lines", sync_480_lines, MISC, 0, 0x23, 0xE3},
    {"sync_400_lines", sync_400_lines, MISC, 0, 0xE3, 0x63},
    {"vram_access_off", vram_access_off, MISC, 0, 0xE3, 0xE1},
    {"vram_access_on", vram_access_on, MISC, 0, 0xE1, 0xE3},
    {"split_no_pan_on", split_no_pan_on, AC, 0x10, 0x01, 0x21},
    {"split_no_pan_off", split_no_pan_off, AC, 0x10, 0xFF, 0xDF},
    {"overscan", [] { set_overscan(5); }, AC, 0x11, 0x00, 0x05},
    {"overscan_blank", [] { set_overscan_blank(0x1C); }, AC, 0x11, 0x00, 0x1C},
};

TEST_F(VgaRegs, OperationsChangeOnlyTheirBits) {
  // The rows share one machine and registers keep what earlier rows left. The "crtc_protect on"
  // row locks 00h-07h and the row after it unlocks them again, so a row for register 07h must not
  // be put between the two.
  for (const BitCase& c : bit_cases) {
    reg_write(c.port, c.index, c.before);
    (void)inp(VGA_STATUS_1);
    c.operation();
    // The cast prints the starting value as a number; a uint8_t would go out as a character.
    EXPECT_EQ(reg_read(c.port, c.index), c.after) << c.name << " from " << int(c.before);
  }
}

// The line number is split between registers: 400 is 0x190, so 0x90 goes to 18h and bit 8 appears
// as bit 4 (0x10) of 07h. 255 and 256 are the values on either side of that split.
TEST_F(VgaRegs, LineCompareLowByte) {
  const struct {
    int16_t n;
    uint8_t low;
    uint8_t bit8;
  } cases[] = {{400, 0x90, 0x10}, {100, 0x64, 0x00}, {256, 0x00, 0x10}, {255, 0xFF, 0x00}};
  for (const auto& c : cases) {
    set_line_compare(c.n);
    EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x18), c.low) << c.n;
    // Only bit 4 is compared, since the rest of 07h holds the high bits of other timing values.
    EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x07) & 0x10, c.bit8) << c.n;
  }
}

TEST_F(VgaRegs, DisplayStartHighThenLow) {
  set_display_start(0x1234);
  EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x0C), 0x12);
  EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x0D), 0x34);
  // As 16 bits -1 is 0xFFFF, so both halves must come out full.
  set_display_start(-1);
  EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x0C), 0xFF);
  EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, 0x0D), 0xFF);
}

// Half pixels: n mod 4 doubled, written with the display left on.
TEST_F(VgaRegs, PelPanningCountsHalfPixels) {
  const int16_t n[] = {0, 1, 2, 3, 4, 5, 7};
  // From 4 on the count wraps: 5 mod 4 is 1, written as 2, and 7 mod 4 is 3, written as 6.
  const uint8_t written[] = {0, 2, 4, 6, 0, 2, 6};
  for (int i = 0; i < 7; i++) {
    (void)inp(VGA_STATUS_1);
    set_pel_panning(n[i]);
    EXPECT_EQ(ac_read(0x13), written[i]) << n[i];
  }
}

TEST_F(VgaRegs, AdjustCrtcTimingAddsToMode12hValues) {
  // Registers 00h, 05h and 06h lie behind this lock, so their expected values can only appear if
  // the function lifts it first. The 0x06 expected in 11h has bit 7 clear: the lock stays off
  // afterwards.
  vga_set_reg(VGA_CRTC_INDEX, 0x11, 0x8C);  // locked as the BIOS leaves it
  adjust_crtc_timing();
  const uint8_t index[] = {0x00, 0x05, 0x06, 0x10, 0x11, 0x15, 0x16};
  const uint8_t expected[] = {0x62, 0x85, 0x43, 0x02, 0x06, 0xF9, 0x18};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(vga_get_reg(VGA_CRTC_INDEX, index[i]), expected[i]) << int(index[i]);
  }
}

TEST_F(VgaRegs, DacColourAndModeByte) {
  set_dac_colour(255, 1, 2, 0x3F);
  // One index write serves all three reads, because the DAC steps through red, green and blue by
  // itself.
  outp(VGA_DAC_READ_INDEX, 255);
  EXPECT_EQ(inp(VGA_DAC_DATA), 1);
  EXPECT_EQ(inp(VGA_DAC_DATA), 2);
  EXPECT_EQ(inp(VGA_DAC_DATA), 0x3F);

  EXPECT_EQ(is_mode_13h(), 0);
  set_mode_13h();
  EXPECT_EQ(is_mode_13h(), 1);
  restore_text_mode();
  // The BIOS data area at segment 0x40 holds the current mode number; 3 is colour text.
  EXPECT_EQ(peekb(0x40, BIOS_MODE_BYTE), 3);
  EXPECT_EQ(is_mode_13h(), 0);
}

// Bit 5 of sequencer register 01h is the same blanking bit that screen_off and screen_on change.
TEST_F(VgaRegs, BiosRefreshTogglesScreenBlank) {
  bios_refresh_off();
  EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x01) & 0x20, 0x20);
  bios_refresh_on();
  EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x01) & 0x20, 0x00);
}

TEST_F(VgaRegs, UnchainedModeRegistersAndClearedPlanes) {
  // The planes are dirtied first, so that the zeros checked later prove a clear. A 320 x 200 page
  // takes 16000 bytes of each plane, so both offsets lie beyond the first page.
  for (uint8_t p = 0; p < 4; p++) {
    put_plane_byte(p, 20000, 0x5A);
    put_plane_byte(p, 63999, 0xC3);
  }
  set_unchained_mode();
  // In sequencer register 04h, 0x06 leaves the chain-4 bit (bit 3) clear, and 0x0F in 02h enables
  // all four planes, on which the single write at the end of the test depends.
  const struct {
    uint16_t port;
    uint8_t index;
    uint8_t value;
  } expected[] = {
      {VGA_CRTC_INDEX, 0x11, 0x0E}, {VGA_SEQ_INDEX, 0x04, 0x06}, {VGA_GC_INDEX, 0x05, 0x40},
      {VGA_GC_INDEX, 0x06, 0x05},   {VGA_SEQ_INDEX, 0x02, 0x0F}, {VGA_CRTC_INDEX, 0x09, 0x40},
      {VGA_CRTC_INDEX, 0x14, 0x00}, {VGA_CRTC_INDEX, 0x17, 0xE3},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(vga_get_reg(e.port, e.index), e.value) << std::hex << e.port << " " << int(e.index);
  }
  EXPECT_EQ(is_mode_13h(), 1);
  for (uint8_t p = 0; p < 4; p++) {
    EXPECT_EQ(plane_byte(p, 20000), 0) << int(p);
    EXPECT_EQ(plane_byte(p, 63999), 0) << int(p);
  }
  // Unchained: one processor byte goes to the same offset of every enabled plane.
  pokeb(VGA_SEGMENT, 100, 0x77);
  for (uint8_t p = 0; p < 4; p++) EXPECT_EQ(plane_byte(p, 100), 0x77);
}

// Returns at the end of the retrace in progress, or of the next one.
TEST_F(VgaRegs, WaitVerticalRetraceEndsAtTheEndOfARetrace) {
  set_unchained_mode();
  // Bit 3 is set during vertical retrace. Leaving the loop inside one makes the first wait cover
  // only the rest of that retrace.
  while ((inp(VGA_STATUS_1) & 0x08) == 0) {
  }
  uint64_t inside = clock_now();
  wait_vertical_retrace();
  uint64_t first_end = clock_now();
  // The limit is 1 ms, against about 14.3 ms for a frame at 70 Hz.
  EXPECT_LT(first_end - inside, PS_PER_SECOND / 1000);  // well under a frame

  // Called during the display period, after other work, it waits a frame.
  (void)inp(VGA_MISC_READ);
  first_end = clock_now();
  wait_vertical_retrace();
  uint64_t frame = clock_now() - first_end;
  // One 70 Hz frame from retrace end to retrace end.
  EXPECT_GT(frame, PS_PER_SECOND / 75);
  EXPECT_LT(frame, PS_PER_SECOND / 65);
  EXPECT_EQ(inp(VGA_STATUS_1) & 0x08, 0);
}

class Mode13h : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_machine();
    set_mode_13h();
  }
};

TEST_F(Mode13h, PixelsAndBytes) {
  put_pixel_13h(10, 20, 7);
  EXPECT_EQ(get_pixel_13h(10, 20), 7);
  // The offset is 6411, pixel (11, 20). Of 0x1FE only 0xFE may be stored.
  put_byte_13h(20 * 320 + 11, 0x1FE);  // the low byte
  EXPECT_EQ(get_pixel_13h(11, 20), 0xFE);
  clear_screen_13h();
  for (uint16_t offset = 0; offset < 64000; offset++) ASSERT_EQ(peekb(VGA_SEGMENT, offset), 0);
}

// Right and bottom edges excluded; corners in either order fill the same.
TEST_F(Mode13h, FillRectExcludesRightAndBottom) {
  const struct {
    int16_t x0, y0, x1, y1;
    int16_t left, top, right, bottom;  // expected, exclusive right and bottom
  } cases[] = {
      {5, 6, 9, 8, 5, 6, 9, 8},
      {9, 8, 5, 6, 5, 6, 9, 8},
      {9, 6, 5, 8, 5, 6, 9, 8},
      {10, 10, 10, 20, 0, 0, 0, 0},  // zero width: nothing
  };
  for (const auto& c : cases) {
    // The rectangles overlap, so pixels left from the case before would hide a missing fill.
    clear_screen_13h();
    fill_rect_13h(c.x0, c.y0, c.x1, c.y1, 3);
    for (int16_t y = 0; y < 24; y++) {
      for (int16_t x = 0; x < 24; x++) {
        // The zero-width case expects 0, 0, 0, 0, which makes this false everywhere: the whole
        // window must stay blank.
        bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        ASSERT_EQ(get_pixel_13h(x, y), inside ? 3 : 0) << c.x0 << "," << c.y0 << " at " << x << "," << y;
      }
    }
  }
}

// One stream: the rows' bytes move left by the pixel count, the last bytes
// of the band stay.
TEST_F(Mode13h, ShiftRowsLeftMovesOneStream) {
  // Six rows hold the band (rows 2 to 4) and its neighbours on both sides. Since 7 is odd, the
  // pattern repeats only after 256 bytes, so a byte moved by the wrong small distance shows.
  for (uint16_t offset = 0; offset < 6 * 320; offset++) {
    pokeb(VGA_SEGMENT, offset, static_cast<uint8_t>(offset * 7 + 1));
  }
  shift_rows_left(2, 3, 5);
  for (uint16_t offset = 0; offset < 6 * 320; offset++) {
    uint16_t source = offset;
    // The band covers offsets 640 to 1599. Offset 1594 takes the byte from 1599, while 1595 to
    // 1599 keep their own. At a row's end the stream runs on: 959 takes its byte from 964, in the
    // next row.
    if (offset >= 640 && offset < 640 + 960 - 5) source = static_cast<uint16_t>(offset + 5);
    ASSERT_EQ(peekb(VGA_SEGMENT, offset), static_cast<uint8_t>(source * 7 + 1)) << offset;
  }
}

}  // namespace
