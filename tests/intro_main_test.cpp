// Whole runs of lpintro on a booted machine: the launch check, the timeline's
// end at tick 900 or on a key, the page order, and what is restored after.
#include <string>

#include "intro/intro.h"
#include "intro/launch_token.h"
#include "intro_fixture.h"
#include "pc/vga.h"

namespace {

constexpr int64_t NOON = 1797940800;      // 2026-12-22 12:00:00
// At midnight the low word of the BIOS tick count at 0040:006C is 0, which the test of unnoticed
// keys depends on; noon gives a nonzero word.
constexpr int64_t MIDNIGHT = 1797897600;  // 2026-12-22 00:00:00

std::string console;
std::vector<uint16_t> display_starts;  // the CRTC start address at each retrace
struct timed_key {
  uint64_t at;
  bool pending;
} key_at;

void record_console(const char* bytes, size_t count) { console.append(bytes, count); }

// The index port is shared with the program under test, so the index it had selected is put back
// after the read.
uint8_t crtc_read(uint8_t index) {
  uint8_t saved = vga_port_read(0x3D4);
  vga_port_write(0x3D4, index);
  uint8_t value = vga_port_read(0x3D5);
  vga_port_write(0x3D4, saved);
  return value;
}

// Equal starts in a row are stored once, so the list holds one entry for the first start and one
// for each change, however many retraces a page stays up.
void record_retrace(uint64_t) {
  uint16_t start = static_cast<uint16_t>(crtc_read(0x0C) << 8 | crtc_read(0x0D));
  if (display_starts.empty() || display_starts.back() != start) display_starts.push_back(start);
}

// The pending flag makes the key a single press; a wake without a pending key does nothing.
void press_key(uint64_t) {
  if (!key_at.pending) return;
  key_at.pending = false;
  keyboard_host_scancode(0x1E);  // A, make and break
  keyboard_host_scancode(0x9E);
}

// Each test calls boot() first and run() after it: boot() makes a fresh machine and notes the
// timer vector that expect_restored() later compares with.
class IntroMain : public ::testing::Test {
 protected:
  void boot(int64_t start_time, uint32_t memory_kib = 580, void (*wake)(uint64_t) = press_key) {
    // These globals outlive a fixture, and one test may boot several times, so they are cleared
    // here. A test must therefore set key_at after boot(), not before.
    console.clear();
    display_starts.clear();
    key_at = {};
    pc_config config;
    config.deterministic = true;
    config.start_time = start_time;
    config.memory_kib = memory_kib;
    pc_host host = {};
    host.console_write = record_console;
    host.retrace = record_retrace;
    host.wake = wake;
    pc_boot(config, host);
    pc_install_program("lpintro", intro::main);
    bios_timer = _dos_getvect(8);
  }
  int run(std::vector<const char*> args) {
    args.insert(args.begin(), "lpintro");
    started = clock_now();
    int status = pc_run_program("lpintro", static_cast<int>(args.size()), args.data());
    // Seconds of the machine's own clock, not of the host, so the limits in the tests do not
    // depend on how fast the host is.
    seconds = static_cast<double>(clock_now() - started) / PS_PER_SECOND;
    return status;
  }
  // The BIOS keyboard buffer is empty when its head (0040:001A) equals its tail (0040:001C).
  // Looking at both leaves the key in place.
  static bool key_in_buffer() { return peek(0x0040, 0x001A) != peek(0x0040, 0x001C); }
  static REGS dos_call(uint8_t ah) {
    REGS r = {};
    r.h.ah = ah;
    int86(0x21, &r, &r);
    return r;
  }
  static REGS rtc_call(uint8_t ah) {
    REGS r = {};
    r.h.ah = ah;
    int86(0x1A, &r, &r);
    return r;
  }
  // The timer and the DOS clock as the intro must leave them.
  void expect_restored() {
    EXPECT_EQ(_dos_getvect(8), bios_timer);
    // The real-time clock runs on without the timer interrupt, so it is the reference for the DOS
    // time. It answers in BCD, hence the conversion below.
    REGS rtc = rtc_call(0x02), time = dos_call(0x2C);
    EXPECT_EQ(time.h.ch, intro::bcd_to_binary(rtc.h.ch));
    EXPECT_EQ(time.h.cl, intro::bcd_to_binary(rtc.h.cl));
    EXPECT_EQ(time.h.dh, intro::bcd_to_binary(rtc.h.dh));
    EXPECT_LT(time.h.dl, 6);  // set with hundredths 0, read back in whole BIOS ticks
    REGS date = dos_call(0x2A);
    EXPECT_EQ(date.x.cx, 2026);
    EXPECT_EQ(date.h.dh, 12);
    EXPECT_EQ(date.h.dl, 22);
    delay(20);  // a new reload takes over when the count in progress runs out
    // 65536 is the reload of the normal BIOS tick of about 18.2 Hz.
    EXPECT_EQ(pit_reload(), 65536u);
  }
  interrupt_handler bios_timer = nullptr;
  uint64_t started = 0;
  double seconds = 0;
};

TEST_F(IntroMain, WithoutTheTokenSaysNoAndChangesNothing) {
  const std::string token = launch_token;
  // Near misses: no argument, an empty one, another word, one letter short, one too many, a
  // trailing space, and the right token in second place.
  const std::vector<std::vector<const char*>> cases = {
      {}, {""}, {"magazine"}, {"lurpakuutiok"}, {"lurpakuutiokoo"}, {"lurpakuutioko "}, {"x", launch_token}};
  for (const auto& args : cases) {
    boot(NOON);
    // Read after boot(), so that changes made by booting do not count.
    uint64_t changes = vga_change_count();
    run(args);
    EXPECT_EQ(console, "No.\n") << args.size();
    EXPECT_EQ(vga_change_count(), changes);
    EXPECT_EQ(peekb(0x0040, 0x0049), 3);
    EXPECT_EQ(_dos_getvect(8), bios_timer);
    EXPECT_LT(seconds, 0.001);
  }
}

TEST_F(IntroMain, TokenIsComparedIgnoringCase) {
  EXPECT_EQ(intro::token_matches(launch_token), 1);
  EXPECT_EQ(intro::token_matches("LURPAKUUTIOKO"), 1);
  EXPECT_EQ(intro::token_matches("LurpaKuutioKo"), 1);
  // CF is the letter O (4F) with its top bit set: folding case must not drop that bit.
  EXPECT_EQ(intro::token_matches("lurpakuutiok\xCF"), 0);
  EXPECT_EQ(intro::token_matches(nullptr), 0);
}

TEST_F(IntroMain, RunsNineHundredTicksOnThreePagesAndRestoresTheClock) {
  boot(NOON);
  std::string upper = launch_token;
  // Right only for the letters a to z, so the token must hold nothing else.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  run({upper.c_str()});
  EXPECT_EQ(console, "");
  EXPECT_GE(intro::tick_count, 900u);
  EXPECT_LE(intro::tick_count, 901u);
  EXPECT_NEAR(seconds, 900 * 0.01427, 0.1);  // one tick per 70 Hz refresh

  // First the mode's own start 0, then the first frame on 16000, then 32000, 0, ...
  // A frame every tick: 900 flips.
  EXPECT_EQ(display_starts.size(), 901u);
  EXPECT_EQ(display_starts[0], 0);
  for (size_t i = 1; i < display_starts.size(); i++) {
    ASSERT_EQ(display_starts[i], (i % 3) * 16000) << i;
  }
  // The intro leaves its own mode and the last page on the screen.
  EXPECT_EQ(peekb(0x0040, 0x0049), 0x13);
  // Entry 900 is page 0, since 900 % 3 = 0.
  uint16_t last = display_starts.back();
  int lit = 0;
  for (uint8_t p : intro_page_pixels(last)) lit += p != 0;
  EXPECT_GT(lit, 0);
  expect_restored();
}

TEST_F(IntroMain, KeyAlreadyWaitingEndsItBeforeTheFirstFrame) {
  boot(NOON);
  // With a zero here the waiting key would go unnoticed and the run would not end at once.
  ASSERT_NE(peek(0x0040, 0x006C), 0);
  keyboard_host_scancode(0x1E);
  keyboard_host_scancode(0x9E);
  run({launch_token});
  EXPECT_TRUE(key_in_buffer());
  EXPECT_EQ(intro::tick_count, 0u);
  for (uint16_t start : display_starts) EXPECT_EQ(start, 0);
  expect_restored();
}

TEST_F(IntroMain, KeyDuringTheRunEndsItAfterTheFrameAndStaysInTheBuffer) {
  boot(NOON);
  key_at = {clock_now() + 2 * PS_PER_SECOND, true};
  pc_wake_host_at(key_at.at);
  run({launch_token});
  EXPECT_FALSE(key_at.pending);
  EXPECT_TRUE(key_in_buffer());
  EXPECT_GT(seconds, 2.0);
  // The margin of 0.1 s is about seven ticks of 0.01427 s.
  EXPECT_LT(seconds, 2.1);
  expect_restored();
}

void stop_program(uint64_t) { pc_request_exit(0); }

// The key waits from the start, yet the run goes on until stop_program ends it after 3 s, about
// 210 ticks.
TEST_F(IntroMain, KeysAreNotNoticedWhileTheBiosTickLowWordIsZero) {
  boot(MIDNIGHT, 580, stop_program);
  ASSERT_EQ(peek(0x0040, 0x006C), 0);
  keyboard_host_scancode(0x1E);
  keyboard_host_scancode(0x9E);
  pc_wake_host_at(clock_now() + 3 * PS_PER_SECOND);
  run({launch_token});
  EXPECT_GE(intro::tick_count, 200u);  // still running when stopped from outside
  EXPECT_TRUE(key_in_buffer());
}

TEST_F(IntroMain, TooLittleMemoryEndsItBeforeTheDisplayOrTheTimer) {
  for (uint32_t kib : {4u, 7u, 40u}) {
    boot(NOON, kib);
    // Memory must be claimed before the mode is set or the timer taken, so a shortage leaves both
    // as they were, and without a message.
    uint64_t changes = vga_change_count();
    run({launch_token});
    EXPECT_EQ(console, "") << kib;
    EXPECT_EQ(vga_change_count(), changes) << kib;
    EXPECT_EQ(peekb(0x0040, 0x0049), 3) << kib;
    EXPECT_EQ(_dos_getvect(8), bios_timer) << kib;
  }
}

// Distance moves by a step from its old value (6000 - 50 = 5950), while the angles follow from the
// tick alone: at 179, beta is 79 * 79 / 80 = 78; at 899, alpha is 439 % 360 = 79 and gamma 439 / 2
// = 219.
TEST(IntroTimeline, DistanceAndAnglesFollowTheTicks) {
  struct Case {
    uint32_t t;
    int16_t distance_before, distance;
    uint16_t alpha, beta, gamma;
  } cases[] = {
      {0, 6000, 5950, 0, 0, 0},     {99, 1050, 1000, 0, 0, 0},   {100, 950, 1000, 0, 0, 0},
      {179, 1000, 1000, 0, 78, 0},  {180, 1000, 1000, 0, 80, 0}, {459, 1000, 1000, 0, 359, 0},
      {460, 1000, 1000, 0, 0, 0},   {461, 1000, 1000, 1, 1, 0},  {463, 1000, 1000, 3, 3, 1},
      {800, 1000, 1000, 340, 340, 170}, {801, 1000, 1075, 341, 341, 170}, {899, 8000, 8075, 79, 79, 219},
  };
  for (const Case& c : cases) {
    int16_t distance = c.distance_before;
    uint16_t alpha = 0, beta = 0, gamma = 0;
    if (c.t >= 460) alpha = beta = gamma = 7;  // recomputed, whatever they were
    intro::update_timeline(c.t, &distance, &alpha, &beta, &gamma);
    EXPECT_EQ(distance, c.distance) << c.t;
    EXPECT_EQ(alpha, c.alpha) << c.t;
    EXPECT_EQ(beta, c.beta) << c.t;
    EXPECT_EQ(gamma, c.gamma) << c.t;
  }
}

}  // namespace
