// The mixdown of the held-level devices: the D/A converter and the Sound
// Blaster sampled at the timer interrupt's real rate and resampled to
// 48 kHz stereo, whatever the cadence at which the frontend takes frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t DAC = 0x378;
constexpr uint16_t SB = 0x220;

uint32_t interrupts;
uint8_t low_level = 64, high_level = 192;
uint32_t half_period = 10;  // interrupts per half wave

void dac_square_isr() {
  outp(DAC, (interrupts++ / half_period) % 2 ? high_level : low_level);
  outp(0x20, 0x20);
}

void sb_square_isr() {
  outp(SB + 0xC, 0x10);
  outp(SB + 0xC, (interrupts++ / half_period) % 2 ? high_level : low_level);
  outp(0x20, 0x20);
}

void boot() {
  pc_config config;
  config.start_time = 0;
  pc_host host = {};
  pc_boot(config, host);
  interrupts = 0;
}

void timer_divisor(uint16_t divisor) {
  outp(0x40, static_cast<uint8_t>(divisor));
  outp(0x40, static_cast<uint8_t>(divisor >> 8));
}

// Everything the mixdown has ready, appended.
void take(std::vector<int16_t>& out) {
  int16_t frames[2 * 4096];
  size_t n;
  while ((n = mixdown_take(frames, 4096)) != 0) out.insert(out.end(), frames, frames + 2 * n);
}

int zero_crossings(const std::vector<int16_t>& stereo, size_t from_frame) {
  int crossings = 0;
  for (size_t f = from_frame + 1; f < stereo.size() / 2; f++) {
    crossings += (stereo[2 * f] >= 0) != (stereo[2 * (f - 1)] >= 0);
  }
  return crossings;
}

