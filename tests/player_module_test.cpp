// Module loading: tags, both layouts, the record fields, the note
// conversion, the software mixer's sample blocks, the refusals, and modules
// whose values lie outside the format kept inside their data.
#include <cstring>

#include "player/gus.h"
#include "tests/player_fixture.h"

namespace {

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override { boot_player_machine(); }
  void TearDown() override { release_player_memory(); }

  uint16_t load(const test_module& m) {
    player_init_device(PLAYER_DAC, 0x378);
    std::string name = write_test_file(m.bytes());
    uint16_t loaded = player_load_module(name.c_str());
    remove(name.c_str());
    return loaded;
  }
};

struct tag_case {
  const char* tag;
  uint16_t loaded;
  uint16_t samples;
};

TEST_F(ModuleTest, TagDecidesTheKindIgnoringCase) {
  const tag_case cases[] = {
      {"M.K.", 1, 31}, {"m.k.", 1, 31}, {"FLT4", 1, 31}, {"flt4", 1, 31},
      {"6CHN", 0, 0},  {"8chn", 0, 0},  {"FLT8", 0, 0},  {"fLt8", 0, 0},
  };
  for (const tag_case& c : cases) {
    test_module m;
    m.tag = c.tag;
    m.add_sample(4, 1);
    sample_count = 0;
    EXPECT_EQ(load(m), c.loaded) << c.tag;
    if (c.loaded) {
      EXPECT_EQ(sample_count, c.samples) << c.tag;
    }
  }
}

TEST_F(ModuleTest, UnknownTagLoadsFifteenSamplesWithPatternsFrom600) {
  test_module m;
  m.tag = "";  // 15 records, orders at 472, patterns at 600
  m.song_length = 2;
  m.orders[0] = 0;
  m.orders[1] = 1;
  m.cell(1, 5, 2, 3, 428, 0xC, 0x20);
  m.add_sample(6, 11);
  m.add_sample(2, 22);
  m.add_sample(4, 33);
  std::vector<uint8_t> bytes = m.bytes();
  ASSERT_EQ(bytes.size(), 600u + 2 * 1024 + 12);
  // Bytes at 1080 are pattern data here, nothing like a tag.
  ASSERT_EQ(load(m), 1);
  EXPECT_EQ(sample_count, 15);
  EXPECT_EQ(song_length, 2);
  EXPECT_EQ(pattern_count, 2);
  const uint8_t* cell = pattern_table[1] + 5 * 16 + 2 * 4;
  EXPECT_EQ(cell[CELL_SAMPLE], 3);
  EXPECT_EQ(cell[CELL_NOTE], 13);
  EXPECT_EQ(cell[CELL_COMMAND], 0xC);
  EXPECT_EQ(cell[CELL_PARAMETER], 0x20);
  EXPECT_EQ(sample_data[0][5], 11);
  EXPECT_EQ(sample_data[1][0], 22);
  EXPECT_EQ(sample_data[2][3], 33);
}

TEST_F(ModuleTest, PeriodsConvertToNoteIndices) {
  struct note_case {
    uint16_t period;
    uint8_t note;
  };
  const note_case cases[] = {{0, 0}, {100, 0}, {112, 0}, {113, 36}, {860, 1}, {856, 1},
                             {430, 13}, {428, 13}, {427, 14}, {4095, 1}};
  test_module m;
  int i = 0;
  for (const note_case& c : cases) m.cell(0, i++, 0, 17, c.period, 0, 0);
  ASSERT_EQ(load(m), 1);
  i = 0;
  for (const note_case& c : cases) {
    const uint8_t* cell = pattern_table[0] + i++ * 16;
    EXPECT_EQ(cell[CELL_NOTE], c.note) << c.period;
    EXPECT_EQ(cell[CELL_SAMPLE], 17) << c.period;  // bit 4 from byte 0, bits 3-0 from byte 2
  }
}

TEST_F(ModuleTest, RecordFields) {
  test_module m;
  m.add_sample(8, 0, 200);
  m.add_sample(8, 0, 64);
  m.add_sample(8, 0, 63);
  test_sample& fine = m.add_sample(8, 0);
  fine.finetune = 9;
  ASSERT_EQ(load(m), 1);
  EXPECT_EQ(sample_volume[0], 64);
  EXPECT_EQ(sample_volume[1], 64);
  EXPECT_EQ(sample_volume[2], 63);
  EXPECT_EQ(sample_finetune[3], 9);
}

