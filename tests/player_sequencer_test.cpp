// The pattern sequencer: row and position flow, the row-start and tick
// commands, note starts and their volumes, and the commands whose values
// reach outside the tables.
#include <algorithm>

#include "tests/player_fixture.h"

namespace {

// Periods run against pitch: twelve notes up halves the period, 856 to 428, so a smaller period
// gives a larger mixer step.
constexpr uint16_t C2 = 428;  // note 13
constexpr uint16_t C1 = 856;  // note 1

// The row whose cells are playing (`row` itself may already hold a jump).
uint16_t playing_row() { return static_cast<uint16_t>((current_row - pattern_table[current_pattern]) / 16); }

// Each test edits the module m or a copy of it, loads it, and then drives the player by hand, one
// sequencer tick at a time. The player's state is global (row, tick, position, channels), so the
// checks read it directly and the machine is booted afresh before every test. With the usual speed
// of 6 and no jumps, row r of the first position is on its first tick after 1 + r * 6 ticks.
class SequencerTest : public testing::Test {
 protected:
  test_module m;

  void TearDown() override { release_player_memory(); }

  void SetUp() override {
    boot_player_machine();
    // The third argument is the sample's own volume, which later tests expect as 40 and 50. Cells
    // number samples from 1, while channels[].sample, pending_sample and sample_data count from 0.
    m.add_sample(2000, 10, 40);  // sample 1
    m.add_sample(2000, 20, 50);  // sample 2
  }

  void start() { ASSERT_EQ(load_for_mixer(m), 1); }

