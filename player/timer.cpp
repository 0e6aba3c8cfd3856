// Playback control through the timer interrupt: counter 0 of the interval
// timer paces the player's own interrupt 8 routine (the mixing rate for the
// software devices, the tick rate for the UltraSound), mute and unmute mask
// IRQ 0, and stopping gives the timer, the vector and a correct DOS clock
// back.
#include "pc/pc.h"
#include "player/gus.h"
#include "player/player.h"

static interrupt_handler saved_timer_vector;

constexpr uint16_t PIT_COUNTER0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t TIMER_VECTOR = 8;

void set_timer_rate(uint16_t hz) {
  uint16_t divisor = static_cast<uint16_t>(1193182u / hz);
  outp(PIT_COUNTER0, static_cast<uint8_t>(divisor));
  outp(PIT_COUNTER0, static_cast<uint8_t>(divisor >> 8));
  outp(PIT_COMMAND, 0x00);
}

void reset_timer_rate() {
  outp(PIT_COUNTER0, 0x00);
  outp(PIT_COUNTER0, 0x00);
  outp(PIT_COMMAND, 0x00);
}

static uint16_t timer_from_bcd(uint8_t value) {
  return static_cast<uint16_t>((value >> 4) * 10 + (value & 15));
}

void restore_dos_clock() {
  REGS time;
  time.x.ax = 0x0200;
  int86(0x1A, &time, &time);
  REGS date;
  date.x.ax = 0x0400;
  int86(0x1A, &date, &date);

  REGS regs;
  regs.h.ah = 0x2B;
  regs.x.cx = static_cast<uint16_t>(timer_from_bcd(date.h.ch) * 100 + timer_from_bcd(date.h.cl));
  regs.h.dh = static_cast<uint8_t>(timer_from_bcd(date.h.dh));
  regs.h.dl = static_cast<uint8_t>(timer_from_bcd(date.h.dl));
  int86(0x21, &regs, &regs);

  regs.h.ah = 0x2D;
  regs.h.ch = static_cast<uint8_t>(timer_from_bcd(time.h.ch));
  regs.h.cl = static_cast<uint8_t>(timer_from_bcd(time.h.cl));
  regs.h.dh = static_cast<uint8_t>(timer_from_bcd(time.h.dh));
  regs.h.dl = 0;
  int86(0x21, &regs, &regs);
}

uint16_t player_start(uint16_t rate) {
  // The rate is recorded first, whether or not the start goes on.
  player_rate = rate;
  if (player_device == PLAYER_SOUND_BLASTER && rate > 44000) return 0;
  // The software devices need a sample in every tick: below 50 Hz there is
  // none, and at 0 the timer divisor would divide by zero.
  if (player_device != PLAYER_ULTRASOUND && rate < 50) return 0;
  if (player_device != PLAYER_ULTRASOUND) mixer_start();
  sequencer_start();
  saved_timer_vector = _dos_getvect(TIMER_VECTOR);
  _disable();
  switch (player_device) {
    case PLAYER_DAC:
      set_timer_rate(rate);
      _dos_setvect(TIMER_VECTOR, dac_timer_isr);
      break;
    case PLAYER_SOUND_BLASTER:
      set_timer_rate(rate);
      _dos_setvect(TIMER_VECTOR, sb_timer_isr);
      break;
    case PLAYER_ULTRASOUND:
      gus_start_playback();
      set_timer_rate(50);
      _dos_setvect(TIMER_VECTOR, gus_timer_isr);
      break;
    default:
      saved_timer_vector = nullptr;
      _enable();
      return 0;
  }
  _enable();
  return 1;
}

void player_stop() {
  // Without a start that took the timer (none, or one refused) there is no
  // vector to give back, and the timer was never the player's.
  if (!saved_timer_vector) return;
  reset_timer_rate();
  _dos_setvect(TIMER_VECTOR, saved_timer_vector);
  saved_timer_vector = nullptr;
  if (player_device == PLAYER_SOUND_BLASTER) sb_reset(player_port);
  if (player_device == PLAYER_ULTRASOUND) {
    gus_reset();
    reset_timer_rate();
  }
  restore_dos_clock();
}

void player_mute() {
  outp(PIC_MASK, static_cast<uint8_t>(inp(PIC_MASK) | 0x01));
  if (player_device == PLAYER_ULTRASOUND) {
    for (uint16_t c = 0; c < CHANNELS; c++) {
      gus_select_voice(c);
      gus_set_volume(0);
    }
  }
}

void player_unmute() {
  if (player_device == PLAYER_ULTRASOUND) {
    for (uint16_t c = 0; c < CHANNELS; c++) {
      gus_select_voice(c);
      gus_set_volume(static_cast<uint16_t>(channels[c].out_volume));
    }
  }
  outp(PIC_MASK, static_cast<uint8_t>(inp(PIC_MASK) & ~0x01));
}