TEST(Mixdown, SilenceAtTheMachinesPace) {
  boot();
  delay(1000);
  std::vector<int16_t> out;
  take(out);
  size_t frames = out.size() / 2;
  EXPECT_LE(frames, 48000u);
  EXPECT_GE(frames, 48000u - 48000 / 100);  // a few milliseconds behind the clock
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST(Mixdown, HeldLevelIsItsValue) {
  boot();
  outp(DAC, 255);
  delay(200);
  std::vector<int16_t> out;
  take(out);
  ASSERT_GT(out.size(), 2u * 4800);
  for (size_t f = 2400; f < out.size() / 2; f++) {
    ASSERT_EQ(out[2 * f], 127 * 256) << f;
    ASSERT_EQ(out[2 * f + 1], 127 * 256) << f;
  }
}

// Frames nobody takes give way to newer ones: after 15 s untaken the newest
// 11 s or so come out, every one of them the held level.
TEST(Mixdown, UntakenFramesGiveWayToNewerOnes) {
  boot();
  outp(DAC, 255);
  delay(15000);
  std::vector<int16_t> out;
  take(out);
  EXPECT_GT(out.size() / 2, 48000u * 10);
  EXPECT_LE(out.size() / 2, 1u << 19);
  size_t wrong = 0;
  for (int16_t v : out) wrong += v != 127 * 256;
  EXPECT_EQ(wrong, 0u);
}

// A square wave of 10 interrupts a half at divisor 59: the interrupt comes
// at 1193182 / 59 = 20223.4 Hz, so the wave is 1011.2 Hz, not the 1000 Hz a
// nominal 20000 Hz would give.
TEST(Mixdown, LevelsAreSampledAtTheRealInterruptRate) {
  for (interrupt_handler isr : {dac_square_isr, sb_square_isr}) {
    boot();
    if (isr == sb_square_isr) outp(SB + 0xC, 0xD1);  // speaker on
    _dos_setvect(8, isr);
    timer_divisor(59);
    delay(100);
    std::vector<int16_t> discard;
    take(discard);
    delay(2000);
    std::vector<int16_t> out;
    take(out);
    double seconds = out.size() / 2 / 48000.0;
    double hz = zero_crossings(out, 0) / 2.0 / seconds;
    EXPECT_NEAR(hz, 1193182.0 / 59 / 20, 2.0);
    // The wave's plateaus (the band-limited edges ring around them).
    std::vector<int16_t> magnitudes;
    for (int16_t v : out) magnitudes.push_back(static_cast<int16_t>(std::abs(v)));
    std::sort(magnitudes.begin(), magnitudes.end());
    EXPECT_NEAR(magnitudes[magnitudes.size() / 2], 64 * 256, 164);
  }
}

TEST(Mixdown, SpeakerOffSilencesTheSoundBlaster) {
  boot();
  _dos_setvect(8, sb_square_isr);
  timer_divisor(59);
  delay(500);
  std::vector<int16_t> out;
  take(out);
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST(Mixdown, TheTakingCadenceChangesNothing) {
  std::vector<int16_t> once, often;
  for (bool frequent : {false, true}) {
    boot();
    half_period = 7;
    _dos_setvect(8, dac_square_isr);
    timer_divisor(97);
    std::vector<int16_t>& out = frequent ? often : once;
    for (int ms = 0; ms < 1000; ms++) {
      delay(1);
      if (frequent) take(out);
    }
    take(out);
  }
  half_period = 10;
  ASSERT_EQ(once.size(), often.size());
  EXPECT_TRUE(once == often);
}

}  // namespace

namespace {

bool burst_on;
uint64_t burst_started;

void dac_burst_isr() {
  if (burst_on && burst_started == 0) burst_started = clock_now();
  outp(DAC, burst_on ? ((interrupts++ / half_period) % 2 ? high_level : low_level) : 128);
  outp(0x20, 0x20);
}

// Bursts of sound with gaps of silence long enough for the resampler to
// rest in each: the frames that pass in a gap are counted exactly, with
// their fraction, so the last burst comes out at its own time.
TEST(Mixdown, GapsOfSilenceLoseNoTime) {
  boot();
  _dos_setvect(8, dac_burst_isr);
  timer_divisor(59);
  std::vector<int16_t> out;
  for (int burst = 0; burst < 40; burst++) {
    delay(100);
    burst_started = 0;
    interrupts = 0;
    burst_on = true;
    delay(10);
    burst_on = false;
    take(out);
  }
  delay(100);
  take(out);
  // The last burst's first step: the first frame past half the step.
  size_t expected = size_t(double(burst_started) * MIXDOWN_RATE / double(PS_PER_SECOND));
  size_t frame = expected - 100;
  while (frame < out.size() / 2 && std::abs(out[2 * frame]) < 8192) frame++;
  EXPECT_NEAR(double(frame), double(expected), 2.0);
}

std::vector<int16_t> delivered;
void deliver_to_vector(const int16_t* stereo, size_t frames) {
  delivered.insert(delivered.end(), stereo, stereo + 2 * frames);
}

// The conversion on a second thread makes the same frames as the takes on
// the machine's: bursts with resting gaps, a change of timer rate, and the
// end of the run with what the resamplers still hold.
TEST(Mixdown, DeliveryOnASecondThreadMakesTheSameFrames) {
  std::vector<int16_t> taken;
  for (bool second_thread : {false, true}) {
    boot();
    delivered.clear();
    if (second_thread) mixdown_deliver_start(deliver_to_vector);
    _dos_setvect(8, dac_burst_isr);
    for (int burst = 0; burst < 12; burst++) {
      if (burst == 0 || burst == 6) timer_divisor(burst == 0 ? 59 : 97);
      delay(burst % 3 == 0 ? 150 : 20);
      interrupts = 0;
      burst_on = true;
      delay(40);
      burst_on = false;
      if (second_thread) {
        mixdown_deliver();
      } else {
        take(taken);
      }
    }
    mixdown_finish();
    if (second_thread) {
      mixdown_deliver();
      mixdown_deliver_end();
    } else {
      take(taken);
    }
  }
  ASSERT_GT(taken.size(), 2u * 48000);
  ASSERT_EQ(taken.size(), delivered.size());
  EXPECT_TRUE(taken == delivered);
  bool sound = false;
  for (int16_t v : taken) sound |= v != 0;
  EXPECT_TRUE(sound);
}

}  // namespace
