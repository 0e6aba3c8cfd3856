// The BIOS: its data area at boot, the tick at 0040:006C from the BIOS timer
// handler only, the keyboard handler's buffer, and the real-time clock.
#include <gtest/gtest.h>

#include <vector>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

// Every test here boots its own machine, drives it with scancodes, port writes or virtual time,
// and then checks words in segment 40h, ports, or the registers an int86 call returns. Keys travel
// from type through the keyboard interrupt into the ring buffer, where take_keys collects them.
// Time passes in delay and hlt, so a test has to wait before it looks. Swapping the vector of
// interrupt 8 separates what the BIOS handler counts from what runs without it.
uint32_t ticks() { return peek(0x40, 0x6C) | uint32_t(peek(0x40, 0x6E)) << 16; }

// Acknowledges the timer interrupt and does nothing else. The end of interrupt is needed, or the
// controller would hold back further ones; 0040:006C is left uncounted.
void own_timer() { outp(0x20, 0x20); }

// Key words in the BIOS buffer, oldest first; empties it as a reader would.
std::vector<uint16_t> take_keys() {
  std::vector<uint16_t> keys;
  // The words at 1Ah and 1Ch are the read and write positions, held as offsets in segment 40h, so
  // the same peek fetches the key itself. Equal positions mean an empty buffer.
  uint16_t head = peek(0x40, 0x1A);
  while (head != peek(0x40, 0x1C)) {
    keys.push_back(peek(0x40, head));
    // The ring occupies 1Eh to 3Dh: after the slot at 3Ch, the next offset would be 3Eh and goes
    // back to 1Eh.
    head = uint16_t(head + 2 == 0x3E ? 0x1E : head + 2);
  }
  poke(0x40, 0x1A, head);
  return keys;
}

// Queues all bytes at once, then waits 5 ms for each and 5 ms more, 15 ms for a press and release.
// Bytes come at most about 2 ms apart, so the handler has seen them all on return.
void type(std::initializer_list<uint8_t> codes) {
  for (uint8_t code : codes) keyboard_host_scancode(code);
  delay(5 * uint16_t(codes.size()) + 5);
}

TEST(BiosDataArea, AtBoot) {
  struct Case {
    bool lpt_dac;
    uint16_t lpt1;
  } cases[] = {{true, 0x378}, {false, 0}};
  for (const Case& c : cases) {
    pc_config config = test_machine::config();
    config.lpt_dac = c.lpt_dac;
    test_machine::boot(config);
    EXPECT_EQ(peek(0x40, 0x08), c.lpt1);
    EXPECT_EQ(peek(0x40, 0x0A), 0);
    EXPECT_EQ(peek(0x40, 0x0C), 0);
    EXPECT_EQ(peek(0x40, 0x0E), 0);
    EXPECT_EQ(peek(0x40, 0x1A), 0x1E);
    EXPECT_EQ(peek(0x40, 0x1C), 0x1E);
    EXPECT_EQ(peekb(0x40, 0x17), 0);
    // Noon is 43 200 s after midnight: 786 521.3 ticks, counted up.
    EXPECT_EQ(ticks(), 786522u);
  }
}

// Different pairs name one linear address: 40h * 16 + 1Ah and 41h * 16 + 0Ah are both 41Ah. The
// low byte 34h lies first, the high byte 12h at 41Bh.
TEST(BiosDataArea, SegmentAndOffsetAliases) {
  test_machine::boot();
  poke(0x40, 0x1A, 0x1234);
  EXPECT_EQ(peek(0x0000, 0x041A), 0x1234);
  EXPECT_EQ(peekb(0x0041, 0x000A), 0x34);
  EXPECT_EQ(bda_read(0x1B), 0x12);
  EXPECT_EQ(peekb(0x1000, 0x0000), 0xFF) << "no memory behind an unused address";
}

