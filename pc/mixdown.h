// The machine's sound mixdown as the frontends see it: 48 kHz stereo.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MIXDOWN_RATE = 48000;

// Brings the sound up to the current virtual time and moves up to max_frames
// of interleaved stereo frames rendered so far into out; returns the count.
size_t mixdown_take(int16_t* out, size_t max_frames);

// For a frontend that ends: brings every stream up to the current virtual
// time and gives out what the resamplers still hold (their filters delay
// the sound by a few milliseconds), so that the takes that follow reach
// the present.
void mixdown_finish();

// For a frontend that only stores the sound: the resampling, the ring and
// the samples move to a second thread, which hands the frames to `sink` in
// order while the machine runs on. mixdown_deliver gives the sink what
// mixdown_take would give now (all of it); mixdown_deliver_end returns once
// the sink has had everything delivered so far and the thread has ended.
// Between start and end, mixdown_take is not called; the sink must not
// touch the machine.
void mixdown_deliver_start(void (*sink)(const int16_t* stereo, size_t frames));
void mixdown_deliver();
void mixdown_deliver_end();

// ---- the sound devices' side ----------------------------------------------------
// An 8-bit unsigned output level (Sound Blaster direct output, parallel-port
// DAC) written at time `when`; it holds until the next write. 128 is silence.
enum mixdown_source { MIXDOWN_SOUND_BLASTER, MIXDOWN_LPT_DAC };
void mixdown_hold_level(mixdown_source source, uint64_t when, uint8_t level);

// The UltraSound renders its voices at its own output rate; the mixdown pulls
// its frames through this call as virtual time passes. The card calls
// mixdown_advance(clock_now()) before every register write that changes its
// sound, so the frames before the write are rendered with the old state.
void ultrasound_render(int16_t* stereo, size_t frames);
uint32_t ultrasound_output_rate();  // 0 while the card is silent or reset
void mixdown_advance(uint64_t now);
