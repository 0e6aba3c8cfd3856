// Playback on the machine: the timer divisors, starting and stopping on the
// Sound Blaster and the D/A converter, mute and unmute, and the DOS clock
// given back by player_stop.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pc/mixdown.h"
#include "tests/player_fixture.h"

namespace {

constexpr uint16_t C2 = 428;

void bios_tick_handler_check(interrupt_handler before) { EXPECT_EQ(_dos_getvect(8), before); }

REGS call(uint8_t n, uint16_t ax) {
  REGS r = {};
  r.x.ax = ax;
  int86(n, &r, &r);
  return r;
}

uint16_t from_bcd(uint8_t v) { return static_cast<uint16_t>((v >> 4) * 10 + (v & 15)); }

class TimerTest : public testing::Test {
 protected:
  test_module m;

  void SetUp() override {
    boot_player_machine();
    test_sample& s = m.add_sample(2000, 0, 64);
    for (int i = 0; i < 2000; i++) s.data[i] = static_cast<int8_t>(i % 20 < 10 ? 100 : -100);
    s.loop_start_field = 0;
    s.loop_length_field = 1000;
    m.cell(0, 0, 0, 1, C2, 0, 0);
  }
  void TearDown() override { release_player_memory(); }

  uint16_t load(uint16_t device, uint16_t port) {
    if (!player_init_device(device, port)) return 0;
    std::string name = write_test_file(m.bytes());
    uint16_t loaded = player_load_module(name.c_str());
    remove(name.c_str());
    return loaded;
  }
};

TEST_F(TimerTest, DivisorsFromTheRate) {
  struct divisor_case {
    uint16_t hz;
    uint32_t reload;
  };
  const divisor_case cases[] = {{11000, 108}, {21000, 56}, {40000, 29}, {44000, 27}, {50, 23863}};
  for (const divisor_case& c : cases) {
    set_timer_rate(c.hz);
    delay(100);  // the new count is taken at the end of the running one
    EXPECT_EQ(pit_reload(), c.reload) << c.hz;
  }
  reset_timer_rate();
  delay(100);
  EXPECT_EQ(pit_reload(), 65536u);
}

TEST_F(TimerTest, SoundBlasterRefusesRatesAbove44000WithOnlyTheRateRecorded) {
  ASSERT_EQ(load(PLAYER_SOUND_BLASTER, 0x220), 1);
  interrupt_handler before = _dos_getvect(8);
  speed = 3;
  tick = 2;
  row = 17;
  position = 4;
  player_rate = 12345;
  EXPECT_EQ(player_start(45000), 0);
  delay(100);
  bios_tick_handler_check(before);
  EXPECT_EQ(pit_reload(), 65536u);
  EXPECT_EQ(speed, 3);
  EXPECT_EQ(tick, 2);
  EXPECT_EQ(row, 17);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(player_rate, 45000);  // recorded before the check
  // The reader stops the player whatever the start said: nothing to give back.
  player_stop();
  EXPECT_EQ(_dos_getvect(8), before);
  EXPECT_NE(_dos_getvect(8), nullptr);

  EXPECT_EQ(player_start(44000), 1);
  EXPECT_EQ(_dos_getvect(8), sb_timer_isr);
  delay(200);
  EXPECT_EQ(pit_reload(), 27u);
  EXPECT_EQ(position, 0);
  EXPECT_GT(row, 0);
  player_stop();
  EXPECT_EQ(_dos_getvect(8), before);
}

TEST_F(TimerTest, SoftwareDevicesRefuseRatesBelowATick) {
  ASSERT_EQ(load(PLAYER_DAC, 0x378), 1);
  interrupt_handler before = _dos_getvect(8);
  EXPECT_EQ(player_start(0), 0);
  EXPECT_EQ(player_start(49), 0);
  EXPECT_EQ(_dos_getvect(8), before);
  // The D/A converter has no upper limit.
  EXPECT_EQ(player_start(60000), 1);
  delay(60);
  EXPECT_EQ(pit_reload(), 1193182u / 60000);
  player_stop();
}

TEST_F(TimerTest, NoSoundBlasterAtThePort) {
  EXPECT_EQ(player_init_device(PLAYER_SOUND_BLASTER, 0x230), 0);
  pc_config config;
  config.sound_blaster = false;
  pc_host host = {};
  pc_boot(config, host);
  EXPECT_EQ(player_init_device(PLAYER_SOUND_BLASTER, 0x220), 0);
}

// Ticks since player_start, in a song of 128 positions.
uint32_t ticks_played() { return position * 64u * 6 + row * 6u + tick; }

// Ten seconds of the D/A converter at 11000 Hz: the interrupt comes at the
// divided rate (divisor 108: 11048 Hz) and a tick every 220 interrupts (the
// nominal rate / 50), so 502 ticks where the nominal rate would give 500.
TEST_F(TimerTest, DacPlaysAtTheRealInterruptRate) {
  m.song_length = 128;
  ASSERT_EQ(load(PLAYER_DAC, 0x378), 1);
  ASSERT_EQ(player_start(11000), 1);
  EXPECT_EQ(_dos_getvect(8), dac_timer_isr);
  EXPECT_EQ(samples_per_tick, 220);
  delay(100);  // the BIOS count running at the start ends first
  uint32_t start = ticks_played();
  delay(10000);
  EXPECT_NEAR(double(ticks_played() - start), 11048.0 * 10 / 220, 1.0);
  bool sounding = false;
  for (int i = 0; i < 200 && !sounding; i++) {
    delay(1);
    sounding = inp(0x378) != 128;
  }
  EXPECT_TRUE(sounding);
  player_stop();
}

// The magnitudes of the mixdown's frames ready now, sorted.
std::vector<int16_t> mixdown_magnitudes() {
  int16_t frames[2 * 4096];
  std::vector<int16_t> magnitudes;
  size_t n;
  while ((n = mixdown_take(frames, 4096)) != 0) {
    for (size_t i = 0; i < 2 * n; i++) magnitudes.push_back(static_cast<int16_t>(std::abs(frames[i])));
  }
  std::sort(magnitudes.begin(), magnitudes.end());
  return magnitudes;
}

int16_t mixdown_peak() {
  std::vector<int16_t> m = mixdown_magnitudes();
  return m.empty() ? 0 : m.back();
}

TEST_F(TimerTest, SoundBlasterPlaysIntoTheMixdownUntilStopped) {
  ASSERT_EQ(load(PLAYER_SOUND_BLASTER, 0x220), 1);
  mixdown_peak();
  ASSERT_EQ(player_start(21000), 1);
  delay(500);
  // 100 and -100 at volume 64: the output swings 25 levels either side
  // (the median magnitude: the band-limited square wave rings at its edges).
  std::vector<int16_t> magnitudes = mixdown_magnitudes();
  ASSERT_FALSE(magnitudes.empty());
  EXPECT_NEAR(magnitudes[magnitudes.size() / 2], 25 * 256, 256);
  player_stop();
  // The reset switched the speaker off: once the line output's thump has
  // died away, exact silence.
  delay(1000);
  mixdown_peak();
  delay(500);
  EXPECT_EQ(mixdown_peak(), 0);
}

// Every device's sound comes out up to the present once the mixdown is
// finished: none waits for another's stream or keeps its filter's delay.
TEST_F(TimerTest, EveryDeviceFillsTheWholeRun) {
  struct device_case {
    uint16_t device, port, rate;
  };
  for (const device_case& c : {device_case{PLAYER_SOUND_BLASTER, 0x220, 21000}, device_case{PLAYER_DAC, 0x378, 40000},
                               device_case{PLAYER_ULTRASOUND, 0x240, 0}}) {
    boot_player_machine();
    ASSERT_EQ(load(c.device, c.port), 1);
    ASSERT_EQ(player_start(c.rate), 1);
    size_t frames = 0;
    int16_t chunk[2 * 4096];
    for (int ms = 0; ms < 3000; ms += 20) {
      delay(20);
      while (size_t n = mixdown_take(chunk, 4096)) frames += n;
    }
    mixdown_finish();
    while (size_t n = mixdown_take(chunk, 4096)) frames += n;
    double expected = double(clock_now()) * MIXDOWN_RATE / double(PS_PER_SECOND);
    EXPECT_NEAR(double(frames), expected, 4.0) << c.device;  // the resamplers round at their ends
    player_stop();
    release_player_memory();
  }
}

TEST_F(TimerTest, MuteHoldsTheSongAndTheLevel) {
  ASSERT_EQ(load(PLAYER_DAC, 0x378), 1);
  ASSERT_EQ(player_start(21000), 1);
  delay(300);
  player_mute();
  uint16_t held_row = row, held_tick = tick, held_position = position;
  uint8_t held_level = inp(0x378);
  uint16_t held_offset = channels[0].play_offset;
  delay(2000);
  EXPECT_EQ(row, held_row);
  EXPECT_EQ(tick, held_tick);
  EXPECT_EQ(position, held_position);
  EXPECT_EQ(inp(0x378), held_level);
  EXPECT_EQ(channels[0].play_offset, held_offset);
  player_unmute();
  // The first tick after unmuting is the one that follows where it stood.
  for (int ms = 0; ms < 100 && row * 6 + tick == held_row * 6 + held_tick; ms++) delay(1);
  EXPECT_EQ(position, held_position);
  EXPECT_EQ(row * 6 + tick, held_row * 6 + held_tick + 1);
  player_stop();
}

TEST_F(TimerTest, StopGivesBackTheTimerAndTheDosClock) {
  ASSERT_EQ(load(PLAYER_SOUND_BLASTER, 0x220), 1);
  interrupt_handler before = _dos_getvect(8);
  REGS start_time = call(0x21, 0x2C00);
  ASSERT_EQ(player_start(21000), 1);
  delay(5000);
  // The DOS clock stands still while the player owns the timer.
  REGS during = call(0x21, 0x2C00);
  EXPECT_EQ(during.h.ch * 3600 + during.h.cl * 60 + during.h.dh,
            start_time.h.ch * 3600 + start_time.h.cl * 60 + start_time.h.dh);
  player_stop();
  // Set to hundredths 0 a moment ago: within one BIOS tick of it.
  EXPECT_LE(call(0x21, 0x2C00).h.dl, 5);
  EXPECT_EQ(_dos_getvect(8), before);
  delay(100);
  EXPECT_EQ(pit_reload(), 65536u);
  REGS rtc_time = call(0x1A, 0x0200);
  REGS rtc_date = call(0x1A, 0x0400);
  REGS dos_time = call(0x21, 0x2C00);
  REGS dos_date = call(0x21, 0x2A00);
  EXPECT_EQ(dos_time.h.ch, from_bcd(rtc_time.h.ch));
  EXPECT_EQ(dos_time.h.cl, from_bcd(rtc_time.h.cl));
  EXPECT_NEAR(dos_time.h.dh, from_bcd(rtc_time.h.dh), 1);
  EXPECT_EQ(dos_date.x.cx, from_bcd(rtc_date.h.ch) * 100 + from_bcd(rtc_date.h.cl));
  EXPECT_EQ(dos_date.h.dh, from_bcd(rtc_date.h.dh));
  EXPECT_EQ(dos_date.h.dl, from_bcd(rtc_date.h.dl));
  // About five seconds later than at the start.
  int started = start_time.h.ch * 3600 + start_time.h.cl * 60 + start_time.h.dh;
  int now = dos_time.h.ch * 3600 + dos_time.h.cl * 60 + dos_time.h.dh;
  EXPECT_NEAR(now - started, 5, 1);
}

}  // namespace
