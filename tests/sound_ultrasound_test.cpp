// The UltraSound's GF1 as a program reaches it through its ports: sample
// memory, the register encodings, the output rate, and what its voices
// render: interpolation, the volume scale, pan, loops and the end of a
// one-shot sample, and a looped note's pitch as it comes out of the mixdown.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

uint16_t base = 0x240;

void select_voice(uint8_t voice) { outp(uint16_t(base + 0x102), voice); }
void write8(uint8_t reg, uint8_t value) {
  outp(uint16_t(base + 0x103), reg);
  outp(uint16_t(base + 0x105), value);
}
void write16(uint8_t reg, uint16_t value) {
  outp(uint16_t(base + 0x103), reg);
  outpw(uint16_t(base + 0x104), value);
}
uint16_t read16(uint8_t reg) {
  outp(uint16_t(base + 0x103), uint8_t(reg | 0x80));
  return inpw(uint16_t(base + 0x104));
}
uint8_t read8(uint8_t reg) {
  outp(uint16_t(base + 0x103), uint8_t(reg | 0x80));
  return inp(uint16_t(base + 0x105));
}
void memory_address(uint32_t address) {
  write16(0x43, uint16_t(address));
  write8(0x44, uint8_t(address >> 16));
}
void poke(uint32_t address, uint8_t value) {
  memory_address(address);
  outp(uint16_t(base + 0x107), value);
}
uint8_t peek(uint32_t address) {
  memory_address(address);
  return inp(uint16_t(base + 0x107));
}
// An address with a 9-bit fraction into a register pair.
void set_position(uint8_t reg, uint32_t address, uint16_t fraction = 0) {
  write16(reg, uint16_t(address >> 7));
  write16(uint8_t(reg + 1), uint16_t((address & 127) << 9 | fraction));
}
// The current address in 1/512 of a byte.
uint32_t current_position() { return uint32_t(read16(0x0A)) << 16 | read16(0x0B); }

void fill(uint32_t address, const std::vector<int8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i++) poke(uint32_t(address + i), uint8_t(bytes[i]));
}

// A voice set up stopped, so that nothing plays before `start_voice`.
struct voice_setup {
  uint8_t voice = 0;
  uint32_t start = 16, end = 16, current = 16;
  uint16_t frequency = 1024;
  uint16_t volume = 0xFFF0;
  uint8_t pan = 0;
};

void program_voice(const voice_setup& v) {
  select_voice(v.voice);
  write8(0x00, 3);
  write16(0x01, v.frequency);
  set_position(0x02, v.start);
  set_position(0x04, v.end);
  set_position(0x0A, v.current);
  write16(0x09, v.volume);
  write8(0x0C, v.pan);
}

void start_voice(uint8_t voice, uint8_t control) {
  select_voice(voice);
  write8(0x00, control);
}

std::vector<int16_t> render(size_t frames) {
  std::vector<int16_t> out(frames * 2);
  ultrasound_render(out.data(), frames);
  return out;
}

class UltraSound : public ::testing::Test {
 protected:
  void SetUp() override {
    base = 0x240;
    test_machine::boot();
    outp(base, 9);  // line output on
  }
  // The synthesiser runs with its output off: the mixdown takes no frames,
  // so the frames the test renders itself are the only ones.
  void run_silently() { write8(0x4C, 1); }
  void run_audibly() { write8(0x4C, 3); }
};

TEST(UltraSoundFitting, NoCardAtTheBaseReadsFF) {
  pc_config config = test_machine::config();
  config.ultrasound = false;
  test_machine::boot(config);
  base = 0x240;
  poke(0, 0x42);
  EXPECT_EQ(peek(0), 0xFF);
  EXPECT_EQ(read8(0x0C), 0xFF);
  EXPECT_EQ(ultrasound_output_rate(), 0u);
}

TEST(UltraSoundFitting, CardAnswersAtItsConfiguredBaseOnly) {
  pc_config config = test_machine::config();
  config.ultrasound_base = 0x260;
  test_machine::boot(config);
  base = 0x240;
  poke(0, 0x42);
  EXPECT_EQ(peek(0), 0xFF);
  base = 0x260;
  poke(0, 0x42);
  EXPECT_EQ(peek(0), 0x42);
}

