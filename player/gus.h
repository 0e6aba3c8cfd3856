// UltraSound output: the card's test and reset, its register access, the
// upload of sample data into its memory, and the device steps the sequencer
// and the playback control call on this card.
#pragma once

#include <cstdint>

extern uint16_t gus_port;
// The card's output rate with 14 active voices, set by gus_start_playback;
// gus_set_period divides by it.
extern uint16_t gus_rate;

void gus_select_voice(uint16_t voice);
void gus_write_byte(uint8_t reg, uint8_t value);
void gus_write_word(uint8_t reg, uint16_t value);
void gus_set_address(uint8_t reg, uint32_t address);
void gus_poke(uint32_t address, uint8_t value);
uint8_t gus_peek(uint32_t address);
void gus_upload(const uint8_t* data, uint32_t address, uint16_t count);
void gus_set_period(uint16_t period);
void gus_set_volume(uint16_t volume);
void gus_delay();
void gus_reset();
uint16_t gus_detect(uint16_t port);
// The device step of trigger_note for channel c (its voice is selected).
void gus_trigger_note(uint16_t channel);
// The sample offset command's device step for channel c.
void gus_sample_offset(uint16_t channel, uint8_t parameter);
// player_start's card steps: 14 active voices, the rate, running without
// card interrupts.
void gus_start_playback();
// The timer interrupt routine of UltraSound playback: one sequencer tick.
void gus_timer_isr();
