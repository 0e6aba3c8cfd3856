// The Sound Blaster DSP's ports: the reset handshake, the status flags, the
// version command, and a base with no card.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t BASE = 0x220;

// Each test gets a freshly booted machine, so no DSP state or unread byte carries over from the
// one before.
class SoundBlasterTest : public testing::Test {
 protected:
  void SetUp() override {
    pc_config config;
    config.start_time = 0;
    pc_host host = {};
    pc_boot(config, host);
  }
};

TEST_F(SoundBlasterTest, ResetAnswersAAAfterItsStartUpTime) {
  outp(BASE + 6, 1);
  delay(1);
  outp(BASE + 6, 0);
  EXPECT_EQ(inp(BASE + 0xE) & 0x80, 0);  // not yet
  EXPECT_NE(inp(BASE + 0xA), 0xAA);
  delay(1);
  EXPECT_EQ(inp(BASE + 0xE) & 0x80, 0x80);
  EXPECT_EQ(inp(BASE + 0xA), 0xAA);
  // Reading the data port took the only waiting byte, so bit 7 drops again.
  EXPECT_EQ(inp(BASE + 0xE) & 0x80, 0);  // read
}

TEST_F(SoundBlasterTest, TooShortAPulseResetsNothing) {
  outp(BASE + 6, 1);
  outp(BASE + 6, 0);  // 1 us later
  // Twice the wait that brings 0xAA after a full pulse, so a late answer would show up too.
  delay(2);
  EXPECT_EQ(inp(BASE + 0xE) & 0x80, 0);
  EXPECT_NE(inp(BASE + 0xA), 0xAA);
}

TEST_F(SoundBlasterTest, WritePortIsBusyBrieflyAfterEachWrite) {
  outp(BASE + 0xC, 0xD3);
  EXPECT_EQ(inp(BASE + 0xC) & 0x80, 0x80);
  EXPECT_EQ(inp(BASE + 0xC) & 0x80, 0);
}

// Boots its own machine because the fixture's is deterministic by configuration; the poll limit
// turns an endless wait into a failure.
TEST(SoundBlasterRealTime, PollOnTheBusyFlagEnds) {
  pc_config config;
  config.deterministic = false;
  pc_host host = {};
  pc_boot(config, host);
  for (int i = 0; i < 100; i++) {
    outp(BASE + 0xC, 0xD3);
    int polls = 0;
    while (inp(BASE + 0xC) & 0x80) ASSERT_LT(++polls, 100000);
  }
}

TEST_F(SoundBlasterTest, VersionAndIgnoredCommands) {
  outp(BASE + 0xC, 0x40);  // a command this card ignores
  delay(1);
  // If 0x40 left a byte queued or took this one as its argument, the reads below would not give 2,
  // then 1.
  outp(BASE + 0xC, 0xE1);
  delay(1);
  EXPECT_EQ(inp(BASE + 0xA), 2);
  EXPECT_EQ(inp(BASE + 0xA), 1);
  EXPECT_EQ(inp(BASE + 0xE) & 0x80, 0);
}

TEST_F(SoundBlasterTest, NoCardReadsFF) {
  for (uint16_t port : {uint16_t(0x230 + 0xA), uint16_t(0x230 + 0xC), uint16_t(0x230 + 0xE)}) {
    EXPECT_EQ(inp(port), 0xFF) << std::hex << port;
  }
  // Booting again replaces the fixture's machine; the handshake that gave 0xAA at this base now
  // reads 0xFF.
  pc_config config;
  config.sound_blaster = false;
  pc_host host = {};
  pc_boot(config, host);
  outp(BASE + 6, 1);
  delay(1);
  outp(BASE + 6, 0);
  delay(1);
  EXPECT_EQ(inp(BASE + 0xA), 0xFF);
}

}  // namespace
