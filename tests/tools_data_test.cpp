// The data builder: refusals of bad sources, the built files' layouts, their
// round trips through the display library's decoders, and reproducibility.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "tools/articles.h"
#include "tools/font_sheet.h"
#include "tools/iff_write.h"
#include "tools/layout.h"
#include "tools/magazine.h"
#include "tools/psf_font.h"

namespace {

// The first path is the source tree's data folder beside the tests, the second the system's
// console fonts; the font test below reads the latter as font_dir.
const magazine_sources real_sources{std::string(TEST_SOURCE_DIR) + "/../data", "/usr/share/consolefonts"};

// One build of the real sources, shared by the tests that only read it.
const magazine_output& built() {
  static magazine_output out;
  static bool done = false;
  if (!done) {
    std::string error;
    EXPECT_TRUE(magazine_build(real_sources, out, error)) << error;
    // Set even when the build failed, because EXPECT_TRUE does not leave the function. A failed
    // build is therefore reported once, in the test that called first, and later tests see
    // whatever the build left in out.
    done = true;
  }
  return out;
}

// A path that cannot be opened gives an empty vector, not an error; the reproducibility test
// relies on this to notice absent files.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The DAC entries first..first+count-1 as 6-bit components.
std::vector<uint8_t> read_dac(uint8_t first, uint16_t count) {
  // Writing 0x3C7 sets the DAC's read index. Every three reads of 0x3C9 then give red, green and
  // blue, and the index moves on by itself, so 256 entries take 768 reads with no further
  // addressing.
  outp(0x3C7, first);
  std::vector<uint8_t> out;
  for (uint16_t i = 0; i < count * 3; i++) out.push_back(inp(0x3C9));
  return out;
}

// The VGA DAC holds six bits per component, so 8-bit colours lose their low two bits before they
// can be compared with read_dac: 255 becomes 63. colours must hold at least count entries.
std::vector<uint8_t> six_bit(const std::vector<rgb>& colours, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; i++) {
    out.push_back(colours[i].r >> 2);
    out.push_back(colours[i].g >> 2);
    out.push_back(colours[i].b >> 2);
  }
  return out;
}

std::string lines_of(int count, const std::string& fill) {
  std::string s;
  // The line break goes between lines and not after the last, so lines_of(3, "x") is "x\nx\nx". A
  // trailing break would add an empty line and upset the line counts the cases depend on.
  for (int i = 0; i < count; i++) s += (i ? "\n" : "") + fill;
  return s;
}

}  // namespace

// ---- article sources

TEST(ArticleSource, ConvertsToCodePage437AndPadsLines) {
  // Two written lines plus 22 filler lines make the 24 asked for.
  std::string source = "Pääkirjoitus\n@P12 kuva ─ Ä ö\n" + lines_of(22, "x");
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(article_convert("a.txt", source, 24, out, error)) << error;
  // The output is a plain grid of 48 cells per line with no line breaks stored: 24 * 48 = 1152
  // bytes, and line n starts at n * 48.
  ASSERT_EQ(out.size(), 24u * 48);
  // Each two-byte UTF-8 ä shrinks to the single code 0x84, so the 12-letter heading fills cells
  // 0-11 and the padding begins at cell 12.
  const uint8_t heading[] = {'P', 0x84, 0x84, 'k', 'i', 'r', 'j', 'o', 'i', 't', 'u', 's', ' '};
  EXPECT_EQ(0, std::memcmp(out.data(), heading, sizeof heading));
  EXPECT_EQ(out[47], ' ');
  // The picture escape passes through unchanged as text cells, while ─, Ä and ö become 0xC4, 0x8E
  // and 0x94.
  const uint8_t second[] = {'@', 'P', '1', '2', ' ', 'k', 'u', 'v', 'a', ' ', 0xC4, ' ', 0x8E, ' ', 0x94, ' '};
  EXPECT_EQ(0, std::memcmp(&out[48], second, sizeof second));
}