TEST_F(UltraSound, MemoryReadsBackWhatWasWrittenOverOneMebibyte) {
  const uint32_t addresses[] = {0, 1, 0xFFFF, 0x10000, 0x12345, 0x7FFFF, 0xFFFFF};
  for (uint32_t a : addresses) poke(a, uint8_t(a * 7 + 3));
  for (uint32_t a : addresses) EXPECT_EQ(peek(a), uint8_t(a * 7 + 3)) << std::hex << a;
  // The address does not count on by itself.
  memory_address(0x12345);
  EXPECT_EQ(inp(uint16_t(base + 0x107)), inp(uint16_t(base + 0x107)));
  // Address bits above 19 select nothing more: 1 MiB wraps.
  poke(0x100010, 0x5A);
  EXPECT_EQ(peek(0x10), 0x5A);
}

TEST_F(UltraSound, OutputRateFollowsTheActiveVoices) {
  EXPECT_EQ(ultrasound_output_rate(), 0u) << "held in reset at power-up";
  run_audibly();
  struct { uint8_t value; uint32_t rate; } cases[] = {
      {0xCD, 44100}, {13, 44100}, {0, 44100}, {14, 41160}, {15, 38587}, {0xDF, 19293}, {31, 19293},
  };
  for (auto c : cases) {
    write8(0x0E, c.value);
    EXPECT_EQ(ultrasound_output_rate(), c.rate) << int(c.value);
  }
  write8(0x4C, 0);
  EXPECT_EQ(ultrasound_output_rate(), 0u) << "reset";
  write8(0x4C, 1);
  EXPECT_EQ(ultrasound_output_rate(), 0u) << "output off";
  write8(0x4C, 7);
  EXPECT_NE(ultrasound_output_rate(), 0u);
  outp(base, 0x0B);
  EXPECT_EQ(ultrasound_output_rate(), 0u) << "line output cut";
}

TEST_F(UltraSound, AddressRegistersKeepTheirFractionBits) {
  run_silently();
  select_voice(5);
  set_position(0x02, 0xABCDE, 0x1FF);
  set_position(0x04, 0x12345, 0x1FF);
  set_position(0x0A, 0xFEDCB, 0x1FF);
  // Start and end hold four fraction bits, the current address nine.
  EXPECT_EQ(read16(0x02), 0xABCDE >> 7);
  EXPECT_EQ(read16(0x03), (0xABCDE & 127) << 9 | 0x1E0);
  EXPECT_EQ(read16(0x04), 0x12345 >> 7);
  EXPECT_EQ(read16(0x05), (0x12345 & 127) << 9 | 0x1E0);
  EXPECT_EQ(current_position(), uint32_t(0xFEDCB) << 9 | 0x1FF);
  // Each voice has its own registers.
  select_voice(6);
  EXPECT_EQ(read16(0x02), 0);
}

TEST_F(UltraSound, InterpolatesLinearlyBetweenNeighbouringBytes) {
  run_silently();
  fill(100, {0, 64, -64, 0});
  voice_setup v;
  v.start = 100;
  v.end = 102;
  v.current = 100;
  v.frequency = 512;  // half a byte per frame
  program_voice(v);
  start_voice(0, 8);
  std::vector<int16_t> out = render(6);
  // Full volume (0xFFF) and full left scale a sample by 511/512 x 32767/32768.
  auto scaled = [](int s) { return int16_t(int64_t(s) * 65408 * 32767 / (int64_t(1) << 31)); };
  const int expected[] = {0, 32 * 256, 64 * 256, 0, 0, 32 * 256};  // 100, 100.5, 101, 101.5, loop
  for (int f = 0; f < 6; f++) {
    EXPECT_EQ(out[2 * f], scaled(expected[f])) << "frame " << f;
    EXPECT_EQ(out[2 * f + 1], 0) << "pan 0 is full left";
  }
}

