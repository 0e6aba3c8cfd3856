// Counter 0 of the interval timer: IRQ 0 rate from the reload, the latch
// read-back in modes 2 and 3, and when a new reload takes effect.
#include <gtest/gtest.h>

#include <vector>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

std::vector<uint64_t> edges;  // clock_now() at each IRQ 0

void timer_handler() {
  edges.push_back(clock_now());
  outp(0x20, 0x20);
}

// Programs counter 0 and returns the time counting started (the high byte).
uint64_t program_counter(uint8_t control, uint16_t reload) {
  outp(0x43, control);
  outp(0x40, uint8_t(reload));
  outp(0x40, uint8_t(reload >> 8));
  return clock_now();
}

uint16_t latched_count() {
  outp(0x43, 0x00);
  uint8_t low = inp(0x40);
  return uint16_t(low | inp(0x40) << 8);
}

// Counts of 1/1193182 s gone since start at time now.
uint64_t counts_since(uint64_t start, uint64_t now) {
  return uint64_t((unsigned __int128)(now - start) * PIT_HZ / PS_PER_SECOND);
}

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    test_machine::boot();
    edges.clear();
    _dos_setvect(8, timer_handler);
  }
};

TEST_F(Timer, InterruptsComeEveryReloadCountsFromTheStart) {
  struct Case {
    uint8_t control;
    uint16_t written;
    uint32_t reload;
  } cases[] = {
      {0x34, 11932, 11932},  // 100 Hz, mode 2
      {0x36, 11932, 11932},  // mode 3
      {0x36, 0, 65536},      // 0 is 65536: the BIOS's 18.2 Hz
      {0x34, 29, 29},        // a mixing rate of 41 144 Hz
      {0x36, 17045, 17045},  // 70 Hz
  };
  for (const Case& c : cases) {
    SetUp();
    uint64_t start = program_counter(c.control, c.written);
    EXPECT_EQ(pit_reload(), c.reload);
    while (edges.size() < 50) hlt();
    for (uint64_t k = 0; k < 50; k++)
      ASSERT_EQ(edges[k], clock_at(start, (k + 1) * c.reload, 1, PIT_HZ))
          << "reload " << c.reload << " edge " << k;
  }
}

TEST_F(Timer, RateOverOneSecond) {
  uint64_t start = program_counter(0x34, 29);
  for (int i = 0; i < 10; i++) delay(100);
  // 1 193 182 / 29 = 41 144.2 per second.
  EXPECT_EQ(edges.size(), counts_since(start, clock_now()) / 29);
  EXPECT_NEAR(double(edges.size()), 41144.0, 3.0);
}

TEST_F(Timer, ControlWordStopsTheCounterUntilTheCountIsComplete) {
  outp(0x43, 0x34);
  delay(200);
  EXPECT_TRUE(edges.empty());
  outp(0x40, 0x00);  // low byte only: still stopped
  delay(200);
  EXPECT_TRUE(edges.empty());
  outp(0x40, 0x10);  // 1000h
  uint64_t start = clock_now();
  delay(10);
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges[0], clock_at(start, 0x1000, 1, PIT_HZ));
}

TEST_F(Timer, NewReloadWithoutControlWordTakesEffectAtTheNextTerminalCount) {
  uint64_t start = program_counter(0x34, 10000);
  delay(3);  // part of the first period
  outp(0x40, uint8_t(2000));
  outp(0x40, uint8_t(2000 >> 8));
  EXPECT_EQ(pit_reload(), 10000u) << "the old reload stays in force until its period ends";
  while (edges.size() < 3) hlt();
  uint64_t first = clock_at(start, 10000, 1, PIT_HZ);
  EXPECT_EQ(edges[0], first);
  EXPECT_EQ(edges[1], clock_at(first, 2000, 1, PIT_HZ));
  EXPECT_EQ(edges[2], clock_at(first, 4000, 1, PIT_HZ));
  EXPECT_EQ(pit_reload(), 2000u);
}

