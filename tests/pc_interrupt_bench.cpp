// What one timer interrupt costs the host, split by the handler's work: the
// bare delivery (a handler that only sends the end of interrupt), a D/A
// converter handler that writes the same level each time (no step, and once
// the line output's coupling has let it decay, silence the mixdown only
// counts), one whose level changes at every interrupt (a
// band-limited step each, as for music), and a Sound Blaster direct-output
// handler (busy-flag polls, the command and its level, changing). The
// mixdown is emptied as a frontend would. Deterministic clock; prints
// figures, never fails on them.
#include <chrono>
#include <cstdio>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t RELOAD = 56;  // 21 307 interrupts per second
constexpr int SECONDS = 10;
constexpr int ROUNDS = 3;

uint8_t level;

void end_of_interrupt_only() { outp(0x20, 0x20); }

void dac_same_level_handler() {
  outp(0x378, 200);
  outp(0x20, 0x20);
}

void dac_handler() {
  outp(0x378, level++);
  outp(0x20, 0x20);
}

void sound_blaster_wait() {
  while (inp(0x22C) & 0x80) {
  }
}

void sound_blaster_handler() {
  sound_blaster_wait();
  outp(0x22C, 0x10);
  sound_blaster_wait();
  outp(0x22C, level++);
  outp(0x20, 0x20);
}

// Nanoseconds of host time per interrupt, the best of ROUNDS.
double per_interrupt(interrupt_handler handler) {
  double best = -1;
  for (int round = 0; round < ROUNDS; round++) {
    pc_config config;
    config.start_time = 0;
    pc_host host{};
    pc_boot(config, host);
    outp(0x22C, 0xD1);  // speaker on: the DSP's level reaches the mixdown
    _dos_setvect(8, handler);
    outp(0x43, 0x34);
    outp(0x40, uint8_t(RELOAD));
    outp(0x40, uint8_t(RELOAD >> 8));
    static int16_t frames[2 * 4096];
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < SECONDS * 50; i++) {
      delay(20);
      while (mixdown_take(frames, 4096) != 0) {
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double interrupts = double(SECONDS) * PIT_HZ / RELOAD;
    double ns = seconds / interrupts * 1e9;
    if (best < 0 || ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  std::printf("timer interrupt at %.0f Hz, host time per interrupt (best of %d):\n",
              double(PIT_HZ) / RELOAD, ROUNDS);
  std::printf("  end of interrupt only          %6.1f ns\n", per_interrupt(end_of_interrupt_only));
  std::printf("  D/A converter, one level held  %6.1f ns\n", per_interrupt(dac_same_level_handler));
  std::printf("  D/A converter level            %6.1f ns\n", per_interrupt(dac_handler));
  std::printf("  Sound Blaster direct output    %6.1f ns\n", per_interrupt(sound_blaster_handler));
  return 0;
}