TEST(ArticleSource, RefusesWhatTheReaderCannotShow) {
  struct {
    const char* what;
    std::string source;
    uint16_t lines;
    const char* message;
  } cases[] = {
      {"too few lines", lines_of(23, "a"), 24, "a.txt: 23 lines, the article has 24"},
      {"too many lines", lines_of(25, "a"), 24, "a.txt: 25 lines, the article has 24"},
      {"line over 48", "h\n" + std::string(49, 'x') + "\n" + lines_of(22, "x"), 24, "a.txt:2: 49 characters, at most 48"},
      {"no code page 437 code", "h\n\xE2\x82\xAC uro\n" + lines_of(22, "x"), 24, "a.txt:2: character \xE2\x82\xAC (column 1) has no glyph"},
      {"code without a first-set glyph", "h\n\xC2\xB0" "C\n" + lines_of(22, "x"), 24, "a.txt:2: character \xC2\xB0 (column 1) has no glyph"},
      {"control character", "h\nta\tb\n" + lines_of(22, "x"), 24, "a.txt:2: character"},
      {"not UTF-8", "h\n\xC3(\n" + lines_of(22, "x"), 24, "a.txt:2: not UTF-8"},
      {"escape in cell 46", "h\n" + std::string(45, ' ') + "@P1\n" + lines_of(22, "x"), 24, "a.txt:2: picture escape at column 46"},
      {"escape in cell 47", "h\n" + std::string(46, ' ') + "@P\n" + lines_of(22, "x"), 24, "a.txt:2: picture escape at column 47"},
      {"index past 'D'", "h\nx@PE1\n" + lines_of(22, "x"), 24, "a.txt:2: picture index 'E'"},
      {"index below '1'", "h\n@P01\n" + lines_of(22, "x"), 24, "a.txt:2: picture index '0'"},
      {"text right after a picture", "h\n@P@ Vanhaa\n" + lines_of(22, "x"), 24,
       "a.txt:2: picture escape at column 1 is followed directly by a letter"},
      {"accented letter after a picture", "h\nx @P12\xC3\xA4iti\n" + lines_of(22, "x"), 24,
       "a.txt:2: picture escape at column 3 is followed directly by a letter"},
      {"empty last line", lines_of(23, "a") + "\n", 24, "a.txt:24: the last line is empty"},
      {"last line of spaces", lines_of(23, "a") + "\n   ", 24, "a.txt:24: the last line is empty"},
      {"three empty lines", "h\na\n\n\n\n" + lines_of(19, "a"), 24, "a.txt:5: third empty line in a row"},
      {"spaces among them", "h\na\n\n \n\n" + lines_of(19, "a"), 24, "a.txt:5: third empty line in a row"},
      {"empty tail", lines_of(20, "a") + "\n\n\n\n", 24, "a.txt:23: third empty line in a row"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(article_convert("a.txt", c.source, c.lines, out, error)) << c.what;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(ArticleSource, AcceptsParagraphBreaksOfOneOrTwoEmptyLines) {
  // Every source adds up to 24 lines, for example h, a, two empty, a, one empty and 18 more, so
  // nothing but the empty-line rules could refuse it. The last one has its empty line directly
  // before the final line.
  const std::string sources[] = {
      "h\n\n" + lines_of(22, "a"),
      "h\na\n\n\na\n\n" + lines_of(18, "a"),
      "h\n" + lines_of(21, "a") + "\n\na",
  };
  for (const std::string& source : sources) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(article_convert("a.txt", source, 24, out, error)) << error;
  }
}

TEST(ArticleSource, AcceptsEscapeInLastFourCellsLoneAtAndNonLettersAfterAPicture) {
  std::string source = "h\n" + std::string(44, ' ') + "@PD2\n@x @ P\n@P1 @P22 ja @P3 , @P4 1994\n" + lines_of(20, "x");
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(article_convert("a.txt", source, 24, out, error)) << error;
}

// ---- built files

TEST(BuiltFiles, HaveTheirLayouts) {
  const magazine_output& out = built();
  // The resource has a fixed size whatever its parts need. The three limits checked below add up
  // to it: 242316 + 22606 + 37144 = 302066. The articles are 1306 lines of 48 cells, 62688 bytes.
  EXPECT_EQ(out.resource.size(), 302066u);
  EXPECT_EQ(out.articles.size(), 62688u);
  EXPECT_LE(out.module_bytes, 242316u);
  EXPECT_LE(out.logo_bytes, 22606u);
  EXPECT_LE(out.sheet_bytes, 37144u);
  EXPECT_TRUE(layout_check_resource(out.resource).empty());
  EXPECT_TRUE(layout_check_articles(out.articles).empty());
  std::string error;
  // Works out the module's end from the finished bytes, as a cross-check on the figure the builder
  // reported.
  EXPECT_EQ(layout_module_end(out.resource, error), out.module_bytes) << error;
  // In a 31-sample module the tag follows 20 bytes of title, 31 * 30 of sample headers, the song
  // length and restart bytes and 128 order entries: 20 + 930 + 2 + 128 = 1080.
  EXPECT_EQ(0, std::memcmp(&out.resource[1080], "M.K.", 4));
  // Every article's heading is text, not an empty line.
  size_t at = 0;
  // The articles lie back to back in directory order with no index between them, so each start is
  // found by adding up the line counts before it.
  for (const article_entry& entry : article_directory) {
    EXPECT_NE(out.articles[at], ' ') << entry.title;
    at += entry.lines * 48u;
  }
}

TEST(BuiltFiles, AreReproducibleAndMatchTheBuildsFiles) {
  magazine_output again;
  std::string error;
  ASSERT_TRUE(magazine_build(real_sources, again, error)) << error;
  EXPECT_TRUE(again.resource == built().resource);
  EXPECT_TRUE(again.articles == built().articles);
  EXPECT_TRUE(again.intro_picture == built().intro_picture);
  // The files the build wrote with mkdata, in another process.
  std::vector<uint8_t> d1 = read_all(std::string(MAGAZINE_DIR) + "/lurpafi.d1");
  std::vector<uint8_t> d2 = read_all(std::string(MAGAZINE_DIR) + "/lurpafi.d2");
  // One absent or empty file is enough to skip; the in-process comparisons above have been made by
  // then.
  if (d1.empty() || d2.empty()) GTEST_SKIP() << "the build has not written the magazine's files";
  EXPECT_TRUE(d1 == built().resource) << "lurpafi.d1 differs from the one mkdata wrote";
  EXPECT_TRUE(d2 == built().articles) << "lurpafi.d2 differs from the one mkdata wrote";
}

TEST(BuiltFiles, LogoDecodesToItsPixelsAndColours) {
  const magazine_output& out = built();
  boot_machine();
  // The 0xEE filling makes pixels the decoder fails to write show up as differences, which zeros
  // could hide on a black background.
  std::vector<uint8_t> picture(64000, 0xEE);
  EXPECT_EQ(decode_iff_picture(&out.resource[LOGO_OFFSET], LOGO_BYTES, picture.data()), 0);
  EXPECT_TRUE(picture == out.logo_pixels);
  // The decoder loads the colours into the DAC as a side effect, so the machine must be booted
  // before decoding and the palette read afterwards.
  EXPECT_EQ(read_dac(0, 256), six_bit(out.logo_colours, 256));
}

TEST(BuiltFiles, IntroPictureDecodesAndHasTheRampPalette) {
  const magazine_output& out = built();
  const std::vector<uint8_t>& pbm = out.intro_picture;
  ASSERT_GE(pbm.size(), 12u);
  EXPECT_EQ(0, std::memcmp(&pbm[0], "FORM", 4));
  // One comparison covers the form type "PBM " at offset 8 and the first chunk's name at 12.
  EXPECT_EQ(0, std::memcmp(&pbm[8], "PBM BMHD", 8));
  // The header fields start 8 bytes after the chunk's name, past its name and length, and are
  // big-endian: the width is at offsets 20 and 21.
  EXPECT_EQ(pbm[12 + 8] << 8 | pbm[12 + 9], 320);   // width
  EXPECT_EQ(pbm[12 + 10] << 8 | pbm[12 + 11], 200);  // height
  EXPECT_EQ(pbm[12 + 16], 8);                       // planes
  EXPECT_EQ(pbm[12 + 18], 1);                       // ByteRun1
  boot_machine();
  std::vector<uint8_t> picture(64000, 0xEE);
  EXPECT_EQ(decode_iff_picture(pbm.data(), static_cast<uint32_t>(pbm.size()), picture.data()), 0);
  EXPECT_TRUE(picture == out.intro_pixels);
  std::vector<uint8_t> dac = read_dac(0, 256);
  EXPECT_EQ(dac, six_bit(out.intro_colours, 256));
  // The 256 colours are eight ramps of 32, each running from its brightest entry down to black.
  // Ramp k starts at byte k * 32 * 3 of the DAC dump, and its entry 31 must be black.
  for (int k = 0; k < 8; k++) {
    const uint8_t* base = &dac[k * 32 * 3];
    const uint8_t* last = &dac[(k * 32 + 31) * 3];
    EXPECT_EQ(last[0] | last[1] | last[2], 0) << "ramp " << k << " ends in black";
    if (k == 0) {
      for (int j = 0; j < 32 * 3; j++) EXPECT_EQ(base[j], 0) << "entries 0-31 are black";
      // Ramp 0 is black throughout, so the brightness and fading checks do not apply to it.
      continue;
    }
    EXPECT_GT(base[0] + base[1] + base[2], 60) << "ramp " << k << " starts bright";
    for (int j = 1; j < 32; j++) {
      const uint8_t* prev = &dac[(k * 32 + j - 1) * 3];
      const uint8_t* cur = &dac[(k * 32 + j) * 3];
      // Red, green and blue are compared separately, so a ramp may stay level but no component may
      // rise, even if the sum falls.
      for (int c = 0; c < 3; c++) EXPECT_LE(cur[c], prev[c]) << "ramp " << k << " entry " << j;
    }
  }
  // The top left 256 x 128 pixels may use only the first entry of a ramp: 0, 32, 64 and so on.
  // Adding a shade of 0-31 to such a colour stays inside its ramp.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++) ASSERT_EQ(picture[y * 320 + x] % 32, 0) << x << "," << y;
}

TEST(BuiltFiles, FontSheetDecodesIntoVideoMemory) {
  const magazine_output& out = built();
  boot_machine();
  // The sheet is decoded into planar memory, so the 640 x 480 sixteen-colour mode must be set
  // first.
  bios_mode(0x12);
  // Success is 1 here, whereas decode_iff_picture returns 0 for it.
  ASSERT_EQ(decode_font_sheet(&out.resource[SHEET_OFFSET], SHEET_BYTES), 1);
  EXPECT_EQ(read_dac(0, 8), six_bit(out.sheet_colours, 8));
  int wrong = 0;
  for (uint32_t row = 0; row < 340; row++) {
    for (uint32_t column = 0; column < 80; column++) {
      // 38400 is 480 * 80, the first byte below the visible screen in each plane.
      uint32_t offset = 38400 + row * 80 + column;
      // A plane ends at 65535. Row 339 starts at 38400 + 27120 = 65520, so its first 16 bytes are
      // compared and the rest have no memory to land in.
      if (offset > 65535) break;
      for (uint8_t p = 0; p < 4; p++) {
        uint8_t expected = 0;
        // Bit p of eight neighbouring pixels makes up one byte of plane p, the leftmost pixel in
        // bit 7.
        for (int bit = 0; bit < 8; bit++)
          if (out.sheet_pixels[row * 640 + column * 8 + bit] & (1 << p)) expected |= static_cast<uint8_t>(0x80 >> bit);
        // wrong goes up only on a mismatch, since && skips the right side otherwise. The first
        // five are described and the rest just counted, which keeps a badly broken sheet readable.
        if (plane_byte(p, static_cast<uint16_t>(offset)) != expected && wrong++ < 5)
          ADD_FAILURE() << "sheet row " << row << " byte " << column << " plane " << int(p);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(BuiltFiles, GlyphCellsSitOnTheirBackgrounds) {
  const magazine_output& out = built();
  auto pixel = [&](int x, int y) { return out.sheet_pixels[y * 640 + x]; };
  // A glyph cell is 8 x 16 pixels, and code 32 sits at x = 256 in both sets, whose first rows
  // start at y = 8 and y = 56. The first set's space is compared pixel by pixel with the fill
  // pattern, the second's with a single pixel of the frame's face.
  for (int x = 0; x < 8; x++) {
    for (int y = 0; y < 16; y++) {
      // A space of the first set is the view background, fill pattern 15.
      EXPECT_EQ(pixel(32 % 80 * 8 + x, 8 + y), pixel(15 * 8 + x, 128));
      // A space of the second set is the face of a raised frame.
      EXPECT_EQ(pixel(32 % 80 * 8 + x, 56 + y), pixel(12, 104 + 12));
    }
  }
  // The ink of 'A' differs from its background in both sets.
  int first_ink = 0, second_ink = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 8; x++) {
      // Adding the comparison counts pixels unlike the top left pixel of the space; more than 10
      // of the cell's 128 must differ.
      first_ink += pixel(65 * 8 + x, 8 + y) != pixel(32 * 8, 8);
      second_ink += pixel(65 * 8 + x, 56 + y) != pixel(32 * 8, 56);
    }
  EXPECT_GT(first_ink, 10);
  EXPECT_GT(second_ink, 10);
}

// ---- checking files given

TEST(LayoutCheck, NamesWhatDoesNotFit) {
  const magazine_output& out = built();
  struct {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"short file", [](std::vector<uint8_t>& d) { d.resize(300000); }, "lurpafi.d1 is 300000 bytes"},
      {"eight channels", [](std::vector<uint8_t>& d) { std::memcpy(&d[1080], "8CHN", 4); }, "module tag 8CHN"},
      {"no song", [](std::vector<uint8_t>& d) { d[950] = 0; }, "module song length 0"},
      {"module too long", [](std::vector<uint8_t>& d) {
         for (int s = 0; s < 4; s++) {  // four samples of 65504 bytes, unlooped
           // Sample headers are 30 bytes each, after the 20-byte title. Lengths are big-endian
           // words: 0x7FF0 is 32752 words or 65504 bytes, and four such samples come to 262016,
           // more than the module's 242316 on their own. A loop length of one word means no loop.
           uint8_t* r = &d[20 + s * 30];
           r[22] = 0x7F, r[23] = 0xF0, r[26] = 0, r[27] = 0, r[28] = 0, r[29] = 1;
         }
       }, "module ends at"},
      {"no logo colours", [](std::vector<uint8_t>& d) { for (uint32_t i = 0; i < LOGO_BYTES; i++) if (!std::memcmp(&d[LOGO_OFFSET + i], "CMAP", 4)) d[LOGO_OFFSET + i] = 'X'; }, "logo: no CMAP"},
      {"false logo tag", [](std::vector<uint8_t>& d) { std::memcpy(&d[LOGO_OFFSET + 20], "CMAP", 4); }, "logo: the search finds \"CMAP\" at 20"},
      {"cut sheet body", [](std::vector<uint8_t>& d) { std::memset(&d[SHEET_OFFSET + 10000], 0x7F, SHEET_BYTES - 10000); }, "font sheet: BODY ends at plane row"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = out.resource;
    c.spoil(file);
    std::vector<std::string> problems = layout_check_resource(file);
    bool named = false;
    // The expected message may stand anywhere in the list, because one spoiled spot can raise
    // other problems too.
    for (const std::string& p : problems) named |= p.rfind(c.message, 0) == 0;
    EXPECT_TRUE(named) << c.what << (problems.empty() ? ": no problem found" : ": " + problems[0]);
  }
  std::vector<uint8_t> articles = out.articles;
  std::memcpy(&articles[48 + 45], "@P1", 3);
  std::vector<std::string> problems = layout_check_articles(articles);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "article 0 line 1: picture escape at column 46 runs past the line");
  articles.resize(62000);
  // The escape is still spoiled here, so this also requires the size problem to come first in the
  // list.
  EXPECT_EQ(layout_check_articles(articles)[0], "lurpafi.d2 is 62000 bytes; the sixteen articles take 62688");
}

// ---- pieces

TEST(ByteRun1, PacksRowsTheDecoderRestores) {
  std::vector<std::vector<uint8_t>> rows;
  rows.push_back(std::vector<uint8_t>(320, 7));  // runs longer than 128
  std::vector<uint8_t> mixed;
  // Steps of 37 keep neighbours different, and the 1 at every fifth place never meets another 1,
  // so the row has no runs to repeat.
  for (int i = 0; i < 320; i++) mixed.push_back(static_cast<uint8_t>(i % 5 == 0 ? 1 : i * 37));
  rows.push_back(mixed);  // literals longer than 128
  std::vector<uint8_t> pairs;
  for (int i = 0; i < 320; i++) pairs.push_back(static_cast<uint8_t>(i / 2));
  rows.push_back(pairs);  // pairs everywhere, ending on a pair
  std::vector<uint8_t> pixels;
  // The three kinds of row alternate down the picture, so a row unpacked to the wrong length would
  // shift the different rows that follow and be noticed.
  for (int y = 0; y < 200; y++) pixels.insert(pixels.end(), rows[y % 3].begin(), rows[y % 3].end());
  std::vector<rgb> colours(256, rgb{4, 8, 12});
  std::vector<uint8_t> pbm = iff_write_pbm(320, 200, colours, pixels);
  boot_machine();
  std::vector<uint8_t> picture(64000, 0);
  EXPECT_EQ(decode_iff_picture(pbm.data(), static_cast<uint32_t>(pbm.size()), picture.data()), 0);
  EXPECT_TRUE(picture == pixels);
  std::vector<uint8_t> packed;
  byterun1_pack(rows[0].data(), 320, packed);
  // A repeat record is two bytes and covers at most 128 pixels: 320 = 128 + 128 + 64.
  EXPECT_EQ(packed.size(), 6u) << "three repeat records";
}

TEST(ConsoleFonts, CoverCodePage437) {
  std::vector<psf_font> fonts;
  std::string error;
  for (const char* name : magazine_fonts) {
    psf_font font;
    ASSERT_TRUE(psf_read(real_sources.font_dir + "/" + name, font, error)) << error;
    fonts.push_back(font);
  }
  uint8_t glyphs[256][16];
  // Fatal on failure, because the comparisons below would otherwise read an array that was never
  // filled in.
  ASSERT_TRUE(psf_cp437_glyphs(fonts, glyphs, error)) << error;
  // No code borrows another's shape (fonts stand in single lines for double
  // ones and arrows for triangles); only space and no-break space agree.
  for (int a = 1; a < 256; a++) {
    // Starting at a + 1 compares each pair once with a < b, so the exception for 0x20 and 0xFF
    // needs no mirrored form. Code 0 is left out.
    for (int b = a + 1; b < 256; b++) {
      if (a == 0x20 && b == 0xFF) continue;
      EXPECT_NE(0, std::memcmp(glyphs[a], glyphs[b], 16)) << a << " and " << b;
    }
  }
  int ink = 0;
  // Counts the rows of ö that have ink, not its pixels.
  for (int y = 0; y < 16; y++) ink += glyphs[0x94][y] != 0;
  EXPECT_GT(ink, 4);
  psf_font font;
  // This source text stands in for a file that opens but holds no font; the missing path below
  // covers the other way to fail.
  EXPECT_FALSE(psf_read(std::string(TEST_SOURCE_DIR) + "/tools_data_test.cpp", font, error));
  EXPECT_NE(error.find("not a console font"), std::string::npos) << error;
  EXPECT_FALSE(psf_read("/nonexistent/font.psf.gz", font, error));
}

TEST(CheckCommand, ReportsAFittingFolderAndAFaultyOne) {
  namespace fs = std::filesystem;
  // The process number keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("tools_check_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto run = [&](std::string& output) {
    std::string command = std::string(BIN_DIR) + "/mkdata --check " + dir.string();
    std::FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    output.clear();
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for the command and gives its wait status, from which the exit code is taken.
    // -1 for a pipe that did not open matches neither expected result.
    return pipe ? WEXITSTATUS(pclose(pipe)) : -1;
  };
  write_file((dir / "lurpafi.d1").string(), built().resource);
  write_file((dir / "lurpafi.d2").string(), built().articles);
  std::string output;
  EXPECT_EQ(run(output), 0) << output;
  EXPECT_NE(output.find("lurpafi.d1: fits"), std::string::npos) << output;
  std::vector<uint8_t> d1 = built().resource;
  std::memcpy(&d1[1080], "6CHN", 4);
  write_file((dir / "lurpafi.d1").string(), d1);
  // With one file spoiled and the other gone, a single run must name both problems, so the check
  // may not stop at the first.
  fs::remove(dir / "lurpafi.d2");
  EXPECT_EQ(run(output), 1);
  EXPECT_NE(output.find("lurpafi.d1: module tag 6CHN is not a four-channel module"), std::string::npos) << output;
  EXPECT_NE(output.find("lurpafi.d2: cannot be read"), std::string::npos) << output;
  // The checks above are all non-fatal, so a failed one still reaches this clean-up.
  fs::remove_all(dir);
}

TEST(LayoutCheck, IntroPictureKeepsItsRampsAndTexture) {
  const magazine_output& out = built();
  EXPECT_TRUE(layout_check_intro_picture(out.intro_picture).empty());
  struct {
    const char* what;
    void (*spoil)(std::vector<uint8_t>& pixels, std::vector<rgb>& colours);
    const char* message;
  } cases[] = {
      {"shaded texel", [](std::vector<uint8_t>& p, std::vector<rgb>&) { p[5 * 320 + 200] = 33; },
       "intro picture: pixel (200, 5) of the texture is colour 33"},
      {"shade outside the texture", [](std::vector<uint8_t>& p, std::vector<rgb>&) { p[130 * 320 + 10] = 33; }, nullptr},
      {"ramp brightens", [](std::vector<uint8_t>&, std::vector<rgb>& c) { c[70] = {255, 255, 255}; },
       "intro picture: colours 64-95 do not fade"},
      {"ramp ends lit", [](std::vector<uint8_t>&, std::vector<rgb>& c) { c[255] = {0, 255, 0}; },
       "intro picture: colours 224-255 do not fade"},
      {"colour 0 lit", [](std::vector<uint8_t>&, std::vector<rgb>& c) { c[3] = {40, 0, 0}; },
       "intro picture: colours 0-31 are not all black"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pixels = out.intro_pixels;
    std::vector<rgb> colours = out.intro_colours;
    c.spoil(pixels, colours);
    // The spoiled picture is written out again as a well-formed file, so what the checker finds
    // wrong is its content and not its format.
    std::vector<std::string> problems = layout_check_intro_picture(iff_write_pbm(320, 200, colours, pixels));
    // A null message marks a change that must be accepted: row 130 lies below the 128 rows of
    // texture, where shaded colours are allowed.
    if (!c.message) {
      // problems[0] is evaluated only when the expectation fails, and then the list is not empty.
      EXPECT_TRUE(problems.empty()) << c.what << ": " << problems[0];
      continue;
    }
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_EQ(problems[0].rfind(c.message, 0), 0u) << c.what << ": " << problems[0];
  }
  std::vector<uint8_t> ilbm = out.intro_picture;
  std::memcpy(&ilbm[8], "ILBM", 4);
  EXPECT_EQ(layout_check_intro_picture(ilbm)[0], "intro picture: not an IFF PBM form");
}
