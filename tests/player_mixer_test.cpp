// The software mixer: the output byte, the 16.16 steps, loops and one-shot
// endings, the sample offset command, and the device choice.
#include "tests/player_fixture.h"

namespace {

constexpr uint16_t C2 = 428;

class MixerTest : public testing::Test {
 protected:
  test_module m;
  void SetUp() override { boot_player_machine(); }
  void TearDown() override { release_player_memory(); }
  void start(uint16_t rate = 21000) { ASSERT_EQ(load_for_mixer(m, rate), 1); }
};

TEST_F(MixerTest, SilenceIs128) {
  m.add_sample(100, 100);
  start();
  for (int i = 0; i < 2000; i++) {
    if (--tick_countdown == 0) sequencer_tick();
    ASSERT_EQ(mixer_next_sample(), 128) << i;
  }
}

TEST_F(MixerTest, OutputIsTheHighByteWithItsTopBitInverted) {
  struct output_case {
    int8_t byte;
    uint8_t volume;
    int channels;
    uint8_t out;
  };
  const output_case cases[] = {
      {127, 64, 1, 159},   // 8128: high byte 31
      {-128, 64, 1, 96},   // -8192: high byte -32
      {-128, 64, 4, 0},    // -32768
      {127, 64, 4, 255},   // 32512
      {-1, 1, 1, 127},     // -1: high byte 0xFF, not a rounded 0
      {1, 1, 1, 128},
      {100, 32, 2, 153},   // 6400: high byte 25
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.byte) << " x " << int(c.volume) << " x " << c.channels);
    test_module song;
    song.add_sample(1000, c.byte, c.volume);
    for (int ch = 0; ch < c.channels; ch++) song.cell(0, 0, ch, 1, C2, 0, 0);
    ASSERT_EQ(load_for_mixer(song), 1);
    sequencer_tick();
    EXPECT_EQ(mixer_next_sample(), c.out);
  }
}

TEST_F(MixerTest, StepTableExamples) {
  struct step_case {
    uint16_t rate, period;
    uint32_t step;
  };
  const step_case cases[] = {
      {21000, 428, 25861}, {21000, 113, 65536 + 32415}, {21000, 856, 12929}, {11000, 428, 49372},
      {21000, 0, 0},
  };
  for (const step_case& c : cases) {
    player_rate = c.rate;
    build_step_table();
    EXPECT_EQ(step_table[c.period], c.step) << c.rate << " " << c.period;
  }
  // The 16-bit truncation of 3546836 / P: at period 54 the quotient is
  // 65682, which keeps only 146.
  player_rate = 21000;
  build_step_table();
  EXPECT_EQ(step_table[54], 146u * 65536 / 21000);
}

TEST_F(MixerTest, StepAdvancesWithCarry) {
  m.add_sample(20000, 1);
  m.cell(0, 0, 0, 1, 113, 0, 0);
  start();
  sequencer_tick();
  for (int i = 0; i < 1000; i++) mixer_next_sample();
  uint64_t position = uint64_t(1000) * (65536 + 32415);
  EXPECT_EQ(channels[0].play_offset, position >> 16);
  EXPECT_EQ(channels[0].play_fraction, position & 0xFFFF);
}

TEST_F(MixerTest, LoopRestartsExactlyAtItsStart) {
  // 10000 bytes, loop from 2000 for 3000: bytes 0..4999, then 2000..4999.
  test_sample& s = m.add_sample(10000, 0);
  for (int i = 0; i < 10000; i++) s.data[i] = static_cast<int8_t>(i % 5000 < 2000 ? 1 : 2);
  s.data[4999] = 3;
  s.data[5000] = 99;  // never played
  s.loop_start_field = 1000;
  s.loop_length_field = 1500;
  m.cell(0, 0, 0, 1, C2, 0, 0);
  for (uint16_t period : {C2, uint16_t(113), uint16_t(856)}) {
    SCOPED_TRACE(period);
    test_module song = m;
    song.cell(0, 0, 0, 1, period, 0, 0);
    ASSERT_EQ(load_for_mixer(song), 1);
    sequencer_tick();
    int loops = 0;
    for (int i = 0; i < 100000; i++) {
      uint16_t before = channels[0].play_offset;
      mixer_next_sample();
      uint16_t after = channels[0].play_offset;
      ASSERT_LT(after, 5000);
      if (after < before) {
        EXPECT_EQ(after, 2000);
        loops++;
      }
    }
    EXPECT_GE(loops, 4);
    EXPECT_EQ(channels[0].active, 1);
  }
}

