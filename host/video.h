// Video recordings of the machine: the picture on screen at each instant of a
// constant frame rate and the sound mixdown, in one file (.mp4: H.264 and
// AAC; .webm: VP9, or VP8 where VP9 is missing, and Opus). The machine's
// thread hands over scanned-out frames and sound; a worker thread scales,
// encodes and writes them. One recording at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/safe_file.h"

struct video_settings {
  int width = 640;  // the output size; the 4:3 picture is fitted in, centred
  int height = 480;
  int fps = 60;
  // For a recording that must never hold up the machine (the window): while
  // the encoder is behind, frames are left out of the recording instead of
  // the machine waiting for room.
  bool drop_when_behind = false;
};

// Whether the file's name picks a format this build can write; *error says
// why not.
bool video_format_usable(const std::string& path, std::string* error);

// Starts a recording into path whose first frame is the picture on screen at
// virtual time `start` (NEVER: at the machine's first call below, for a host
// that opens it on another thread); the encoders and the file are made here, so that a
// recording that cannot be made is refused before anything runs. A regular
// file (or a new one) is written under a temporary name beside it and put in
// place at the end; anything else (a pipe, a device) is written directly.
// A caller that made the file itself (safe_file_open_new) passes it in
// `opened`: it is taken over, and discarded when the recording is refused.
bool video_open(const std::string& path, const video_settings& settings, uint64_t start,
                std::string* error, safe_file* opened = nullptr);
// From a signal handler, before the process ends: what was written takes the
// target's place unless a file was there before, as when a write fails.
void video_end_at_signal();
// Any thread.
bool video_recording();

// The machine's thread, at the start of each vertical retrace it is told of:
// the picture scanned out now is the one shown during the display period
// that just ended, and the last picture handed over was shown before it.
void video_retrace(uint64_t now);
// The machine's thread, at any time: output instants far enough back that no
// retrace can still change them get the picture last handed over (for a host
// that hears of retraces only when the picture changes).
void video_advance(uint64_t now);
// Sound mixdown frames (48 kHz interleaved stereo) whose first is mixdown
// frame number `first` counted from boot; any thread, in order.
void video_sound(const int16_t* stereo, size_t frames, uint64_t first);
// Sound past virtual time `end` is left out: the recording ends there.
void video_sound_until(uint64_t end);
// True once a write has failed: the run should end, the recording is lost
// from there on.
bool video_failed();

struct video_result {
  bool ok;
  std::string message;  // what went wrong, when !ok
  uint64_t frames;      // output frames in the file
  uint64_t dropped;     // output frames left out while the encoder was behind
};
// The machine's thread: the recording ends at virtual time `now`, the
// instants up to it getting the picture on screen now.
void video_stop(uint64_t now);
// Any thread, after video_stop (or without it, when the machine can no
// longer be asked: the recording then ends at the last picture handed
// over): the encoders are drained and the file closed and put in place. A
// failed recording keeps what was written, in place of the target only
// where there was no file there before.
video_result video_close();
