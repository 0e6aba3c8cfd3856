// The scanout: what a frame shows for the registers and memory as the
// programs set them, and the video BIOS's mode sets that set them up.
#include <gtest/gtest.h>

#include <memory>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "tests/vga_test_ports.h"

namespace {

using namespace vga_test;

// The status read makes the first write an index whatever came before, and bit 5 in it keeps the
// display from going black. The second write is then the data.
void set_attribute(uint8_t index, uint8_t value) {
  inp(0x3DA);
  outp(0x3C0, uint8_t(index | 0x20));
  outp(0x3C0, value);
}
// Components are six bits wide. The entry takes effect with the third write, so all three must
// follow the index.
void set_dac(uint8_t entry, uint8_t r, uint8_t g, uint8_t b) {
  outp(0x3C8, entry);
  outp(0x3C9, r);
  outp(0x3C9, g);
  outp(0x3C9, b);
}
uint32_t rgb_of(uint8_t r, uint8_t g, uint8_t b) {
  // Spreads six bits over eight by repeating the top two at the bottom, so that 0 stays 0 and 63
  // becomes 252 + 3 = 255. 2Ah becomes AAh.
  auto widen = [](uint32_t v) { return (v << 2) | (v >> 4); };
  return (widen(r) << 16) | (widen(g) << 8) | widen(b);
}
uint32_t dac_rgb(uint8_t entry) {
  outp(0x3C7, entry);
  // Separate declarators are evaluated from left to right, which the port needs. As arguments of
  // one call the three reads could come in another order.
  uint8_t r = inp(0x3C9), g = inp(0x3C9), b = inp(0x3C9);
  return rgb_of(r, g, b);
}

// The unchained configuration the programs make from mode 13h.
void enter_unchained() {
  set_mode(0x13);
  // Lifts the write protection of CRT controller registers 00h to 07h. The ones changed below lie
  // above that range, but the line compare test writes 07h after this setup.
  set_crtc(0x11, uint8_t(crtc(0x11) & 0x7F));
  // Turns chain-4 off, so that the map mask chooses the planes and each plane offset holds four
  // neighbouring pixels.
  seq(0x04, 0x06);
  gc(0x05, 0x40);
  gc(0x06, 0x05);
  // With all planes enabled, one byte store paints four pixels of the same value.
  seq(0x02, 0x0F);
  // Clears the row height field to one scan line per row, so 400 different rows show. The upper
  // bits stay, among them bit 9 of the line compare.
  set_crtc(0x09, uint8_t(crtc(0x09) & 0xE0));
  // Doubleword addressing off here and byte addressing on below, so the scanout steps through
  // plane offsets one by one. A row then takes 80 bytes.
  set_crtc(0x14, uint8_t(crtc(0x14) & ~0x40));
  set_crtc(0x17, uint8_t(crtc(0x17) | 0x40));
}

// A DAC in which entry v has a colour of its own.
void distinct_dac() {
  // Red holds the low six bits of v and green its top six, so no two entries agree. Entry F3h gets
  // 33h, 3Ch, 0Ch.
  for (int v = 0; v < 256; v++) set_dac(uint8_t(v), uint8_t(v & 63), uint8_t(v >> 2), uint8_t(63 - (v & 63)));
}
// Must repeat the formula of distinct_dac exactly, since the tests use it to tell which DAC entry
// a pixel came from.
uint32_t distinct_rgb(uint8_t v) { return rgb_of(v & 63, uint8_t(v >> 2), uint8_t(63 - (v & 63))); }

class VgaScanout : public ::testing::Test {
 protected:
  std::unique_ptr<vga_frame> frame = std::make_unique<vga_frame>();
  void SetUp() override { pc_boot(pc_config{}, pc_host{}); }
  // Rows are packed at the width of the last scanout, so a test must call vga_scanout before it
  // looks at pixels, and again after each change.
  uint32_t at(int x, int y) const { return frame->pixels[y * frame->width + x]; }
};

TEST_F(VgaScanout, FrameSizesOfTheModes) {
  // Heights are scan lines, not rows: mode 13h has 200 rows of two lines each.
  const struct { uint8_t mode; uint16_t width, height; } cases[] = {
      {0x12, 640, 480}, {0x13, 320, 400}, {0x03, 640, 400}};
  for (const auto& c : cases) {
    set_mode(c.mode);
    vga_scanout(frame.get());
    EXPECT_EQ(frame->width, c.width) << int(c.mode);
    EXPECT_EQ(frame->height, c.height) << int(c.mode);
  }
}

TEST_F(VgaScanout, TextModeIsBlack) {
  set_mode(0x03);
  vga_scanout(frame.get());
  for (int i = 0; i < frame->width * frame->height; i++) ASSERT_EQ(frame->pixels[i], 0u);
}

TEST_F(VgaScanout, Mode12hAttributePaletteSendsValuesToTheirDacEntries) {
  set_mode(0x12);
  distinct_dac();
  // Pixel x of the top line gets value x, drawn with set/reset one pixel at a time.
  gc(0x01, 0x0F);
  for (int x = 0; x < 16; x++) {
    gc(0x00, uint8_t(x));
    gc(0x08, uint8_t(0x80 >> (x % 8)));
    // The read loads the latches, from which the bit mask keeps the other seven pixels. Without it
    // the pixels already drawn in this byte could be lost. Value 10, for example, goes to byte 1
    // with mask 20h.
    peekb(VIDEO, uint16_t(x / 8));
    pokeb(VIDEO, uint16_t(x / 8), 0);
  }
  gc(0x08, 0xFF);
  gc(0x01, 0x00);
  vga_scanout(frame.get());
  // The palette of mode 12h is not one to one with the DAC: value 6 goes to entry 20 and values 8
  // to 15 to entries 56 to 63.
  const uint8_t entries[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  for (int x = 0; x < 16; x++) EXPECT_EQ(at(x, 0), distinct_rgb(entries[x])) << "value " << x;
  EXPECT_EQ(at(16, 0), distinct_rgb(0));
}

TEST_F(VgaScanout, Mode12hPelPanningAndStartAddressShiftThePicture) {
  set_mode(0x12);
  distinct_dac();
  seq(0x02, 0x0F);
  pokeb(VIDEO, 1, 0x80);  // value 15 at pixel 8 of line 0
  set_crtc(0x0D, 0);
  // Panning by 3 moves the picture left, so pixel 8 appears at x = 5.
  set_attribute(0x13, 3);
  vga_scanout(frame.get());
  EXPECT_EQ(at(5, 0), distinct_rgb(63));
  EXPECT_EQ(at(8, 0), distinct_rgb(0));
  set_attribute(0x13, 0);
  set_crtc(0x0D, 81);  // one line and one byte on
  // Byte 81 is now the leftmost one of the top line, and its lowest bit is its last pixel, x = 7.
  pokeb(VIDEO, 81, 0x01);
  vga_scanout(frame.get());
  EXPECT_EQ(at(7, 0), distinct_rgb(63));
}

TEST_F(VgaScanout, UnchainedStartAddressAndPanningPickTheLeftColumn) {
  enter_unchained();
  set_crtc(0x13, 80);  // rows of 160 bytes: a 640-pixel virtual screen
  distinct_dac();
  // Virtual pixel x of row 0 holds x mod 256.
  for (int x = 0; x < 640; x++) {
    // Unchained, pixel x lives in plane x mod 4 at offset x / 4: pixel 318 is in plane 2 at offset
    // 79.
    seq(0x02, uint8_t(1 << (x % 4)));
    pokeb(VIDEO, uint16_t(x / 4), uint8_t(x));
  }
  seq(0x02, 0x0F);
  set_crtc(0x0C, 0);
  // The start address moves in steps of four pixels and panning supplies the rest: 79 x 4 + 2 =
  // 318 is the left column.
  set_crtc(0x0D, 79);
  inp(0x3DA);
  outp(0x3C0, 0x33);
  outp(0x3C0, 4);  // half pixels: two pixels
  vga_scanout(frame.get());
  for (int x = 0; x < 4; x++) EXPECT_EQ(at(x, 0), distinct_rgb(uint8_t(318 + x))) << x;
  // The right edge is virtual pixel 637, still inside the 640 of the row, and its value wraps to
  // 125.
  EXPECT_EQ(at(319, 0), distinct_rgb(uint8_t(318 + 319)));
}

TEST_F(VgaScanout, MaxScanLineOneShowsEveryRowTwice) {
  enter_unchained();
  // The value 1 means two scan lines per row. It also clears bit 9 of the line compare, which then
  // stands at 1FFh, still beyond the 400 lines shown.
  set_crtc(0x09, 1);
  distinct_dac();
  for (int y = 0; y < 200; y++) pokeb(VIDEO, uint16_t(y * 80), uint8_t(y));  // all planes
  vga_scanout(frame.get());
  ASSERT_EQ(frame->height, 400);
  for (int y = 0; y < 400; y++) EXPECT_EQ(at(0, y), distinct_rgb(uint8_t(y / 2))) << "line " << y;
}

TEST_F(VgaScanout, UnchainedWithoutDoublingShows400Rows) {
  enter_unchained();
  distinct_dac();
  for (int y = 0; y < 400; y++) pokeb(VIDEO, uint16_t(y * 80), uint8_t(y));
  vga_scanout(frame.get());
  for (int y : {0, 1, 2, 199, 200, 399}) EXPECT_EQ(at(0, y), distinct_rgb(uint8_t(y))) << y;
}

TEST_F(VgaScanout, ChainedMode13hShowsBytesInOrderOnDoubledLines) {
  set_mode(0x13);
  distinct_dac();
  for (int x = 0; x < 320; x++) pokeb(VIDEO, uint16_t(320 * 7 + x), uint8_t(x));
  vga_scanout(frame.get());
  for (int x : {0, 1, 2, 3, 4, 255, 319}) {
    EXPECT_EQ(at(x, 14), distinct_rgb(uint8_t(x))) << x;
    EXPECT_EQ(at(x, 15), distinct_rgb(uint8_t(x))) << x;
  }
  EXPECT_EQ(at(5, 13), distinct_rgb(0));
  EXPECT_EQ(at(5, 16), distinct_rgb(0));
}

// Every byte of a picture that fills the whole 64000 bytes, down to the last
// row: the processor's chain-4 stores and the scanout's doubleword addressing
// must meet at the same plane offsets beyond the first 16 KiB too.
TEST_F(VgaScanout, ChainedMode13hShowsAWholePicture) {
  set_mode(0x13);
  distinct_dac();
  // Multiplying by 37 alone repeats every 256 bytes. The shifted terms make addresses 16 KiB apart
  // differ by 64 + 91 = 155, so a mix-up between the 16 KiB blocks shows.
  auto pixel = [](uint32_t a) { return uint8_t(a * 37 + (a >> 8) + (a >> 14) * 91); };
  for (uint32_t a = 0; a < 64000; a++) pokeb(VIDEO, uint16_t(a), pixel(a));
  vga_scanout(frame.get());
  ASSERT_EQ(frame->width, 320);
  ASSERT_EQ(frame->height, 400);
  int wrong = 0;
  for (uint32_t a = 0; a < 64000; a++) {
    int x = int(a % 320), y = int(a / 320);
    bool shown = at(x, 2 * y) == distinct_rgb(pixel(a)) && at(x, 2 * y + 1) == distinct_rgb(pixel(a));
    // Checked apart from the picture, so that a failure tells a wrong store from a wrong scanout.
    bool read_back = peekb(VIDEO, uint16_t(a)) == pixel(a);
    if (!shown || !read_back) {
      // Reports the first five bytes in detail and just counts the others, as one addressing
      // mistake can spoil thousands.
      if (wrong++ < 5) ADD_FAILURE() << "byte " << a << " (row " << y << ") shown " << shown
                                     << ", read back " << read_back;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(VgaScanout, Mode13hDefaultPaletteShowsEntry40AsOrangeRed) {
  set_mode(0x13);
  pokeb(VIDEO, 0, 0x28);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), rgb_of(0x3F, 0x00, 0x00));
  EXPECT_EQ(at(0, 0), dac_rgb(0x28));
}

TEST_F(VgaScanout, LineCompareSplitsFromAddressZeroUnpannedOnRequest) {
  enter_unchained();
  distinct_dac();
  for (int y = 0; y < 400; y++)
    for (int b = 0; b < 2; b++) pokeb(VIDEO, uint16_t(y * 80 + b), uint8_t(y + 4 * b));
  set_crtc(0x0C, (80 * 10) >> 8);
  set_crtc(0x0D, (80 * 10) & 0xFF);
  set_crtc(0x18, 99);
  // Clears bit 4, which is bit 8 of the line compare. Together with bit 9 cleared next, the
  // compare value becomes just 99.
  set_crtc(0x07, uint8_t(crtc(0x07) & 0x2F));
  set_crtc(0x09, 0x00);  // bit 9 of the line compare too
  set_attribute(0x13, 2);  // one pixel
  // Bit 5 of the mode control register drops the panning below the split. 41h is the value mode
  // 13h sets.
  set_attribute(0x10, 0x41 | 0x20);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 99), distinct_rgb(109));  // line 99 is still the top part
  EXPECT_EQ(at(0, 100), distinct_rgb(0));   // then address 0 ...
  EXPECT_EQ(at(0, 101), distinct_rgb(1));
  EXPECT_EQ(at(4, 100), distinct_rgb(4));   // ... without the pan
  EXPECT_EQ(at(3, 50), distinct_rgb(60 + 4));  // panned above the split
}

TEST_F(VgaScanout, ScreenOffAndPaletteSourceBlankTheDisplay) {
  set_mode(0x13);
  for (int i = 0; i < 320; i++) pokeb(VIDEO, uint16_t(i), 15);
  // Bit 5 turns the screen off, while bit 0 keeps the value that the mode set put there.
  seq(0x01, uint8_t(0x01 | 0x20));
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), 0u);
  seq(0x01, 0x01);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), 0xFFFFFFu);
  inp(0x3DA);
  // This write also leaves the flip-flop waiting for data, so a test that goes on from here needs
  // a status read first.
  outp(0x3C0, 0x13);  // an index without the palette source bit
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), 0u);
}

