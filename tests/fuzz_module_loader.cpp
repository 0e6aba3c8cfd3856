// Arbitrary bytes as the module at the start of the resource file: whatever
// loads is then played for a few thousand ticks, through the software mixer
// (the mixer's own interrupt loop, without the timer) or the UltraSound's
// tick, and no read or write may leave the module's own data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/machine.h"
#include "player/gus.h"
#include "player/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = "/tmp/fuzz_module_loader_" + std::to_string(getpid()) + ".d1";
  // A fresh machine gives the previous input's blocks back.
  pc_config config;
  config.start_time = 0;
  pc_host host = {};
  pc_boot(config, host);
  player_volume = 64;

  FILE* file = fopen(name.c_str(), "wb");
  if (!file) return 0;
  if (size) fwrite(data, 1, size, file);
  fclose(file);

  bool card = size % 2 == 1;
  if (!player_init_device(card ? PLAYER_ULTRASOUND : PLAYER_DAC, card ? 0x240 : 0x378)) return 0;
  if (!player_load_module(name.c_str())) return 0;
  sequencer_start();
  if (card) {
    for (int t = 0; t < 1000; t++) sequencer_tick();
    return 0;
  }
  // A low rate keeps a tick short in samples, and the steps long enough to
  // reach the samples' ends and loops.
  player_rate = 1000;
  mixer_start();
  for (int s = 0; s < 2000 * 20; s++) {
    tick_countdown = static_cast<uint16_t>(tick_countdown - 1);
    if (tick_countdown == 0) sequencer_tick();
    mixer_next_sample();
  }
  return 0;
}
