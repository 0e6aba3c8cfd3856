// The adapter's registers as the programs use them: the DAC's three-access
// cycle, the attribute flip-flop, the CRT controller's write protection,
// input status 1 and the refresh timing on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "tests/vga_test_ports.h"

namespace {

using namespace vga_test;

// Reads one attribute register. The first status read puts the flip-flop into the index state,
// without which the index could be stored as data. Bit 5 in the index keeps the display on, and
// the last read makes the caller's next write to 3C0h an index again.
uint8_t attribute(uint8_t index) {
  inp(0x3DA);
  outp(0x3C0, uint8_t(index | 0x20));
  uint8_t value = inp(0x3C1);
  inp(0x3DA);
  return value;
}

class VgaRegisters : public ::testing::Test {
 protected:
  // Every test starts from a fresh boot and mode 13h, whose default DAC and palette values some of
  // them expect.
  void SetUp() override {
    pc_boot(pc_config{}, pc_host{});
    set_mode(0x13);
  }
};

TEST_F(VgaRegisters, DacWriteCycleAdvancesEveryThirdAccess) {
  outp(0x3C8, 10);
  const uint8_t written[6] = {1, 2, 3, 0x44, 0x7F, 0xFF};  // 6-bit values
  for (uint8_t v : written) outp(0x3C9, v);
  // Six accesses fill entries 10 and 11, so the index has moved on to 12.
  EXPECT_EQ(inp(0x3C8), 12);
  outp(0x3C7, 10);
  // The DAC keeps the low six bits of each write: 44h reads back as 04h, 7Fh and FFh as 3Fh.
  const uint8_t expected[6] = {1, 2, 3, 0x04, 0x3F, 0x3F};
  for (uint8_t v : expected) EXPECT_EQ(inp(0x3C9), v);
  EXPECT_EQ(inp(0x3C7) & 3, 3);  // read mode
  outp(0x3C8, 0);
  EXPECT_EQ(inp(0x3C7) & 3, 0);
}

TEST_F(VgaRegisters, DacIndexWriteRestartsAPartialCycle) {
  outp(0x3C8, 5);
  outp(0x3C9, 9);
  outp(0x3C9, 9);  // two of three: entry 5 not yet written
  // The new index drops the two components held for entry 5 and starts a fresh cycle, so the next
  // three writes belong together as entry 6.
  outp(0x3C8, 6);
  outp(0x3C9, 7);
  outp(0x3C9, 8);
  outp(0x3C9, 9);
  outp(0x3C7, 5);
  uint8_t entry5[3], entry6[3];
  for (uint8_t& v : entry5) v = inp(0x3C9);
  // Needs no new index: the three reads of entry 5 have moved the read index on to 6.
  for (uint8_t& v : entry6) v = inp(0x3C9);
  // Mode 13h's default entry 5 is 2A 00 2A.
  EXPECT_EQ(entry5[0], 0x2A);
  EXPECT_EQ(entry5[1], 0x00);
  EXPECT_EQ(entry6[0], 7);
  EXPECT_EQ(entry6[1], 8);
  EXPECT_EQ(entry6[2], 9);
}

TEST_F(VgaRegisters, DacReadsWrapFromEntry255ToEntry0) {
  outp(0x3C8, 255);
  for (int i = 0; i < 3; i++) outp(0x3C9, 0x11);
  // The index is eight bits wide, so after entry 255 these three writes land in entry 0.
  for (int i = 0; i < 3; i++) outp(0x3C9, 0x22);
  outp(0x3C7, 0);
  EXPECT_EQ(inp(0x3C9), 0x22);
  outp(0x3C7, 255);
  EXPECT_EQ(inp(0x3C9), 0x11);
}

TEST_F(VgaRegisters, StatusReadResetsTheAttributeFlipFlop) {
  // With a status read between, the second 33h is an index again.
  inp(0x3DA);
  // 33h is register 13h with bit 5 set, so it makes sense both as an index and as data, and the
  // read-backs show which of the two it was taken for.
  outp(0x3C0, 0x33);
  inp(0x3DA);
  outp(0x3C0, 0x33);
  outp(0x3C0, 0x04);
  EXPECT_EQ(inp(0x3C0), 0x33);
  EXPECT_EQ(attribute(0x13), 0x04);
  // Without it the second 33h is the data and the value after it an index.
  inp(0x3DA);
  outp(0x3C0, 0x33);
  outp(0x3C0, 0x33);
  outp(0x3C0, 0x04);
  EXPECT_EQ(inp(0x3C0), 0x04);
  EXPECT_EQ(attribute(0x13), 0x33);
}

TEST_F(VgaRegisters, BiosModeSetLeavesTheFlipFlopInTheIndexState) {
  // Leaves the flip-flop waiting for data. If the mode set did not reset it, the next 33h would be
  // stored as data and 06h taken as an index.
  outp(0x3C0, 0x33);
  set_mode(0x13);
  outp(0x3C0, 0x33);
  outp(0x3C0, 0x06);
  EXPECT_EQ(attribute(0x13), 0x06);
}

TEST_F(VgaRegisters, PaletteTakesWritesOnlyWhileTheProcessorOwnsIt) {
  inp(0x3DA);
  outp(0x3C0, 0x21);  // palette 1, display owns the palette
  outp(0x3C0, 0x3F);
  EXPECT_EQ(attribute(0x01), 0x01);
  // With bit 5 clear the processor owns the palette and the write goes through. The 20h afterwards
  // hands it back to the display.
  outp(0x3C0, 0x01);
  outp(0x3C0, 0x3F);
  outp(0x3C0, 0x20);
  EXPECT_EQ(attribute(0x01), 0x3F);
}

TEST_F(VgaRegisters, CrtcProtectionGuardsTimingButNotLineCompareBit8) {
  set_crtc(0x11, uint8_t(crtc(0x11) | 0x80));
  uint8_t total = crtc(0x00), overflow = crtc(0x07);
  set_crtc(0x00, 0x12);
  // Tries to flip all eight bits. Bit 4, which is bit 8 of the line compare, is the one that gets
  // through the protection of registers 00h to 07h.
  set_crtc(0x07, uint8_t(overflow ^ 0xFF));
  EXPECT_EQ(crtc(0x00), total);
  EXPECT_EQ(crtc(0x07), overflow ^ 0x10);
  set_crtc(0x13, 0x50);  // above 07h: not protected
  EXPECT_EQ(crtc(0x13), 0x50);
  set_crtc(0x11, uint8_t(crtc(0x11) & 0x7F));
  set_crtc(0x00, 0x12);
  EXPECT_EQ(crtc(0x00), 0x12);
}

// Virtual times of the next `count` retrace starts, found by polling 3DAh.
std::vector<uint64_t> retrace_starts(int count) {
  std::vector<uint64_t> starts;
  // Lets a retrace already under way finish, so that the first time recorded is a real start. The
  // polling itself has to move the virtual clock on, or these loops would not end.
  while (inp(0x3DA) & 0x08) {}
  while (int(starts.size()) < count) {
    while (!(inp(0x3DA) & 0x08)) {}
    starts.push_back(clock_now());
    // Without this wait the same retrace would be counted again at the next poll.
    while (inp(0x3DA) & 0x08) {}
  }
  return starts;
}

struct refresh_case {
  uint8_t mode;
  uint16_t lines;
  double hz;
};

TEST(VgaRefresh, RatesFollowTheCrtcAndClockSelect) {
  const refresh_case cases[] = {{0x12, 525, 59.94}, {0x13, 449, 70.09}, {0x03, 449, 70.087}};
  for (const refresh_case& c : cases) {
    pc_boot(pc_config{}, pc_host{});
    set_mode(c.mode);
    vga_timing t = vga_current_timing();
    EXPECT_EQ(t.lines_per_frame, c.lines);
    // Dots per second over dots per frame: in mode 12h 25175000 / (800 x 525) = 59.94 Hz.
    double hz = double(t.dot_clock_hz) / (double(t.dots_per_line) * t.lines_per_frame);
    EXPECT_NEAR(hz, c.hz, 0.005) << "mode " << int(c.mode);
    // 31 starts enclose 30 whole frames. Measuring over all of them spreads the error of one poll
    // at either end.
    std::vector<uint64_t> starts = retrace_starts(31);
    double seconds = double(starts.back() - starts.front()) / double(PS_PER_SECOND);
    EXPECT_NEAR(30 / seconds, hz, 0.01) << "mode " << int(c.mode);
  }
}

TEST(VgaRefresh, RetraceLastsItsScanLines) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x12);
  while (!(inp(0x3DA) & 0x08)) {}
  uint64_t begun = clock_now();
  while (inp(0x3DA) & 0x08) {}
  // 25175000 dots a second in lines of 800 dots are about 31469 lines a second, so two lines last
  // about 63.6 microseconds.
  double lines = double(clock_now() - begun) / double(PS_PER_SECOND) * 25175000.0 / 800.0;
  EXPECT_NEAR(lines, 2.0, 0.1);
}

