// The module player: a four-channel tracker module loaded into memory, the
// pattern sequencer that advances it one tick at a time, the software mixer
// that makes one output sample per timer interrupt for the Sound Blaster or a
// parallel-port D/A converter, and the timer control around them. The
// UltraSound's card steps are in gus.h.
//
// All state is global and fixed in size. Everything that changes during
// playback is written only inside the timer interrupt, except player_volume
// (the foreground's single 16-bit store) and the IRQ 0 mask.
#pragma once

#include <cstdint>

// ---- player state ---------------------------------------------------------------
constexpr uint16_t PLAYER_DAC = 0;          // 8-bit D/A converter on a parallel port
constexpr uint16_t PLAYER_SOUND_BLASTER = 1;
constexpr uint16_t PLAYER_ULTRASOUND = 2;

extern uint16_t player_device;  // PLAYER_DAC, PLAYER_SOUND_BLASTER or PLAYER_ULTRASOUND
extern uint16_t player_port;    // card base port, or the parallel port's data register
extern uint16_t player_rate;    // mixing rate in Hz (software devices)
extern uint16_t player_volume;  // master music volume 0..64, read once per tick

// ---- module data ------------------------------------------------------------------
constexpr uint16_t MAX_SAMPLES = 31;
constexpr uint16_t MAX_PATTERNS = 100;
constexpr uint16_t PATTERN_BYTES = 1024;  // 64 rows x 4 cells x 4 bytes

extern uint16_t sample_count;          // 31 or 15
extern char song_title[20];
extern uint8_t song_length;            // order positions played, 1..128
extern uint8_t order_table[128];
extern uint8_t pattern_count;          // highest order entry + 1
extern uint8_t* pattern_table[MAX_PATTERNS];  // converted cells, 1024 bytes each

// Sample table, index = sample number - 1. For the software mixer
// sample_length is the end of play: the loop end for a looped sample, and 1
// for an empty one.
extern uint16_t sample_length[MAX_SAMPLES];
extern uint8_t sample_finetune[MAX_SAMPLES];   // record byte as read
extern uint8_t sample_volume[MAX_SAMPLES];     // 0..64
extern uint16_t sample_loop_start[MAX_SAMPLES];   // bytes
extern uint16_t sample_loop_length[MAX_SAMPLES];  // bytes
extern uint8_t sample_looped[MAX_SAMPLES];
extern const int8_t* sample_data[MAX_SAMPLES];    // software mixer only
// Software mixer: bytes of the sample's block from sample_data on, before
// the zero byte that always follows them (1 for an empty sample).
extern uint16_t sample_size[MAX_SAMPLES];
extern uint32_t dram_start[MAX_SAMPLES];          // UltraSound memory addresses
extern uint32_t dram_loop_start[MAX_SAMPLES];
extern uint32_t dram_end[MAX_SAMPLES];

// A converted note cell: sample number (0 = none), note index (0 = none,
// 1..36 = position in the finetune-0 row of period_table), command, parameter.
constexpr uint16_t CELL_SAMPLE = 0;
constexpr uint16_t CELL_NOTE = 1;
constexpr uint16_t CELL_COMMAND = 2;
constexpr uint16_t CELL_PARAMETER = 3;

// Periods of three octaves of 12 notes for each of 16 finetune rows
// (rows 0..7 finetune 0..7, rows 8..15 finetune -8..-1), largest first,
// indexed row * 36 + note.
constexpr uint16_t PERIOD_ROWS = 16;
constexpr uint16_t NOTES_PER_ROW = 36;
extern const uint16_t period_table[PERIOD_ROWS * NOTES_PER_ROW];

// 255 * sin(2 pi i / 64), truncated toward zero: vibrato and tremolo.
extern const int16_t vibrato_table[64];

// Reads the module at the start of the named file into memory, converts its
// patterns and puts the sample data where player_device plays it from.
// 1 = loaded, 0 = not.
uint16_t player_load_module(const char* filename);

// ---- song state -------------------------------------------------------------------
extern uint16_t speed;             // ticks per row
extern uint16_t tick;              // tick within the row
extern uint16_t row;               // row within the pattern, 0..63
extern uint16_t position;          // index into order_table; 0xFFFF before the first row
extern uint16_t current_pattern;
extern uint16_t saved_speed;
extern uint16_t pattern_delay_active;
extern const uint8_t* current_row; // the four cells chosen at the last row change

// ---- channel records ----------------------------------------------------------------
struct channel_record {
  uint8_t active;           // 1 from the first note; 0 when a one-shot sample ends
  int16_t pending_sample;   // last sample number given in a cell, minus 1
  int16_t sample;           // sample sounding, index into the sample table
  int16_t note;             // note index of the last started note, minus 1
  int16_t period;
  int16_t target_period;    // tone portamento goal
  int16_t porta_speed;
  int16_t vibrato_speed, vibrato_depth, vibrato_pos;
  int16_t tremolo_speed, tremolo_depth, tremolo_pos;
  int16_t volume;           // 0..64
  int16_t out_volume;       // volume * player_volume / 64, set once per tick
  int16_t loop_row;
  int16_t loop_count;       // repetitions left; -1 = no loop running
  // software mixer
  uint16_t play_offset;     // next sample byte
  uint16_t play_fraction;
  uint16_t step_int, step_frac;  // advance per output sample, 16.16
  uint16_t play_end;        // offset at which the sample ends or loops
  const int8_t* play_data;  // a block of silence until the first note
  uint32_t play_size;       // bytes readable at play_data (play_end <= play_size)
};

constexpr uint16_t CHANNELS = 4;
extern channel_record channels[CHANNELS];

// The song's and the channels' start values: the first tick begins row 0 of
// position 0.
void sequencer_start();
// One tick of the song; runs inside the timer interrupt only.
void sequencer_tick();
// Starts the note of the channel's current cell.
void trigger_note(uint16_t channel);

// ---- software mixer and the Sound Blaster / D/A output --------------------------------
extern uint16_t sb_write_port;          // player_port + 0xC
extern uint16_t base_samples_per_tick;  // player_rate / 50
extern uint16_t samples_per_tick;
extern uint16_t tick_countdown;
// Entry P: the 16.16 advance per output sample of a channel at period P
// (integer part in the high half); entry 0 is 0.
constexpr uint16_t STEP_TABLE_SIZE = 1024;
extern uint32_t step_table[STEP_TABLE_SIZE];
// Zeros standing in for sample data where there is none: a channel before its
// first note, the samples a 15-sample module lacks. Any 16-bit offset is
// inside it.
extern const int8_t mixer_silence[65536];

// Records the device and tests the Sound Blaster or the UltraSound. 1 = usable.
uint16_t player_init_device(uint16_t device, uint16_t port);
uint16_t sb_reset(uint16_t port);
// The mixer's start of playback at player_rate: samples per tick, the step
// table, and the Sound Blaster's speaker on.
void mixer_start();
void build_step_table();
void dac_timer_isr();
void sb_timer_isr();
// A channel whose offset reached play_end loops or falls silent.
void channel_sample_end(uint16_t channel);
// One output sample of the four channels: the high byte of the signed sum with
// its top bit inverted (128 = silence). Advances the channels.
uint8_t mixer_next_sample();

// ---- timer and interrupts ----------------------------------------------------------------
// Starts playback at the mixing rate (0 for the UltraSound). 1 = playing,
// 0 = refused with nothing changed.
uint16_t player_start(uint16_t rate);
void player_stop();
void player_mute();
void player_unmute();
void set_timer_rate(uint16_t hz);
void reset_timer_rate();
void restore_dos_clock();
