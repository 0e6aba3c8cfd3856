// The band-limited resampler behind soxr.h: windowed-sinc interpolation.
//
// Output frame k lies at input position k * input_rate / output_rate. Each
// output is the input convolved with a low-pass kernel centred on its
// position: a sinc cut off at 45 % of the lower of the two rates, under a
// Kaiser window 48 input frames wide (beta 8: lines it adds lie some 80 dB
// down). The kernel is tabled at 256 phases between two input frames, and
// an output blends the two phases about its position. The input before the
// first frame counts as silence, and an end of input (a null `in`) is
// followed by silence, so every input frame comes out.
#include "host/web/soxr.h"

#include <cmath>
#include <new>
#include <vector>

#include "pc/kaiser.h"

namespace {

constexpr unsigned MAX_CHANNELS = 2;
constexpr int HALF = 24;               // kernel frames on each side of a position
constexpr int TAPS = 2 * HALF;
constexpr int PHASES = 256;
constexpr double BETA = 8.0;
constexpr double CUTOFF = 0.45;        // of the lower rate

}  // namespace

struct soxr {
  unsigned channels;
  double step;                // input frames per output frame
  double position;            // of the next output, in frames of `frames`
  std::vector<float> frames;  // input from HALF - 1 frames before the next output's on
  std::vector<float> kernel;  // (PHASES + 1) x TAPS
  bool ended;                 // the silence after an end of input is in
};

soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
  return soxr_io_spec_t{itype, otype, 1.0, nullptr, 0};
}

soxr_quality_spec_t soxr_quality_spec(unsigned long, unsigned long flags) {
  return soxr_quality_spec_t{16, 50, 0.913, 1.0, nullptr, flags};
}

soxr_runtime_spec_t soxr_runtime_spec(unsigned num_threads) {
  return soxr_runtime_spec_t{10, 17, 400, num_threads, nullptr, 0};
}

soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels, soxr_error_t* error,
                   const soxr_io_spec_t*, const soxr_quality_spec_t*, const soxr_runtime_spec_t*) {
  soxr_t s = nullptr;
  if (num_channels >= 1 && num_channels <= MAX_CHANNELS && input_rate > 0 && output_rate > 0) {
    s = new (std::nothrow) soxr;
  }
  if (!s) {
    if (error) *error = "unsupported";
    return nullptr;
  }
  s->channels = num_channels;
  s->step = input_rate / output_rate;
  // The cut-off in cycles per input frame.
  double cutoff = CUTOFF * (input_rate < output_rate ? input_rate : output_rate) / input_rate;
  s->kernel.resize((PHASES + 1) * TAPS);
  const double window_norm = bessel_i0(BETA);
  for (int p = 0; p <= PHASES; p++) {
    double phase = double(p) / PHASES;
    for (int j = 0; j < TAPS; j++) {
      // Tap j weighs the input frame j - HALF + 1 frames from the position's
      // frame; x is its distance from the position.
      double x = (j - HALF + 1) - phase;
      double r = x / HALF;
      double window = r * r < 1 ? bessel_i0(BETA * std::sqrt(1 - r * r)) / window_norm : 0;
      double sinc = x == 0 ? 1 : std::sin(2 * M_PI * cutoff * x) / (2 * M_PI * cutoff * x);
      s->kernel[p * TAPS + j] = float(2 * cutoff * sinc * window);
    }
  }
  soxr_clear(s);
  if (error) *error = nullptr;
  return s;
}

soxr_error_t soxr_clear(soxr_t s) {
  if (!s) return "no resampler";
  s->frames.assign(size_t(HALF - 1) * s->channels, 0.0f);
  s->position = HALF - 1;
  s->ended = false;
  return nullptr;
}

void soxr_delete(soxr_t s) { delete s; }

soxr_error_t soxr_process(soxr_t s, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen,
                          size_t* odone) {
  if (idone) *idone = 0;
  if (odone) *odone = 0;
  if (!s) return "no resampler";
  const unsigned ch = s->channels;
  if (in) {
    const float* input = static_cast<const float*>(in);
    s->frames.insert(s->frames.end(), input, input + ilen * ch);
    s->ended = false;
    if (idone) *idone = ilen;
  } else if (!s->ended) {
    // The end of the input: the silence after it lets the last frames out.
    s->frames.insert(s->frames.end(), size_t(HALF) * ch, 0.0f);
    s->ended = true;
  }
  float* output = static_cast<float*>(out);
  const size_t available = s->frames.size() / ch;
  size_t made = 0;
  while (made < olen) {
    size_t frame = size_t(s->position);
    if (frame + HALF >= available) break;  // the kernel's far side is not in yet
    double fraction = (s->position - double(frame)) * PHASES;
    int p = int(fraction);
    float blend = float(fraction - p);
    const float* k0 = &s->kernel[size_t(p) * TAPS];
    const float* k1 = k0 + TAPS;
    const float* x = &s->frames[(frame - (HALF - 1)) * ch];
    for (unsigned c = 0; c < ch; c++) {
      float sum = 0;
      for (int j = 0; j < TAPS; j++) sum += x[j * ch + c] * (k0[j] + blend * (k1[j] - k0[j]));
      output[made * ch + c] = sum;
    }
    made++;
    s->position += s->step;
  }
  // Frames no later output reaches go.
  size_t keep_from = size_t(s->position) - size_t(HALF - 1);
  if (keep_from > available) keep_from = available;
  s->frames.erase(s->frames.begin(), s->frames.begin() + long(keep_from * ch));
  s->position -= double(keep_from);
  if (odone) *odone = made;
  return nullptr;
}