struct loop_case {
  bool fifteen;
  uint16_t start_field, length_field;
  uint8_t looped;
  uint16_t loop_start;  // bytes
  uint16_t mixer_length;
};

TEST_F(ModuleTest, LoopFieldsByKind) {
  // A 400-byte sample each time.
  const loop_case cases[] = {
      {false, 0, 1, 0, 0, 400},      // 1 word = 2 bytes: no loop
      {false, 0, 2, 1, 0, 4},        // 2 words = 4 bytes: a loop, ending at byte 4
      {false, 100, 50, 1, 200, 300}, // start doubles to byte 200
      {true, 0, 2, 0, 0, 400},       // 2 bytes: no loop
      {true, 0, 3, 1, 0, 3},         // 3 bytes already loop
      {true, 100, 50, 1, 100, 150},  // start stays byte 100
  };
  for (const loop_case& c : cases) {
    test_module m;
    if (c.fifteen) m.tag = "";
    test_sample& s = m.add_sample(400, 5);
    s.loop_start_field = c.start_field;
    s.loop_length_field = c.length_field;
    ASSERT_EQ(load(m), 1);
    SCOPED_TRACE(testing::Message() << c.fifteen << " " << c.start_field << " " << c.length_field);
    EXPECT_EQ(sample_looped[0], c.looped);
    if (c.looped) {
      EXPECT_EQ(sample_loop_start[0], c.loop_start);
    }
    EXPECT_EQ(sample_length[0], c.mixer_length);
    EXPECT_EQ(sample_size[0], 400);
  }
}

TEST_F(ModuleTest, SampleBlocksAreAlignedAndEmptySamplesSilent) {
  test_module m;
  m.add_sample(10000, 7);
  m.add_sample(0, 0);
  m.add_sample(2, -3);
  ASSERT_EQ(load(m), 1);
  for (int s = 0; s < 3; s++) EXPECT_EQ(reinterpret_cast<uintptr_t>(sample_data[s]) & 15, 0u) << s;
  EXPECT_EQ(sample_length[0], 10000);
  EXPECT_EQ(sample_data[0][9999], 7);
  EXPECT_EQ(sample_data[0][10000], 0);  // the zero byte behind every sample
  EXPECT_EQ(sample_length[1], 1);
  EXPECT_EQ(sample_data[1][0], 0);
  EXPECT_EQ(sample_data[2][1], -3);
}

TEST_F(ModuleTest, PatternsBehindTheSongLengthAreRead) {
  test_module m;
  m.song_length = 1;
  m.orders[0] = 0;
  m.orders[100] = 3;  // never played, still read
  m.cell(3, 63, 3, 1, 856, 0xF, 0x06);
  m.add_sample(4, 9);
  ASSERT_EQ(load(m), 1);
  EXPECT_EQ(pattern_count, 4);
  EXPECT_EQ(pattern_table[3][63 * 16 + 12 + CELL_NOTE], 1);
  EXPECT_EQ(sample_data[0][0], 9);  // the samples follow all four patterns
}

TEST_F(ModuleTest, Refusals) {
  EXPECT_EQ(player_load_module("/nonexistent/lurpafi.d1"), 0);

  test_module empty_song;
  empty_song.song_length = 0;
  EXPECT_EQ(load(empty_song), 0);

  // The pattern table holds 100 patterns; a module naming pattern 100 or more
  // (even behind the song length) does not fit.
  for (uint8_t pattern : {100, 255}) {
    test_module big;
    big.orders[127] = pattern;
    EXPECT_EQ(load(big), 0) << int(pattern);
  }
  test_module ninety_nine;
  ninety_nine.orders[5] = 99;
  EXPECT_EQ(load(ninety_nine), 1);
  EXPECT_EQ(pattern_count, 100);
}

TEST_F(ModuleTest, OutOfMemoryFailsTheLoad) {
  boot_player_machine(64);
  test_module m;
  m.orders[0] = 80;  // 81 KiB of patterns
  EXPECT_EQ(load(m), 0);

  boot_player_machine(64);
  test_module samples;
  for (int i = 0; i < 3; i++) samples.add_sample(30000, 1);
  EXPECT_EQ(load(samples), 0);
}

