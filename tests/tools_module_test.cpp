// The module builder: instruments synthesised from their parameters, the
// song's rows written as the player reads them, and refusals of bad sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/module.h"

namespace {

// Builds rows from up to but not including to, each with four empty cells and a two-digit decimal
// number. The defaults give the 64 rows of a full pattern. A caller that has written the first
// rows itself passes the next number, because the builder refuses a row whose number is not its
// position.
std::string empty_rows(int from = 0, int to = 64) {
  std::string rows;
  for (int i = from; i < to; i++)
    rows += (i < 10 ? "0" : "") + std::to_string(i) + " | ... .. ... | ... .. ... | ... .. ... | ... .. ...\n";
  return rows;
}

// The sample number is hex, so 1F is sample 31, while the volume is decimal. The tone has 2 head
// cycles and 4 loop cycles of 32 bytes, 192 bytes in all. The sizes and offsets in the tests below
// are derived from these parameters, so a change here has to be carried through them.
const char* const INSTRUMENTS =
    "# two instruments\n"
    "sample 01 tone  tone 40 cycle=32 harmonics=100,50 head=2 attack=1 sustain=50 loop=4 detune=1\n"
    "sample 1F bump  drum 64 length=10 tone=200>50 noise=20\n";

// Gives the two sources the names i.txt and s.txt. Error messages start with the name and line,
// and the refusal cases match on those prefixes.
bool build(const std::string& instruments, const std::string& song, std::vector<uint8_t>& module,
           std::string& error) {
  return module_build({"i.txt", instruments}, {"s.txt", song}, module, error);
}

// The format stores 16-bit values high byte first, and sample lengths and loop points count words
// of two bytes: a result of 96 stands for 192 bytes. The caller must keep at + 1 inside the
// module.
int word(const std::vector<uint8_t>& m, size_t at) { return m[at] << 8 | m[at + 1]; }

}  // namespace

// Walks the module by fixed offsets: a 20-byte title, 31 sample headers of 30 bytes, the song
// length at 950, 128 order bytes from 952, the tag at 1080, the patterns at 1084 and then the
// sample data.
TEST(ModuleBuild, WritesHeaderCellsAndSamplesAsThePlayerReadsThem) {
  std::string song = "title t\norder 0 0\npattern 0\n";
  song += "00 | C-2 01 A04 | C#1 1F F06 | ... .. ... | B-3 1F 3FF\n";
  song += "01 | ... 01 E93 | --- 00 000 | F#3 .. ... | ... .. ...  # a comment after a row\n";
  song += empty_rows(2);
  std::vector<uint8_t> m;
  std::string error;
  ASSERT_TRUE(build(INSTRUMENTS, song, m, error)) << error;
  // The drum: 10 ms at 16574 bytes a second, rounded to whole words.
  size_t tone_bytes = 32 * 6, drum_bytes = 166;
  // One pattern takes 64 rows x 4 cells x 4 bytes = 1024. It is stored once although the order
  // plays it twice.
  ASSERT_EQ(m.size(), 1084u + 1024 + tone_bytes + drum_bytes);
  EXPECT_EQ(0, std::memcmp(m.data(), "t\0", 2));
  // A cell splits the sample number: its high nibble shares byte 0 with the top of the period, its
  // low nibble shares byte 2 with the effect. C#1 1F F06 has period 328h, so it becomes 1|3, 28,
  // F|F, 06.
  const uint8_t row0[16] = {0x01, 0xAC, 0x1A, 0x04, 0x13, 0x28, 0xFF, 0x06, 0, 0, 0, 0, 0x10, 0x71, 0xF3, 0xFF};
  EXPECT_EQ(0, std::memcmp(&m[1084], row0, 16));
  // A cell may hold just some of its parts. Sample and effect without a note leave the period 0, a
  // note alone (F#3, period 97h) leaves the rest 0, and both dashes and dots mean no note.
  const uint8_t row1[16] = {0, 0, 0x1E, 0x93, 0, 0, 0, 0, 0x00, 0x97, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&m[1100], row1, 16));
  // The song length counts order positions, not patterns: order 0 0 makes it 2.
  EXPECT_EQ(m[950], 2);
  EXPECT_EQ(m[951], 0x7F);
  EXPECT_EQ(m[952], 0);
  EXPECT_EQ(m[953], 0);
  EXPECT_EQ(0, std::memcmp(&m[1080], "M.K.", 4));
  // Sample 1: a tone, looped after its two head cycles for four cycles.
  EXPECT_EQ(0, std::memcmp(&m[20], "tone", 5));
  EXPECT_EQ(word(m, 20 + 22), 96);
  // The finetune byte stays 0 despite detune=1, since the detuning is part of the synthesised
  // waveform.
  EXPECT_EQ(m[20 + 24], 0);
  EXPECT_EQ(m[20 + 25], 40);
  // Loop start and length in words: 2 head cycles x 32 bytes = 64 bytes = 32 words, then 4 x 32 =
  // 128 bytes = 64 words.
  EXPECT_EQ(word(m, 20 + 26), 32);
  EXPECT_EQ(word(m, 20 + 28), 64);
  // Sample 31: a drum, one-shot (loop length 1 word, the format's "none").
  size_t drum = 20 + 30 * 30;
  EXPECT_EQ(word(m, drum + 22), 83);
  EXPECT_EQ(m[drum + 25], 64);
  EXPECT_EQ(word(m, drum + 26), 0);
  EXPECT_EQ(word(m, drum + 28), 1);
  // Samples not given are empty.
  EXPECT_EQ(word(m, 20 + 30 + 22), 0);
  EXPECT_EQ(m[20 + 30 + 25], 0);
}

