// The device-clock follower (see rate_follow.h).
//
// The controller: the fill, low-passed twice over a second (the hand-overs
// and the device's own pulls make it a sawtooth of some ten milliseconds,
// beating at a few hertz), against the target gives the error; the ratio
// goes toward 1 - (KP * error + KI * its integral), low-passed once more,
// so that it moves smoothly: what is left of the sawtooth in it is far
// below a ppm, and a tone's pitch wobbles by nothing that shows in its
// spectrum. The queue's fill moves as 48 000 * (ratio - 1 - the device's
// offset) frames a second, a loop of natural frequency 0.1 rad/s, critically
// damped: a device 1000 ppm off moves the fill by some 180 frames before it
// settles, in about a minute, and the integral holds the device's offset
// from then on, the fill at its target.
//
// The resampler: each output frame is the input convolved with a windowed
// sinc centred on its position, cut off at 24 kHz under a Kaiser window 32
// frames wide (beta 8.1: from 28 kHz on, some 80 dB down), so that the
// images of everything up to 20 kHz lie 80 dB down and nothing folds back
// into the band. The kernel is tabled at 256 phases between two input
// frames, and an output frame blends the two phases about its position
// (the blend's own error some 95 dB down).
#include "host/rate_follow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pc/kaiser.h"
#include "pc/mixdown.h"

namespace {

constexpr int TAPS = 2 * RATE_FOLLOW_HALF_TAPS;
constexpr int PHASES = 256;
constexpr double KAISER_BETA = 8.1;

constexpr double SMOOTHING_SECONDS = 0.7;
constexpr double LOOP_OMEGA = 0.2;  // rad/s
constexpr double KP = 2 * LOOP_OMEGA / MIXDOWN_RATE;
constexpr double KI = LOOP_OMEGA * LOOP_OMEGA / MIXDOWN_RATE;
// The integral learns a clock's offset at up to 200 frames of error: some
// 170 ppm a second.
constexpr double INTEGRAL_ERROR_LIMIT = 200;
// A dry queue raises the target by 5 ms; after a minute without one it
// comes back by 1 ms every ten seconds (a ratio 100 ppm low while it does),
// so that a host whose hand-overs are late now and then settles on a
// target that covers them rather than running dry again and again.
constexpr double DRY_STEP_FRAMES = MIXDOWN_RATE * 5 / 1000;
constexpr double CALM_SECONDS = 60;
constexpr double SHRINK_FRAMES_PER_SECOND = MIXDOWN_RATE / 1000 / 10.0;

// kernel[p][j]: the weight of input frame n - HALF + 1 + j for an output at
// n + p / PHASES; each phase sums to 1, so a steady level stays exact.
struct kernel_table {
  alignas(32) float weights[PHASES + 1][TAPS];
  kernel_table() {
    const double pi = std::acos(-1.0);
    for (int p = 0; p <= PHASES; p++) {
      double fraction = double(p) / PHASES;
      double sum = 0;
      double row[TAPS];
      for (int j = 0; j < TAPS; j++) {
        double distance = (j - (RATE_FOLLOW_HALF_TAPS - 1)) - fraction;
        double sinc = distance == 0 ? 1 : std::sin(pi * distance) / (pi * distance);
        double reach = distance / RATE_FOLLOW_HALF_TAPS;
        double window = reach * reach < 1 ? bessel_i0(KAISER_BETA * std::sqrt(1 - reach * reach)) : 0;
        row[j] = sinc * window;
        sum += row[j];
      }
      for (int j = 0; j < TAPS; j++) weights[p][j] = float(row[j] / sum);
    }
  }
};

const kernel_table& kernel() {
  static const kernel_table table;
  return table;
}

int16_t to_sample(float value) {
  long rounded = std::lrint(value);
  return int16_t(std::clamp(rounded, -32768L, 32767L));
}

}  // namespace

void rate_follow_start(rate_follow* follow, double target_frames, double max_frames) {
  kernel();
  follow->base_target = target_frames;
  follow->max_target = std::max(target_frames, max_frames);
  follow->target = target_frames;
  follow->fill = follow->fill_raw = 0;
  follow->have_fill = false;
  follow->integral = 0;
  follow->ratio = 1;
  follow->calm_seconds = 0;
  // Before the first frame the input is silence: the first output frame
  // lies at the first input frame, with the kernel's left half on zeros.
  follow->history_frames = RATE_FOLLOW_HALF_TAPS - 1;
  std::memset(follow->history, 0, sizeof follow->history);
  follow->position = RATE_FOLLOW_HALF_TAPS - 1;
}

void rate_follow_reopen(rate_follow* follow) {
  follow->target = follow->base_target;
  follow->have_fill = false;
  follow->calm_seconds = 0;
}

