// The pattern sequencer: one tick at a time, ticks make rows, 64 rows a
// pattern, the order table the song. On a row's first tick it starts the
// notes of the row's four cells and takes their row-start commands; on the
// other ticks it runs the continuous ones. Runs inside the timer interrupt.
//
// The module's values can reach outside the tables (fine slides without
// limit, a vibrato from period 0, an arpeggio on a high note, a break row
// above 63, a jump past the song's end); every such look-up is kept inside
// its table, and inside their ranges the values act unchanged.
#include "player/gus.h"
#include "player/player.h"

uint16_t speed;
uint16_t tick;
uint16_t row;
uint16_t position;
uint16_t current_pattern;
uint16_t saved_speed;
uint16_t pattern_delay_active;
const uint8_t* current_row;
channel_record channels[CHANNELS];

// The pitch of a channel from a period: the step table's entry on the
// software mixer (a period below 1 stands still, one above 1023 plays at
// 1023), the card's frequency register on the UltraSound.
static void sequencer_set_pitch(channel_record& ch, int16_t period) {
  if (player_device == PLAYER_ULTRASOUND) {
    gus_set_period(period < 0 ? 0 : static_cast<uint16_t>(period));
    return;
  }
  uint16_t index = period < 0 ? 0 : period >= int16_t(STEP_TABLE_SIZE) ? STEP_TABLE_SIZE - 1
                                                                       : static_cast<uint16_t>(period);
  uint32_t step = step_table[index];
  ch.step_int = static_cast<uint16_t>(step >> 16);
  ch.step_frac = static_cast<uint16_t>(step);
}

// Period of a note of the channel's sample, semitones above its last note;
// past the table's last entry it stays at that entry.
static int16_t sequencer_note_period(const channel_record& ch, uint16_t semitones) {
  uint16_t index = static_cast<uint16_t>(sample_finetune[ch.sample] * NOTES_PER_ROW + ch.note + semitones);
  if (index >= PERIOD_ROWS * NOTES_PER_ROW) index = PERIOD_ROWS * NOTES_PER_ROW - 1;
  return static_cast<int16_t>(period_table[index]);
}

void trigger_note(uint16_t channel) {
  channel_record& ch = channels[channel];
  const uint8_t* cell = current_row + channel * 4;
  uint8_t s = cell[CELL_SAMPLE];
  uint8_t n = cell[CELL_NOTE];
  uint8_t e = cell[CELL_COMMAND];
  if (s != 0) {
    ch.pending_sample = static_cast<int16_t>(s - 1);
    ch.volume = sample_volume[ch.pending_sample];
  }
  if (n == 0) return;
  ch.active = 1;
  if (e == 3 || e == 5) {
    if (s != 0) ch.sample = ch.pending_sample;
  } else {
    ch.vibrato_pos = 0;
    ch.tremolo_pos = 0;
    ch.note = static_cast<int16_t>(n - 1);
    ch.play_fraction = 0;
    ch.sample = ch.pending_sample;
    ch.period = sequencer_note_period(ch, 0);
    if (player_device == PLAYER_ULTRASOUND) {
      gus_trigger_note(channel);
    } else {
      ch.play_offset = 0;
      ch.play_data = sample_data[ch.sample];
      ch.play_size = sample_size[ch.sample];
      ch.play_end = sample_length[ch.sample];
      sequencer_set_pitch(ch, ch.period);
    }
  }
  ch.target_period = static_cast<int16_t>(period_table[n - 1]);
}

static void sequencer_volume_up(channel_record& ch, int16_t amount) {
  ch.volume = static_cast<int16_t>(ch.volume + amount);
  if (ch.volume > 64) ch.volume = 64;
}

static void sequencer_volume_down(channel_record& ch, int16_t amount) {
  ch.volume = static_cast<int16_t>(ch.volume - amount);
  if (ch.volume < 0) ch.volume = 0;
}

static void sequencer_volume_slide(channel_record& ch, uint8_t x, uint8_t y) {
  if (x != 0) {
    sequencer_volume_up(ch, x);
  } else if (y != 0) {
    sequencer_volume_down(ch, y);
  }
}

static void sequencer_tone_portamento(channel_record& ch) {
  if (ch.period < ch.target_period) {
    ch.period = static_cast<int16_t>(ch.period + ch.porta_speed);
    if (ch.period >= ch.target_period) ch.period = ch.target_period;
  } else {
    ch.period = static_cast<int16_t>(ch.period - ch.porta_speed);
    if (ch.period <= ch.target_period) ch.period = ch.target_period;
  }
  sequencer_set_pitch(ch, ch.period);
}