TEST_F(VgaScanout, PelMaskLimitsTheDacIndex) {
  set_mode(0x13);
  distinct_dac();
  pokeb(VIDEO, 0, 0xF3);
  // The mask is ANDed with the pixel value before the DAC lookup: F3h & 0Fh = 03h.
  outp(0x3C6, 0x0F);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), distinct_rgb(0x03));
}

TEST_F(VgaScanout, RefreshOffAndOnThroughTheBios) {
  set_mode(0x13);
  pokeb(VIDEO, 0, 15);
  REGS r{};
  r.h.ah = 0x12;
  r.h.bl = 0x36;
  r.h.al = 1;
  int86(0x10, &r, &r);
  EXPECT_EQ(r.h.al, 0x12);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), 0u);
  // The call returns its results in the same structure, so the inputs are loaded again before the
  // second call.
  r.h.ah = 0x12;
  r.h.bl = 0x36;
  r.h.al = 0;
  int86(0x10, &r, &r);
  vga_scanout(frame.get());
  EXPECT_EQ(at(0, 0), 0xFFFFFFu);
}

TEST_F(VgaScanout, OddRegistersNeverOverrunTheFrame) {
  set_mode(0x12);
  // Must come first: it clears the write protection, without which the writes to 01h and 07h would
  // be largely ignored and the sizes would stay ordinary.
  set_crtc(0x11, 0x00);
  set_crtc(0x01, 0xFF);  // 256 characters wide
  set_crtc(0x12, 0xFF);
  set_crtc(0x07, 0xFF);  // 1024 lines
  set_crtc(0x13, 0xFF);
  // Starts at the last address of a plane, so the scanout's addresses run past 16 bits at once.
  set_crtc(0x0C, 0xFF);
  set_crtc(0x0D, 0xFF);
  vga_scanout(frame.get());
  EXPECT_LE(frame->width, VGA_FRAME_MAX_WIDTH);
  EXPECT_LE(frame->height, VGA_FRAME_MAX_HEIGHT);
}

