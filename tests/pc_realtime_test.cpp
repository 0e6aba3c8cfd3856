// The real-time clock mode: virtual time follows the host's clock, waits end
// no earlier than the wall clock says, and input and exit requests come from
// another thread. (What a wait costs the host is measured in pc_clock_bench.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pc/pc.h"
#include "pc/vga.h"
#include "tests/pc_test_machine.h"

namespace {

pc_config real_time() {
  pc_config config = test_machine::config();
  config.deterministic = false;
  return config;
}

double wall_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RealTime, HltAndSpinningPollsWaitForTheWallClock) {
  for (bool use_hlt : {true, false}) {
    auto wall_start = std::chrono::steady_clock::now();
    test_machine::boot(real_time());
    uint32_t ticks = peek(0x40, 0x6C);
    // The fourth BIOS tick is due 4 x 54.9 ms after boot.
    while (uint32_t(peek(0x40, 0x6C) - ticks) < 4)
      if (use_hlt) hlt();
    EXPECT_GE(wall_since(wall_start), 0.2196) << (use_hlt ? "hlt" : "poll");
    EXPECT_GE(clock_now(), clock_at(0, 4 * 65536, 1, PIT_HZ));
  }
}

// The vertical retrace lasts some 60 us, far less than the host thread's
// sleep slices: a program polling for it must still see every one.
TEST(RealTime, PollsSeeEveryShortRetrace) {
  test_machine::boot(real_time());
  uint64_t first = vga_retrace_count();
  for (int frame = 0; frame < 20; frame++) {
    while (!(inp(0x3DA) & 8)) {
    }
    while (inp(0x3DA) & 8) {
    }
  }
  EXPECT_LE(vga_retrace_count() - first, 21u);
}

// Alternating reads are no spin the clock can recognise; the program still
// runs at the machine's pace, machine time never far ahead of the wall.
TEST(RealTime, ABusyProgramDoesNotRunAheadOfTheWall) {
  auto wall_start = std::chrono::steady_clock::now();
  test_machine::boot(real_time());
  for (int i = 0; i < 100000; i++) {
    inp(0x3DA);
    inp(0x61);
  }
  double machine_seconds = double(clock_now()) / PS_PER_SECOND;
  EXPECT_GE(machine_seconds, 0.2);
  EXPECT_GE(wall_since(wall_start), machine_seconds - 0.003);
}

TEST(RealTime, DelayLastsItsWallTime) {
  auto wall_start = std::chrono::steady_clock::now();
  test_machine::boot(real_time());
  delay(100);
  EXPECT_GE(wall_since(wall_start), 0.1);
  EXPECT_GE(clock_now(), 100 * PS_PER_SECOND / 1000);
}

std::atomic<bool> key_seen;

