// Tiny tracker modules for the player's tests: a builder that lays out the
// file exactly as the loader reads it (records, orders, tag, file cells,
// sample data), and a booted machine to load and play them on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "player/player.h"

struct test_sample {
  uint16_t length_field = 0;  // as stored, in words
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint16_t loop_start_field = 0;
  uint16_t loop_length_field = 0;
  std::vector<int8_t> data;   // written after the patterns, as many bytes as given
};

struct test_module {
  std::string tag = "M.K.";   // empty: a 15-sample module
  uint8_t song_length = 1;
  std::array<uint8_t, 128> orders{};
  std::vector<std::array<uint8_t, 1024>> patterns;
  std::vector<test_sample> samples;  // sample 1 first

  bool fifteen() const { return tag.empty(); }

  // A file cell: sample number, period, command, parameter.
  void cell(size_t pattern, int row, int channel, uint8_t sample, uint16_t period, uint8_t command,
            uint8_t parameter) {
    while (patterns.size() <= pattern) patterns.push_back({});
    uint8_t* c = patterns[pattern].data() + row * 16 + channel * 4;
    c[0] = static_cast<uint8_t>((sample & 0x10) | (period >> 8));
    c[1] = static_cast<uint8_t>(period);
    c[2] = static_cast<uint8_t>((sample & 0x0F) << 4 | (command & 0x0F));
    c[3] = parameter;
  }

  // A sample of `bytes` bytes of `value`, stored with its byte count halved.
  test_sample& add_sample(uint16_t bytes, int8_t value, uint8_t volume = 64) {
    test_sample s;
    s.length_field = static_cast<uint16_t>(bytes / 2);
    s.volume = volume;
    s.data.assign(bytes, value);
    samples.push_back(s);
    return samples.back();
  }

  std::vector<uint8_t> bytes() const {
    uint16_t records = fifteen() ? 15 : 31;
    std::vector<uint8_t> out(20, 'T');
    for (uint16_t i = 0; i < records; i++) {
      test_sample s = i < samples.size() ? samples[i] : test_sample{};
      if (i >= samples.size()) s.volume = 0;
      uint8_t r[30] = {};
      r[22] = static_cast<uint8_t>(s.length_field >> 8);
      r[23] = static_cast<uint8_t>(s.length_field);
      r[24] = s.finetune;
      r[25] = s.volume;
      r[26] = static_cast<uint8_t>(s.loop_start_field >> 8);
      r[27] = static_cast<uint8_t>(s.loop_start_field);
      r[28] = static_cast<uint8_t>(s.loop_length_field >> 8);
      r[29] = static_cast<uint8_t>(s.loop_length_field);
      out.insert(out.end(), r, r + 30);
    }
    out.push_back(song_length);
    out.push_back(127);
    out.insert(out.end(), orders.begin(), orders.end());
    if (!fifteen()) out.insert(out.end(), tag.begin(), tag.begin() + 4);
    uint16_t highest = 0;
    for (uint8_t o : orders) highest = o > highest ? o : highest;
    for (uint16_t p = 0; p <= highest; p++) {
      std::array<uint8_t, 1024> empty{};
      const auto& block = p < patterns.size() ? patterns[p] : empty;
      out.insert(out.end(), block.begin(), block.end());
    }
    for (const test_sample& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
  }
};

// Writes the bytes to a file of the test's own and returns its name.
inline std::string write_test_file(const std::vector<uint8_t>& bytes) {
  static int serial = 0;
  std::string name = testing::TempDir() + "player_module_" + std::to_string(getpid()) + "_" +
                     std::to_string(serial++) + ".d1";
  FILE* f = fopen(name.c_str(), "wb");
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return name;
}

inline void boot_player_machine(uint32_t memory_kib = 580) {
  pc_config config;
  config.deterministic = true;
  config.start_time = 0;
  config.memory_kib = memory_kib;
  pc_host host = {};
  pc_boot(config, host);
  player_volume = 64;
}

// The blocks a load took from the far heap go back with the next boot, as
// they would at a program's end.
inline void release_player_memory() { boot_player_machine(); }

// Loads the module for the software mixer (the D/A converter, which needs
// no card) and sets up playback state as player_start does, without the
// timer, so that tests can drive the sequencer and the mixer by hand.
inline uint16_t load_for_mixer(const test_module& module, uint16_t rate = 21000) {
  if (!player_init_device(PLAYER_DAC, 0x378)) return 0;
  std::string name = write_test_file(module.bytes());
  uint16_t loaded = player_load_module(name.c_str());
  remove(name.c_str());
  if (!loaded) return 0;
  player_rate = rate;
  mixer_start();
  sequencer_start();
  return 1;
}

// Runs sequencer ticks.
inline void run_ticks(int count) {
  for (int i = 0; i < count; i++) sequencer_tick();
}

// The step table's entry for a period, as the channel's two halves.
inline uint32_t channel_step(uint16_t c) {
  return uint32_t(channels[c].step_int) << 16 | channels[c].step_frac;
}