TEST_F(MixerTest, OneShotPlaysToItsLastByteAndFallsSilent) {
  test_sample& s = m.add_sample(10, 0);
  for (int i = 0; i < 10; i++) s.data[i] = static_cast<int8_t>(i * 10);
  m.cell(0, 0, 0, 1, 113, 0, 0);  // about 1.5 bytes a sample
  start();
  sequencer_tick();
  std::vector<uint8_t> out;
  for (int i = 0; i < 10; i++) out.push_back(mixer_next_sample());
  // Offsets 0, 1.49, 2.99, 4.48, 5.98, 7.47, 8.97, then 10.46 ends it.
  const uint8_t expected[] = {128, 128 + 2, 128 + 5, 128 + 10, 128 + 12, 128 + 17, 128 + 20,
                              128, 128, 128};
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(channels[0].active, 0);
  EXPECT_EQ(channels[0].out_volume, 0);
  EXPECT_EQ(channel_step(0), 0u);
  sequencer_tick();
  EXPECT_EQ(channels[0].out_volume, 0);  // stays silent until its next note
}

TEST_F(MixerTest, SampleOffset) {
  test_sample& s = m.add_sample(1024, 0);
  for (int i = 0; i < 1024; i++) s.data[i] = static_cast<int8_t>(i / 256 * 40 + 1);
  test_sample& looped = m.add_sample(1024, 0);
  for (int i = 0; i < 1024; i++) looped.data[i] = static_cast<int8_t>(i < 100 ? 50 : 5);
  looped.loop_start_field = 0;
  looped.loop_length_field = 256;  // loops bytes 0..511
  m.cell(0, 0, 0, 1, C2, 0x9, 0x02);  // byte 512 holds 81
  m.cell(0, 0, 1, 1, C2, 0x9, 0x30);  // past the data: reads 0, then ends
  m.cell(0, 0, 2, 2, C2, 0x9, 0x03);  // past the loop inside the data: byte 768, then the loop
  m.cell(0, 0, 3, 2, C2, 0x9, 0xFF);  // past all data: 0, then the loop
  start();
  sequencer_tick();
  EXPECT_EQ(channels[0].play_offset, 512);
  EXPECT_EQ(channels[1].play_offset, 1024);
  for (int c = 0; c < 4; c++) channels[c].out_volume = 0;
  channels[0].out_volume = 64;
  EXPECT_EQ(mixer_next_sample(), 128 + (81 * 64 >> 8));

  EXPECT_EQ(channels[1].active, 0);  // its first sample read the zero behind the data
  EXPECT_EQ(channels[2].play_offset, 0);  // byte 768 was read, then the loop started
  EXPECT_EQ(channels[3].play_offset, 0);
  EXPECT_EQ(channels[3].active, 1);
}

TEST_F(MixerTest, TonePortamentoToASampleWhoseLoopLiesPastTheDataPlaying) {
  m.add_sample(100, 10);                       // sample 1: 100 bytes, no loop
  test_sample& big = m.add_sample(4000, 20);   // sample 2: loops from byte 3000
  big.loop_start_field = 1500;
  big.loop_length_field = 500;
  m.cell(0, 0, 0, 1, 113, 0, 0);
  m.cell(0, 1, 0, 2, 113, 0x3, 0x01);
  start();
  run_ticks(7);
  ASSERT_EQ(channels[0].sample, 1);
  ASSERT_EQ(channels[0].play_data, sample_data[0]);
  for (int i = 0; i < 200; i++) mixer_next_sample();
  // The sounding sample's loop start (3000) is past sample 1's 100 bytes.
  EXPECT_EQ(channels[0].active, 0);
}

TEST_F(MixerTest, NoteOnAnEmptySampleIsSilent) {
  m.add_sample(0, 0);
  test_sample& looped_empty = m.add_sample(0, 0);
  looped_empty.loop_length_field = 100;
  m.cell(0, 0, 0, 1, C2, 0, 0);
  m.cell(0, 0, 1, 2, 113, 0, 0);
  start();
  sequencer_tick();
  for (int i = 0; i < 1000; i++) ASSERT_EQ(mixer_next_sample(), 128);
}

TEST_F(MixerTest, DeviceChoice) {
  EXPECT_EQ(player_init_device(PLAYER_DAC, 0), 1);
  EXPECT_EQ(player_device, PLAYER_DAC);
  EXPECT_EQ(player_port, 0);
  EXPECT_EQ(player_init_device(3, 0x220), 0);
  EXPECT_EQ(player_device, PLAYER_DAC);
  EXPECT_EQ(player_port, 0);
}

}  // namespace
