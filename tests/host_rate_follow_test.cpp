// The device-clock follower: a test device whose clock runs off the machine's
// keeps its queue within bounds for minutes of virtual time, and the
// resampler adds no line of its own to a tone.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "host/rate_follow.h"
#include "pc/mixdown.h"

namespace {

// A device that takes 512 frames at a time from a queue as a sound server
// does, its clock `ppm` off the machine's; the machine hands over every
// 10 ms (late by up to `late_ms`, a fixed pseudo-random sequence), measuring
// the queue just before.
struct device_run {
  uint64_t underruns = 0, overflows = 0;
  double fill_min = 1e9, fill_max = 0;  // the queue before hand-overs, after settling
  double ratio_min = 2, ratio_max = 0;  // after settling
  double target = 0;
};

// The window's: a device buffer and 10 ms to spare, up to 25 ms, the limit
// with room for a server's first fill.
constexpr double DEVICE_FRAMES = 512;
constexpr double TARGET = 512 + 480;
constexpr double TARGET_MAX = 1200;
constexpr double QUEUE_LIMIT = 1200 + 1024 + 1440;

device_run run_device(double ppm, double late_ms, double seconds, double settle_seconds) {
  static rate_follow follow;
  rate_follow_start(&follow, TARGET, TARGET_MAX);
  device_run result;
  const double device_period = DEVICE_FRAMES / (MIXDOWN_RATE * (1 + ppm * 1e-6));
  double queue = 0;
  double next_pull = device_period;
  double last_handover = 0;
  uint32_t seed = 1;
  std::vector<int16_t> in(2 * 480, 1000), out(2 * RATE_FOLLOW_MAX_OUT);
  bool primed = false;
  for (int n = 1; n * 0.01 < seconds; n++) {
    seed = seed * 1103515245 + 12345;
    double handover = n * 0.01 + late_ms * 1e-3 * ((seed >> 16) % 1000) / 1000;
    if (handover < last_handover) handover = last_handover;
    bool settled = handover > settle_seconds;
    while (next_pull <= handover) {
      if (primed && queue < DEVICE_FRAMES) {
        if (settled) result.underruns++;
        queue = 0;
      } else if (primed) {
        queue -= DEVICE_FRAMES;
      }
      next_pull += device_period;
    }
    if (!primed) {
      queue = TARGET;  // the device opened at the first sound, primed
      primed = true;
    } else {
      if (queue == 0) rate_follow_dry(&follow);
      rate_follow_steer(&follow, queue, handover - last_handover);
    }
    if (settled) {
      result.fill_min = std::min(result.fill_min, queue);
      result.fill_max = std::max(result.fill_max, queue);
      result.ratio_min = std::min(result.ratio_min, follow.ratio);
      result.ratio_max = std::max(result.ratio_max, follow.ratio);
    }
    last_handover = handover;
    queue += double(rate_follow_convert(&follow, in.data(), 480, out.data()));
    if (queue > QUEUE_LIMIT) {
      if (settled) result.overflows++;
      queue = QUEUE_LIMIT;
    }
  }
  result.target = follow.target;
  return result;
}

TEST(RateFollow, TestDevicesOffTheClockSettleWithTheQueueInBounds) {
  static const struct {
    double ppm, late_ms;
  } cases[] = {{+1000, 0}, {-1000, 0}, {+5000, 0}, {+1000, 4}, {-5000, 4}, {0, 4},
               // A loaded desktop: the machine thread wakes up to 15 ms late.
               {+1000, 15}, {-1000, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ppm << " ppm, hand-overs up to " << c.late_ms << " ms late");
    device_run run = run_device(c.ppm, c.late_ms, 300, 60);
    EXPECT_EQ(run.underruns, 0u);
    EXPECT_EQ(run.overflows, 0u);
    // The queue's lowest stays a device buffer above empty and its highest
    // within the delay allowed; the target did not have to grow.
    EXPECT_GT(run.fill_min, DEVICE_FRAMES / 2);
    EXPECT_LT(run.fill_max, TARGET + 480 + DEVICE_FRAMES);
    EXPECT_EQ(run.target, TARGET);
    // The ratio holds the device's offset, within the bound.
    EXPECT_GE(run.ratio_min, 1 - RATE_FOLLOW_BOUND);
    EXPECT_LE(run.ratio_max, 1 + RATE_FOLLOW_BOUND);
    EXPECT_NEAR((run.ratio_min + run.ratio_max) / 2 - 1, c.ppm * 1e-6, 300e-6);
  }
}

TEST(RateFollow, ADeviceBeyondTheBoundIsHeldAtIt) {
  device_run run = run_device(20000, 0, 120, 60);
  EXPECT_GT(run.underruns, 0u);
  EXPECT_LE(run.ratio_max, 1 + RATE_FOLLOW_BOUND);
  EXPECT_EQ(run.target, TARGET_MAX);
}

TEST(RateFollow, ADryQueueGrowsTheTargetWhichComesBack) {
  // A base two steps below the largest target.
  const double base = TARGET_MAX - 2 * 240 - 100;
  static rate_follow follow;
  rate_follow_start(&follow, base, TARGET_MAX);
  double grown = rate_follow_dry(&follow);
  EXPECT_EQ(grown, base + 240);
  for (int i = 0; i < 10; i++) grown = rate_follow_dry(&follow);
  EXPECT_EQ(grown, TARGET_MAX);
  // The queue kept at its target, a calm minute, then a millisecond every
  // ten seconds back to the base.
  for (int i = 0; i < 6000; i++) rate_follow_steer(&follow, follow.target, 0.01);
  EXPECT_EQ(follow.target, TARGET_MAX);
  for (int i = 0; i < 5000; i++) rate_follow_steer(&follow, follow.target, 0.01);
  EXPECT_NEAR(follow.target, TARGET_MAX - 5 * 48, 2);
  for (int i = 0; i < 10000; i++) rate_follow_steer(&follow, follow.target, 0.01);
  EXPECT_EQ(follow.target, base);
}

TEST(RateFollow, AtRatioOneTheFramesPassUnchanged) {
  static rate_follow follow;
  rate_follow_start(&follow, TARGET, TARGET_MAX);
  std::vector<int16_t> in, got;
  uint32_t seed = 7;
  for (int i = 0; i < 2 * 5000; i++) {
    seed = seed * 1103515245 + 12345;
    in.push_back(int16_t(seed >> 16));
  }
  std::vector<int16_t> out(2 * RATE_FOLLOW_MAX_OUT);
  for (size_t at = 0; at < 5000; at += 333) {
    size_t frames = std::min<size_t>(333, 5000 - at);
    size_t n = rate_follow_convert(&follow, in.data() + 2 * at, frames, out.data());
    got.insert(got.end(), out.begin(), out.begin() + 2 * n);
  }
  // Everything but the kernel's last half, which waits for input to come.
  ASSERT_EQ(got.size(), 2 * (5000 - RATE_FOLLOW_HALF_TAPS));
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], in[i]) << "sample " << i;
}