TEST_F(UltraSound, VoiceAtTheTopOfMemoryInterpolatesTowardsAddressZero) {
  run_silently();
  poke(0xFFFFF, 0);
  poke(0, 64);
  voice_setup v;
  v.start = 0;
  v.end = 0xFFFFF;
  v.current = 0xFFFFF;
  v.frequency = 512;
  program_voice(v);
  set_position(0x0A, 0xFFFFF, 256);
  start_voice(0, 0);
  std::vector<int16_t> out = render(2);
  EXPECT_GT(out[0], 0) << "half way to the byte at address 0";
  EXPECT_EQ(out[2], 0) << "stopped at the end";
}

TEST_F(UltraSound, EveryTwoHundredFiftySixLevelsDoubleTheAmplitude) {
  run_silently();
  std::vector<int8_t> level(64, 64);
  fill(16, level);
  voice_setup v;
  v.start = 16;
  v.end = 64;
  v.current = 16;
  auto left_at = [&](uint16_t volume) {
    v.volume = volume;
    program_voice(v);
    start_voice(0, 8);
    return render(1)[0];
  };
  int16_t e = left_at(0xE000), f = left_at(0xF000), half_step = left_at(0xE800);
  EXPECT_GT(e, 0);
  EXPECT_NEAR(f, 2 * e, 1);
  EXPECT_NEAR(half_step, 1.5 * e, 1.0) << "the mantissa is linear within an octave";
  EXPECT_LE(left_at(0x0000), 0) << "level 0 is silent";
  EXPECT_GE(left_at(0x0000), 0);
  EXPECT_EQ(left_at(0xE00F), e) << "bits 3-0 are below the 12-bit level";
}

TEST_F(UltraSound, PanMovesTheVoiceFromLeftToRight) {
  run_silently();
  fill(16, std::vector<int8_t>(64, 100));
  voice_setup v;
  v.start = 16;
  v.end = 64;
  struct { uint8_t pan; int16_t left, right; } frames[16];
  for (uint8_t p = 0; p < 16; p++) {
    v.pan = p;
    program_voice(v);
    start_voice(0, 8);
    std::vector<int16_t> out = render(1);
    frames[p] = {p, out[0], out[1]};
  }
  EXPECT_EQ(frames[0].right, 0);
  EXPECT_EQ(frames[15].left, 0);
  for (uint8_t p = 1; p < 16; p++) {
    EXPECT_LT(frames[p].left, frames[p - 1].left) << int(p);
    EXPECT_GT(frames[p].right, frames[p - 1].right) << int(p);
    EXPECT_NEAR(frames[p].left, frames[15 - p].right, 1) << "symmetric, " << int(p);
  }
  EXPECT_GT(frames[4].left, frames[4].right);
  EXPECT_GT(frames[12].right, frames[12].left);
}

TEST_F(UltraSound, OneShotVoiceStopsAtItsEndAddress) {
  run_silently();
  fill(16, std::vector<int8_t>(100, 50));
  voice_setup v;
  v.start = 16;
  v.end = 115;
  v.current = 16;
  program_voice(v);
  start_voice(0, 0);
  std::vector<int16_t> out = render(120);
  for (int f = 0; f < 99; f++) ASSERT_GT(out[2 * f], 0) << "frame " << f;
  for (int f = 99; f < 120; f++) ASSERT_EQ(out[2 * f], 0) << "frame " << f;
  EXPECT_EQ(read8(0x00) & 1, 1) << "the voice reports itself stopped";
  // Playing it again from the start.
  select_voice(0);
  set_position(0x0A, 16);
  write8(0x00, 0);
  EXPECT_GT(render(1)[0], 0);
}

TEST_F(UltraSound, StopRequestSilencesTheVoice) {
  run_silently();
  fill(16, std::vector<int8_t>(64, 50));
  voice_setup v;
  v.end = 64;
  program_voice(v);
  start_voice(0, 8);
  EXPECT_GT(render(1)[0], 0);
  start_voice(0, 2);
  EXPECT_EQ(render(1)[0], 0);
  EXPECT_EQ(read8(0x00) & 3, 3);
}

