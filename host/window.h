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
  uint64_t audio_dry_pulls;      // hand-overs that found the queue run dry (a gap)
  uint64_t audio_dropped_frames; // frames let go at the queue's limit
};

window_statistics window_stats();
