// The linear interpolating resampler behind soxr.h.
//
// Output frame k lies at input position k * input_rate / output_rate. A
// position between input frames i-1 and i is their straight-line blend; the
// last input frame of one call is kept, so the first outputs of the next
// call blend from it.
#include "host/web/soxr.h"

#include <new>

namespace {
constexpr unsigned MAX_CHANNELS = 2;
}

struct soxr {
  unsigned channels;
  double step;      // input frames per output frame
  double position;  // of the next output, in input frames after `last`
  float last[MAX_CHANNELS];
  bool primed;      // `last` holds a frame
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
  soxr_clear(s);
  if (error) *error = nullptr;
  return s;
}

soxr_error_t soxr_clear(soxr_t s) {
  if (!s) return "no resampler";
  s->position = 0;
  s->primed = false;
  for (float& v : s->last) v = 0;
  return nullptr;
}

void soxr_delete(soxr_t s) { delete s; }

soxr_error_t soxr_process(soxr_t s, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen,
                          size_t* odone) {
  if (idone) *idone = 0;
  if (odone) *odone = 0;
  if (!s) return "no resampler";
  if (!in || ilen == 0) return nullptr;
  const float* input = static_cast<const float*>(in);
  float* output = static_cast<float*>(out);
  const unsigned ch = s->channels;
  if (!s->primed) {
    for (unsigned c = 0; c < ch; c++) s->last[c] = input[c];
    s->primed = true;
  }
  double position = s->position;
  size_t used = 0;  // input frames wholly passed: `last` is input frame used - 1
  size_t made = 0;
  while (made < olen) {
    while (position >= 1.0 && used < ilen) {
      position -= 1.0;
      used++;
    }
    if (used >= ilen) break;
    const float* next = input + used * ch;
    const float* before = used > 0 ? next - ch : s->last;
    for (unsigned c = 0; c < ch; c++) output[made * ch + c] = float(before[c] + position * (next[c] - before[c]));
    made++;
    position += s->step;
  }
  while (position >= 1.0 && used < ilen) {
    position -= 1.0;
    used++;
  }
  if (used > 0) {
    for (unsigned c = 0; c < ch; c++) s->last[c] = input[(used - 1) * ch + c];
  }
  s->position = position;
  if (idone) *idone = used;
  if (odone) *odone = made;
  return nullptr;
}