static void sequencer_vibrato_pitch(channel_record& ch) {
  int16_t d = static_cast<int16_t>(vibrato_table[ch.vibrato_pos] * ch.vibrato_depth / 128);
  sequencer_set_pitch(ch, static_cast<int16_t>(ch.period + d));
}

static void sequencer_advance_vibrato(channel_record& ch) {
  ch.vibrato_pos = static_cast<int16_t>((ch.vibrato_pos + ch.vibrato_speed) & 63);
}

// The extended row-start commands (E1, E2, E6, EA, EB, EE).
static void sequencer_row_extended(channel_record& ch, uint8_t x, uint8_t y) {
  switch (x) {
    case 1:
      ch.period = static_cast<int16_t>(ch.period - y);
      sequencer_set_pitch(ch, ch.period);
      break;
    case 2:
      ch.period = static_cast<int16_t>(ch.period + y);
      sequencer_set_pitch(ch, ch.period);
      break;
    case 6:
      if (y == 0) {
        ch.loop_row = static_cast<int16_t>(row);
      } else if (ch.loop_count == -1) {
        ch.loop_count = static_cast<int16_t>(y - 1);
        row = static_cast<uint16_t>(ch.loop_row - 1);
      } else if (ch.loop_count != 0) {
        ch.loop_count = static_cast<int16_t>(ch.loop_count - 1);
        row = static_cast<uint16_t>(ch.loop_row - 1);
      } else {
        ch.loop_count = -1;
      }
      break;
    case 10:
      sequencer_volume_up(ch, y);
      break;
    case 11:
      sequencer_volume_down(ch, y);
      break;
    case 14:
      // A second delay in the same row multiplies the speed the row began
      // with, so the row after it returns to that speed.
      if (!pattern_delay_active) saved_speed = speed;
      speed = static_cast<uint16_t>((y + 1) * saved_speed);
      pattern_delay_active = 1;
      break;
  }
}

// Table of the row-start commands, tick 0, after the note started.
static void sequencer_row_command(uint16_t c, uint8_t e, uint8_t p) {
  channel_record& ch = channels[c];
  uint8_t x = p >> 4;
  uint8_t y = p & 15;
  switch (e) {
    case 3:
      if (p != 0) ch.porta_speed = p;
      break;
    case 4:
      if (x != 0) ch.vibrato_speed = x;
      if (y != 0) ch.vibrato_depth = y;
      break;
    case 7:
      if (x != 0) ch.tremolo_speed = x;
      if (y != 0) ch.tremolo_depth = y;
      break;
    case 9:
      if (player_device == PLAYER_ULTRASOUND) {
        gus_sample_offset(c, p);
      } else {
        // An offset past the sample's data reads the zero byte that follows
        // it, then ends or loops the sample as the offset itself would.
        ch.play_offset = static_cast<uint16_t>(p * 256);
        if (ch.play_offset >= ch.play_size) ch.play_offset = static_cast<uint16_t>(ch.play_size);
      }
      break;
    case 11:
      row = 63;
      position = static_cast<uint16_t>(p - 1);
      break;
    case 12:
      ch.volume = p > 64 ? 64 : p;
      break;
    case 13:
      row = static_cast<uint16_t>(x * 10 + y + 63);
      break;
    case 14:
      sequencer_row_extended(ch, x, y);
      break;
    case 15:
      if (p < 32) {
        speed = p;
      } else if (player_device == PLAYER_ULTRASOUND) {
        set_timer_rate(static_cast<uint16_t>(p * 50 / 125));
      } else {
        samples_per_tick = static_cast<uint16_t>(uint32_t(base_samples_per_tick) * 125 / p);
        tick_countdown = samples_per_tick;
      }
      break;
  }
}

