// The sample rate converter interface the mixdown uses, for the web build,
// where the host's converter library is not available: the linear
// interpolator (the converter type the mixdown asks for), with the same
// calls, fields and results.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { SRC_LINEAR = 4 };

typedef struct SRC_STATE_tag SRC_STATE;

typedef struct {
  const float* data_in;
  float* data_out;
  long input_frames, output_frames;
  long input_frames_used, output_frames_gen;
  int end_of_input;
  double src_ratio;
} SRC_DATA;

// Only SRC_LINEAR; null with *error set for any other type or channel count.
SRC_STATE* src_new(int converter_type, int channels, int* error);
SRC_STATE* src_delete(SRC_STATE* state);
int src_process(SRC_STATE* state, SRC_DATA* data);
int src_reset(SRC_STATE* state);
int src_set_ratio(SRC_STATE* state, double new_ratio);

#ifdef __cplusplus
}
#endif