// Checks the audible properties of the waveforms instead of exact bytes, so the synthesis may
// change as long as level, loop and fade hold.
TEST(ModuleBuild, SynthesisedSamplesUseTheRangeLoopSmoothlyAndEndQuietly) {
  std::string song = "order 0\npattern 0\n" + empty_rows();
  std::vector<uint8_t> m;
  std::string error;
  ASSERT_TRUE(build(INSTRUMENTS, song, m, error)) << error;
  // Sample data starts after the single pattern and follows in order of sample number, so the drum
  // comes right after the tone's 192 bytes. The bytes are signed amplitudes, hence the cast.
  const int8_t* tone = reinterpret_cast<const int8_t*>(&m[1084 + 1024]);
  const int8_t* drum = tone + 192;
  int tone_peak = 0, steepest = 0;
  for (int i = 0; i < 192; i++) tone_peak = std::max(tone_peak, std::abs(int(tone[i])));
  // Starts at 65 so that the first step measured is 64 to 65. Steps in the head, where the attack
  // shapes the level, would loosen the limit for the loop.
  for (int i = 65; i < 192; i++) steepest = std::max(steepest, std::abs(tone[i] - tone[i - 1]));
  EXPECT_GE(tone_peak, 126) << "scaled to the full 8-bit range";
  // The loop's end leads into its start as smoothly as any step inside it:
  // the two detuned voices both close their cycles there.
  EXPECT_LE(std::abs(tone[64] - tone[191]), steepest);
  EXPECT_LE(std::abs(int(drum[165])), 2) << "the drum fades out instead of stopping with a click";
  // The same sources give the same bytes, noise included.
  std::vector<uint8_t> again;
  ASSERT_TRUE(build(INSTRUMENTS, song, again, error));
  EXPECT_TRUE(again == m);
}