// The power spectrum of the left channel under a Blackman-Harris window
// (side lobes 92 dB down), in dB relative to its highest bin.
std::vector<double> spectrum_db(const std::vector<int16_t>& stereo, size_t n) {
  std::vector<std::complex<double>> x(n);
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < n; i++) {
    double w = 0.35875 - 0.48829 * std::cos(2 * pi * i / n) + 0.14128 * std::cos(4 * pi * i / n) -
               0.01168 * std::cos(6 * pi * i / n);
    x[i] = w * stereo[2 * i];
  }
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * pi / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  std::vector<double> db(n / 2);
  double peak = 0;
  for (size_t i = 0; i < n / 2; i++) peak = std::max(peak, std::norm(x[i]));
  for (size_t i = 0; i < n / 2; i++) db[i] = 10 * std::log10(std::norm(x[i]) / peak + 1e-30);
  return db;
}

TEST(RateFollow, ATonePassesWithNothingNewAbove70dBDown) {
  static const double tones[] = {1000, 7000, 15000, 20000};
  // Fixed ratios up to the bound, and one steered by a device 1000 ppm fast.
  static const double ratios[] = {1 - RATE_FOLLOW_BOUND, 1 - 0.00037, 1.005, 1 + RATE_FOLLOW_BOUND, 0};
  constexpr size_t N = 65536;
  const double pi = std::acos(-1.0);
  for (double tone : tones) {
    for (double ratio : ratios) {
      SCOPED_TRACE(testing::Message() << tone << " Hz, ratio " << (ratio ? ratio : -1));
      static rate_follow follow;
      rate_follow_start(&follow, TARGET, TARGET_MAX);
      follow.ratio = ratio ? ratio : 1;
      std::vector<int16_t> in(2 * 480), out(2 * RATE_FOLLOW_MAX_OUT), got;
      double queue = TARGET, ratio_low = 2, ratio_high = 0;
      // The steered run is looked at after a minute, when it has settled.
      const size_t skip = ratio ? 4096 : 60 * MIXDOWN_RATE;
      for (size_t at = 0; got.size() < 2 * (N + skip); at += 480) {
        for (size_t i = 0; i < 480; i++) {
          int16_t s = int16_t(std::lrint(16000 * std::sin(2 * pi * tone * double(at + i) / MIXDOWN_RATE)));
          in[2 * i] = in[2 * i + 1] = s;
        }
        if (!ratio) {
          // The fill as a device 1000 ppm fast leaves it, with its 512-frame
          // takes as noise.
          queue -= 480 * 1.001;
          double measured = queue - std::fmod(double(at) * 1.001, DEVICE_FRAMES);
          rate_follow_steer(&follow, measured, 0.01);
        }
        if (!ratio && got.size() >= 2 * skip) {
          ratio_low = std::min(ratio_low, follow.ratio);
          ratio_high = std::max(ratio_high, follow.ratio);
        }
        size_t n = rate_follow_convert(&follow, in.data(), 480, out.data());
        queue += double(n);
        got.insert(got.end(), out.begin(), out.begin() + 2 * n);
      }
      std::vector<int16_t> tail(got.begin() + 2 * skip, got.end());
      std::vector<double> db = spectrum_db(tail, N);
      // The tone lies at its pitch times the mean ratio's inverse; its main
      // lobe and what the ratio's own wander spreads it over are left out.
      double mean_ratio = ratio ? ratio : 1.001;
      double spread_hz = ratio ? 0 : tone * (ratio_high - ratio_low);
      double at_bin = tone / mean_ratio * N / MIXDOWN_RATE;
      double guard = 6 + spread_hz * N / MIXDOWN_RATE;
      double worst = -300;
      size_t worst_bin = 0;
      for (size_t i = 1; i < N / 2; i++) {
        if (std::fabs(double(i) - at_bin) <= guard) continue;
        if (db[i] > worst) worst = db[i], worst_bin = i;
      }
      EXPECT_LT(worst, -70) << "at " << worst_bin * double(MIXDOWN_RATE) / N << " Hz; ratio " << ratio_low << " to " << ratio_high << " queue " << queue;
    }
  }
}

}  // namespace