// Table of the tick commands, ticks 1 to speed - 1.
static void sequencer_tick_command(uint16_t c, uint8_t e, uint8_t p) {
  channel_record& ch = channels[c];
  uint8_t x = p >> 4;
  uint8_t y = p & 15;
  switch (e) {
    case 0:
      switch (tick % 3) {
        case 0: sequencer_set_pitch(ch, ch.period); break;
        case 1: sequencer_set_pitch(ch, sequencer_note_period(ch, x)); break;
        case 2: sequencer_set_pitch(ch, sequencer_note_period(ch, y)); break;
      }
      break;
    case 1:
      ch.period = static_cast<int16_t>(ch.period - p);
      if (ch.period < 113) ch.period = 113;
      sequencer_set_pitch(ch, ch.period);
      break;
    case 2:
      ch.period = static_cast<int16_t>(ch.period + p);
      if (ch.period > 856) ch.period = 856;
      sequencer_set_pitch(ch, ch.period);
      break;
    case 3:
      sequencer_tone_portamento(ch);
      break;
    case 4:
      sequencer_vibrato_pitch(ch);
      sequencer_advance_vibrato(ch);
      break;
    case 5:
      sequencer_tone_portamento(ch);
      sequencer_volume_slide(ch, x, y);
      break;
    case 6:
      sequencer_advance_vibrato(ch);
      sequencer_vibrato_pitch(ch);
      sequencer_volume_slide(ch, x, y);
      break;
    case 7: {
      ch.tremolo_pos = static_cast<int16_t>((ch.tremolo_pos + ch.tremolo_speed) & 63);
      int16_t d = static_cast<int16_t>(vibrato_table[ch.tremolo_pos] * ch.tremolo_depth / 64);
      int16_t v = static_cast<int16_t>(sample_volume[ch.sample] + d);
      ch.volume = v < 0 ? 0 : v > 64 ? 64 : v;
      break;
    }
    case 10:
      sequencer_volume_slide(ch, x, y);
      break;
    case 14:
      if (x == 9) {
        if (y != 0 && tick % y == 0) trigger_note(c);
      } else if (x == 12) {
        if (y <= tick) ch.volume = 0;
      } else if (x == 13) {
        if (y == tick) trigger_note(c);
      }
      break;
  }
}

void sequencer_start() {
  speed = 6;
  tick = 5;
  row = 63;
  current_pattern = 0;
  position = 0xFFFF;
  tick_countdown = 1;
  for (channel_record& ch : channels) {
    ch.step_int = ch.step_frac = 0;
    ch.out_volume = 0;
    ch.volume = 0;
    ch.active = 0;
    ch.play_offset = 0;
    ch.play_data = mixer_silence;
    ch.play_size = sizeof mixer_silence;
    ch.play_end = 0xFFFF;
    ch.loop_count = -1;
    ch.sample = 0;
  }
}

void sequencer_tick() {
  if (player_device != PLAYER_ULTRASOUND) tick_countdown = samples_per_tick;
  tick = static_cast<uint16_t>(tick + 1);
  if (tick >= speed) {
    tick = 0;
    row = static_cast<uint16_t>(row + 1);
    if (row > 63) {
      row = static_cast<uint16_t>((row - 64) & 63);
      position = static_cast<uint16_t>(position + 1);
      if (position >= song_length || position >= sizeof order_table) position = 0;
      current_pattern = order_table[position];
    }
    current_row = pattern_table[current_pattern] + row * 16;
  }
  if (pattern_delay_active == 1 && tick == 0) {
    speed = saved_speed;
    pattern_delay_active = 0;
  }
  for (uint16_t c = 0; c < CHANNELS; c++) {
    const uint8_t* cell = current_row + c * 4;
    uint8_t s = cell[CELL_SAMPLE];
    uint8_t e = cell[CELL_COMMAND];
    uint8_t p = cell[CELL_PARAMETER];
    if (player_device == PLAYER_ULTRASOUND) gus_select_voice(c);
    if (tick == 0) {
      if (e == 14 && (p >> 4) == 13) {
        if (s != 0) channels[c].volume = sample_volume[s - 1];
      } else {
        trigger_note(c);
      }
      if (e != 0 || p != 0) sequencer_row_command(c, e, p);
    } else if (e != 0 || p != 0) {
      sequencer_tick_command(c, e, p);
    }
  }
  for (uint16_t c = 0; c < CHANNELS; c++) {
    channel_record& ch = channels[c];
    ch.out_volume = ch.active ? static_cast<int16_t>(static_cast<int16_t>(ch.volume * player_volume) / 64) : 0;
    if (player_device == PLAYER_ULTRASOUND) {
      gus_select_voice(c);
      gus_set_volume(static_cast<uint16_t>(ch.out_volume));
    }
  }
}
