// Module loading: the header, the patterns and the sample data of a
// four-channel tracker module read into memory, every pattern cell converted
// into the form the sequencer reads, and the sample bytes put where the
// chosen device plays them from (a block of ordinary memory per sample for
// the software mixer, the card's memory for the UltraSound).
//
// Whatever the file says, nothing the player later does with the loaded
// module reaches outside a sample's data, the pattern table or the period
// table: loops end inside their data, finetunes stay 4-bit rows, and a module
// naming more patterns than the table holds is refused.
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "player/gus.h"
#include "player/player.h"

uint16_t sample_count;
char song_title[20];
uint8_t song_length;
uint8_t order_table[128];
uint8_t pattern_count;
uint8_t* pattern_table[MAX_PATTERNS];

uint16_t sample_length[MAX_SAMPLES];
uint8_t sample_finetune[MAX_SAMPLES];
uint8_t sample_volume[MAX_SAMPLES];
uint16_t sample_loop_start[MAX_SAMPLES];
uint16_t sample_loop_length[MAX_SAMPLES];
uint8_t sample_looped[MAX_SAMPLES];
const int8_t* sample_data[MAX_SAMPLES];
uint16_t sample_size[MAX_SAMPLES];
uint32_t dram_start[MAX_SAMPLES];
uint32_t dram_loop_start[MAX_SAMPLES];
uint32_t dram_end[MAX_SAMPLES];

constexpr long TAG_OFFSET = 1080;
constexpr uint16_t RECORD_BYTES = 30;

static uint16_t module_tag_is(const uint8_t* tag, const char* name) {
  for (int i = 0; i < 4; i++) {
    uint8_t c = tag[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(name[i])) return 0;
  }
  return 1;
}

// Reads up to count bytes; a short read leaves the rest as it was (zero in
// every buffer the loader reads into), as the file simply had no more.
static void module_read(FILE* file, void* buffer, size_t count) {
  size_t got = fread(buffer, 1, count, file);
  (void)got;
}

