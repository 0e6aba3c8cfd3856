// The web page's text mirror of the reader: the article's cells read back
// from a frame against a small glyph table of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/glyph_reader.h"
#include "host/web/text_screen.h"

// The glyphs the reader matches against: 'A', 'B', 0x84 ('ä') and one shape
// that both 'I' and 0xB3 ('│') have; every other code is blank.
const uint8_t text_screen_glyphs[256][16] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {},
    {0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0},  // 0x41
    {0, 0, 0xFC, 0x66, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x66, 0x66, 0xFC, 0, 0, 0, 0},  // 0x42
    {}, {}, {}, {}, {}, {},
    {0, 0, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0},  // 0x49
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {0, 0, 0xCC, 0, 0x78, 0x0C, 0x7C, 0xCC, 0xCC, 0xCC, 0x76, 0, 0, 0, 0, 0},  // 0x84
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {0, 0, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0},  // 0xb3
};

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;

struct frame {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(WIDTH * HEIGHT, 0x5555FF);
};

// Draws code's glyph into the cell at byte column `column` and pixel row y.
void draw(frame& f, int column, int y, uint8_t code, uint32_t ink, uint32_t paper) {
  for (int row = 0; row < 16; row++) {
    for (int x = 0; x < 8; x++) {
      bool set = text_screen_glyphs[code][row] & (0x80 >> x);
      f.pixels[(y + row) * WIDTH + column * 8 + x] = set ? ink : paper;
    }
  }
}

void draw_line(frame& f, int line, const std::string& cp437, uint32_t ink, uint32_t paper) {
  int y = line == 0 ? 56 : 88 + 16 * (line - 1);
  for (int i = 0; i < 48; i++) draw(f, 25 + i, y, i < int(cp437.size()) ? uint8_t(cp437[i]) : ' ', ink, paper);
}

std::vector<std::string> read_lines(const frame& f) {
  std::string out(GLYPH_READER_UTF8_MAX, '\0');
  out.resize(glyph_reader_text(f.pixels.data(), WIDTH, out.data()));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  EXPECT_EQ(start, out.size()) << "the text does not end in a newline";
  return lines;
}

TEST(GlyphReader, ReadsTheHeadingAndTheBodyLinesInAnyColours) {
  frame f;
  draw_line(f, 0, "AB \x84", 0xFFFF55, 0x0000AA);  // the heading: yellow on blue
  draw_line(f, 1, "BA", 0x000000, 0xAAAAAA);        // body lines: black on grey
  draw_line(f, 23, "  A", 0x000000, 0xAAAAAA);
  std::vector<std::string> lines = read_lines(f);
  ASSERT_EQ(lines.size(), size_t(GLYPH_READER_LINES));
  EXPECT_EQ(lines[0], "AB \xC3\xA4");  // UTF-8, the blank inside kept
  EXPECT_EQ(lines[1], "BA");
  EXPECT_EQ(lines[2], "");             // a blank line, its trailing blanks gone
  EXPECT_EQ(lines[23], "  A");         // the last body line, leading blanks kept
}

TEST(GlyphReader, CellsWithoutAGlyphReadAsBlanksAndSharedShapesAsASCII) {
  struct {
    const char* what;
    void (*spoil)(frame&);  // done to line 1 after "AIA" is drawn there
    std::string want;
  } cases[] = {
      {"a shape two codes share reads as the ASCII one", [](frame&) {}, "AIA"},
      {"a picture's cell reads as a blank",
       [](frame& f) {
         for (int y = 88; y < 104; y++) {
           for (int x = 26 * 8; x < 27 * 8; x++) f.pixels[y * WIDTH + x] = ((x ^ y) & 1) ? 0x112233 : 0x445566;
         }
       },
       "A A"},
      {"a pointer over the last glyph leaves it blank and the line ends before it",
       [](frame& f) {
         for (int y = 90; y < 100; y++) f.pixels[y * WIDTH + 27 * 8 + 1] = 0xFFFFFF;
       },
       "AI"},
  };
  for (const auto& c : cases) {
    frame f;
    draw_line(f, 1, "AIA", 0x000000, 0xAAAAAA);
    c.spoil(f);
    EXPECT_EQ(read_lines(f)[1], c.want) << c.what;
  }
}

}  // namespace