void rate_follow_steer(rate_follow* follow, double fill_frames, double seconds) {
  if (seconds < 0) seconds = 0;
  double smoothing = std::min(1.0, seconds / SMOOTHING_SECONDS);
  if (!follow->have_fill) {
    follow->fill_raw = follow->fill = fill_frames;
    follow->have_fill = true;
  } else {
    follow->fill_raw += (fill_frames - follow->fill_raw) * smoothing;
    follow->fill += (follow->fill_raw - follow->fill) * smoothing;
  }
  follow->calm_seconds += seconds;
  if (follow->calm_seconds > CALM_SECONDS && follow->target > follow->base_target) {
    follow->target = std::max(follow->base_target, follow->target - SHRINK_FRAMES_PER_SECOND * seconds);
  }
  double error = follow->fill - follow->target;
  // The integral stops while the ratio is held at the bound in the
  // direction it would push, so that it does not wind up there and
  // overshoot once the fill comes back; and it takes a large error as a
  // bounded one: a device's clock is steady, and a large error is a
  // passing event (a server filling its own buffer at the start, a late
  // hand-over) that the proportional part answers alone.
  double integral = follow->integral + std::clamp(error, -INTEGRAL_ERROR_LIMIT, INTEGRAL_ERROR_LIMIT) * seconds;
  double wanted = -(KP * error + KI * integral);
  if (std::fabs(wanted) <= RATE_FOLLOW_BOUND || (wanted > 0) == (error > 0)) follow->integral = integral;
  double change = std::clamp(-(KP * error + KI * follow->integral), -RATE_FOLLOW_BOUND, RATE_FOLLOW_BOUND);
  follow->ratio += (1 + change - follow->ratio) * smoothing;
}

double rate_follow_dry(rate_follow* follow) {
  follow->target = std::min(follow->max_target, follow->target + DRY_STEP_FRAMES);
  follow->calm_seconds = 0;
  return follow->target;
}

size_t rate_follow_convert(rate_follow* follow, const int16_t* in, size_t frames, int16_t* out) {
  frames = std::min(frames, RATE_FOLLOW_MAX_IN);
  float* left_in = follow->history[0];
  float* right_in = follow->history[1];
  for (size_t i = 0; i < frames; i++) {
    left_in[follow->history_frames + i] = in[2 * i];
    right_in[follow->history_frames + i] = in[2 * i + 1];
  }
  follow->history_frames += frames;
  const kernel_table& table = kernel();
  const double step = 1 / follow->ratio;
  double position = follow->position;
  size_t written = 0;
  // An output frame at position n + f needs the input up to n + HALF. The
  // sums run in eight lanes, which the compiler keeps in vector registers.
  constexpr int LANES = 8;
  static_assert(TAPS % LANES == 0, "the kernel is whole lanes");
  while (written < RATE_FOLLOW_MAX_OUT) {
    size_t whole = size_t(position);
    if (whole + RATE_FOLLOW_HALF_TAPS >= follow->history_frames) break;
    double phase = (position - double(whole)) * PHASES;
    int lower = int(phase);
    float blend = float(phase - lower);
    const float* a = table.weights[lower];
    const float* b = table.weights[lower + 1];
    const float* l = left_in + (whole - (RATE_FOLLOW_HALF_TAPS - 1));
    const float* r = right_in + (whole - (RATE_FOLLOW_HALF_TAPS - 1));
    float left[LANES] = {}, right[LANES] = {};
    for (int j = 0; j < TAPS; j += LANES) {
      for (int k = 0; k < LANES; k++) {
        float weight = a[j + k] + (b[j + k] - a[j + k]) * blend;
        left[k] += weight * l[j + k];
        right[k] += weight * r[j + k];
      }
    }
    float left_sum = 0, right_sum = 0;
    for (int k = 0; k < LANES; k++) {
      left_sum += left[k];
      right_sum += right[k];
    }
    out[2 * written] = to_sample(left_sum);
    out[2 * written + 1] = to_sample(right_sum);
    written++;
    position += step;
  }
  // Keep what the kernel still needs: from HALF - 1 frames before the next
  // output's position on.
  size_t whole = size_t(position);
  size_t keep_from = whole >= RATE_FOLLOW_HALF_TAPS - 1 ? whole - (RATE_FOLLOW_HALF_TAPS - 1) : 0;
  keep_from = std::min(keep_from, follow->history_frames);
  size_t kept = follow->history_frames - keep_from;
  std::memmove(left_in, left_in + keep_from, kept * sizeof(float));
  std::memmove(right_in, right_in + keep_from, kept * sizeof(float));
  follow->history_frames = kept;
  follow->position = position - double(keep_from);
  return written;
}