TEST(RealTime, InputAndExitRequestFromAnotherThread) {
  test_machine::boot(real_time());
  key_seen.store(false);
  pc_install_program("waiter", [](int, char**) {
    // Waits for a key in the BIOS buffer, then for the end of the world.
    while (peek(0x40, 0x1A) == peek(0x40, 0x1C)) hlt();
    mouse_host_position(1, 1);  // input from the machine's own thread works too
    key_seen.store(true);
    for (;;) hlt();
    return 0;
  });
  std::thread host([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    keyboard_host_scancode(0x1E);
    keyboard_host_scancode(0x9E);
    mouse_host_position(100, 100);
    mouse_host_buttons(true, false);
    // However loaded the host, the key arrives before the exit request.
    for (int i = 0; i < 1000 && !key_seen.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pc_request_exit(17);
  });
  const char* argv[] = {"waiter"};
  int status = pc_run_program("waiter", 1, argv);
  host.join();
  EXPECT_EQ(status, 17);
  EXPECT_EQ(peek(0x40, 0x1E), 0x1E61);
}

// A program blocked in a host service (here the console read of DOS 07h)
// loses no time: the BIOS ticks of the wait have run when it returns, and
// machine time is the wall's again, with no backlog for the next phase to
// play at full speed.
int slow_console_read() {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return 'e';
}

TEST(RealTime, TimeBlockedInAConsoleReadPassesAsTime) {
  pc_host host = test_machine::host();
  host.console_read = slow_console_read;
  auto before_boot = std::chrono::steady_clock::now();
  pc_boot(real_time(), host);
  auto after_boot = std::chrono::steady_clock::now();
  uint16_t ticks = peek(0x40, 0x6C);
  REGS r;
  r.h.ah = 0x07;
  int86(0x21, &r, &r);
  EXPECT_EQ(r.h.al, 'e');
  uint16_t ticks_after = peek(0x40, 0x6C);
  double machine = double(clock_now()) / PS_PER_SECOND;
  EXPECT_GE(machine, wall_since(after_boot) - 0.005);
  EXPECT_LE(machine, wall_since(before_boot) + 0.003);
  // 2 s of 18.2 Hz ticks.
  EXPECT_NEAR(double(uint16_t(ticks_after - ticks)), 2.0 * PIT_HZ / 65536, 1.5);
}

// The D/A levels a timer interrupt writes are sampled half a period after
// each interrupt's due time, so each must carry that time: a handler's calls
// never move the clock on to catch up with the wall. With host input
// arriving all the time (a pointer moved), every level written is still
// sampled once, in order.
constexpr uint16_t DAC_RELOAD = 57;  // 20 933 Hz
constexpr int DAC_WRITES = 20000;
uint64_t dac_write_time[DAC_WRITES];
std::atomic<int> dac_writes;

void dac_isr() {
  int n = dac_writes.load();
  if (n < DAC_WRITES) {
    // Some work before the byte: reads of distinct ports (a repeated one
    // would be a poll that waits).
    for (uint16_t port : {0x22C, 0x61, 0x21, 0x22E}) inp(port);
    outp(0x378, uint8_t(n));
    dac_write_time[n] = clock_now();
    dac_writes.store(n + 1);
  }
  outp(0x20, 0x20);
}

TEST(RealTime, HostInputLeavesEveryDacLevelOnItsOwnSamplingPoint) {
  test_machine::boot(real_time());
  dac_writes.store(0);
  std::atomic<bool> stop{false};
  std::thread pointer([&] {
    for (int16_t i = 0; !stop.load(); i++) {
      mouse_host_position(int16_t(i & 255), 100);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  _disable();
  _dos_setvect(0x08, dac_isr);
  outp(0x43, 0x34);
  outp(0x40, DAC_RELOAD & 0xFF);
  outp(0x40, DAC_RELOAD >> 8);
  _enable();
  // The foreground polls the mouse and now and then holds the host thread
  // for a millisecond (as the window's scanout of a frame does), after
  // which the clock catches up with the wall one event at a time.
  REGS r;
  for (int i = 0; dac_writes.load() < DAC_WRITES; i++) {
    r.x.ax = 3;
    int86(0x33, &r, &r);
    if (i % 16 == 0) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  stop.store(true);
  pointer.join();
  // The sampling grid: half a period after the interrupts' due times (the
  // earliest write's phase; the first interrupt after the new rate is left
  // out, it may be one requested at the old rate), then every period.
  auto due = [](int k) { return clock_at(0, uint64_t(k), DAC_RELOAD, PIT_HZ); };
  uint64_t phase = NEVER;
  for (int k = 1; k < DAC_WRITES; k++) phase = std::min(phase, dac_write_time[k] - due(k));
  int late = 0, worst = 0;
  uint64_t worst_by = 0;
  for (int k = 1; k < DAC_WRITES; k++) {
    uint64_t by = dac_write_time[k] - due(k) - phase;
    if (by * 2 >= due(1)) late++;
    if (by > worst_by) {
      worst_by = by;
      worst = k;
    }
  }
  EXPECT_EQ(late, 0) << "levels written after their sampling point; the latest, write " << worst
                     << ", by " << worst_by / 1000 << " ns";
}

// A frame timer a little ahead of each retrace (70 Hz), its handler waiting
// for the retrace to begin, as a program paced by the display has it. The
// handler must see each retrace when the wall reaches it, not a sleep batch
// later: every millisecond lost there is gone from the work of the tick.
constexpr uint16_t FRAME_RELOAD = 16704;  // 14.0 ms
constexpr int FRAME_COUNT = 80;
std::chrono::steady_clock::time_point frame_boot_wall;
double frame_lateness[FRAME_COUNT];
std::atomic<int> frames_seen;
volatile int frame_flag;

void frame_isr() {
  while (!(inp(0x3DA) & 8)) {
  }
  int n = frames_seen.load();
  if (n < FRAME_COUNT) {
    frame_lateness[n] = wall_since(frame_boot_wall) - double(clock_now()) / PS_PER_SECOND;
    frames_seen.store(n + 1);
  }
  outp(0x43, 0x34);
  outp(0x40, FRAME_RELOAD & 0xFF);
  outp(0x40, FRAME_RELOAD >> 8);
  frame_flag = 1;
  while (inp(0x3DA) & 8) {
  }
  outp(0x20, 0x20);
}

TEST(RealTime, AHandlerWaitingForTheRetraceSeesItOnTime) {
  frame_boot_wall = std::chrono::steady_clock::now();
  test_machine::boot(real_time());
  frames_seen.store(0);
  REGS r;
  r.x.ax = 0x13;
  int86(0x10, &r, &r);
  _disable();
  _dos_setvect(0x08, frame_isr);
  while (!(inp(0x3DA) & 8)) {
  }
  outp(0x43, 0x34);
  outp(0x40, FRAME_RELOAD & 0xFF);
  outp(0x40, FRAME_RELOAD >> 8);
  _enable();
  while (frames_seen.load() < FRAME_COUNT) {
    while (!frame_flag) hlt();
    frame_flag = 0;
  }
  _disable();
  std::vector<double> lateness(frame_lateness + 1, frame_lateness + FRAME_COUNT);
  std::sort(lateness.begin(), lateness.end());
  double median = lateness[lateness.size() / 2];
  EXPECT_LT(median, 0.001) << "the retrace is seen " << median * 1000 << " ms after its wall time";
}

// ---- retraces on demand ------------------------------------------------------------
// A host that wants frames only when the picture changed: a still screen's
// retraces are then no events, yet every read of the status port must find
// the refresh exactly where the edges would have left it.

struct retrace_told {
  uint64_t n;      // the retrace number the host was given
  uint64_t count;  // vga_retrace_count() during the call
  uint64_t at;
};
std::vector<retrace_told> told;

void set_mode(uint8_t mode) {
  REGS r;
  r.x.ax = mode;
  int86(0x10, &r, &r);
}

void boot_on_demand(bool deterministic) {
  pc_host host = test_machine::host();
  host.retrace = [](uint64_t n) { told.push_back({n, vga_retrace_count(), clock_now()}); };
  pc_config config = test_machine::config();
  config.deterministic = deterministic;
  pc_boot(config, host);
  vga_retrace_on_change();
  told.clear();
  set_mode(0x13);
}

// The time of the next retrace start, seen by polling.
uint64_t next_retrace_start() {
  while (inp(0x3DA) & 8) {
  }
  while (!(inp(0x3DA) & 8)) {
  }
  return clock_now();
}

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

TEST(RealTime, OnDemandAProgramThatPollsAfterAStillSpellSeesEveryRetraceOnTime) {
  boot_on_demand(false);
  vga_timing t = vga_current_timing();
  uint64_t frame = clock_at(0, t.lines_per_frame, t.dots_per_line, t.dot_clock_hz);
  uint64_t length = clock_at(0, t.retrace_lines, t.dots_per_line, t.dot_clock_hz);
  // A poll sees an edge at the access after it.
  const uint64_t seen_within = 3 * PS_PER_SECOND / 1000000;
  uint64_t start = next_retrace_start();
  uint64_t counted = vga_retrace_count();
  // Spells without a status read long enough for the edges to stop being
  // events, ending at different places in the frame.
  for (int spell = 0; spell < 8; spell++) {
    delay(uint16_t(150 + 5 * spell));
    // The first look after the spell finds the retrace where the frames
    // since the last one seen place it (times at its edges aside).
    bool in_retrace = inp(0x3DA) & 8;
    uint64_t into = (clock_now() - start) % frame;
    if (into > seen_within && distance(into, length) > seen_within) {
      EXPECT_EQ(in_retrace, into < length) << "spell " << spell << ", " << into / 1000 << " ns into the frame";
    }
    uint64_t next = next_retrace_start();
    uint64_t frames = (next - start + frame / 2) / frame;
    EXPECT_LT(distance(next - start, frames * frame), seen_within) << "spell " << spell;
    EXPECT_EQ(vga_retrace_count() - counted, frames) << "spell " << spell;
    // Then every retrace whole, each a frame after the last.
    for (int i = 0; i < 3; i++) {
      while (inp(0x3DA) & 8) {
      }
      EXPECT_LT(distance(clock_now() - next, length), seen_within) << "spell " << spell;
      uint64_t following = next_retrace_start();
      EXPECT_LT(distance(following - next, frame), seen_within) << "spell " << spell;
      next = following;
      frames++;
    }
    EXPECT_EQ(vga_retrace_count() - counted, frames) << "spell " << spell;
    start = next;
    counted = vga_retrace_count();
  }
}

// The host hears of the first retrace after each change to the picture (a
// byte of video memory, a palette entry) and of no other, with the
// retrace's own number.
TEST(RealTime, OnDemandTheHostIsToldOfTheFirstRetraceAfterAChangeOnly) {
  boot_on_demand(false);
  vga_timing t = vga_current_timing();
  uint64_t frame = clock_at(0, t.lines_per_frame, t.dots_per_line, t.dot_clock_hz);
  delay(300);
  ASSERT_EQ(told.size(), 1u) << "the mode set is one change";
  const struct {
    const char* what;
    void (*change)();
  } changes[] = {
      {"video memory", [] { pokeb(0xA000, 100, 7); }},
      {"palette", [] {
         outp(0x3C8, 7);
         for (int i = 0; i < 3; i++) outp(0x3C9, 0x3F);
       }},
  };
  for (const auto& c : changes) {
    told.clear();
    uint64_t changed_at = clock_now();
    c.change();
    delay(300);
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_GT(told[0].at, changed_at) << c.what;
    EXPECT_LE(told[0].at - changed_at, frame) << c.what;
    EXPECT_EQ(told[0].n + 1, told[0].count) << c.what;
  }
}

// The deterministic clock keeps every retrace an event and tells the host of
// each, whatever the host asked for: its runs are the same either way.
TEST(RealTime, OnDemandIsNoPartOfTheDeterministicClock) {
  boot_on_demand(true);
  delay(1000);
  ASSERT_GE(told.size(), 70u);
  for (size_t i = 1; i < told.size(); i++) EXPECT_EQ(told[i].n, told[i - 1].n + 1);
  EXPECT_EQ(told.back().n + 1, vga_retrace_count());
}

}  // namespace
