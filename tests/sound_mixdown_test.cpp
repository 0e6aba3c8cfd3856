// The mixdown of the held-level devices: the D/A converter and the Sound
// Blaster sampled at the timer interrupt's real rate and brought to 48 kHz
// stereo as band-limited steps through the line output's coupling,
// whatever the cadence at which the frontend takes frames.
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

// The line output is AC-coupled: a held level comes out as a step that
// decays with the coupling's time constant (1 / (2 pi 3.4 Hz), 47 ms) and
// then is exactly silent, on either device and in either direction.
TEST(Mixdown, AHeldLevelDecaysToExactSilence) {
  struct held_case {
    bool sound_blaster;
    uint8_t level;
  };
  for (held_case c : {held_case{false, 255}, held_case{true, 255}, held_case{false, 0}, held_case{true, 40}}) {
    boot();
    delay(10);
    std::vector<int16_t> out;
    take(out);
    size_t step_frame = size_t(double(clock_now()) * MIXDOWN_RATE / double(PS_PER_SECOND));
    if (c.sound_blaster) {
      outp(SB + 0xC, 0xD1);  // speaker on
      outp(SB + 0xC, 0x10);
      outp(SB + 0xC, c.level);
    } else {
      outp(DAC, c.level);
    }
    delay(1000);
    take(out);
    ASSERT_GT(out.size() / 2, step_frame + 48000 - 480);
    double height = (int(c.level) - 128) * 256.0;
    // Just past the step's edge, its full height less 0.5 ms of decay;
    // 100 ms on, e^-2.13 of it.
    for (double seconds : {0.0005, 0.1}) {
      double heard = out[2 * (step_frame + size_t(seconds * 48000))];
      EXPECT_NEAR(heard / height, std::exp(-2 * M_PI * 3.39 * seconds), 0.003) << int(c.level) << " at " << seconds;
    }
    // Silent within 0.6 s, and from then on every sample is 0.
    size_t last_sound = 0;
    for (size_t i = 0; i < out.size(); i++) {
      if (out[i] != 0) last_sound = i / 2;
      ASSERT_EQ(out[i], out[i ^ 1]) << "the channels differ at frame " << i / 2;
    }
    EXPECT_LT(last_sound, step_frame + 48000 * 6 / 10) << int(c.level);
  }
}

// Frames nobody takes give way to newer ones: after 15 s untaken the newest
// 11 s or so come out, every one of them the square wave's.
TEST(Mixdown, UntakenFramesGiveWayToNewerOnes) {
  boot();
  _dos_setvect(8, dac_square_isr);
  timer_divisor(59);
  delay(15000);
  std::vector<int16_t> out;
  take(out);
  size_t frames = out.size() / 2;
  EXPECT_GT(frames, 48000u * 10);
  EXPECT_LE(frames, 1u << 19);
  double hz = zero_crossings(out, 0) / 2.0 / (frames / 48000.0);
  EXPECT_NEAR(hz, 1193182.0 / 59 / 20, 2.0);
  size_t flat = 0;  // frames far from either plateau of +-64 * 256
  for (size_t f = 0; f < frames; f++) flat += std::abs(std::abs(out[2 * f]) - 64 * 256) > 64 * 256 / 2;
  EXPECT_LT(flat, frames / 10);
}

// The level stream keeps up with the clock: while the interrupt writes and
// after its writes stop (the levels held, as a masked timer leaves them),
// every take reaches within a millisecond of the present.
TEST(Mixdown, TheLevelsKeepUpWithTheClockWhenTheWritesStop) {
  boot();
  _dos_setvect(8, dac_square_isr);
  timer_divisor(59);
  std::vector<int16_t> out;
  size_t behind_writing = 0, behind_held = 0;
  for (int ms = 0; ms < 600; ms++) {
    if (ms == 300) outp(0x21, inp(0x21) | 1);  // the timer's interrupt masked
    delay(1);
    take(out);
    size_t now_frame = size_t(double(clock_now()) * MIXDOWN_RATE / double(PS_PER_SECOND));
    size_t behind = now_frame - out.size() / 2;
    size_t& worst = ms < 300 ? behind_writing : behind_held;
    worst = std::max(worst, behind);
  }
  EXPECT_LE(behind_writing, 48u);
  EXPECT_LE(behind_held, 48u);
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

// A sawtooth of 40 levels at a 59.7 kHz interrupt rate: a new level at every
// interrupt, more often than the 48 kHz frames, so that several steps begin
// in one frame and a second's steps pile up between takes.
void dac_ramp_isr() {
  outp(DAC, static_cast<uint8_t>(64 + (interrupts++ % 40) * 3));
  outp(0x20, 0x20);
}

TEST(Mixdown, StepsDenserThanTheFramesComeOutTheSameAtAnyCadence) {
  std::vector<int16_t> once, often;
  for (bool frequent : {false, true}) {
    boot();
    _dos_setvect(8, dac_ramp_isr);
    timer_divisor(20);
    std::vector<int16_t>& out = frequent ? often : once;
    for (int ms = 0; ms < 1000; ms++) {
      delay(1);
      if (frequent) take(out);
    }
    take(out);
  }
  ASSERT_EQ(once.size(), often.size());
  EXPECT_TRUE(once == often);
  // The ramp's 1.49 kHz is there: two zero crossings a cycle once the
  // coupling has settled.
  double seconds = (once.size() / 2 - 24000) / 48000.0;
  EXPECT_NEAR(zero_crossings(once, 24000) / 2.0 / seconds, 1193182.0 / 20 / 40, 15.0);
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