TEST_F(UltraSound, LoopedVoiceWrapsToTheLoopStartByItsOvershoot) {
  run_silently();
  voice_setup v;
  v.start = 215;
  v.end = 515;
  v.current = 16;
  v.frequency = 3 * 1024 + 512;  // 3.5 bytes per frame
  program_voice(v);
  start_voice(0, 8);
  uint32_t step = 3 * 512 + 256;
  uint32_t frames_to_end = (499 * 512 + step - 1) / step;  // 16 -> 515
  render(frames_to_end - 1);
  EXPECT_EQ(current_position(), 16 * 512 + (frames_to_end - 1) * step);
  render(1);
  EXPECT_EQ(current_position(), 215 * 512 + (16 * 512 + frames_to_end * step - 515 * 512));
  // From then on it stays in the loop, playing.
  for (int i = 0; i < 50; i++) {
    render(37);
    uint32_t p = current_position();
    ASSERT_GE(p, 215u * 512);
    ASSERT_LT(p, 515u * 512);
  }
  EXPECT_EQ(read8(0x00), 8);
}

TEST_F(UltraSound, OnlyTheActiveVoicesPlay) {
  run_silently();
  fill(16, std::vector<int8_t>(64, 50));
  voice_setup v;
  v.voice = 14;
  v.end = 64;
  program_voice(v);
  start_voice(14, 8);
  write8(0x0E, 13);
  EXPECT_EQ(render(1)[0], 0) << "voice 14 of 14 voices (0-13)";
  write8(0x0E, 14);
  EXPECT_GT(render(1)[0], 0);
}

// Frames of the mixdown from now until ms milliseconds of machine time on.
std::vector<int16_t> mixdown_for(uint16_t ms) {
  std::vector<int16_t> frames;
  int16_t chunk[2 * 4096];
  delay(ms);
  size_t got;
  while ((got = mixdown_take(chunk, 4096)) != 0) frames.insert(frames.end(), chunk, chunk + 2 * got);
  return frames;
}

// Mean distance in frames between rising zero crossings of one channel,
// from the first to the last crossing, with linear interpolation.
double mean_period(const std::vector<int16_t>& stereo, size_t first_frame, int channel) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t f = first_frame + 1; f < stereo.size() / 2; f++) {
    int a = stereo[2 * (f - 1) + channel], b = stereo[2 * f + channel];
    if (a < 0 && b >= 0) {
      double at = double(f - 1) + double(-a) / double(b - a);
      if (first < 0) first = at;
      last = at;
      crossings++;
    }
  }
  return crossings < 2 ? 0 : (last - first) / (crossings - 1);
}

TEST_F(UltraSound, LoopedNoteComesOutOfTheMixdownAtTheFrequencyRegistersPitch) {
  std::vector<int8_t> cycle(32);
  for (int i = 0; i < 32; i++) cycle[i] = int8_t(std::lround(100 * std::sin(2 * M_PI * i / 32)));
  fill(16, cycle);
  poke(48, uint8_t(cycle[0]));  // the byte after the loop, interpolated into
  write8(0x0E, 13);
  run_audibly();
  struct { uint16_t frequency; uint8_t pan; int channel; } cases[] = {{190, 0, 0}, {724, 15, 1}};
  for (auto c : cases) {
    voice_setup v;
    v.start = 16;
    v.end = 48;
    v.current = 16;
    v.frequency = c.frequency;
    v.pan = c.pan;
    program_voice(v);
    start_voice(0, 8);
    std::vector<int16_t> frames = mixdown_for(500);
    ASSERT_GT(frames.size(), 2u * 20000);
    // 32 bytes at frequency / 1024 bytes per 1/44100 s, seen at 48000 Hz.
    double expected = 32.0 * 1024.0 / c.frequency * 48000.0 / 44100.0;
    EXPECT_NEAR(mean_period(frames, 2000, c.channel), expected, expected * 0.002) << c.frequency;
    int peak = 0;
    for (size_t f = 2000; f < frames.size() / 2; f++) peak = std::max(peak, std::abs(int(frames[2 * f + c.channel])));
    EXPECT_NEAR(peak, 100 * 256, 100 * 256 * 0.05);
    start_voice(0, 3);
    mixdown_for(50);
  }
}

}  // namespace
