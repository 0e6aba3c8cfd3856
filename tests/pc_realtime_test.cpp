// The real-time clock mode: virtual time follows the host's clock, waits end
// no earlier than the wall clock says, and input and exit requests come from
// another thread. (What a wait costs the host is measured in pc_clock_bench.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