// ---- the video BIOS -------------------------------------------------------------

struct mode_state {
  uint8_t mode, misc;
  // Registers in index order, as the loops below read them. The attribute set is 16 palette
  // entries followed by registers 10h to 14h.
  uint8_t seq[5], crtc[25], gc[9], ac[21];
};

const mode_state standard_states[] = {
    {0x12, 0xE3, {0x03, 0x01, 0x0F, 0x00, 0x06},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00}},
    {0x13, 0x63, {0x03, 0x01, 0x0F, 0x00, 0x0E},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}},
};

TEST(VgaBios, ModeSetsLeaveTheStandardRegisterState) {
  for (const mode_state& s : standard_states) {
    pc_boot(pc_config{}, pc_host{});
    set_mode(s.mode);
    // The BIOS data area keeps the current mode number in the byte at 0040:0049.
    EXPECT_EQ(peekb(0x0040, 0x0049), s.mode);
    EXPECT_EQ(inp(0x3CC), s.misc);
    for (uint8_t i = 0; i < 5; i++) {
      outp(0x3C4, i);
      EXPECT_EQ(inp(0x3C5), s.seq[i]) << "mode " << int(s.mode) << " seq " << int(i);
    }
    for (uint8_t i = 0; i < 25; i++) EXPECT_EQ(crtc(i), s.crtc[i]) << "mode " << int(s.mode) << " crtc " << int(i);
    for (uint8_t i = 0; i < 9; i++) {
      outp(0x3CE, i);
      EXPECT_EQ(inp(0x3CF), s.gc[i]) << "mode " << int(s.mode) << " gc " << int(i);
    }
    for (uint8_t i = 0; i < 21; i++) {
      inp(0x3DA);
      // Each index needs the flip-flop reset just before it, and bit 5 keeps the palette with the
      // display while its registers are read.
      outp(0x3C0, uint8_t(i | 0x20));
      EXPECT_EQ(inp(0x3C1), s.ac[i]) << "mode " << int(s.mode) << " ac " << int(i);
    }
    inp(0x3DA);
  }
}

