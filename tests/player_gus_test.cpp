// UltraSound output: the card's detection, the register values the player
// writes (frequency, volume, addresses, pan), the upload's memory layout, the
// sequencer's device steps, mute and unmute, and whole playback through the
// timer interrupt heard in the mixdown.
#include <cmath>
#include <vector>

#include "pc/mixdown.h"
#include "player/gus.h"
#include "tests/player_fixture.h"

namespace {

constexpr uint16_t BASE = 0x240;

// The card's registers as they read back through its ports.
uint16_t card_read16(uint16_t voice, uint8_t reg) {
  gus_select_voice(voice);
  outp(BASE + 0x103, uint8_t(reg | 0x80));
  return inpw(BASE + 0x104);
}
uint8_t card_read8(uint16_t voice, uint8_t reg) {
  gus_select_voice(voice);
  outp(BASE + 0x103, uint8_t(reg | 0x80));
  return inp(BASE + 0x105);
}
// The whole address of a register pair (fraction dropped).
uint32_t card_address(uint16_t voice, uint8_t reg) {
  return uint32_t(card_read16(voice, reg)) << 7 | card_read16(voice, uint8_t(reg + 1)) >> 9;
}

uint32_t timer_reload() { return pit_reload(); }

class GusTest : public testing::Test {
 protected:
  test_module m;

  void SetUp() override { boot_player_machine(); }

  void load() {
    ASSERT_EQ(player_init_device(PLAYER_ULTRASOUND, BASE), 1);
    std::string name = write_test_file(m.bytes());
    ASSERT_EQ(player_load_module(name.c_str()), 1);
    remove(name.c_str());
  }

  // Loads and runs the first tick by hand, as the timer interrupt would.
  void load_and_tick() {
    load();
    gus_start_playback();
    sequencer_start();
    sequencer_tick();
  }

