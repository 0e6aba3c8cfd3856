// Figures of the window frontend's last run, for measurements.
#pragma once

#include <cstdint>

struct window_statistics {
  uint64_t frames_sent;          // frames the machine scanned out because the VGA changed
  uint64_t frames_presented;     // frames drawn and presented in the window
  uint64_t audio_pulls;          // hand-overs of the mixdown to the audio device
  uint64_t audio_opens;          // times the audio device was opened (it closes while silent)
  double audio_latency_mean_ms;  // how far behind the machine the newest sound plays
  double audio_latency_max_ms;
  // Its parts at their worst: what the mixdown still held back at a
  // hand-over (the levels' lag, the resampler's), the queue, and the
  // device's buffer.
  double audio_held_back_max_ms;
  double audio_queue_max_ms;
  double audio_device_ms;
  uint64_t audio_dry_pulls;      // hand-overs that found the queue run dry (a gap)
  uint64_t audio_dropped_frames; // frames let go at the queue's limit
  double audio_late_max_ms;      // the latest a hand-over came after its period
  // The mixdown's frames taken per second of the host's monotonic clock,
  // from the first take to the last, over that many seconds.
  double audio_rate_frames_per_second;
  double audio_rate_seconds;
  // And the frames handed to the device per second over the same span: the
  // device's own rate as the follower found it.
  double audio_handed_frames_per_second;
  // The follower's ratio at its lowest and highest, in ppm off 1.
  double audio_ratio_min_ppm, audio_ratio_max_ppm;
};

window_statistics window_stats();