// Note index of a period: 1 + the position of the first finetune-0 period
// at or below it; 0 for no period or one below the table.
static uint8_t module_note_index(uint16_t period) {
  if (period == 0) return 0;
  for (uint16_t i = 0; i < NOTES_PER_ROW; i++) {
    if (period_table[i] <= period) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

// Keeps a loop inside the sample's size bytes of data: a loop that starts
// behind the data is dropped, one that ends behind it is cut at its end.
// A loop is a loop of 3 bytes or more, before and after the cut.
static void module_fit_loop(uint16_t s, uint16_t size) {
  sample_looped[s] = 0;
  if (sample_loop_length[s] < 3) return;
  if (uint32_t(sample_loop_start[s]) + sample_loop_length[s] > size) {
    if (sample_loop_start[s] >= size) {
      sample_loop_length[s] = 0;
      return;
    }
    sample_loop_length[s] = static_cast<uint16_t>(size - sample_loop_start[s]);
    if (sample_loop_length[s] < 3) return;
  }
  sample_looped[s] = 1;
}

static void module_read_records(FILE* file) {
  static uint8_t records[MAX_SAMPLES * RECORD_BYTES];
  memset(records, 0, sizeof records);
  module_read(file, records, sample_count * RECORD_BYTES);
  for (uint16_t s = 0; s < MAX_SAMPLES; s++) {
    const uint8_t* r = records + s * RECORD_BYTES;
    sample_length[s] = static_cast<uint16_t>((r[22] * 256 + r[23]) * 2);
    // The finetune is a row of the period table: its low nibble.
    sample_finetune[s] = r[24] & 0x0F;
    sample_volume[s] = r[25] > 63 ? 64 : r[25];
    sample_loop_start[s] = static_cast<uint16_t>(r[26] * 256 + r[27]);
    sample_loop_length[s] = static_cast<uint16_t>(r[28] * 256 + r[29]);
    if (sample_count == 31) {
      sample_loop_start[s] = static_cast<uint16_t>(sample_loop_start[s] * 2);
      sample_loop_length[s] = static_cast<uint16_t>(sample_loop_length[s] * 2);
    }
    sample_looped[s] = 0;
    sample_data[s] = mixer_silence;
    sample_size[s] = 1;
    dram_start[s] = dram_loop_start[s] = dram_end[s] = 0;
  }
}

// Software mixer: each sample in a zeroed block of its own, its data from the
// block's first 16-byte boundary, so at least one zero byte follows it.
static uint16_t module_read_samples_to_memory(FILE* file) {
  for (uint16_t s = 0; s < sample_count; s++) {
    uint8_t* block = static_cast<uint8_t*>(farmalloc(uint32_t(sample_length[s]) + 16));
    if (!block) return 0;
    memset(block, 0, uint32_t(sample_length[s]) + 16);
    uint8_t* data = block + ((16 - (reinterpret_cast<uintptr_t>(block) & 15)) & 15);
    if (sample_length[s] != 0) {
      module_read(file, data, sample_length[s]);
    } else {
      sample_length[s] = 1;
    }
    sample_data[s] = reinterpret_cast<const int8_t*>(data);
    sample_size[s] = sample_length[s];
    module_fit_loop(s, sample_size[s]);
    if (sample_looped[s]) {
      sample_length[s] = static_cast<uint16_t>(sample_loop_start[s] + sample_loop_length[s]);
    }
  }
  return 1;
}

// UltraSound: bytes 0 to 15 of the card's memory hold 0, the samples follow
// without gaps. An empty sample points at byte 0, so a note on it is silent.
static uint16_t module_upload_samples(FILE* file) {
  for (uint32_t a = 0; a < 16; a++) gus_poke(a, 0);
  uint32_t upload = 16;
  uint8_t* buffer = static_cast<uint8_t*>(farmalloc(65536));
  if (!buffer) return 0;
  for (uint16_t s = 0; s < sample_count; s++) {
    uint16_t length = sample_length[s];
    module_fit_loop(s, length);
    if (length == 0) {
      dram_start[s] = dram_loop_start[s] = dram_end[s] = 0;
      continue;
    }
    memset(buffer, 0, length);
    module_read(file, buffer, length);
    gus_upload(buffer, upload, length);
    dram_start[s] = upload;
    upload += length;
    if (sample_looped[s]) {
      dram_loop_start[s] = dram_start[s] + sample_loop_start[s] - 1;
      dram_end[s] = dram_loop_start[s] + sample_loop_length[s];
    } else {
      dram_loop_start[s] = dram_start[s];
      dram_end[s] = dram_start[s] + length - 1;
    }
  }
  farfree(buffer);
  return 1;
}

// Rewrites the 256 file cells of a pattern as sample, note, command,
// parameter.
static void module_convert_pattern(uint8_t* cell) {
  for (uint16_t i = 0; i < 256; i++, cell += 4) {
    uint8_t sample = static_cast<uint8_t>((cell[0] & 0x10) | (cell[2] >> 4));
    uint16_t period = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
    uint8_t command = cell[2] & 0x0F;
    cell[CELL_SAMPLE] = sample;
    cell[CELL_NOTE] = module_note_index(period);
    cell[CELL_COMMAND] = command;
  }
}

static uint16_t module_load(FILE* file) {
  uint8_t tag[4] = {0, 0, 0, 0};
  fseek(file, TAG_OFFSET, SEEK_SET);
  module_read(file, tag, 4);
  if (module_tag_is(tag, "M.K.") || module_tag_is(tag, "FLT4")) {
    sample_count = 31;
  } else if (module_tag_is(tag, "6CHN") || module_tag_is(tag, "8CHN") ||
             module_tag_is(tag, "FLT8")) {
    return 0;
  } else {
    sample_count = 15;
  }

  fseek(file, 0, SEEK_SET);
  memset(song_title, 0, sizeof song_title);
  module_read(file, song_title, sizeof song_title);
  module_read_records(file);

  uint8_t header[2] = {0, 0};
  module_read(file, header, 2);  // song length, restart position
  song_length = header[0];
  if (song_length == 0) return 0;
  memset(order_table, 0, sizeof order_table);
  module_read(file, order_table, sizeof order_table);
  if (sample_count == 31) module_read(file, tag, 4);

  uint16_t highest = 0;
  for (uint16_t i = 0; i < 128; i++) {
    if (order_table[i] > highest) highest = order_table[i];
  }
  if (highest >= MAX_PATTERNS) return 0;
  pattern_count = static_cast<uint8_t>(highest + 1);
  for (uint16_t p = 0; p < pattern_count; p++) {
    uint8_t* block = static_cast<uint8_t*>(farmalloc(PATTERN_BYTES));
    if (!block) return 0;
    memset(block, 0, PATTERN_BYTES);
    pattern_table[p] = block;
    module_read(file, block, PATTERN_BYTES);
  }

  uint16_t stored = player_device == PLAYER_ULTRASOUND ? module_upload_samples(file)
                                                       : module_read_samples_to_memory(file);
  if (!stored) return 0;
  for (uint16_t p = 0; p < pattern_count; p++) module_convert_pattern(pattern_table[p]);
  return 1;
}

uint16_t player_load_module(const char* filename) {
  FILE* file = dos_fopen_read(filename);
  if (!file) return 0;
  uint16_t loaded = module_load(file);
  fclose(file);
  return loaded;
}
