// Interrupt delivery: the PIC's mask, priority, in-service blocking and end of
// interrupt; the interrupt flag; hlt; spin detection; deterministic repeats.
#include <gtest/gtest.h>

#include <vector>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

std::vector<int> order;        // IRQs in the order their handlers ran
std::vector<uint64_t> stamps;  // clock_now() as each handler started

void record(int irq) {
  order.push_back(irq);
  stamps.push_back(clock_now());
}

void irq0_acknowledging() {
  record(0);
  outp(0x20, 0x20);
}
void irq1_acknowledging() {
  record(1);
  outp(0x20, 0x20);
}
void irq0_silent() { record(0); }
void irq1_silent() { record(1); }
void irq3_acknowledging() {
  record(3);
  outp(0x20, 0x20);
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    test_machine::boot();
    order.clear();
    stamps.clear();
    // Counter 0 stopped (control word, no count) so only the test raises IRQs.
    outp(0x43, 0x34);
  }
};

TEST_F(Interrupts, PriorityAndMaskTable) {
  struct Case {
    uint8_t mask;
    uint8_t raised;  // bits of the IRQs raised while the flag is clear
    std::vector<int> expected;
  } cases[] = {
      {0x00, 0x03, {0, 1}},                     // IRQ 0 ahead of IRQ 1
      {0x00, 0x0A, {1, 3}}, {0x01, 0x03, {1}},  // masked IRQ 0 waits
      {0x02, 0x03, {0}},    {0x0B, 0x0B, {}},  {0x00, 0x0B, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SetUp();
    _dos_setvect(8, irq0_acknowledging);
    _dos_setvect(9, irq1_acknowledging);
    _dos_setvect(11, irq3_acknowledging);
    outp(0x21, c.mask);
    _disable();
    for (int irq = 0; irq < 8; irq++)
      if (c.raised >> irq & 1) pic_raise(uint8_t(irq));
    inp(0x80);
    EXPECT_TRUE(order.empty()) << "delivered with the flag clear";
    _enable();
    EXPECT_EQ(order, c.expected) << "mask " << int(c.mask) << " raised " << int(c.raised);
  }
}

TEST_F(Interrupts, UnmaskingDeliversAPendingRequest) {
  _dos_setvect(8, irq0_acknowledging);
  outp(0x21, 0x01);
  pic_raise(0);
  inp(0x80);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(inp(0x20) & 1, 1) << "the request is held in the IRR";
  outp(0x21, 0x00);
  EXPECT_EQ(order, std::vector<int>{0});
}

TEST_F(Interrupts, HandlerWithoutEndOfInterruptBlocksItsLevelAndBelow) {
  _dos_setvect(8, irq0_silent);
  _dos_setvect(9, irq1_acknowledging);
  outp(0x21, 0x00);
  pic_raise(0);
  inp(0x80);
  ASSERT_EQ(order, std::vector<int>{0});
  outp(0x20, 0x0B);  // OCW3: read the in-service register
  EXPECT_EQ(inp(0x20), 0x01);
  outp(0x20, 0x0A);
  pic_raise(0);
  pic_raise(1);
  for (int i = 0; i < 10; i++) inp(0x80);
  EXPECT_EQ(order, std::vector<int>{0}) << "IRQ 0 in service blocks IRQ 0 and IRQ 1";
  outp(0x20, 0x20);  // the foreground finally acknowledges
  EXPECT_EQ(order, (std::vector<int>{0, 0})) << "the held IRQ 0 comes first, and blocks again";
  outp(0x20, 0x20);
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1}));
}

TEST_F(Interrupts, HigherLevelNestsInsideLowerHandlerThatEnables) {
  static std::vector<int>* log = &order;
  _dos_setvect(8, irq0_acknowledging);
  _dos_setvect(9, [] {
    log->push_back(1);
    pic_raise(0);
    _enable();  // STI inside the handler lets the timer in
    log->push_back(-1);
    outp(0x20, 0x20);
  });
  outp(0x21, 0x00);
  pic_raise(1);
  inp(0x80);
  EXPECT_EQ(order, (std::vector<int>{1, 0, -1}));
}

TEST_F(Interrupts, SpecificEndOfInterruptClearsOnlyThatLevel) {
  _dos_setvect(8, irq0_silent);
  _dos_setvect(9, irq1_silent);
  outp(0x21, 0x00);
  pic_raise(1);
  inp(0x80);
  pic_raise(0);  // nests: IRQ 0 is above the in-service IRQ 1
  inp(0x80);
  ASSERT_EQ(order, (std::vector<int>{1, 0}));
  outp(0x20, 0x0B);
  EXPECT_EQ(inp(0x20), 0x03);
  outp(0x20, 0x61);  // specific EOI for IRQ 1
  EXPECT_EQ(inp(0x20), 0x01);
  outp(0x20, 0x20);
  EXPECT_EQ(inp(0x20), 0x00);
}

TEST_F(Interrupts, HandlerRunsWithTheFlagClearAndAtItsDueTime) {
  static bool flag_seen_clear;
  flag_seen_clear = true;
  _dos_setvect(8, [] {
    record(0);
    // A pending IRQ 1 must not nest while the flag is clear.
    pic_raise(1);
    inp(0x80);
    if (order.back() != 0) flag_seen_clear = false;
    outp(0x20, 0x20);
  });
  _dos_setvect(9, irq1_acknowledging);
  outp(0x21, 0x00);
  // Counter 0 at reload 1000 from now: the first IRQ is due 1000 counts later.
  outp(0x40, 0xE8);
  outp(0x40, 0x03);
  uint64_t start = clock_now();
  delay(2);  // one call that passes the due time by far
  ASSERT_GE(order.size(), 2u);
  EXPECT_TRUE(flag_seen_clear);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(stamps[0], clock_at(start, 1000, 1, PIT_HZ));
}