TEST(BiosTick, AdvancesOnlyWhileTheBiosHandlerIsInstalled) {
  test_machine::boot();
  uint32_t start = ticks();
  delay(1000);
  // 18.2065 ticks per second; the first edge is 54.9 ms after boot.
  EXPECT_EQ(ticks() - start, 18u);
  interrupt_handler bios_timer = _dos_getvect(8);
  _dos_setvect(8, own_timer);
  uint32_t stopped = ticks();
  delay(1000);
  EXPECT_EQ(ticks(), stopped) << "the DOS clock stands still under a program's handler";
  _dos_setvect(8, bios_timer);
  delay(1000);
  // Ticks 37 to 54 fall in the third second, at 2032 to 2966 ms. Exactly 18 shows that the second
  // spent under own_timer is not made up later.
  EXPECT_EQ(ticks() - stopped, 18u);
}

TEST(BiosTick, MidnightRollsOverAndDosMovesItsDate) {
  test_machine::boot();
  poke(0x40, 0x6C, 0x00AF);
  poke(0x40, 0x6E, 0x0018);  // one tick before 1800B0h
  while (peekb(0x40, 0x70) == 0) hlt();
  EXPECT_EQ(ticks(), 0u);
  EXPECT_EQ(peekb(0x40, 0x70), 1);
  REGS regs{};
  regs.h.ah = 0x2A;
  int86(0x21, &regs, &regs);
  EXPECT_EQ(regs.x.cx, 2026);
  EXPECT_EQ(regs.h.dh, 12);
  EXPECT_EQ(regs.h.dl, 25);
  EXPECT_EQ(peekb(0x40, 0x70), 0) << "DOS took the midnight flag";
}

// A key word has the scancode in its high byte and the character in its low byte; a release is the
// make code plus 80h and adds no word. In the second case 2Ah turns shift on, 1Eh gives 1E41h, AAh
// turns shift off, and the next 1Eh gives 1E61h.
TEST(BiosKeyboard, MakeCodesBecomeKeyWords) {
  struct Case {
    std::initializer_list<uint8_t> codes;
    std::vector<uint16_t> keys;
  } cases[] = {
      {{0x1E, 0x9E}, {0x1E61}},                            // a
      {{0x2A, 0x1E, 0x9E, 0xAA, 0x1E}, {0x1E41, 0x1E61}},  // shift+a, then a
      {{0x36, 0x02, 0xB6}, {0x0221}},                      // right shift+1 = !
      {{0x01, 0x81}, {0x011B}},                            // Esc
      {{0x1C, 0x9C}, {0x1C0D}},                            // Enter
      {{0x39}, {0x3920}},                                  // space
      {{0x0B, 0x02}, {0x0B30, 0x0231}},                    // 0 1
      {{0x3A, 0xBA, 0x15}, {0x1559}},                      // caps lock, y
      {{0x1D, 0x2E, 0xAE, 0x9D}, {0x2E03}},                // ctrl+c
      {{0xE0, 0x48, 0xE0, 0xC8}, {0x48E0}},                // grey up arrow
      {{0xE0, 0x2A, 0xE0, 0x50}, {0x50E0}},                // fake shift before grey down
      {{0xE0, 0x1C}, {0xE00D}},                            // grey Enter
      {{0x48}, {0x4800}},                                  // keypad up
      {{0x3B}, {0x3B00}},                                  // F1
      {{0x9E, 0xAA}, {}},                                  // releases only
  };
  for (const Case& c : cases) {
    // Some cases end with a key held or caps lock on, so each needs a fresh machine.
    test_machine::boot();
    type(c.codes);
    EXPECT_EQ(take_keys(), c.keys) << "first byte " << int(*c.codes.begin());
  }
}

TEST(BiosKeyboard, FullBufferDropsFurtherKeys) {
  test_machine::boot();
  for (int i = 0; i < 20; i++) type({0x1E, 0x9E});
  std::vector<uint16_t> keys = take_keys();
  EXPECT_EQ(keys.size(), 15u) << "16 slots, one always free";
  // After 15 keys both positions stand at 1Eh + 30 = 3Ch, so this key takes the last slot and the
  // write position wraps to 1Eh.
  type({0x30});
  EXPECT_EQ(take_keys(), std::vector<uint16_t>{0x3062}) << "room again once read";
}