struct dac_case {
  uint8_t mode, entry;
  // Not widened to eight bits, unlike the result of rgb_of: full white is 3F3F3Fh here.
  uint32_t rgb;  // 6-bit components as 0xRRGGBB
};

TEST(VgaBios, DefaultDacContents) {
  const dac_case cases[] = {
      {0x12, 0x00, 0x000000}, {0x12, 0x06, 0x2A2A00}, {0x12, 0x14, 0x2A1500},
      {0x12, 0x15, 0x2A152A}, {0x12, 0x38, 0x151515}, {0x12, 0x3F, 0x3F3F3F},
      {0x12, 0x09, 0x00003F}, {0x12, 0x40, 0x000000},
      {0x13, 0x06, 0x2A1500}, {0x13, 0x08, 0x151515}, {0x13, 0x17, 0x181818},
      {0x13, 0x20, 0x00003F}, {0x13, 0x2B, 0x3F2F00}, {0x13, 0x37, 0x00103F},
      {0x13, 0x3F, 0x3F1F27}, {0x13, 0x50, 0x2D2D3F}, {0x13, 0x68, 0x00001C},
      {0x13, 0x80, 0x0E0E1C}, {0x13, 0xB0, 0x000010}, {0x13, 0xF7, 0x0B0C10},
      {0x13, 0xF8, 0x000000}, {0x13, 0xFF, 0x000000},
  };
  uint8_t booted = 0;
  for (const dac_case& c : cases) {
    // Boots when the mode changes, so cases of one mode should stay together. The initial 0
    // matches no case, which makes the first one boot.
    if (c.mode != booted) {
      pc_boot(pc_config{}, pc_host{});
      set_mode(c.mode);
      booted = c.mode;
    }
    outp(0x3C7, c.entry);
    uint32_t got = inp(0x3C9) << 16;
    // One read per statement keeps the order red, green, blue that the port delivers.
    got |= inp(0x3C9) << 8;
    got |= inp(0x3C9);
    EXPECT_EQ(got, c.rgb) << "mode " << int(c.mode) << " entry " << int(c.entry);
  }
}