  // Ticks until the sequencer is on the first tick of the next row.
  void next_row() {
    // The body must run before the test, because tick is usually already 0 when this is called and
    // a plain while loop would not move at all.
    do sequencer_tick();
    while (tick != 0);
  }
};

TEST_F(SequencerTest, FirstTickPlaysRowZeroAndSpeedSixMakesRowsOfSixTicks) {
  m.orders[0] = 1;
  m.cell(1, 0, 0, 1, C2, 0, 0);
  start();
  run_ticks(1);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(current_pattern, 1);
  EXPECT_EQ(channels[0].period, C2);
  run_ticks(5);
  EXPECT_EQ(row, 0);
  run_ticks(1);  // the seventh tick
  EXPECT_EQ(row, 1);
  EXPECT_EQ(tick, 0);
}

TEST_F(SequencerTest, SongOfOnePositionRepeats) {
  start();
  // One tick for row 0, then 64 rows of 6 ticks lead back to the first tick of row 0.
  run_ticks(1 + 64 * 6);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(row, 0);
}

struct flow_case {
  const char* name;
  // (channel, command, parameter) written at row 10 of pattern 0
  int first_channel;
  uint8_t first_command, first_parameter;
  int second_channel;
  uint8_t second_command, second_parameter;
  uint16_t position, row;  // where the next row change goes
};

TEST_F(SequencerTest, JumpsAndBreaks) {
  // The break parameter is read as two decimal digits, so 0x32 means row 32, and the result wraps
  // at 64: 0x70 gives 70 and lands on row 6, 0x99 gives 99 and lands on row 35. A jump also sets
  // the row to 0, so a break survives only when it stands in a higher channel than the jump. A
  // jump beyond the last position goes to position 0.
  const flow_case cases[] = {
      {"B02", 0, 0xB, 0x02, -1, 0, 0, 2, 0},
      {"D32 breaks to row 32", 0, 0xD, 0x32, -1, 0, 0, 1, 32},
      {"B then D in a higher channel", 0, 0xB, 0x02, 1, 0xD, 0x15, 2, 15},
      {"D then B in a higher channel", 0, 0xD, 0x15, 1, 0xB, 0x02, 2, 0},
      {"B past the song length", 2, 0xB, 0x09, -1, 0, 0, 0, 0},
      {"break row above 63", 3, 0xD, 0x70, -1, 0, 0, 1, 70 % 64},
      {"break row 0x99", 3, 0xD, 0x99, -1, 0, 0, 1, 99 % 64},
  };
  for (const flow_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that the commands of one case do not stay in the pattern for the
    // next.
    test_module song = m;
    song.song_length = 4;
    // Position and pattern number are equal here, so a wrong position also shows as a wrong
    // pattern.
    song.orders = {0, 1, 2, 3};
    song.cell(0, 10, c.first_channel, 0, 0, c.first_command, c.first_parameter);
    if (c.second_channel >= 0) song.cell(0, 10, c.second_channel, 0, 0, c.second_command, c.second_parameter);
    ASSERT_EQ(load_for_mixer(song), 1);
    // The first 61 ticks reach the first tick of row 10, where the commands are taken; six more
    // finish that row and make the row change under test.
    run_ticks(1 + 10 * 6 + 6);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(current_pattern, song.orders[c.position]);
  }
}

TEST_F(SequencerTest, B00InTheLastPositionRestartsTheSong) {
  m.song_length = 2;
  m.orders[1] = 1;
  m.cell(1, 3, 0, 0, 0, 0xB, 0x00);
  start();
  // This stops on the first tick of row 3 in position 1. The jump has been taken, but its row
  // still has five ticks to play.
  run_ticks(1 + 64 * 6 + 3 * 6);
  // The jump stores the position before its target and row 63, and leaves the ordinary advance to
  // do the rest. For target 0 that is 0 - 1, which wraps to 0xFFFF in 16 bits and comes back to 0
  // at the next row change.
  EXPECT_EQ(position, 0xFFFF);  // p - 1
  EXPECT_EQ(row, 63);
  run_ticks(6);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(current_pattern, 0);
}

TEST_F(SequencerTest, PatternLoopPlaysItsRowsThreeTimes) {
  m.cell(0, 8, 2, 0, 0, 0xE, 0x60);
  // The parameter counts repeats, not passes: 2 sends the song back twice, so rows 8 to 15 are
  // heard three times.
  m.cell(0, 15, 2, 0, 0, 0xE, 0x62);
  start();
  std::vector<uint16_t> rows;
  for (int t = 0; t < 6 * 40; t++) {
    sequencer_tick();
    // The playing row is worked out from the cell pointer, since row may already hold the loop's
    // target while row 15 is still sounding.
    if (tick == 0) rows.push_back(playing_row());
  }
  std::vector<uint16_t> expected;
  for (uint16_t r = 0; r < 8; r++) expected.push_back(r);
  for (int pass = 0; pass < 3; pass++)
    for (uint16_t r = 8; r <= 15; r++) expected.push_back(r);
  // The 240 ticks give 40 rows: 8 before the loop, 24 inside it, and rows 16 to 23 after it.
  for (uint16_t r = 16; expected.size() < rows.size(); r++) expected.push_back(r);
  EXPECT_EQ(rows, expected);
  // The count is back at -1 once the loop has run out.
  EXPECT_EQ(channels[2].loop_count, -1);
}

TEST_F(SequencerTest, PatternDelayStretchesOneRow) {
  m.cell(0, 2, 1, 0, 0, 0xE, 0xE2);
  start();
  run_ticks(1 + 2 * 6);
  ASSERT_EQ(row, 2);
  // The delay works by lengthening the row: 6 * (2 + 1) = 18 ticks. The old speed has to return
  // when the next row starts.
  EXPECT_EQ(speed, 18);
  run_ticks(17);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(tick, 17);
  run_ticks(1);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(speed, 6);
}

TEST_F(SequencerTest, TwoPatternDelaysInOneRowReturnToTheRowsSpeed) {
  m.cell(0, 2, 0, 0, 0, 0xE, 0xE1);
  // Both delays are reckoned from the row's own speed of 6. The second gives 6 * 3 = 18, not 12 *
  // 3 = 36, and the speed restored afterwards is 6, not the 12 left by the first.
  m.cell(0, 2, 3, 0, 0, 0xE, 0xE2);  // the higher channel's delay stands
  start();
  run_ticks(1 + 2 * 6);
  EXPECT_EQ(speed, 18);
  run_ticks(18);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(speed, 6);
}

TEST_F(SequencerTest, SpeedAndTempo) {
  m.cell(0, 1, 0, 0, 0, 0xF, 0x00);
  // The same command sets speed or tempo according to its parameter: 0x00 here is a speed, while
  // 0x96 (150) and 0x7D (125) are tempos that change the length of a tick in samples.
  m.cell(0, 5, 0, 0, 0, 0xF, 0x96);
  m.cell(0, 6, 0, 0, 0, 0xF, 0x7D);
  start();
  EXPECT_EQ(samples_per_tick, 420);
  run_ticks(1 + 6);
  ASSERT_EQ(row, 1);
  EXPECT_EQ(speed, 0);
  run_ticks(1);  // speed 0: every tick begins a row, as with speed 1
  EXPECT_EQ(row, 2);
  run_ticks(3);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(samples_per_tick, 350);  // 420 * 125 / 150
  // The new length already applies to the tick that carried the command, not only to the one after
  // it.
  EXPECT_EQ(tick_countdown, 350);
  run_ticks(1);
  EXPECT_EQ(samples_per_tick, 420);
}

TEST_F(SequencerTest, TheHigherChannelsWriteStands) {
  // Long enough for positions 2 and 6 to exist, so neither jump falls back to position 0.
  m.song_length = 8;
  m.cell(0, 0, 0, 0, 0, 0xF, 0x03);
  m.cell(0, 0, 2, 0, 0, 0xF, 0x05);
  // Channel 3 is written before channel 1 on purpose: the outcome depends on the channel number,
  // not on the order in which the cells were filled.
  m.cell(0, 1, 3, 0, 0, 0xB, 0x02);
  m.cell(0, 1, 1, 0, 0, 0xB, 0x06);
  start();
  run_ticks(1);
  EXPECT_EQ(speed, 5);
  // Speed 5 won, so row 0 lasts five ticks and this lands on the first tick of row 1.
  run_ticks(5);
  EXPECT_EQ(position, 1);  // B02 of channel 3, after B06 of channel 1
  run_ticks(5);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(row, 0);
}

TEST_F(SequencerTest, NotesSamplesAndVolumes) {
  m.cell(0, 0, 0, 1, C2, 0xC, 0x20);  // note and sample, volume 32
  m.cell(0, 1, 0, 0, C1, 0, 0);       // note alone: same sample, volume kept
  m.cell(0, 2, 0, 2, 0, 0, 0);        // sample alone: its volume, nothing restarted
  m.cell(0, 3, 0, 0, C2, 0, 0);       // note: now the pending sample 2
  start();
  run_ticks(1);
  EXPECT_EQ(channels[0].volume, 32);
  EXPECT_EQ(channels[0].sample, 0);
  next_row();
  EXPECT_EQ(channels[0].period, C1);
  EXPECT_EQ(channels[0].volume, 32);
  EXPECT_EQ(channels[0].play_data, sample_data[0]);
  // Moves the play offset away from 0, so that a restart on the next row could be told from a note
  // that plays on.
  for (int i = 0; i < 100; i++) mixer_next_sample();
  uint16_t offset = channels[0].play_offset;
  next_row();
  EXPECT_EQ(channels[0].volume, 50);
  // The sample number alone only waits in pending_sample; the volume changes at once, but the data
  // being played changes with the next note.
  EXPECT_EQ(channels[0].pending_sample, 1);
  EXPECT_EQ(channels[0].sample, 0);
  EXPECT_EQ(channels[0].play_offset, offset);
  next_row();
  EXPECT_EQ(channels[0].sample, 1);
  EXPECT_EQ(channels[0].play_data, sample_data[1]);
  EXPECT_EQ(channels[0].play_offset, 0);
}

TEST_F(SequencerTest, TonePortamentoWithANewSample) {
  test_sample& fine = m.add_sample(2000, 30, 60);  // sample 3, finetune 8
  fine.finetune = 8;
  m.cell(0, 0, 1, 1, C1, 0, 0);
  m.cell(0, 1, 1, 3, C2, 0x3, 0x40);
  m.cell(0, 2, 1, 0, 0, 0x3, 0x00);  // goes on at the remembered speed
  start();
  run_ticks(1);
  for (int i = 0; i < 50; i++) mixer_next_sample();
  uint16_t offset = channels[1].play_offset;
  next_row();
  // The new sample's number and volume are taken at once, yet the sound goes on from the old
  // sample's data at the old offset.
  EXPECT_EQ(channels[1].sample, 2);
  EXPECT_EQ(channels[1].volume, 60);
  EXPECT_EQ(channels[1].play_offset, offset);  // not restarted
  EXPECT_EQ(channels[1].play_data, sample_data[0]);
  EXPECT_EQ(channels[1].target_period, C2);  // finetune 0 whatever the sample's
  EXPECT_EQ(channels[1].period, C1);
  run_ticks(1);
  // The slide does nothing on a row's first tick and moves 64 on each later one: 856, 792, and
  // after five steps 536.
  EXPECT_EQ(channels[1].period, C1 - 0x40);
  EXPECT_EQ(channel_step(1), step_table[C1 - 0x40]);
  run_ticks(4);
  EXPECT_EQ(channels[1].period, 856 - 5 * 64);
  next_row();
  // Two steps from 536 give 472 and then 408, which is past the goal and is held at 428.
  run_ticks(2);
  EXPECT_EQ(channels[1].period, C2);
  run_ticks(1);
  EXPECT_EQ(channels[1].period, C2);  // stops at the goal
}

TEST_F(SequencerTest, SlideLimits) {
  struct slide_case {
    const char* name;
    uint16_t period;
    uint8_t command, parameter;
    int ticks;
    int16_t result;
  };
  // The ordinary slides are held to 113..856: 202 - 255 is below zero and becomes 113, and 808 +
  // 64 = 872 becomes 856. The fine slides have no such limit and act once, on the first tick, so
  // the five further ticks must leave 98 and 871 alone.
  const slide_case cases[] = {
      {"slide up stops at 113", 202, 0x1, 0xFF, 1, 113},
      {"slide down stops at 856", 808, 0x2, 0x40, 5, 856},
      {"fine slide up passes 113", 113, 0xE, 0x1F, 5, 113 - 15},
      {"fine slide down passes 856", 856, 0xE, 0x2F, 5, 856 + 15},
  };
  for (const slide_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_module song = m;
    song.cell(0, 0, 0, 1, c.period, c.command, c.parameter);
    ASSERT_EQ(load_for_mixer(song), 1);
    run_ticks(1 + c.ticks);
    EXPECT_EQ(channels[0].period, c.result);
  }
}

TEST_F(SequencerTest, VibratoAndTremoloExtremes) {
  m.cell(0, 0, 0, 1, C2, 0x4, 0x4F);  // speed 4, depth 15
  m.cell(0, 0, 1, 1, C2, 0x7, 0x4F);
  for (int r = 1; r < 4; r++) {
    m.cell(0, r, 0, 0, 0, 0x4, 0x00);
    m.cell(0, r, 1, 0, 0, 0x7, 0x00);
  }
  start();
  run_ticks(1);
  uint32_t min_step = ~0u, max_step = 0;
  int min_volume = 64, max_volume = 0;
  // The other 23 ticks of the four rows include 20 that are not row starts. At 4 phases each they
  // go through phases 0 to 76, more than the full cycle of 64, so both extremes are met.
  for (int t = 0; t < 4 * 6 - 1; t++) {
    sequencer_tick();
    // The effects move only between row starts, so first ticks are left out of the extremes.
    if (tick == 0) continue;
    min_step = std::min(min_step, channel_step(0));
    max_step = std::max(max_step, channel_step(0));
    min_volume = std::min<int>(min_volume, channels[1].volume);
    max_volume = std::max<int>(max_volume, channels[1].volume);
  }
  // Phases 16 and 48 hold 255 and -255: 255 * 15 / 128 = 29 periods.
  EXPECT_EQ(max_step, step_table[C2 - 29]);
  EXPECT_EQ(min_step, step_table[C2 + 29]);
  EXPECT_EQ(channels[0].period, C2);  // the vibrato leaves the period alone
  // Tremolo moves the sample's own volume 40 by up to 255 * 15 / 64 = 59,
  // held to 0..64.
  EXPECT_EQ(max_volume, 64);
  EXPECT_EQ(min_volume, 0);
}

TEST_F(SequencerTest, VibratoPhaseOrderAndDepthFromBothCommands) {
  m.cell(0, 0, 0, 1, C2, 0x4, 0x8F);  // speed 8: phase 0 first
  m.cell(0, 0, 1, 1, C2, 0x4, 0x8F);
  // Parameter 0 is a volume slide of nothing here; the vibrato goes on with the speed and depth
  // that command 4 stored.
  m.cell(0, 1, 1, 0, 0, 0x6, 0x00);   // command 6 advances first
  start();
  run_ticks(2);
  EXPECT_EQ(channel_step(0), step_table[C2]);                       // phase 0
  EXPECT_EQ(channel_step(1), step_table[C2]);
  next_row();
  run_ticks(1);
  // channel 1 ran 5 vibrato ticks on row 0 (phases 0..32, now 40), then
  // command 6 advances to 48 (-255) before using it.
  EXPECT_EQ(channels[1].vibrato_pos, 48);
  EXPECT_EQ(channel_step(1), step_table[C2 - 29]);
}

TEST_F(SequencerTest, OutVolumeFollowsPlayerVolumeOncePerTick) {
  m.cell(0, 0, 2, 1, C2, 0xC, 0x40);
  start();
  player_volume = 32;
  run_ticks(1);
  // Volume 64 scaled by the player volume is 64 * 32 / 64 = 32.
  EXPECT_EQ(channels[2].out_volume, 32);
  // The scaled volume is worked out within the tick, so a change between ticks is not heard until
  // the next one.
  player_volume = 0;
  EXPECT_EQ(channels[2].out_volume, 32);
  run_ticks(1);
  EXPECT_EQ(channels[2].out_volume, 0);
}

TEST_F(SequencerTest, NoteCutDelayAndRetrigger) {
  struct timing_case {
    const char* name;
    uint8_t parameter;
    // per tick 0..5 of the row: volume (cut) or play_offset == 0 restart (retrigger)
    std::vector<int> volumes;
  };
  const timing_case cases[] = {
      {"EC0 cuts from tick 1", 0xC0, {40, 0, 0, 0, 0, 0}},
      {"EC3 cuts from tick 3", 0xC3, {40, 40, 40, 0, 0, 0}},
  };
  for (const timing_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_module song = m;
    // Tick 0 always plays at the sample's volume 40, even for a cut at 0, because the cut is only
    // looked at from tick 1.
    song.cell(0, 0, 0, 1, C2, 0xE, c.parameter);
    ASSERT_EQ(load_for_mixer(song), 1);
    for (int t = 0; t < 6; t++) {
      sequencer_tick();
      EXPECT_EQ(channels[0].volume, c.volumes[t]) << t;
    }
  }

  struct start_case {
    const char* name;
    uint8_t parameter;
    std::vector<int> starts;  // ticks on which the note (re)starts
  };
  // A delay starts the note only when the tick equals its parameter after tick 0. At speed 6 the
  // ticks are 0 to 5, so 6 is never reached.
  const start_case starts[] = {
      {"ED2 starts on tick 2", 0xD2, {2}},
      {"ED0 never starts", 0xD0, {}},
      {"ED6 never starts at speed 6", 0xD6, {}},
      {"E93 retriggers every third tick", 0x93, {0, 3}},
      {"E90 does nothing beyond the note", 0x90, {0}},
  };
  for (const start_case& c : starts) {
    SCOPED_TRACE(c.name);
    test_module song = m;
    song.cell(0, 0, 0, 2, C2, 0xE, c.parameter);
    ASSERT_EQ(load_for_mixer(song), 1);
    std::vector<int> seen;
    for (int t = 0; t < 6; t++) {
      sequencer_tick();
      // An offset of 0 counts as a start only on an active channel, since a channel whose note is
      // still delayed may hold 0 too.
      if (channels[0].active && channels[0].play_offset == 0) seen.push_back(t);
      // Mixing a few samples moves the offset on; without it every tick after the start would look
      // like a restart.
      for (int i = 0; i < 10; i++) mixer_next_sample();
    }
    EXPECT_EQ(seen, c.starts);
    EXPECT_EQ(channels[0].volume, 50);  // a delayed cell's volume is taken on tick 0
  }
}

TEST_F(SequencerTest, VolumeCommands) {
  struct volume_case {
    const char* name;
    uint8_t command, parameter;
    int ticks;
    int16_t volume;
  };
  // The sample's volume of 40 is the starting point except for command C. Slides act on each tick
  // after the first and are held to 0..64: 40 + 5 * 8 = 80 becomes 64, and 40 - 5 * 15 becomes 0.
  // When both digits are set the upper one wins, so 0x12 adds 1 a tick. The fine forms act on the
  // first tick, hence 0 further ticks.
  const volume_case cases[] = {
      {"C40", 0xC, 0x40, 0, 64},
      {"CFF is held to 64", 0xC, 0xFF, 0, 64},
      {"C41 is held to 64", 0xC, 0x41, 0, 64},
      {"A80 slides up to 64", 0xA, 0x80, 5, 64},
      {"A40 slides up by 4 a tick", 0xA, 0x40, 5, 60},
      {"A0F slides down to 0", 0xA, 0x0F, 5, 0},
      {"A12 ignores y", 0xA, 0x12, 2, 42},
      {"EA9 fine up", 0xE, 0xA9, 0, 49},
      {"EBF fine down", 0xE, 0xBF, 0, 25},
  };
  for (const volume_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_module song = m;
    song.cell(0, 0, 3, 1, C2, c.command, c.parameter);
    ASSERT_EQ(load_for_mixer(song), 1);
    run_ticks(1 + c.ticks);
    EXPECT_EQ(channels[3].volume, c.volume);
    EXPECT_LE(channels[3].out_volume, 64);
  }
}

TEST_F(SequencerTest, ArpeggioUsesTheSamplesFinetuneRowAndStaysInTheTable) {
  // The period table has 16 finetune rows of 36 notes. The cell's period 113 is note 36 of row 0,
  // so the channel takes entry 15 * 36 + 35 = 575, the very last one, and any arpeggio step above
  // it has to be held there.
  m.samples[0].finetune = 15;
  m.cell(0, 0, 0, 1, 113, 0x0, 0x37);  // the highest note, 3 and 7 above it
  start();
  run_ticks(1);
  EXPECT_EQ(channels[0].period, period_table[15 * 36 + 35]);
  run_ticks(1);  // tick 1: + x, past the table's end
  EXPECT_EQ(channel_step(0), step_table[period_table[16 * 36 - 1]]);
  run_ticks(1);
  EXPECT_EQ(channel_step(0), step_table[period_table[16 * 36 - 1]]);
  // Tick 3 is the third step of the arpeggio cycle, back on the plain note.
  run_ticks(1);
  EXPECT_EQ(channel_step(0), step_table[channels[0].period]);

  test_module low = m;
  low.samples[0].finetune = 0;
  low.cell(0, 0, 0, 1, C2, 0x0, 0x47);
  ASSERT_EQ(load_for_mixer(low), 1);
  run_ticks(2);
  // 428 is entry 12 of finetune row 0, so tick 1 plays entry 16 and tick 2 entry 19.
  EXPECT_EQ(channel_step(0), step_table[period_table[12 + 4]]);
  run_ticks(1);
  EXPECT_EQ(channel_step(0), step_table[period_table[12 + 7]]);
}

TEST_F(SequencerTest, PeriodsOutsideTheStepTableStayInIt) {
  // Fine slides without limit take the period below 1 and above 1023.
  m.cell(0, 0, 0, 1, 113, 0xE, 0x1F);
  for (int r = 1; r < 64; r++) m.cell(0, r, 0, 0, 0, 0xE, 0x1F);
  m.cell(0, 0, 1, 1, 856, 0xE, 0x2F);
  for (int r = 1; r < 64; r++) m.cell(0, r, 1, 0, 0, 0xE, 0x2F);
  start();
  // Ends on the first tick of row 63, after 64 fine slides of 15 on each channel, 960 in all.
  run_ticks(1 + 63 * 6);
  // The period is signed and goes down to -847. Only the table index is held to 0..1023, so the
  // channel keeps its true period while the step comes from the table's edge.
  EXPECT_EQ(channels[0].period, 113 - 64 * 15);
  EXPECT_EQ(channel_step(0), 0u);
  EXPECT_EQ(channels[1].period, 856 + 64 * 15);
  EXPECT_EQ(channel_step(1), step_table[1023]);
  // A vibrato on a channel that never had a note works from period 0.
  test_module quiet = m;
  quiet.cell(0, 0, 2, 0, 0, 0x4, 0x1F);
  ASSERT_EQ(load_for_mixer(quiet), 1);
  // Set by hand so that the case does not rest on what the songs before it left in the channel.
  channels[2].period = 0;  // as at program start
  channels[2].vibrato_pos = 0;
  // Tick 1 uses phase 0 and tick 2 uses phase 1, the one checked below.
  run_ticks(3);
  EXPECT_EQ(channels[2].period, 0);
  EXPECT_EQ(channel_step(2), step_table[2]);  // phase 1: period 0 + 2
  // The channel without a note reads silence at every 16-bit offset.
  channels[0].out_volume = channels[1].out_volume = 0;
  int loud = 0;
  // 128 is the middle of unsigned 8-bit output, so any other value is sound. The 70000 samples are
  // more than the 65536 values a 16-bit offset can take.
  for (int i = 0; i < 70000; i++) loud += mixer_next_sample() != 128;
  EXPECT_EQ(loud, 0);
}

}  // namespace
