// UltraSound output: the card plays the four channels on voices 0 to 3 from
// sample data uploaded into its own memory; the player only programs the
// voices, once per timer interrupt.
#include "player/gus.h"

#include "pc/pc.h"
#include "player/player.h"

uint16_t gus_port;
uint16_t gus_rate = 44100;

constexpr uint16_t GUS_VOICE_SELECT = 0x102;
constexpr uint16_t GUS_REGISTER_SELECT = 0x103;
constexpr uint16_t GUS_DATA_WORD = 0x104;
constexpr uint16_t GUS_DATA_BYTE = 0x105;
constexpr uint16_t GUS_MEMORY_DATA = 0x107;

constexpr uint8_t GUS_CONTROL = 0x00;
constexpr uint8_t GUS_FREQUENCY = 0x01;
constexpr uint8_t GUS_LOOP_START = 0x02;
constexpr uint8_t GUS_END = 0x04;
constexpr uint8_t GUS_VOLUME = 0x09;
constexpr uint8_t GUS_CURRENT = 0x0A;
constexpr uint8_t GUS_PAN = 0x0C;
constexpr uint8_t GUS_RAMP_CONTROL = 0x0D;
constexpr uint8_t GUS_ACTIVE_VOICES = 0x0E;
constexpr uint8_t GUS_MEMORY_LOW = 0x43;
constexpr uint8_t GUS_MEMORY_HIGH = 0x44;
constexpr uint8_t GUS_RESET = 0x4C;

constexpr uint8_t VOICE_STOP = 3;
constexpr uint8_t VOICE_STOP_REQUEST = 2;
constexpr uint8_t VOICE_PLAY = 0;
constexpr uint8_t VOICE_PLAY_LOOP = 8;
constexpr uint8_t RAMP_STOP = 3;

constexpr uint16_t PIT_COUNTER0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint16_t PIC_COMMAND = 0x20;

// Channels 0 and 3 lean left, 1 and 2 right.
static const uint8_t gus_pan[CHANNELS] = {4, 12, 12, 4};
// The counter of gus_reset's wait loop, kept in memory so the loop stays.
static volatile uint16_t gus_reset_count;

void gus_select_voice(uint16_t voice) { outp(static_cast<uint16_t>(gus_port + GUS_VOICE_SELECT), static_cast<uint8_t>(voice)); }

void gus_write_byte(uint8_t reg, uint8_t value) {
  outp(static_cast<uint16_t>(gus_port + GUS_REGISTER_SELECT), reg);
  outp(static_cast<uint16_t>(gus_port + GUS_DATA_BYTE), value);
}

void gus_write_word(uint8_t reg, uint16_t value) {
  outp(static_cast<uint16_t>(gus_port + GUS_REGISTER_SELECT), reg);
  outpw(static_cast<uint16_t>(gus_port + GUS_DATA_WORD), value);
}

// Address bits 19-7 in the first register, bits 6-0 at the top of the
// second; the fraction bits are 0.
void gus_set_address(uint8_t reg, uint32_t address) {
  gus_write_word(reg, static_cast<uint16_t>(address / 128));
  gus_write_word(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>(address * 512));
}

static void gus_memory_address(uint32_t address) {
  gus_write_word(GUS_MEMORY_LOW, static_cast<uint16_t>(address));
  gus_write_byte(GUS_MEMORY_HIGH, static_cast<uint8_t>(address >> 16));
}

void gus_poke(uint32_t address, uint8_t value) {
  gus_memory_address(address);
  outp(static_cast<uint16_t>(gus_port + GUS_MEMORY_DATA), value);
}

uint8_t gus_peek(uint32_t address) {
  gus_memory_address(address);
  return inp(static_cast<uint16_t>(gus_port + GUS_MEMORY_DATA));
}

void gus_upload(const uint8_t* data, uint32_t address, uint16_t count) {
  bool enabled = _interrupts_enabled();
  _disable();
  for (uint16_t i = 0; i < count; i++) gus_poke(address + i, data[i]);
  if (enabled) _enable();
}

// 2 x ((3546836 / rate) x 512 / period): 80 x 512 / period at 44100 Hz.
void gus_set_period(uint16_t period) {
  if (period == 0) return;
  uint32_t per_rate = 3546836u / gus_rate;
  gus_write_word(GUS_FREQUENCY, static_cast<uint16_t>(2 * (per_rate * 512 / period)));
}