TEST_F(Interrupts, VectorsStartWithTheBiosHandlersAndCanBeRestored) {
  test_machine::boot();
  interrupt_handler bios_timer = _dos_getvect(8);
  interrupt_handler bios_keyboard = _dos_getvect(9);
  EXPECT_NE(bios_timer, nullptr);
  EXPECT_NE(bios_keyboard, nullptr);
  EXPECT_NE(bios_timer, bios_keyboard);
  _dos_setvect(8, irq0_acknowledging);
  EXPECT_EQ(_dos_getvect(8), irq0_acknowledging);
  _dos_setvect(8, bios_timer);
  EXPECT_EQ(_dos_getvect(8), bios_timer);
}

TEST(Hlt, FastForwardsToTheNextTimerInterrupt) {
  test_machine::boot();
  static interrupt_handler bios_timer;
  bios_timer = _dos_getvect(8);
  stamps.clear();
  _dos_setvect(8, [] {
    stamps.push_back(clock_now());
    bios_timer();
  });
  uint16_t ticks = peek(0x40, 0x6C);
  int halts = 0;
  while (stamps.empty()) {
    hlt();
    halts++;
  }
  EXPECT_LT(halts, 10) << "each hlt jumps to an event";
  // The BIOS's counter runs at 65536 counts from boot: the first edge.
  EXPECT_EQ(stamps[0], clock_at(0, 65536, 1, PIT_HZ));
  EXPECT_EQ(uint16_t(peek(0x40, 0x6C)), uint16_t(ticks + 1));
}

TEST(Hlt, WithTheFlagClearTimeStillMovesOn) {
  test_machine::boot();
  _disable();
  uint64_t before = clock_now();
  hlt();
  EXPECT_GT(clock_now(), before);
  _enable();
}

TEST(Spin, RepeatingPollOfTheTickCountJumpsToTheNextTick) {
  test_machine::boot();
  uint16_t first = peek(0x40, 0x6C);
  int reads = 0;
  while (peek(0x40, 0x6C) == first) reads++;
  EXPECT_LT(reads, 10) << "a repeating read waits for the next event";
  EXPECT_GE(clock_now(), clock_at(0, 65536, 1, PIT_HZ));
}

TEST(Spin, AlternatingReadsAreNotARepeat) {
  test_machine::boot();
  outp(0x43, 0x34);  // nothing due from the timer
  uint64_t before = clock_now();
  for (int i = 0; i < 100; i++) {
    inp(0x61);
    inp(0x21);
  }
  EXPECT_EQ(clock_now() - before, 200u * 1000000u) << "exactly the cost of 200 port reads";
}

TEST(Spin, ReadsThatMoveADeviceOnAreNoPolls) {
  struct Case {
    const char* what;
    void (*setup)();
    void (*reads)();
    uint64_t cost;
  } cases[] = {
      {"timer count bytes 0xB4B4",
       [] {
         outp(0x43, 0x34);
         outp(0x40, 0xB4);
         outp(0x40, 0xB4);
         outp(0x43, 0x00);
       },
       [] {
         inp(0x40);
         inp(0x40);
       },
       2 * 1000000},
      {"DAC entries read back", [] { outp(0x3C7, 0x00); },
       [] {
         for (int i = 0; i < 30; i++) inp(0x3C9);
       },
       30 * 1000000},
      {"the same video memory byte", [] {},
       [] {
         for (int i = 0; i < 10; i++) peekb(0xA000, 0);
       },
       10 * 100000},
  };
  for (const Case& c : cases) {
    test_machine::boot();
    c.setup();
    uint64_t before = clock_now();
    c.reads();
    EXPECT_EQ(clock_now() - before, c.cost) << c.what;
  }
}

// One scripted run: the timer at 1 kHz, keys arriving, a handler reading the
// ports, the foreground polling. Returns what the handlers saw and when.
std::vector<uint64_t> scripted_run() {
  static std::vector<uint64_t>* trace;
  std::vector<uint64_t> result;
  trace = &result;
  test_machine::boot();
  static interrupt_handler bios_keyboard;
  bios_keyboard = _dos_getvect(9);
  _dos_setvect(8, [] {
    trace->push_back(clock_now());
    outp(0x43, 0x00);
    trace->push_back(inp(0x40) | inp(0x40) << 8);
    outp(0x20, 0x20);
  });
  _dos_setvect(9, [] {
    trace->push_back(clock_now() ^ 0x9000000000000000ull);
    bios_keyboard();
  });
  outp(0x43, 0x36);
  outp(0x40, uint8_t(1193));
  outp(0x40, uint8_t(1193 >> 8));
  for (uint8_t code : {0x1E, 0x9E, 0x30, 0xB0}) keyboard_host_scancode(code);
  for (int i = 0; i < 40; i++) {
    while (!(inp(0x61) & 0x80) && peek(0x40, 0x1A) == peek(0x40, 0x1C) && i % 2) hlt();
    inp(0x3DA);
    delay(1);
  }
  result.push_back(clock_now());
  result.push_back(peek(0x40, 0x1C));
  return result;
}

TEST(Deterministic, SameInputsRepeatBitForBit) {
  std::vector<uint64_t> first = scripted_run();
  std::vector<uint64_t> second = scripted_run();
  EXPECT_GT(first.size(), 80u);
  EXPECT_EQ(first, second);
}

}  // namespace