  // 1000 bytes looping over bytes 200 to 499.
  test_sample& add_looped_sample(uint8_t volume = 64) {
    test_sample& s = m.add_sample(1000, 0, volume);
    for (size_t i = 0; i < s.data.size(); i++) s.data[i] = int8_t(i * 13);
    s.loop_start_field = 100;  // in words, as stored
    s.loop_length_field = 150;
    return s;
  }
};

TEST(GusDetect, AnswersOnlyWhereACardIsFitted) {
  struct {
    bool fitted;
    uint16_t port;
    uint16_t found;
  } cases[] = {{true, 0x240, 1}, {true, 0x220, 0}, {true, 0x260, 0}, {false, 0x240, 0}};
  for (auto c : cases) {
    pc_config config;
    config.start_time = 0;
    config.ultrasound = c.fitted;
    pc_boot(config, pc_host{});
    EXPECT_EQ(gus_detect(c.port), c.found) << std::hex << c.port;
    EXPECT_EQ(gus_port, c.port);
    EXPECT_EQ(player_init_device(PLAYER_ULTRASOUND, c.port), c.found);
    // The delay routine leaves its divisor in counter 0.
    EXPECT_EQ(timer_reload(), 0xB4B4u);
  }
}

TEST_F(GusTest, DetectionLeavesEveryVoiceStoppedAndTheCardRunning) {
  ASSERT_EQ(gus_detect(BASE), 1);
  for (uint16_t v = 0; v < 32; v++) EXPECT_EQ(card_read8(v, 0x00) & 3, 3) << v;
  EXPECT_EQ(card_read8(0, 0x0D), 3);
  EXPECT_EQ(ultrasound_output_rate(), 44100u);
}

TEST_F(GusTest, DelayWaitsSixTimerCounts) {
  uint64_t before = clock_now();
  gus_delay();
  uint64_t waited = clock_now() - before;
  EXPECT_GE(waited, 6 * PS_PER_SECOND / PIT_HZ);
  EXPECT_LT(waited, 20 * PS_PER_SECOND / PIT_HZ);
}

TEST_F(GusTest, FrequencyRegisterFromThePeriod) {
  ASSERT_EQ(gus_detect(BASE), 1);
  gus_select_voice(1);
  struct {
    uint16_t period, value;
  } cases[] = {{428, 190}, {453, 180}, {113, 724}, {856, 94}, {1, 16384}};
  for (auto c : cases) {
    gus_set_period(c.period);
    EXPECT_EQ(card_read16(1, 0x01), c.value) << c.period;
  }
  gus_set_period(0);
  EXPECT_EQ(card_read16(1, 0x01), 16384) << "period 0 writes nothing";
}

TEST_F(GusTest, VolumeCurve) {
  ASSERT_EQ(gus_detect(BASE), 1);
  struct {
    uint16_t volume, value;
  } cases[] = {{0, 0},       {1, 0xAC30},  {15, 0xCAD0}, {16, 0xCD00}, {31, 0xDCF0},
               {32, 0xDE00}, {47, 0xE580}, {48, 0xE600}, {58, 0xE9C0}, {64, 0xEB70}};
  for (auto c : cases) {
    gus_select_voice(3);
    gus_set_volume(c.volume);
    EXPECT_EQ(card_read16(3, 0x09), c.value) << c.volume;
  }
}

TEST_F(GusTest, UploadLaysTheSamplesOutFromAddressSixteen) {
  add_looped_sample();
  m.add_sample(0, 0);          // sample 2: empty
  m.add_sample(10, 0x21);      // sample 3: one-shot
  load();
  EXPECT_EQ(dram_start[0], 16u);
  EXPECT_EQ(dram_loop_start[0], 215u);
  EXPECT_EQ(dram_end[0], 515u);
  EXPECT_EQ(sample_looped[0], 1);
  EXPECT_EQ(dram_start[2], 1016u);
  EXPECT_EQ(dram_loop_start[2], 1016u);
  EXPECT_EQ(dram_end[2], 1025u);
  for (uint32_t a = 0; a < 16; a++) EXPECT_EQ(gus_peek(a), 0) << a;
  for (uint32_t i = 0; i < 1000; i += 37) EXPECT_EQ(gus_peek(16 + i), uint8_t(i * 13)) << i;
  EXPECT_EQ(gus_peek(1015), uint8_t(999 * 13));
  EXPECT_EQ(gus_peek(1016), 0x21);
  EXPECT_EQ(gus_peek(1025), 0x21);
}

TEST_F(GusTest, UploadPutsTheInterruptFlagBack) {
  ASSERT_EQ(gus_detect(BASE), 1);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  for (bool enabled : {true, false}) {
    enabled ? _enable() : _disable();
    gus_upload(bytes, 0x20000, 4);
    EXPECT_EQ(_interrupts_enabled(), enabled);
  }
  _enable();
  EXPECT_EQ(gus_peek(0x20003), 4);
}

TEST_F(GusTest, NoteOnChannelTwoPointsVoiceTwoAtTheSample) {
  add_looped_sample();
  m.cell(0, 0, 2, 1, 428, 0, 0);
  load_and_tick();
  EXPECT_EQ(card_read8(2, 0x0C), 12);
  EXPECT_EQ(card_address(2, 0x0A), 16u);
  EXPECT_EQ(card_address(2, 0x02), 215u);
  EXPECT_EQ(card_address(2, 0x04), 515u);
  EXPECT_EQ(card_read8(2, 0x00), 8) << "playing, looped";
  EXPECT_EQ(card_read16(2, 0x01), 190);
  EXPECT_EQ(card_read16(2, 0x09), 0xEB70);
  for (uint16_t v : {0, 1, 3}) EXPECT_EQ(card_read8(v, 0x00) & 1, 1) << "voice " << v << " untouched";
}

TEST_F(GusTest, NotesOnEachChannelUseItsPanAndTheSamplesLoopMode) {
  add_looped_sample();
  m.add_sample(10, 5);  // sample 2, one-shot
  for (int c = 0; c < 4; c++) m.cell(0, 0, c, uint8_t(1 + c % 2), 428, 0, 0);
  load_and_tick();
  const uint8_t pans[4] = {4, 12, 12, 4};
  for (uint16_t c = 0; c < 4; c++) {
    EXPECT_EQ(card_read8(c, 0x0C), pans[c]) << c;
    bool looped = c % 2 == 0;
    EXPECT_EQ(card_read8(c, 0x00), looped ? 8 : 0) << c;
    EXPECT_EQ(card_address(c, 0x02), looped ? 215u : 1016u) << c;
    EXPECT_EQ(card_address(c, 0x04), looped ? 515u : 1025u) << c;
  }
}

TEST_F(GusTest, FinetuneRowEightWritesTheLowerFrequency) {
  add_looped_sample().finetune = 8;
  m.cell(0, 0, 0, 1, 428, 0, 0);
  load_and_tick();
  EXPECT_EQ(channels[0].period, 453);
  EXPECT_EQ(card_read16(0, 0x01), 180);
}

TEST_F(GusTest, SampleOffsetMovesOnlyTheCurrentAddress) {
  add_looped_sample();
  m.cell(0, 0, 1, 1, 428, 0, 0);
  m.cell(0, 1, 1, 0, 0, 9, 1);  // offset 256 without a new note
  load_and_tick();
  for (int t = 0; t < 6; t++) sequencer_tick();
  EXPECT_EQ(card_address(1, 0x0A), 16u + 256);
  EXPECT_EQ(card_address(1, 0x02), 215u);
  EXPECT_EQ(card_address(1, 0x04), 515u);
  EXPECT_EQ(card_read8(1, 0x00), 8);
}

TEST_F(GusTest, LoopedNotePlaysOnAndStaysInItsLoop) {
  add_looped_sample();
  m.cell(0, 0, 0, 1, 113, 0, 0);  // 724/1024 bytes a frame: the end in about 30 ms
  load_and_tick();
  uint32_t previous = 16;
  for (int i = 0; i < 20; i++) {
    delay(1);
    uint32_t a = card_address(0, 0x0A);
    if (previous < 515 && a >= previous) {
      previous = a;
      continue;
    }
    EXPECT_GE(a, 215u);
    EXPECT_LT(a, 515u);
    previous = a;
  }
  delay(100);
  EXPECT_GE(card_address(0, 0x0A), 215u);
  EXPECT_LT(card_address(0, 0x0A), 515u);
  EXPECT_EQ(card_read8(0, 0x00), 8);
}

TEST_F(GusTest, MuteSilencesVoicesZeroToThreeAndUnmuteRestoresTheLastTick) {
  const uint8_t volumes[4] = {64, 32, 16, 48};
  const uint16_t values[4] = {0xEB70, 0xDE00, 0xCD00, 0xE600};
  for (int c = 0; c < 4; c++) {
    m.add_sample(100, 1, volumes[c]);
    m.cell(0, 0, c, uint8_t(c + 1), 428, 0, 0);
  }
  load_and_tick();
  for (uint16_t c = 0; c < 4; c++) EXPECT_EQ(card_read16(c, 0x09), values[c]) << c;
  player_mute();
  EXPECT_EQ(inp(0x21) & 1, 1);
  for (uint16_t c = 0; c < 4; c++) EXPECT_EQ(card_read16(c, 0x09), 0) << c;
  player_unmute();
  EXPECT_EQ(inp(0x21) & 1, 0);
  for (uint16_t c = 0; c < 4; c++) EXPECT_EQ(card_read16(c, 0x09), values[c]) << c;
}

TEST_F(GusTest, TempoCommandReprogramsTheTimerFromTheInterrupt) {
  m.add_sample(100, 1);
  m.cell(0, 0, 0, 1, 428, 15, 0x96);  // tempo 150: 60 ticks a second
  load();
  ASSERT_EQ(player_start(0), 1);
  // The detection's divisor runs out first, then the first tick comes at
  // 50 Hz and its tempo command sets 60 Hz for the ticks after it.
  delay(45);
  EXPECT_EQ(timer_reload(), 23863u);
  delay(40);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(timer_reload(), 19886u);
  player_stop();
}

TEST_F(GusTest, PlaybackTicksFiftyTimesASecondAndStopGivesTheTimerBack) {
  add_looped_sample();
  m.cell(0, 0, 0, 1, 428, 0, 0);
  load();
  interrupt_handler bios = _dos_getvect(8);
  ASSERT_EQ(player_start(0), 1);
  EXPECT_EQ(_dos_getvect(8), gus_timer_isr);
  EXPECT_EQ(card_read8(0, 0x0E) & 0x1F, 13);
  EXPECT_EQ(gus_rate, 44100);
  delay(100);
  EXPECT_EQ(timer_reload(), 23863u) << "50 Hz once the running count ends";
  uint16_t ticks_before = static_cast<uint16_t>(row * 6 + tick);
  delay(1000);
  EXPECT_NEAR(row * 6 + tick - ticks_before, 50, 1);
  player_stop();
  EXPECT_EQ(_dos_getvect(8), bios);
  delay(50);
  EXPECT_EQ(timer_reload(), 65536u) << "18.2 Hz once the delay routine's count ends";
  for (uint16_t v = 0; v < 32; v++) EXPECT_EQ(card_read8(v, 0x00) & 1, 1) << v;
}

// Mean distance in frames between rising zero crossings of the left channel,
// each counted once the wave has been well below zero (the resampler's
// ripple near zero makes no extra crossings).
double mean_period(const std::vector<int16_t>& stereo) {
  double first = -1, last = -1;
  int crossings = 0;
  bool armed = false;
  for (size_t f = 1; f < stereo.size() / 2; f++) {
    int a = stereo[2 * (f - 1)], b = stereo[2 * f];
    if (b < -1000) armed = true;
    if (armed && a < 0 && b >= 0) {
      double at = double(f - 1) + double(-a) / double(b - a);
      if (first < 0) first = at;
      last = at;
      crossings++;
      armed = false;
    }
  }
  return crossings < 2 ? 0 : (last - first) / (crossings - 1);
}

// Plays a one-cycle looped sine at period 428 on a device for a second and
// returns the mixdown's frames after the first 100 ms.
std::vector<int16_t> play_sine(uint16_t device, uint16_t port, uint16_t rate) {
  boot_player_machine();
  test_module m;
  test_sample& s = m.add_sample(32, 0);
  for (int i = 0; i < 32; i++) s.data[i] = int8_t(std::lround(100 * std::sin(2 * M_PI * i / 32)));
  s.loop_start_field = 0;
  s.loop_length_field = 16;
  m.cell(0, 0, 0, 1, 428, 0, 0);
  std::vector<int16_t> frames;
  if (!player_init_device(device, port)) return frames;
  std::string name = write_test_file(m.bytes());
  uint16_t loaded = player_load_module(name.c_str());
  remove(name.c_str());
  if (!loaded || !player_start(rate)) return frames;
  int16_t chunk[2 * 4096];
  for (int ms = 0; ms < 1000; ms += 10) {
    delay(10);
    size_t got = mixdown_take(chunk, 4096);
    frames.insert(frames.end(), chunk, chunk + 2 * got);
  }
  player_stop();
  if (frames.size() > 2 * 4800) frames.erase(frames.begin(), frames.begin() + 2 * 4800);
  return frames;
}

TEST(GusPlayback, LoopedNoteSoundsAtTheCardsPitchAndMatchesTheSoftwareMixer) {
  std::vector<int16_t> card = play_sine(PLAYER_ULTRASOUND, BASE, 0);
  ASSERT_GT(card.size(), 2u * 40000);
  // 32 bytes at 190/1024 bytes per 1/44100 s, seen at 48000 Hz.
  double expected = 32.0 * 1024.0 / 190.0 * 48000.0 / 44100.0;
  double period = mean_period(card);
  EXPECT_NEAR(period, expected, expected * 0.002);
  int peak = 0;
  for (size_t i = 0; i < card.size(); i += 2) peak = std::max(peak, std::abs(int(card[i])));
  EXPECT_GT(peak, 3000) << "voice 0 is heard at volume 64";

  // The D/A converter's software mixer plays the same note at the Amiga's
  // 3546836 / 428 Hz, stepped for 21000 Hz but interrupted at 21307 Hz:
  // the two paths stay within half a semitone, as they did on the real
  // machines.
  std::vector<int16_t> dac = play_sine(PLAYER_DAC, 0x378, 21000);
  ASSERT_GT(dac.size(), 2u * 40000);
  double dac_expected = 32.0 * 428.0 / 3546836.0 * 48000.0 * 21000.0 / (1193182.0 / 56);
  EXPECT_NEAR(mean_period(dac), dac_expected, dac_expected * 0.003);
  EXPECT_NEAR(mean_period(dac), period, period * 0.03);
}

}  // namespace
