// The resampler's own lines: a pure tone sampled at a D/A rate (the timer at
// reload 54, 22096 Hz) and at the UltraSound's 44100 Hz, resampled to the
// mixdown's 48 kHz with the mixdown's settings; every line of the output
// other than the tone is the resampler's, and the worst is printed in dB
// below the tone. Built twice: web_resampler_bench with the host's libsoxr,
// web_resampler_bench_page with the web page's own resampler, so the two print
// the same figures for the same input.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double OUT_RATE = 48000;
constexpr double SECONDS = 2.0;
constexpr double SETTLE = 0.25;
constexpr double TOP_HZ = 22000;
constexpr double STEP_HZ = 4;
constexpr double TONE_WIDTH_HZ = 24;  // the window's main lobe about the tone

double window_at(double x) {
  const double a = 2 * M_PI * x;
  return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
}

double goertzel(const std::vector<double>& weighted, double hz) {
  double coefficient = 2 * std::cos(2 * M_PI * hz / OUT_RATE);
  double s1 = 0, s2 = 0;
  for (double x : weighted) {
    double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
}

// The worst line apart from the tone, in dB relative to the tone; 1 when the
// resampler cannot be made.
double worst_line_db(double in_rate, double tone_hz) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, SOXR_LINEAR_PHASE);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t resampler = soxr_create(in_rate, OUT_RATE, 1, &error, &io, &quality, &runtime);
  if (!resampler || error) return 1;
  size_t in_frames = size_t(in_rate * SECONDS);
  std::vector<float> in(in_frames);
  for (size_t i = 0; i < in_frames; i++) in[i] = float(0.5 * std::sin(2 * M_PI * tone_hz * double(i) / in_rate));
  std::vector<float> out(size_t(OUT_RATE * SECONDS) + 4096);
  size_t done_in = 0, made = 0;
  while (done_in < in_frames) {
    size_t used = 0, got = 0;
    size_t block = std::min<size_t>(1024, in_frames - done_in);
    soxr_process(resampler, in.data() + done_in, block, &used, out.data() + made, out.size() - made, &got);
    done_in += used;
    made += got;
    if (used == 0 && got == 0) break;
  }
  soxr_delete(resampler);
  size_t first = size_t(SETTLE * OUT_RATE), count = size_t((SECONDS - 2 * SETTLE) * OUT_RATE);
  if (first + count > made) return 1;
  std::vector<double> weighted(count);
  for (size_t i = 0; i < count; i++) weighted[i] = out[first + i] * window_at(double(i) / double(count - 1));
  double tone = goertzel(weighted, tone_hz), worst = 0;
  for (double hz = 100; hz <= TOP_HZ; hz += STEP_HZ) {
    if (std::fabs(hz - tone_hz) <= TONE_WIDTH_HZ) continue;
    worst = std::max(worst, goertzel(weighted, hz));
  }
  return 20 * std::log10(std::max(worst, 1e-12) / tone);
}

}  // namespace

int main() {
  const struct {
    const char* what;
    double rate;
  } inputs[] = {{"D/A at 22096 Hz", 22096.0}, {"UltraSound at 44100 Hz", 44100.0}};
  for (const auto& input : inputs) {
    for (double tone : {1000.0, 7000.0}) {
      std::printf("%-24s tone %5.0f Hz: worst other line %7.1f dB\n", input.what, tone,
                  worst_line_db(input.rate, tone));
    }
  }
  return 0;
}