// Volume 0..64 on the card's logarithmic scale, in five linear pieces.
void gus_set_volume(uint16_t volume) {
  uint16_t value;
  if (volume == 0) {
    value = 0;
  } else if (volume < 16) {
    value = static_cast<uint16_t>(0xAA00 + 560 * volume);
  } else if (volume < 32) {
    value = static_cast<uint16_t>(0xCD00 + 272 * (volume - 16));
  } else if (volume < 48) {
    value = static_cast<uint16_t>(0xDE00 + 128 * (volume - 32));
  } else if (volume < 59) {
    value = static_cast<uint16_t>(0xE600 + 96 * (volume - 48));
  } else {
    value = static_cast<uint16_t>(0xE9C0 + 72 * (volume - 58));
  }
  gus_write_word(GUS_VOLUME, value);
}

// About 5 us: six counts of the timer's 1.19 MHz clock. Counter 0 is
// reprogrammed for it and keeps the divisor B4B4h afterwards.
void gus_delay() {
  outp(PIT_COMMAND, 0x34);
  outp(PIT_COUNTER0, 0xB4);
  outp(PIT_COUNTER0, 0xB4);
  outp(PIT_COMMAND, 0x00);
  uint16_t count = inp(PIT_COUNTER0);
  count = static_cast<uint16_t>(count | inp(PIT_COUNTER0) << 8);
  uint16_t goal = static_cast<uint16_t>(count - 6);
  do {
    outp(PIT_COMMAND, 0x00);
    count = inp(PIT_COUNTER0);
    count = static_cast<uint16_t>(count | inp(PIT_COUNTER0) << 8);
  } while (count > goal);
}

static void gus_stop_voice() {
  gus_write_byte(GUS_CONTROL, VOICE_STOP);
  gus_write_byte(GUS_RAMP_CONTROL, RAMP_STOP);
}

void gus_reset() {
  gus_write_byte(GUS_RESET, 0);
  outp(gus_port, 9);  // line in off, line out on, latches on
  // An empty count to 3000: the card's time in reset on a real bus.
  for (uint16_t i = 0; i < 3000; i++) gus_reset_count = i;
  gus_delay();
  gus_write_byte(GUS_RESET, 7);
  for (uint16_t voice = 0; voice < 32; voice++) {
    gus_select_voice(voice);
    gus_stop_voice();
    gus_delay();
    gus_stop_voice();
  }
}

uint16_t gus_detect(uint16_t port) {
  gus_port = port;
  gus_reset();
  gus_poke(0, 0x42);
  if (gus_peek(0) != 0x42) return 0;
  for (uint16_t voice = 0; voice < 32; voice++) {
    gus_select_voice(voice);
    gus_write_byte(GUS_CONTROL, VOICE_STOP);
  }
  return 1;
}

void gus_trigger_note(uint16_t channel) {
  const channel_record& ch = channels[channel];
  uint16_t s = static_cast<uint16_t>(ch.sample);
  gus_write_byte(GUS_CONTROL, VOICE_STOP_REQUEST);
  gus_set_period(static_cast<uint16_t>(ch.period));
  gus_write_byte(GUS_PAN, gus_pan[channel]);
  if (sample_looped[s]) {
    gus_set_address(GUS_LOOP_START, dram_loop_start[s]);
    gus_set_address(GUS_END, dram_end[s]);
    gus_set_address(GUS_CURRENT, dram_start[s]);
    gus_write_byte(GUS_CONTROL, VOICE_PLAY_LOOP);
  } else {
    gus_set_address(GUS_LOOP_START, dram_start[s]);
    gus_set_address(GUS_END, dram_end[s]);
    gus_set_address(GUS_CURRENT, dram_start[s]);
    gus_write_byte(GUS_CONTROL, VOICE_PLAY);
  }
}

void gus_sample_offset(uint16_t channel, uint8_t parameter) {
  uint16_t s = static_cast<uint16_t>(channels[channel].sample);
  gus_set_address(GUS_CURRENT, dram_start[s] + uint32_t(parameter) * 256);
  gus_write_byte(GUS_CONTROL, sample_looped[s] ? VOICE_PLAY_LOOP : VOICE_PLAY);
}

void gus_start_playback() {
  gus_write_byte(GUS_ACTIVE_VOICES, 13);
  gus_rate = 44100;
  gus_write_byte(GUS_RESET, 3);
}

void gus_timer_isr() {
  sequencer_tick();
  outp(PIC_COMMAND, 0x20);
}