// Left shift is 02h, ctrl 04h and alt 08h: 02h + 04h = 06h, then shift released and alt pressed
// gives 04h + 08h = 0Ch.
TEST(BiosKeyboard, ShiftFlags) {
  test_machine::boot();
  type({0x2A, 0x1D});
  EXPECT_EQ(peekb(0x40, 0x17), 0x06);
  type({0xAA, 0x38});
  EXPECT_EQ(peekb(0x40, 0x17), 0x0C);
  type({0xB8, 0x9D});
  EXPECT_EQ(peekb(0x40, 0x17), 0x00);
}

struct RtcReading {
  uint8_t hour, minute, second, century, year, month, day;
};

RtcReading read_rtc() {
  REGS regs{};
  regs.h.ah = 0x02;
  // Carry is set before each call so that finding it clear proves the service cleared it.
  regs.x.cflag = 1;
  int86(0x1A, &regs, &regs);
  EXPECT_EQ(regs.x.cflag, 0);
  // The time must be copied out now, because the date call returns its values in the same CX and
  // DX.
  RtcReading r{regs.h.ch, regs.h.cl, regs.h.dh, 0, 0, 0, 0};
  regs.h.ah = 0x04;
  regs.x.cflag = 1;
  int86(0x1A, &regs, &regs);
  EXPECT_EQ(regs.x.cflag, 0);
  r.century = regs.h.ch;
  r.year = regs.h.cl;
  r.month = regs.h.dh;
  r.day = regs.h.dl;
  return r;
}

TEST(RealTimeClock, BcdTimeAndDateRunWithVirtualTimeWhateverInt8Does) {
  pc_config config = test_machine::config();
  config.start_time = test_machine::NOON + 12 * 3600 - 2;  // 23:59:58
  test_machine::boot(config);
  RtcReading r = read_rtc();
  EXPECT_EQ(r.hour, 0x23);
  EXPECT_EQ(r.minute, 0x59);
  EXPECT_EQ(r.second, 0x58);
  EXPECT_EQ(r.century, 0x20);
  EXPECT_EQ(r.year, 0x26);
  EXPECT_EQ(r.month, 0x12);
  EXPECT_EQ(r.day, 0x24);
  _dos_setvect(8, own_timer);
  delay(3000);
  r = read_rtc();
  EXPECT_EQ(r.hour, 0x00);
  EXPECT_EQ(r.minute, 0x00);
  EXPECT_EQ(r.second, 0x01);
  EXPECT_EQ(r.day, 0x25);
}

TEST(KeyboardController, PortsAndQueue) {
  test_machine::boot();
  outp(0x61, 0x4C);
  EXPECT_EQ(inp(0x61), 0x4C);
  outp(0x21, 0xFF);  // nothing delivered: the program polls port 60h
  keyboard_host_scancode(0x1E);
  keyboard_host_scancode(0x9E);
  inp(0x80);
  EXPECT_EQ(inp(0x60), 0x1E);
  // A request shows in the controller even while port 21h masks it. With no interrupt taken, the
  // second byte has only the 2 ms timeout to bring it.
  EXPECT_EQ(inp(0x20) & 0x02, 0x02) << "IRQ 1 requested";
  delay(1);
  EXPECT_EQ(inp(0x60), 0x1E) << "the next byte waits for the interrupt";
  delay(2);
  EXPECT_EQ(inp(0x60), 0x9E) << "and comes anyway 2 ms later";
}

TEST(KeyboardController, NextByteFollowsOnceTheInterruptWasTakenAndRead) {
  test_machine::boot();
  // Static, because a lambda used as a handler cannot capture; cleared because it outlives the
  // test.
  static std::vector<std::pair<uint8_t, uint64_t>> seen;
  seen.clear();
  _dos_setvect(9, [] {
    seen.push_back({inp(0x60), clock_now()});
    outp(0x20, 0x20);
  });
  keyboard_host_scancode(0x10);
  keyboard_host_scancode(0x90);
  keyboard_host_scancode(0x11);
  delay(1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 0x10);
  EXPECT_EQ(seen[1].first, 0x90);
  EXPECT_EQ(seen[2].first, 0x11);
  // Clock values are picoseconds, so the limit is 100 us for all three bytes, against 4 ms if each
  // waited for the timeout.
  EXPECT_LT(seen[2].second - seen[0].second, 100000000u) << "back to back, not 2 ms apart";
}

}  // namespace