// Each case breaks one rule in one source and looks for the expected text anywhere in the error.
// Messages written without a file name therefore check the wording but not the reported line.
TEST(ModuleBuild, RefusesBadSourcesNamingFileAndLine) {
  // A well-formed song for the instrument cases, so that a refusal there comes from the
  // instruments. Errors found at the end of a song carry its last line: one pattern line and 64
  // rows without an order give s.txt:65.
  std::string song = "title t\norder 0\npattern 0\n" + empty_rows();
  struct {
    const char* what;
    std::string instruments, song;
    const char* message;
  } cases[] = {
      {"unknown kind", "sample 01 s organ 40 cycle=32\n", song, "i.txt:1: unknown sample kind 'organ'"},
      {"number not hex", "sample 0G s tone 40 cycle=32 harmonics=1\n", song, "i.txt:1: sample number must be hex"},
      {"number 32", "sample 20 s tone 40 cycle=32 harmonics=1\n", song, "i.txt:1: sample number must be hex"},
      {"given twice", "sample 01 a drum 40 length=5\nsample 01 b drum 40 length=5\n", song, "i.txt:2: sample 01 is given twice"},
      {"volume 65", "sample 01 s drum 65 length=5\n", song, "i.txt:1: sample volume must be 0-64"},
      {"name not ASCII", "sample 01 kellö drum 40 length=5\n", song, "i.txt:1: sample name must be"},
      {"odd cycle", "sample 01 s tone 40 cycle=33 harmonics=1\n", song, "i.txt:1: tone wants cycle=BYTES, even"},
      {"no harmonics", "sample 01 s tone 40 cycle=32\n", song, "i.txt:1: tone wants harmonics="},
      {"harmonics past the cycle", "sample 01 s tone 40 cycle=8 harmonics=1,1,1,1\n", song,
       "i.txt:1: a cycle of 8 bytes holds fewer than 4 harmonics"},
      {"attack past head", "sample 01 s tone 40 cycle=32 harmonics=1 head=2 attack=3\n", song, "attack <= head"},
      {"too long", "sample 01 s tone 40 cycle=1024 harmonics=1 loop=64\n", song, "i.txt:1: tone is 65536 bytes"},
      {"not a drum's", "sample 01 s drum 40 length=5 cycle=32\n", song, "i.txt:1: drum has no parameter 'cycle'"},
      {"twice a key", "sample 01 s drum 40 length=5 length=6\n", song, "'length' is given twice"},
      {"not KEY=VALUE", "sample 01 s drum 40 length\n", song, "'length' is not KEY=VALUE"},
      {"negative", "sample 01 s drum 40 length=-5\n", song, "wants whole numbers"},
      {"bad range", "sample 01 s drum 40 length=5 tone=1>2>3\n", song, "is not a range A>B"},
      {"drum too long", "sample 01 s drum 40 length=4000\n", song, "drum is over 65534 bytes"},
      {"not a sample line", "smple 01 s drum 40 length=5\n", song, "i.txt:1: unknown word 'smple'"},
      {"order missing", "", "pattern 0\n" + empty_rows(), "s.txt:65: no order"},
      {"unwritten pattern", "", "order 1\npattern 0\n" + empty_rows(), "order names pattern 1, which is not written"},
      {"unplayed pattern", "", "order 0\npattern 0\n" + empty_rows() + "pattern 1\n" + empty_rows(),
       "pattern 1 is never played"},
      {"pattern 100", "", "order 100\n", "s.txt:1: pattern number must be 0-99"},
      {"129 positions", "", "order" + [] { std::string o; for (int i = 0; i < 129; i++) o += " 0"; return o; }() + "\n",
       "s.txt:1: order is over 128 positions"},
      {"patterns out of order", "", "order 0\npattern 1\n", "s.txt:2: patterns must come in order from 0"},
      {"title too long", "", "title twenty-one characters\n", "s.txt:1: title is over 20 characters"},
      {"note H", "", "order 0\npattern 0\n00 | H-2 .. ... | ... .. ... | ... .. ... | ... .. ...\n", "s.txt:3: note 'H-2'"},
      {"note C-4", "", "order 0\npattern 0\n00 | C-4 .. ... | ... .. ... | ... .. ... | ... .. ...\n", "s.txt:3: note 'C-4'"},
      {"three cells", "", "order 0\npattern 0\n00 | ... .. ... | ... .. ... | ... .. ...\n", "s.txt:3: row wants four cells"},
      {"five cells", "", "order 0\npattern 0\n00 | ... .. ... | ... .. ... | ... .. ... | ... .. ... | ... .. ...\n",
       "s.txt:3: more than four cells"},
      {"no instrument", INSTRUMENTS, "order 0\npattern 0\n00 | C-2 02 ... | ... .. ... | ... .. ... | ... .. ...\n",
       "s.txt:3: sample 02 has no instrument"},
      {"tone list", "sample 01 s drum 40 length=5 tone=100,50\n", song, "i.txt:1: tone is HZ or HZ>HZ"},
      {"sample 32", "", "order 0\npattern 0\n00 | C-2 20 ... | ... .. ... | ... .. ... | ... .. ...\n",
       "s.txt:3: sample number above 31"},
      {"effect not hex", "", "order 0\npattern 0\n00 | C-2 01 G00 | ... .. ... | ... .. ... | ... .. ...\n",
       "s.txt:3: effect 'G00'"},
      {"wrong row number", "", "order 0\npattern 0\n01 | ... .. ... | ... .. ... | ... .. ... | ... .. ...\n",
       "s.txt:3: row 0 of pattern 0 must begin with its number"},
      {"short pattern", "", "order 0\npattern 0\n" + empty_rows(0, 50), "pattern ends before 64 rows"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that a message left by the previous one cannot satisfy the search.
    std::vector<uint8_t> m;
    std::string error;
    EXPECT_FALSE(build(c.instruments, c.song, m, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}
