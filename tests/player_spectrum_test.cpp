// The spectrum of a tone through the whole sound path: the host's
// conversion to 48 kHz may add no line of its own. A sine module plays on
// the D/A converter and the Sound Blaster; the levels the converter receives are
// recorded, and their true hold (each level held until the next, at the
// timer's real rate) is the reference. Every line of the 48 kHz output that
// the reference lacks must lie 70 dB or more below the tone, and the hold's
// images below 20 kHz must come through within 1.5 dB (the line output's
// coupling, a high-pass at 3.4 Hz, changes nothing from the analysis's
// lowest 100 Hz up by as much as 0.01 dB). The UltraSound plays
// a waveform whose frames repeat exactly every 32 frames, so its output may
// hold nothing but the harmonics of 44100 / 32 Hz. Spectra are taken with a
// Blackman-Harris window and a Goertzel filter at each frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "tests/player_fixture.h"

namespace {

constexpr double WINDOW_SECONDS = 1.0;
constexpr double SETTLE_SECONDS = 0.5;  // the song's start and the coupling's
constexpr double STEP_HZ = 4.0;         // the analysis grid
constexpr double TOP_HZ = 22000.0;
constexpr double SPUR_DB = -70.0;
constexpr double IMAGE_DB = 1.5;

// 4-term Blackman-Harris: side lobes below -92 dB, main lobe 4 bins wide.
double window_at(double x) {
  if (x < 0 || x > 1) return 0;
  const double a = 2 * M_PI * x;
  return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

// The magnitude at `hz` of samples taken at `rate` from time 0, each
// weighted by the window at its own time.
double goertzel(const std::vector<double>& weighted, double rate, double hz) {
  double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (double x : weighted) {
    double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / rate;
}

std::vector<double> frequencies() {
  std::vector<double> f;
  for (double hz = 100; hz <= TOP_HZ; hz += STEP_HZ) f.push_back(hz);
  return f;
}

std::vector<double> spectrum(const std::vector<double>& weighted, double rate) {
  std::vector<double> magnitudes;
  for (double hz : frequencies()) magnitudes.push_back(goertzel(weighted, rate, hz));
  return magnitudes;
}

// Every frame the mixdown has given since boot: frame k is the sound at
// k / 48000 s.
std::vector<int16_t> output;

// Takes the frames that come out over the next `seconds` of machine time.
void take_for(double seconds) {
  int16_t chunk[2 * 4096];
  for (double t = 0; t < seconds; t += 0.01) {
    delay(10);
    size_t got;
    while ((got = mixdown_take(chunk, 4096)) != 0) output.insert(output.end(), chunk, chunk + 2 * got);
  }
}

// The left channel of the output over the window from `from` (picoseconds
// from boot), weighted.
std::vector<double> windowed_output(uint64_t from) {
  std::vector<double> out;
  double first = double(from) / double(PS_PER_SECOND);
  size_t frame = size_t(std::ceil(first * MIXDOWN_RATE));
  for (; frame < output.size() / 2; frame++) {
    double x = (double(frame) / MIXDOWN_RATE - first) / WINDOW_SECONDS;
    if (x > 1) break;
    out.push_back(output[2 * frame] * window_at(x));
  }
  return out;
}

double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// ---- the software devices ------------------------------------------------------

// The level each interrupt left and when it left it.
struct level_write {
  uint64_t when;
  uint8_t level;
};
std::vector<level_write> recorded_levels;
interrupt_handler player_isr;

void recording_isr() {
  player_isr();
  recorded_levels.push_back({clock_now(), inp(0x378)});
}

// A one-cycle sine of 16 bytes on all four channels at period 113 and
// volume 64: the four channels sum to the sine itself, so the levels are
// the sample bytes plus 128. Returns the start of the analysis window.
uint64_t play_tone(uint16_t device, uint16_t port, uint16_t rate, bool record) {
  boot_player_machine();
  output.clear();
  test_module m;
  test_sample& s = m.add_sample(16, 0);
  // Below full scale by the ringing of the band-limited steps, which would
  // otherwise clip.
  for (int i = 0; i < 16; i++) s.data[i] = int8_t(std::lround(90 * std::sin(2 * M_PI * i / 16)));
  s.loop_start_field = 0;
  s.loop_length_field = 8;
  for (int c = 0; c < 4; c++) m.cell(0, 0, c, 1, 113, 0, 0);
  recorded_levels.clear();
  if (!player_init_device(device, port)) return 0;
  std::string name = write_test_file(m.bytes());
  uint16_t loaded = player_load_module(name.c_str());
  remove(name.c_str());
  if (!loaded || !player_start(rate)) return 0;
  uint64_t window = clock_now() + uint64_t(SETTLE_SECONDS * PS_PER_SECOND);
  if (record) {
    player_isr = _dos_getvect(8);
    _dos_setvect(8, recording_isr);
  }
  take_for(SETTLE_SECONDS + WINDOW_SECONDS + 0.1);
  if (record) _dos_setvect(8, player_isr);
  player_stop();
  return window;
}

// The true hold of the recorded levels over the same window: a sum over
// the levels at the interrupt rate, each weighted by the window at the
// middle of its hold, times the hold's own response sin(x) / x.
std::vector<double> hold_spectrum(const std::vector<level_write>& levels, uint64_t from, double rate) {
  std::vector<double> weighted;
  double first = double(from) / double(PS_PER_SECOND);
  for (const level_write& w : levels) {
    double x = (double(w.when) / double(PS_PER_SECOND) + 0.5 / rate - first) / WINDOW_SECONDS;
    if (x < 0 || x > 1) continue;
    weighted.push_back((int(w.level) - 128) * 256.0 * window_at(x));
  }
  std::vector<double> magnitudes = spectrum(weighted, rate);
  std::vector<double> f = frequencies();
  for (size_t i = 0; i < f.size(); i++) {
    double x = M_PI * f[i] / rate;
    magnitudes[i] *= std::fabs(std::sin(x) / x);
  }
  return magnitudes;
}

// The strongest analysis frequency within three steps of hz.
size_t peak_near(const std::vector<double>& magnitudes, double hz) {
  std::vector<double> f = frequencies();
  size_t best = f.size();
  for (size_t i = 0; i < f.size(); i++) {
    if (std::fabs(f[i] - hz) > 3 * STEP_HZ) continue;
    if (best == f.size() || magnitudes[i] > magnitudes[best]) best = i;
  }
  return best < f.size() ? best : 0;
}

struct tone_case {
  const char* name;
  uint16_t device;
  uint16_t port;
  uint16_t rate;
  uint16_t divisor;  // counter 0's divisor for the rate
};

class ToneSpectrum : public testing::TestWithParam<tone_case> {};

TEST_P(ToneSpectrum, TheHostAddsNoLineAndKeepsTheHoldsImages) {
  const tone_case& c = GetParam();
  double interrupt_rate = double(PIT_HZ) / c.divisor;
  uint64_t window = play_tone(PLAYER_DAC, 0x378, c.rate, true);
  ASSERT_GT(recorded_levels.size(), size_t((SETTLE_SECONDS + WINDOW_SECONDS) * interrupt_rate));
  std::vector<double> reference = hold_spectrum(recorded_levels, window, interrupt_rate);
  // The Sound Blaster receives the same levels at the same times after its
  // start, which its reset puts later.
  if (c.device != PLAYER_DAC) window = play_tone(c.device, c.port, c.rate, false);
  ASSERT_NE(window, 0u);
  std::vector<double> heard = spectrum(windowed_output(window), MIXDOWN_RATE);
  std::vector<double> f = frequencies();

  // The tone is the strongest line (near 2 kHz: a loop restart drops the
  // step's overshoot, so a cycle takes a whole number of interrupts).
  size_t tone = size_t(std::max_element(reference.begin(), reference.end()) - reference.begin());
  double tone_hz = f[tone];
  ASSERT_GT(reference[tone], 0.0);
  EXPECT_NEAR(db(heard[tone] / reference[tone]), 0.0, 0.5) << "the tone itself";

  double worst_db = -200, worst_hz = 0;
  for (size_t i = 0; i < f.size(); i++) {
    double excess = heard[i] - reference[i] * std::pow(10.0, IMAGE_DB / 20);
    if (excess > 0 && db(excess / reference[tone]) > worst_db) {
      worst_db = db(excess / reference[tone]);
      worst_hz = f[i];
    }
  }
  EXPECT_LT(worst_db, SPUR_DB) << "a line at " << worst_hz << " Hz that the held levels lack";

  // The hold's first image, interrupt rate minus the tone, where it lies
  // below 20 kHz.
  double image_hz = interrupt_rate - tone_hz;
  if (image_hz < 20000) {
    size_t image = peak_near(reference, image_hz);
    EXPECT_NEAR(db(heard[image] / reference[image]), 0.0, IMAGE_DB) << "the image at " << f[image] << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ToneSpectrum,
                         testing::Values(tone_case{"dac_11000", PLAYER_DAC, 0x378, 11000, 108},
                                         tone_case{"dac_21000", PLAYER_DAC, 0x378, 21000, 56},
                                         tone_case{"dac_40000", PLAYER_DAC, 0x378, 40000, 29},
                                         tone_case{"sound_blaster_11000", PLAYER_SOUND_BLASTER, 0x220, 11000, 108},
                                         tone_case{"sound_blaster_21000", PLAYER_SOUND_BLASTER, 0x220, 21000, 56},
                                         tone_case{"sound_blaster_40000", PLAYER_SOUND_BLASTER, 0x220, 40000, 29}),
                         [](const testing::TestParamInfo<tone_case>& info) { return std::string(info.param.name); });

// ---- the UltraSound --------------------------------------------------------------

constexpr uint16_t GUS = 0x240;

void gus_byte(uint8_t reg, uint8_t value) {
  outp(GUS + 0x103, reg);
  outp(GUS + 0x105, value);
}

void gus_word(uint8_t reg, uint16_t value) {
  outp(GUS + 0x103, reg);
  outpw(GUS + 0x104, value);
}

void gus_address(uint8_t reg, uint32_t address) {
  gus_word(reg, uint16_t(address >> 7));
  gus_word(uint8_t(reg + 1), uint16_t(address << 9));
}

// One voice loops a 32-byte sine at one byte a frame (frequency 1024: the
// increment is in 1/1024 byte with bit 0 unused), so its frames repeat every
// 32 frames exactly: lines at multiples of 44100 / 32 Hz and nowhere else.
TEST(ToneSpectrumUltraSound, TheHostAddsNoLineBetweenTheCardsHarmonics) {
  boot_player_machine();
  gus_byte(0x4C, 0x00);
  outp(GUS, 0x00);  // line output on
  gus_byte(0x4C, 0x03);
  gus_byte(0x0E, 13);  // 14 voices: 44100 Hz
  for (uint32_t i = 0; i < 32; i++) {
    gus_word(0x43, uint16_t(16 + i));
    gus_byte(0x44, 0);
    outp(GUS + 0x107, uint8_t(int8_t(std::lround(120 * std::sin(2 * M_PI * i / 32)))));
  }
  outp(GUS + 0x102, 0);
  gus_address(0x02, 16);
  gus_address(0x04, 16 + 32);
  gus_address(0x0A, 16);
  gus_word(0x01, 1024);
  gus_word(0x09, 0xEB70);
  gus_byte(0x0C, 0);
  output.clear();
  uint64_t window = clock_now() + uint64_t(SETTLE_SECONDS * PS_PER_SECOND);
  gus_byte(0x00, 0x08);  // play, looping
  take_for(SETTLE_SECONDS + WINDOW_SECONDS + 0.1);
  std::vector<double> heard = spectrum(windowed_output(window), MIXDOWN_RATE);
  std::vector<double> f = frequencies();
  const double harmonic = 44100.0 / 32;
  size_t tone = peak_near(heard, harmonic);
  double worst_db = -200, worst_hz = 0;
  for (size_t i = 0; i < f.size(); i++) {
    double k = std::round(f[i] / harmonic);
    if (std::fabs(f[i] - k * harmonic) <= 3 * STEP_HZ) continue;  // a line of the card's own
    if (db(heard[i] / heard[tone]) > worst_db) {
      worst_db = db(heard[i] / heard[tone]);
      worst_hz = f[i];
    }
  }
  EXPECT_LT(worst_db, SPUR_DB) << "a line at " << worst_hz << " Hz between the card's harmonics";
}

}  // namespace
