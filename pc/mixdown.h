// The machine's sound mixdown as the frontends see it: 48 kHz stereo.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MIXDOWN_RATE = 48000;

// Brings the sound up to the current virtual time and moves up to max_frames
// of interleaved stereo frames rendered so far into out; returns the count.
size_t mixdown_take(int16_t* out, size_t max_frames);
