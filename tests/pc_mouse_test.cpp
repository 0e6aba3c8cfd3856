// The mouse driver (interrupt 33h) and the frontend's pointer feed.
#include <gtest/gtest.h>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

// Issues interrupt 33h with the function number in AX and returns the registers as the driver left
// them; the tests feed pointer and button input through the mouse_host calls and read the result
// back this way. BX goes in as 0x5555, so a call that nobody answers can be told from one that
// returns zero.
REGS mouse(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  REGS regs{};
  regs.x.ax = ax;
  regs.x.bx = 0x5555;
  regs.x.cx = cx;
  regs.x.dx = dx;
  int86(0x33, &regs, &regs);
  return regs;
}

// The member order matches BX, CX, DX, which status() relies on when it fills the struct by
// position.
struct Position {
  uint16_t buttons, x, y;
  bool operator==(const Position&) const = default;
};

Position status() {
  REGS regs = mouse(0x03);
  return {regs.x.bx, regs.x.cx, regs.x.dx};
}

TEST(Mouse, ResetReportsTheDriverAndCentresThePointer) {
  struct Case {
    uint8_t video_mode;
    Position centre;
  } cases[] = {{0x12, {0, 320, 240}}, {0x03, {0, 320, 100}}, {0x13, {0, 320, 100}}};
  for (const Case& c : cases) {
    test_machine::boot();
    // The mode byte in the BIOS data area must be in place before the reset, which takes the
    // vertical range from it: mode 0x12 gives a centre of 240 and a limit of 479, the other two
    // give 100 and 199.
    pokeb(0x40, 0x49, c.video_mode);
    // A button held before the reset must not show in the status after it, hence the 0 in each
    // expected centre.
    mouse_host_buttons(true, false);
    REGS regs = mouse(0x00);
    EXPECT_EQ(regs.x.ax, 0xFFFF);
    EXPECT_EQ(regs.x.bx, 2);
    EXPECT_EQ(status(), c.centre) << "mode " << int(c.video_mode);
    mouse_host_position(10000, 10000);
    Position corner = status();
    EXPECT_EQ(corner.x, 639);
    EXPECT_EQ(corner.y, c.centre.y * 2 - 1);
  }
}

TEST(Mouse, WithoutADriverOnlyResetAnswers) {
  pc_config config = test_machine::config();
  config.mouse = false;
  test_machine::boot(config);
  EXPECT_EQ(mouse(0x00).x.ax, 0);
  REGS regs = mouse(0x03, 0x1234, 0x5678);
  EXPECT_EQ(regs.x.ax, 3);
  EXPECT_EQ(regs.x.bx, 0x5555);
  EXPECT_EQ(regs.x.cx, 0x1234);
  EXPECT_EQ(regs.x.dx, 0x5678);
}

// In the last case 0xFFF6 is -10 as a signed value, so the host's -20 is pulled up to -10.
TEST(Mouse, PositionIsClampedToTheRange) {
  struct Case {
    uint16_t min_x, max_x, min_y, max_y;  // as passed in CX and DX
    int16_t host_x, host_y;
    uint16_t x, y;
  } cases[] = {
      {0, 637, 0, 477, 100, 200, 100, 200},
      {0, 637, 0, 477, 639, 479, 637, 477},
      {0, 637, 0, 477, -5, -1, 0, 0},
      {637, 0, 477, 0, 700, 700, 637, 477},  // reversed limits are swapped
      {16, 31, 8, 8, 0, 100, 16, 8},
      {0xFFF6, 10, 0, 10, -20, 5, 0xFFF6, 5},  // signed limits
  };
  for (const Case& c : cases) {
    test_machine::boot();
    mouse(0x00);
    mouse(0x07, c.min_x, c.max_x);
    mouse(0x08, c.min_y, c.max_y);
    mouse_host_position(c.host_x, c.host_y);
    Position p = status();
    EXPECT_EQ(p.x, c.x) << c.host_x;
    EXPECT_EQ(p.y, c.y) << c.host_y;
  }
}

TEST(Mouse, SetPositionAndNarrowingTheRangeClamp) {
  test_machine::boot();
  mouse(0x00);
  mouse(0x04, 700, 30);
  EXPECT_EQ(status(), (Position{0, 639, 30}));
  // The pointer stands at 639 here, and no host movement follows, so the range call itself has to
  // move it to 100.
  mouse(0x07, 0, 100);
  EXPECT_EQ(status().x, 100) << "a new range pulls the pointer in";
  mouse(0x08, 50, 60);
  EXPECT_EQ(status().y, 50);
}

TEST(Mouse, Buttons) {
  struct Case {
    bool left, right;
    uint16_t bits;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  test_machine::boot();
  mouse(0x00);
  // The machine is booted once for all cases; each status() uses up the press just made, so the
  // left press of the second case doesn't turn the third's 2 into 3.
  for (const Case& c : cases) {
    mouse_host_buttons(c.left, c.right);
    EXPECT_EQ(status().buttons, c.bits);
  }
}

// A tap that goes down and up between two polls is still seen once, and only
// once; a press the program has seen is not repeated after the release.
TEST(Mouse, APressBetweenTwoPollsReadsAsDownOnce) {
  test_machine::boot();
  mouse(0x00);
  mouse_host_buttons(true, false);
  mouse_host_buttons(false, false);
  EXPECT_EQ(status().buttons, 1);
  EXPECT_EQ(status().buttons, 0);
  mouse_host_buttons(false, true);
  EXPECT_EQ(status().buttons, 2);
  mouse_host_buttons(false, false);
  EXPECT_EQ(status().buttons, 0);
}

TEST(Mouse, MickeyRatioCallLeavesPositionAlone) {
  test_machine::boot();
  mouse(0x00);
  mouse(0x04, 5, 6);
  mouse(0x0F, 4, 8);
  EXPECT_EQ(status(), (Position{0, 5, 6}));
}

TEST(Mouse, RepeatedStatusPollWaitsForTheNextEvent) {
  test_machine::boot();
  mouse(0x00);
  uint32_t ticks = peek(0x40, 0x6C);
  int polls = 0;
  // The cap of 1000 ends the loop even if the clock never jumps to the next tick.
  while (peek(0x40, 0x6C) == ticks && polls < 1000) {
    status();
    // The second call directly repeats the first, with no tick count read between them to break
    // the repetition.
    status();
    polls++;
  }
  EXPECT_LT(polls, 100) << "a mouse status poll that answers the same is a spin";
}

}  // namespace