TEST(VgaBios, ModeSetClearsMemoryUnlessBit7AsksNot) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  pokeb(VIDEO, 1000, 0x55);
  // 93h is mode 13h with bit 7 set, which keeps the memory. The mode byte is stored without that
  // bit.
  set_mode(0x93);
  EXPECT_EQ(peekb(VIDEO, 1000), 0x55);
  EXPECT_EQ(peekb(0x0040, 0x0049), 0x13);
  set_mode(0x13);
  EXPECT_EQ(peekb(VIDEO, 1000), 0x00);
}

TEST(VgaBios, MachineWithoutVgaRefusesMode12hAndChangesNothing) {
  pc_config config;
  config.vga = false;
  pc_boot(config, pc_host{});
  // Mode 13h works on this machine as well, and gives the refused call a known state to leave
  // alone.
  set_mode(0x13);
  uint8_t misc = inp(0x3CC);
  set_mode(0x12);
  EXPECT_EQ(peekb(0x0040, 0x0049), 0x13);
  EXPECT_EQ(inp(0x3CC), misc);
  outp(0x3D4, 0x06);
  EXPECT_EQ(inp(0x3D5), 0xBF);  // mode 13h's vertical total
  // The rest of the adapter stays: the retrace still comes.
  while (!(inp(0x3DA) & 0x08)) {}
  set_mode(0x03);
  EXPECT_EQ(peekb(0x0040, 0x0049), 0x03);
}

TEST(VgaBios, UnknownModeIsIgnored) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  // The BIOS here does not take mode 10h, so both the mode byte and the miscellaneous output
  // register keep the values of mode 13h.
  set_mode(0x10);
  EXPECT_EQ(peekb(0x0040, 0x0049), 0x13);
  EXPECT_EQ(inp(0x3CC), 0x63);
}

}  // namespace
