// The software mixer and its two outputs: one output sample per timer
// interrupt from the four channels, written straight to the Sound Blaster's
// direct output or to a D/A converter on a parallel port's data register,
// with a sequencer tick every samples_per_tick interrupts. Also the device
// choice and the Sound Blaster's reset test.
#include "pc/pc.h"
#include "player/gus.h"
#include "player/player.h"

uint16_t player_device;
uint16_t player_port;
uint16_t player_rate;
uint16_t player_volume = 64;

uint16_t sb_write_port;
uint16_t base_samples_per_tick;
uint16_t samples_per_tick;
uint16_t tick_countdown;
uint32_t step_table[STEP_TABLE_SIZE];
alignas(16) const int8_t mixer_silence[65536] = {};

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t END_OF_INTERRUPT = 0x20;
constexpr uint8_t DSP_DIRECT_OUTPUT = 0x10;
constexpr uint8_t DSP_READY = 0xAA;

static void sb_reset_pulse(uint16_t port) {
  outp(static_cast<uint16_t>(port + 6), 1);
  delay(1);
  outp(static_cast<uint16_t>(port + 6), 0);
  delay(1);
}

uint16_t sb_reset(uint16_t port) {
  for (uint16_t pulse = 0; pulse < 100; pulse++) {
    sb_reset_pulse(port);
    if (inp(static_cast<uint16_t>(port + 0xA)) == DSP_READY) return 1;
  }
  sb_reset_pulse(port);
  return 0;
}

uint16_t player_init_device(uint16_t device, uint16_t port) {
  switch (device) {
    case PLAYER_DAC:
      player_device = PLAYER_DAC;
      player_port = port;
      return 1;
    case PLAYER_SOUND_BLASTER:
      player_device = PLAYER_SOUND_BLASTER;
      if (!sb_reset(port)) return 0;
      player_port = port;
      sb_write_port = static_cast<uint16_t>(port + 0xC);
      return 1;
    case PLAYER_ULTRASOUND:
      player_device = PLAYER_ULTRASOUND;
      return gus_detect(port) ? 1 : 0;
  }
  return 0;
}

void build_step_table() {
  step_table[0] = 0;
  for (uint32_t p = 1; p < STEP_TABLE_SIZE; p++) {
    uint32_t q = 3546836 / p;
    step_table[p] = (q % 65536) * 65536 / player_rate;
  }
}

static void sb_wait_ready() {
  while (inp(sb_write_port) & 0x80) {
  }
}

void mixer_start() {
  base_samples_per_tick = samples_per_tick = static_cast<uint16_t>(player_rate / 50);
  build_step_table();
  if (player_device == PLAYER_SOUND_BLASTER) {
    sb_wait_ready();
    outp(sb_write_port, 0xD1);
  }
}

void channel_sample_end(uint16_t channel) {
  channel_record& ch = channels[channel];
  uint16_t s = static_cast<uint16_t>(ch.sample);
  // The loop is the sounding sample's; after a tone portamento brought in
  // another sample, its loop start may lie past the data still playing, and
  // then the channel ends as a one-shot does.
  if (sample_looped[s] && sample_loop_start[s] < ch.play_size) {
    ch.play_offset = sample_loop_start[s];
    return;
  }
  ch.active = 0;
  ch.out_volume = 0;
  ch.step_int = 0;
  ch.step_frac = 0;
  ch.play_offset = 0;
}

// One channel's byte times its volume into the sum, then its 16.16 advance
// and the end test.
__attribute__((always_inline)) static inline int16_t mixer_channel(uint16_t c, int16_t sum) {
  channel_record& ch = channels[c];
  int16_t product = static_cast<int16_t>(ch.play_data[ch.play_offset] * static_cast<int8_t>(ch.out_volume));
  uint32_t fraction = uint32_t(ch.play_fraction) + ch.step_frac;
  ch.play_fraction = static_cast<uint16_t>(fraction);
  ch.play_offset = static_cast<uint16_t>(ch.play_offset + ch.step_int + (fraction >> 16));
  if (__builtin_expect(ch.play_offset >= ch.play_end, 0)) channel_sample_end(c);
  return static_cast<int16_t>(sum + product);
}

uint8_t mixer_next_sample() {
  int16_t sum = 0;
  sum = mixer_channel(0, sum);
  sum = mixer_channel(1, sum);
  sum = mixer_channel(2, sum);
  sum = mixer_channel(3, sum);
  return static_cast<uint8_t>((static_cast<uint16_t>(sum) >> 8) ^ 0x80);
}


void dac_timer_isr() {
  tick_countdown = static_cast<uint16_t>(tick_countdown - 1);
  if (__builtin_expect(tick_countdown == 0, 0)) sequencer_tick();
  outp(player_port, mixer_next_sample());
  outp(PIC_COMMAND, END_OF_INTERRUPT);
}

void sb_timer_isr() {
  sb_wait_ready();
  outp(sb_write_port, DSP_DIRECT_OUTPUT);
  tick_countdown = static_cast<uint16_t>(tick_countdown - 1);
  if (__builtin_expect(tick_countdown == 0, 0)) sequencer_tick();
  uint8_t out = mixer_next_sample();
  sb_wait_ready();
  outp(sb_write_port, out);
  outp(PIC_COMMAND, END_OF_INTERRUPT);
}
