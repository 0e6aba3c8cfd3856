// The resampler interface the mixdown uses for the UltraSound's frames, for
// the web build, where the host's libsoxr is not available: the calls,
// types and fields the mixdown uses, with a windowed-sinc resampler behind
// them (soxr.cpp). The held levels need none: the mixdown makes them into
// band-limited steps itself, the same code in both builds.
#pragma once

#include <cstddef>

typedef struct soxr* soxr_t;
typedef const char* soxr_error_t;
typedef const void* soxr_in_t;
typedef void* soxr_out_t;

typedef enum { SOXR_FLOAT32_I = 0 } soxr_datatype_t;

struct soxr_io_spec {
  soxr_datatype_t itype, otype;
  double scale;
  void* e;
  unsigned long flags;
};
typedef struct soxr_io_spec soxr_io_spec_t;

struct soxr_quality_spec {
  double precision, phase_response, passband_end, stopband_begin;
  void* e;
  unsigned long flags;
};
typedef struct soxr_quality_spec soxr_quality_spec_t;

struct soxr_runtime_spec {
  unsigned log2_min_dft_size, log2_large_dft_size, coef_size_kbytes, num_threads;
  void* e;
  unsigned long flags;
};
typedef struct soxr_runtime_spec soxr_runtime_spec_t;

#define SOXR_LQ 1
#define SOXR_LINEAR_PHASE 0x00

soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype);
soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags);
soxr_runtime_spec_t soxr_runtime_spec(unsigned num_threads);
// Float 32 interleaved only, one or two channels; null with *error set otherwise.
soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels, soxr_error_t* error,
                   const soxr_io_spec_t* io, const soxr_quality_spec_t* quality,
                   const soxr_runtime_spec_t* runtime);
// A null `in` is the end of the input: what the filter still holds comes out
// (once; later calls give what did not fit).
soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out,
                          size_t olen, size_t* odone);
soxr_error_t soxr_clear(soxr_t resampler);
void soxr_delete(soxr_t resampler);
