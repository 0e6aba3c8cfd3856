// Arbitrary bytes as the module at the start of the resource file: whatever
// loads is then played for 500 ticks (some 80 rows at the default speed),
// through the software mixer (the mixer's own interrupt loop, without the
// timer) or the UltraSound's tick, and no read or write may leave the
// module's own data.
//
// The machine boots once. Each input runs as a program of its own, so that
// DOS gives its blocks back when it ends; the sound it made is taken away.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "player/gus.h"
#include "player/player.h"

namespace {

constexpr int PLAY_TICKS = 500;

const uint8_t* input;
size_t input_size;
std::string module_path;

int play_input(int, char**) {
  player_volume = 64;
  FILE* file = fopen(module_path.c_str(), "wb");
  if (!file) return 0;
  if (input_size) fwrite(input, 1, input_size, file);
  fclose(file);

  bool card = input_size % 2 == 1;
  if (!player_init_device(card ? PLAYER_ULTRASOUND : PLAYER_DAC, card ? 0x240 : 0x378)) return 0;
  if (!player_load_module(module_path.c_str())) return 0;
  sequencer_start();
  if (card) {
    for (int t = 0; t < PLAY_TICKS; t++) sequencer_tick();
    return 0;
  }
  // A low rate keeps a tick short in samples, and the steps long enough to
  // reach the samples' ends and loops.
  player_rate = 1000;
  mixer_start();
  for (int s = 0; s < PLAY_TICKS * 20; s++) {
    tick_countdown = static_cast<uint16_t>(tick_countdown - 1);
    if (tick_countdown == 0) sequencer_tick();
    mixer_next_sample();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = false;
  if (!booted) {
    module_path = "/tmp/fuzz_module_loader_" + std::to_string(getpid()) + ".d1";
    // The fuzzer ends a timed run through exit(): leave no file behind.
    std::atexit([] { std::remove(module_path.c_str()); });
    pc_config config;
    config.start_time = 0;
    pc_boot(config, pc_host{});
    pc_install_program("PLAY", play_input);
    booted = true;
  }
  input = data;
  input_size = size;
  pc_run_program("PLAY", 1, nullptr);
  static int16_t sound[2 * 4096];
  while (mixdown_take(sound, 4096) == 4096) {
  }
  return 0;
}
