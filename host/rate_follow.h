// Following an output device's clock. The machine's time runs on the host's
// clock and its mixdown gives 48 000 frames a second of it; a sound device
// plays at its own crystal's rate, which differs by tens to thousands of
// ppm, so a queue between the two would run dry or overflow. The follower
// resamples the mixdown by a ratio near 1 (output frames per input frame)
// that a PI controller steers from the device queue's fill, so that the
// queue stays near its target. The ratio stays within 1 +- RATE_FOLLOW_BOUND:
// at the bound the pitch is 17 cents off (a sixth of a semitone), only ever
// reached by a device 1 % off; a device 100 ppm off plays 0.17 cents sharp
// or flat, far below what the ear tells apart.
//
// Used by the window (the SDL queue) and the page (the audio worklet's
// queue, against the audio context's clock) alike; runs on the thread that
// takes the mixdown.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr double RATE_FOLLOW_BOUND = 0.01;
// The most input frames one conversion takes, and the output room it needs.
constexpr size_t RATE_FOLLOW_MAX_IN = 2048;
constexpr size_t RATE_FOLLOW_MAX_OUT = RATE_FOLLOW_MAX_IN + RATE_FOLLOW_MAX_IN / 64 + 4;
// The resampler's kernel: frames on each side of an output frame. The sound
// comes out this many frames later than it goes in.
constexpr int RATE_FOLLOW_HALF_TAPS = 16;

struct rate_follow {
  // The controller.
  double base_target;   // the fill steered to while the device keeps up
  double max_target;    // how far a queue that ran dry may grow its target
  double target;        // the fill steered to now
  double fill_raw;      // the measured fill, low-passed once
  double fill;          // and twice
  bool have_fill;
  double integral;      // of the fill's error, in frame-seconds
  double ratio;
  double calm_seconds;  // since the queue last ran dry
  // The resampler: the input frames the kernel still needs, and where the
  // next output frame lies among them (in input frames).
  float history[2][2 * RATE_FOLLOW_HALF_TAPS + 4 + RATE_FOLLOW_MAX_IN];  // left, right
  size_t history_frames;
  double position;
};

// Starts a follower: the ratio at 1, the resampler empty (silence before the
// first frame), steering toward target_frames; a queue that runs dry may
// raise its target up to max_frames.
void rate_follow_start(rate_follow* follow, double target_frames, double max_frames);

// The device was closed and opened again: its queue starts anew at the
// base target, primed by the caller; the ratio learned of its clock stays.
void rate_follow_reopen(rate_follow* follow);

// The device queue's fill as measured now (in frames, at the same point of
// each hand-over: just before it), seconds after the previous measurement.
void rate_follow_steer(rate_follow* follow, double fill_frames, double seconds);

// The queue ran dry: the target grows by a step (and shrinks back by a
// little at a time while the queue keeps up); the fill measured goes to
// rate_follow_steer as it is. Returns the new target, the fill a queue
// that waits before it plays again (the page's worklet) waits for.
double rate_follow_dry(rate_follow* follow);

// Resamples `frames` interleaved stereo frames (at most RATE_FOLLOW_MAX_IN)
// at the current ratio into out, which has room for RATE_FOLLOW_MAX_OUT;
// returns the frames written.
size_t rate_follow_convert(rate_follow* follow, const int16_t* in, size_t frames, int16_t* out);
