// The web page's text screen: program output written as a teletype writes it,
// read back as the page's tests read it (UTF-8, one line per row).
#include <gtest/gtest.h>

#include <string>

#include "host/web/text_screen.h"

namespace {

// The screen and the text buffer are static and outlive the call, so the clear is what keeps one
// case's output out of the next.
std::string screen_after(const std::string& output) {
  static text_screen screen;
  text_screen_clear(&screen);
  text_screen_write(&screen, output.data(), output.size());
  static char text[TEXT_SCREEN_UTF8_MAX];
  text_screen_utf8(&screen, text);
  // The rows after the last written one are blank lines.
  std::string all = text;
  // A blank screen is nothing but line feeds, so the search finds nothing and the result is empty.
  // Line feeds at the end of the output are cut too, so no case can check them.
  size_t end = all.find_last_not_of('\n');
  return end == std::string::npos ? "" : all.substr(0, end + 1);
}

TEST(TextScreen, ControlsMoveTheCursorAsATeletype) {
  struct {
    const char* what;
    std::string output;
    std::string shown;
  } cases[] = {
      {"a line feed starts a new line at its start", "AB\nC", "AB\nC"},
      {"a carriage return goes back over the line", "AB\rC", "CB"},
      {"CR LF is one line end", "AB\r\nC", "AB\nC"},
      {"a tab goes to the next multiple of eight", "A\tB", "A       B"},
      {"a backspace steps back, not past the margin", "\bAB\bC", "AC"},
      {"the bell shows nothing", "A\aB", "AB"},
      {"the 81st character wraps", std::string(80, 'x') + "y", std::string(80, 'x') + "\ny"},
      {"code page 437 shows as its characters", "\x84\x94\xc4", "äö─"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_after(c.output), c.shown) << c.what;
}

TEST(TextScreen, TheBottomLineScrollsTheScreenUp) {
  std::string output, shown;
  // The 30 numbered lines and "end" make 31 rows for a screen of 25, so the first six, 0 to 5,
  // scroll off and 6 is the top row.
  for (int line = 0; line < 30; line++) output += std::to_string(line) + "\n";
  output += "end";
  for (int line = 6; line < 30; line++) shown += std::to_string(line) + "\n";
  shown += "end";
  EXPECT_EQ(screen_after(output), shown);
}

TEST(TextScreen, ChangesAreCountedAndAClearBlanksAll) {
  text_screen screen;
  text_screen_clear(&screen);
  uint32_t before = screen.changes;
  text_screen_write(&screen, "x", 1);
  EXPECT_NE(screen.changes, before);
  before = screen.changes;
  // An empty write must leave the count alone, as nothing on the screen has changed.
  text_screen_write(&screen, "", 0);
  EXPECT_EQ(screen.changes, before);
  text_screen_clear(&screen);
  EXPECT_EQ(screen.row, 0);
  EXPECT_EQ(screen.column, 0);
  char text[TEXT_SCREEN_UTF8_MAX];
  // Blank rows carry no padding spaces: each is a lone line feed, one byte, so the returned length
  // equals the number of rows.
  EXPECT_EQ(text_screen_utf8(&screen, text), size_t(TEXT_ROWS));  // 25 empty lines
}

}  // namespace
