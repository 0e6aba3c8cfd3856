// The linear interpolating sample rate converter of samplerate.h.
//
// Output frame k lies 1/ratio input frames after frame k-1. A position
// between input frames i-1 and i is their straight-line blend; the last
// input frame of one call is kept, so the first outputs of the next call
// blend from it. A ratio that changes between calls without src_set_ratio
// glides over the outputs of that call, as the mixdown expects.
#include "host/web/samplerate.h"

#include <cmath>
#include <new>

constexpr int MAX_CHANNELS = 2;

struct SRC_STATE_tag {
  int channels;
  double ratio;     // in force at the end of the last call; 0 until the first
  double position;  // of the next output, in input frames after `last`
  float last[MAX_CHANNELS];
  bool primed;      // `last` holds a frame
};

extern "C" {

SRC_STATE* src_new(int converter_type, int channels, int* error) {
  if (converter_type != SRC_LINEAR || channels < 1 || channels > MAX_CHANNELS) {
    if (error) *error = 1;
    return nullptr;
  }
  SRC_STATE* state = new (std::nothrow) SRC_STATE;
  if (!state) {
    if (error) *error = 1;
    return nullptr;
  }
  state->channels = channels;
  state->ratio = 0;
  src_reset(state);
  if (error) *error = 0;
  return state;
}

SRC_STATE* src_delete(SRC_STATE* state) {
  delete state;
  return nullptr;
}

int src_reset(SRC_STATE* state) {
  if (!state) return 1;
  state->position = 0;
  state->primed = false;
  for (float& v : state->last) v = 0;
  return 0;
}

int src_set_ratio(SRC_STATE* state, double new_ratio) {
  if (!state || !(new_ratio > 0)) return 1;
  state->ratio = new_ratio;
  return 0;
}

int src_process(SRC_STATE* state, SRC_DATA* data) {
  if (!state || !data || !(data->src_ratio > 0)) return 1;
  const int ch = state->channels;
  const long in_frames = data->input_frames, out_frames = data->output_frames;
  data->input_frames_used = data->output_frames_gen = 0;
  if (in_frames <= 0) return 0;
  if (state->ratio <= 0) state->ratio = data->src_ratio;
  if (!state->primed) {
    for (int c = 0; c < ch; c++) state->last[c] = data->data_in[c];
    state->primed = true;
  }
  const double start_ratio = state->ratio, end_ratio = data->src_ratio;
  double ratio = start_ratio;
  double position = state->position;
  long used = 0;  // input frames wholly passed: `last` is input frame used - 1
  long made = 0;
  // position counts from the frame before data_in[used].
  while (made < out_frames) {
    while (position >= 1.0 && used < in_frames) {
      position -= 1.0;
      used++;
    }
    if (used >= in_frames) break;
    const float* next = data->data_in + used * ch;
    const float* before = used > 0 ? next - ch : state->last;
    if (start_ratio != end_ratio) ratio = start_ratio + made * (end_ratio - start_ratio) / out_frames;
    for (int c = 0; c < ch; c++) {
      data->data_out[made * ch + c] = float(before[c] + position * (next[c] - before[c]));
    }
    made++;
    position += 1.0 / ratio;
  }
  while (position >= 1.0 && used < in_frames) {
    position -= 1.0;
    used++;
  }
  if (used > 0) {
    for (int c = 0; c < ch; c++) state->last[c] = data->data_in[(used - 1) * ch + c];
  }
  state->position = position;
  state->ratio = end_ratio;
  data->input_frames_used = used;
  data->output_frames_gen = made;
  return 0;
}

}  // extern "C"