TEST_F(ModuleTest, TruncatedFileLoadsWhatIsThere) {
  test_module m;
  m.cell(0, 0, 0, 1, 428, 0, 0);
  m.add_sample(100, 42);
  std::vector<uint8_t> bytes = m.bytes();
  bytes.resize(bytes.size() - 60);  // the last 60 sample bytes are missing
  std::string name = write_test_file(bytes);
  player_init_device(PLAYER_DAC, 0x378);
  ASSERT_EQ(player_load_module(name.c_str()), 1);
  remove(name.c_str());
  EXPECT_EQ(sample_length[0], 100);
  EXPECT_EQ(sample_data[0][39], 42);
  EXPECT_EQ(sample_data[0][40], 0);
}

TEST_F(ModuleTest, ValuesOutsideTheFormatStayInsideTheData) {
  test_module m;
  // A word count of 32768 or more wraps in 16 bits: 0x8002 words = 4 bytes.
  test_sample& wrapped = m.add_sample(4, 3);
  wrapped.length_field = 0x8002;
  // A loop ending behind the data ends at the data's end.
  test_sample& long_loop = m.add_sample(100, 4);
  long_loop.loop_start_field = 20;   // byte 40
  long_loop.loop_length_field = 500; // 1000 bytes
  // A loop starting behind the data is no loop.
  test_sample& late_loop = m.add_sample(100, 5);
  late_loop.loop_start_field = 60;   // byte 120
  late_loop.loop_length_field = 10;
  // Only the finetune's low nibble is a row of the period table.
  test_sample& fine = m.add_sample(4, 6);
  fine.finetune = 0xF7;
  // A loop start and length that wrap when doubled.
  test_sample& wrap_loop = m.add_sample(200, 7);
  wrap_loop.loop_start_field = 0x8000;  // byte 0 after wrapping
  wrap_loop.loop_length_field = 0x8032; // 100 bytes after wrapping
  ASSERT_EQ(load(m), 1);

  EXPECT_EQ(sample_length[0], 4);
  EXPECT_EQ(sample_size[0], 4);
  EXPECT_EQ(sample_data[0][3], 3);
  EXPECT_EQ(sample_data[1][0], 4);  // the next sample starts where the wrapped one ended

  EXPECT_EQ(sample_looped[1], 1);
  EXPECT_EQ(sample_loop_start[1], 40);
  EXPECT_EQ(sample_length[1], 100);

  EXPECT_EQ(sample_looped[2], 0);
  EXPECT_EQ(sample_length[2], 100);

  EXPECT_EQ(sample_finetune[3], 7);

  EXPECT_EQ(sample_looped[4], 1);
  EXPECT_EQ(sample_loop_start[4], 0);
  EXPECT_EQ(sample_length[4], 100);
}

}  // namespace

namespace {

// The anchors of the period table, and every row falling from note to note.
TEST(PeriodTable, AnchorsAndOrder) {
  EXPECT_EQ(period_table[0], 856);
  EXPECT_EQ(period_table[35], 113);
  EXPECT_EQ(period_table[1 * 36], 850);
  EXPECT_EQ(period_table[7 * 36], 814);
  EXPECT_EQ(period_table[7 * 36 + 35], 108);
  EXPECT_EQ(period_table[8 * 36], 907);
  EXPECT_EQ(period_table[8 * 36 + 35], 120);
  EXPECT_EQ(period_table[15 * 36], 862);
  for (int r = 0; r < 16; r++) {
    for (int n = 1; n < 36; n++) EXPECT_LT(period_table[r * 36 + n], period_table[r * 36 + n - 1]) << r << " " << n;
    // An octave up halves the period, give or take the table's rounding.
    for (int n = 12; n < 36; n++) EXPECT_NEAR(period_table[r * 36 + n] * 2, period_table[r * 36 + n - 12], 3) << r << " " << n;
  }
  // Finetune -8 .. -1, 0 .. 7: each row at or below the one tuned lower.
  const int rows_by_tune[16] = {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int t = 1; t < 16; t++) {
    for (int n = 0; n < 36; n++) {
      EXPECT_LE(period_table[rows_by_tune[t] * 36 + n], period_table[rows_by_tune[t - 1] * 36 + n]) << t << " " << n;
    }
  }
}

}  // namespace