TEST(VgaRefresh, DisplayDisabledBitCoversTheVerticalBlank) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x12);
  while (!(inp(0x3DA) & 0x08)) {}
  EXPECT_EQ(inp(0x3DA) & 0x09, 0x09);
  while (inp(0x3DA) & 0x08) {}
  // Lines 492-524 are still below the 480 shown ones.
  EXPECT_EQ(inp(0x3DA) & 0x09, 0x01);
}

// The callbacks capture nothing and record what they see here. The test clears both before it
// boots with them.
uint64_t retraces_seen;
uint8_t last_mode_set;

TEST(VgaHost, RetraceAndModeSetCallbacks) {
  pc_host host{};
  // Retraces must arrive numbered from 0 without a gap or repeat, because the expected number is
  // the count of calls so far.
  host.retrace = [](uint64_t n) { EXPECT_EQ(n, retraces_seen++); };
  host.mode_set = [](uint8_t mode) { last_mode_set = mode; };
  retraces_seen = 0;
  last_mode_set = 0;
  pc_boot(pc_config{}, host);
  set_mode(0x13);
  EXPECT_EQ(last_mode_set, 0x13);
  retrace_starts(5);
  EXPECT_GE(retraces_seen, 5u);
  EXPECT_EQ(vga_retrace_count(), retraces_seen);
}

TEST(VgaHost, ChangeCountMovesWithEveryPictureChange) {
  pc_boot(pc_config{}, pc_host{});
  set_mode(0x13);
  uint64_t before = vga_change_count();
  pokeb(0xA000, 0, 1);
  uint64_t after_memory = vga_change_count();
  EXPECT_GT(after_memory, before);
  outp(0x3C8, 0);
  outp(0x3C9, 1);
  outp(0x3C9, 1);
  outp(0x3C9, 1);
  uint64_t after_dac = vga_change_count();
  EXPECT_GT(after_dac, after_memory);
  set_crtc(0x0D, 4);
  EXPECT_GT(vga_change_count(), after_dac);
  uint64_t idle = vga_change_count();
  // Reading memory or the status port is no picture change, even though the status read resets the
  // flip-flop.
  peekb(0xA000, 0);
  inp(0x3DA);
  EXPECT_EQ(vga_change_count(), idle);
}

}  // namespace