// In mode 3 a new count takes over at the end of the half-cycle under way:
// written while the output is high (the first half), at its fall, and the
// low half after it is the new count's; written in the low half, at the
// rise that ends the period, as in mode 2.
TEST_F(Timer, ModeThreeTakesANewCountAtTheEndOfTheHalfCycle) {
  struct Case {
    uint16_t wait_ms;
    uint64_t first_edge_counts;  // after the start of counting
  } cases[] = {
      {3, 5000 + 1000},  // the fall at 5000 counts, then half of 2000
      {6, 10000},        // the end of the period
  };
  for (const Case& c : cases) {
    SetUp();
    uint64_t start = program_counter(0x36, 10000);
    delay(c.wait_ms);
    outp(0x40, uint8_t(2000));
    outp(0x40, uint8_t(2000 >> 8));
    while (edges.size() < 3) hlt();
    uint64_t first = clock_at(start, c.first_edge_counts, 1, PIT_HZ);
    EXPECT_NEAR(double(edges[0]), double(first), 2.0) << c.wait_ms;
    EXPECT_NEAR(double(edges[1]), double(clock_at(first, 2000, 1, PIT_HZ)), 2.0) << c.wait_ms;
    EXPECT_NEAR(double(edges[2]), double(clock_at(first, 4000, 1, PIT_HZ)), 2.0) << c.wait_ms;
    EXPECT_EQ(pit_reload(), 2000u);
  }
}

TEST_F(Timer, NewControlWordRestartsAtOnce) {
  program_counter(0x34, 60000);
  delay(10);
  uint64_t start = program_counter(0x34, 1000);
  while (edges.empty()) hlt();
  EXPECT_EQ(edges[0], clock_at(start, 1000, 1, PIT_HZ));
}

TEST_F(Timer, LatchedCountsModeTwoAndThree) {
  struct Case {
    uint8_t control;
    uint16_t reload;
    uint16_t wait_ms;
  } cases[] = {
      {0x34, 50000, 3},  {0x34, 50000, 30}, {0x34, 0, 40}, {0x36, 50000, 3},
      {0x36, 50000, 30}, {0x36, 1001, 7},   {0x36, 0, 50},
  };
  for (const Case& c : cases) {
    SetUp();
    _disable();  // no handler time in the way
    uint64_t start = program_counter(c.control, c.reload);
    delay(c.wait_ms);
    uint64_t latch_time = clock_now() + 1000000;  // the latch command's port write
    uint16_t count = latched_count();
    uint32_t reload = c.reload ? c.reload : 65536;
    uint32_t position = uint32_t(counts_since(start, latch_time) % reload);
    uint32_t expected;
    if (c.control == 0x34) {
      expected = reload - position;  // N .. 1
    } else {
      uint32_t half = (reload + 1) / 2;
      uint32_t step = position < half ? position : position - half;
      expected = (reload & ~1u) - 2 * step;  // by twos, twice per period
      EXPECT_EQ(count % 2, 0) << "mode 3 counts even values";
    }
    EXPECT_EQ(count, uint16_t(expected))
        << "control " << int(c.control) << " reload " << reload << " after " << c.wait_ms << " ms";
    _enable();
  }
}

TEST_F(Timer, LatchFreezesTheCountUntilRead) {
  _disable();
  program_counter(0x34, 60000);
  delay(5);
  outp(0x43, 0x00);
  delay(20);
  uint8_t low = inp(0x40);
  outp(0x43, 0x00);  // a second latch before the read completes is ignored
  uint16_t frozen = uint16_t(low | inp(0x40) << 8);
  delay(5);
  uint16_t later = latched_count();
  // 5 ms is about 5966 counts: the frozen value is from the first latch.
  EXPECT_NEAR(60000 - frozen, 5966, 10);
  EXPECT_NEAR(frozen - later, 20 * 1193 + 5966, 30);
  _enable();
}

TEST_F(Timer, LowByteOnlyAccess) {
  outp(0x43, 0x14);  // access low byte only, mode 2
  outp(0x40, 200);
  uint64_t start = clock_now();
  while (edges.size() < 2) hlt();
  EXPECT_EQ(pit_reload(), 200u);
  EXPECT_EQ(edges[1], clock_at(start, 400, 1, PIT_HZ));
}

}  // namespace
