// The main screen, the article list and the article view, driven pass by pass
// on a booted machine with a marked font sheet: every byte drawn names the
// sheet byte it was copied from, so the cells tell which character, tile or
// pattern they show.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "display/display.h"
#include "pc/machine.h"
#include "reader/reader_state.h"
#include "tests/display_fixture.h"

namespace {

using namespace reader;

// ---- the machine, with timed host actions ------------------------------------

std::vector<std::pair<uint64_t, std::function<void()>>> timed_actions;

void run_due_actions(uint64_t now) {
  for (size_t i = 0; i < timed_actions.size();) {
    if (timed_actions[i].first <= now) {
      auto action = timed_actions[i].second;
      timed_actions.erase(timed_actions.begin() + static_cast<long>(i));
      action();
    } else {
      i++;
    }
  }
  uint64_t next = NEVER;
  for (auto& a : timed_actions) next = std::min(next, a.first);
  pc_wake_host_at(next);
}

void at(uint64_t ms_from_now, std::function<void()> action) {
  timed_actions.push_back({clock_now() + ms_from_now * (PS_PER_SECOND / 1000), action});
  uint64_t next = NEVER;
  for (auto& a : timed_actions) next = std::min(next, a.first);
  pc_wake_host_at(next);
}

// Article i, line L: character 'A' + i, then the line number as a character
// code, then dots. Line 0 of every article is its heading.
std::vector<uint8_t> article_file() {
  std::vector<uint8_t> file;
  for (int i = 0; i < ARTICLE_COUNT; i++) {
    for (int line = 0; line < article_size[i] / LINE_BYTES; line++) {
      uint8_t text[LINE_BYTES];
      std::memset(text, '.', sizeof text);
      text[0] = static_cast<uint8_t>('A' + i);
      text[1] = static_cast<uint8_t>(line);
      file.insert(file.end(), text, text + LINE_BYTES);
    }
  }
  return file;
}

class ReaderScreen : public testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    timed_actions.clear();
    pc_config config;
    config.start_time = 0;
    pc_host host = {};
    host.wake = run_due_actions;
    pc_boot(config, host);

    dir = temp_path("reader_screen");
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> colours;
    for (int i = 0; i < 24; i++) colours.push_back(static_cast<uint8_t>(i * 2));
    write_file(dir + "/lurpafi.d1", resource_file({}, iff_picture(colours, marked_sheet_body())));
    write_file(dir + "/lurpafi.d2", article_file());
    std::filesystem::current_path(dir);

    text_shift = 0;
    text_colour = HEADING_COLOUR;
    frame_style = 15;
    cursor_drawn = 0;
    for (auto& k : key_down) k = 0;
    music_on = 1;
    music_muted = 0;
    running = 1;
    list_top = 0;
    list_knob = 0;
    ASSERT_EQ(load_font_sheet("lurpafi.d1"), 1);
    ASSERT_EQ(load_articles(), 1);
    ASSERT_NE(mouse_reset(), 0);
    mouse_set_range(637, 476);
    point_at(600, 20);
    draw_main_screen();
    install_keyboard_handler();
  }

  void TearDown() override {
    remove_keyboard_handler();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }

  // The pointer's hot spot on a cell, left button up.
  void point_at(int16_t x, int16_t y) {
    mouse_host_buttons(false, false);
    mouse_host_position(x, y);
  }
  void point_at_cell(int16_t col, int16_t row) { point_at(col * 8 + 2, row * 8 + 2); }

  void press_at_cell(int16_t col, int16_t row) {
    timed_actions.clear();
    mouse_host_position(static_cast<int16_t>(col * 8 + 2), static_cast<int16_t>(row * 8 + 2));
    mouse_host_buttons(true, false);
  }

  // A key made and, after ms, broken again through the keyboard interrupt.
  void hold_key(uint8_t code, uint64_t ms) {
    keyboard_host_scancode(code);
    at(ms, [code] { keyboard_host_scancode(static_cast<uint8_t>(code | 0x80)); });
  }
  void release_button_after(uint64_t ms) {
    at(ms, [] { mouse_host_buttons(false, false); });
  }

  // The sheet row and byte column the screen byte at (cell column, pixel
  // row) was copied from.
  static std::pair<uint16_t, uint16_t> source_of(int16_t col, uint16_t pixel_row) {
    hide_mouse_cursor();
    uint32_t planes = planes_at(static_cast<uint16_t>(pixel_row * 80 + col));
    EXPECT_EQ(planes >> 24, SHEET_MARK) << "cell column " << col << " pixel row " << pixel_row;
    return {static_cast<uint16_t>((planes >> 8) & 0xFFFF), static_cast<uint16_t>(planes & 0xFF)};
  }

  // The character code drawn in the cell, from the top scan line of its
  // glyph, and whether it came from the first glyph set.
  static int code_at(int16_t col, int16_t row, bool first_set = true) {
    auto [sheet_row, sheet_col] = source_of(col, static_cast<uint16_t>(row * 8));
    uint16_t base = first_set ? 8 : 56;
    if (sheet_row < base || (sheet_row - base) % 16 != 0) return -1;
    return (sheet_row - base) / 16 * 80 + sheet_col;
  }

  // The fill pattern of a cell (sheet row 128, byte column = pattern).
  static int pattern_at(int16_t col, int16_t row) {
    auto [sheet_row, sheet_col] = source_of(col, static_cast<uint16_t>(row * 8));
    return sheet_row == 128 ? sheet_col : -1;
  }

  // The article line shown on body line i of the view.
  static int body_line(int i) { return code_at(26, static_cast<int16_t>(11 + 2 * i)); }

  static int16_t lines() { return article_lines[current_article]; }
};

TEST_F(ReaderScreen, StartsOnTheFirstArticle) {
  EXPECT_EQ(current_article, 0);
  EXPECT_EQ(code_at(25, 7, false), 'A');  // heading, second glyph set
  EXPECT_EQ(code_at(26, 7, false), 0);
  for (int i = 0; i < 23; i++) EXPECT_EQ(body_line(i), i + 1);
  EXPECT_EQ(code_at(3, 16), 0xBB);   // the mark on list row 0
  EXPECT_EQ(code_at(17, 16), 0xBB);
  EXPECT_EQ(code_at(3, 18), ' ');
  EXPECT_EQ(pattern_at(76, 11), 14);  // article knob at the top
  EXPECT_EQ(pattern_at(76, 12), 12);
  EXPECT_EQ(pattern_at(20, 16), 14);  // list knob at the top
}

TEST_F(ReaderScreen, ArticleLinesDrawPicturesOnlyForWholeEscapes) {
  uint8_t line[LINE_BYTES];
  std::memset(line, ' ', sizeof line);
  std::memcpy(line, "@P32", 4);       // picture k = 2 of the second row
  std::memcpy(line + 4, "@Q", 2);     // not an escape
  line[6] = 0;                        // glyph 0, not the line's end
  std::memcpy(line + 10, "@PZ1", 4);  // index outside '1'..'D'
  std::memcpy(line + 45, "@P1", 3);   // would run past the 48th cell
  text_colour = 15;
  draw_article_line(25, 30, line);
  text_colour = HEADING_COLOUR;
  for (int16_t x = 0; x < 4; x++) {
    for (uint16_t k = 0; k < 16; k++) {
      auto [row, col] = source_of(static_cast<int16_t>(25 + x), static_cast<uint16_t>(240 + k));
      EXPECT_EQ(row, 152 + k);
      EXPECT_EQ(col, 4 * 2 + x);
    }
  }
  EXPECT_EQ(code_at(29, 30), '@');
  EXPECT_EQ(code_at(30, 30), 'Q');
  EXPECT_EQ(code_at(31, 30), 0);
  EXPECT_EQ(code_at(35, 30), '@');
  EXPECT_EQ(code_at(37, 30), 'Z');
  EXPECT_EQ(code_at(70, 30), '@');
  EXPECT_EQ(code_at(71, 30), 'P');
  EXPECT_EQ(code_at(72, 30), '1');
}

TEST_F(ReaderScreen, AShortArticleFileLeavesBlankBytesNotStaleMemory) {
  std::vector<uint8_t> file = article_file();
  file.resize(1300);  // article 0 whole, 4 bytes of article 1
  write_file(dir + "/lurpafi.d2", file);
  // The blocks of the first load are given back full of other bytes, so a
  // new block in their place would show them if nothing cleared it.
  for (int i = 0; i < ARTICLE_COUNT; i++) {
    std::memset(article_text[i], 0xEE, article_size[i]);
    farfree(article_text[i]);
  }
  ASSERT_EQ(load_articles(), 1);
  EXPECT_EQ(article_text[0][LINE_BYTES], 'A');
  EXPECT_EQ(article_text[1][0], 'B');
  for (int i = 1; i < ARTICLE_COUNT; i++) {
    for (uint16_t b = i == 1 ? 4 : 0; b < article_size[i]; b++) {
      ASSERT_EQ(article_text[i][b], 0) << "article " << i << " byte " << b;
    }
  }
}

TEST_F(ReaderScreen, ListClickShowsTheArticleAndMovesTheMark) {
  press_at_cell(8, 16 + 2 * 5);
  interaction_pass();
  EXPECT_EQ(current_article, 5);
  EXPECT_EQ(code_at(25, 7, false), 'A' + 5);
  EXPECT_EQ(body_line(0), 1);
  EXPECT_EQ(code_at(3, 16 + 10), 0xBB);
  EXPECT_EQ(code_at(3, 16), ' ');
}

TEST_F(ReaderScreen, PageDownStopsAtTheLastPageAndPageUpAtTheTop) {
  current_article = 1;  // 83 lines
  show_article();
  top_line = static_cast<int16_t>(lines() - 30);
  key_down[81] = 1;
  handle_scroll_keys();
  key_down[81] = 0;
  EXPECT_EQ(top_line, lines() - 24);
  EXPECT_EQ(body_line(0), lines() - 23);
  EXPECT_EQ(body_line(22), lines() - 1);
  EXPECT_EQ(pattern_at(76, 11 + 41), 14);

  top_line = 10;
  key_down[73] = 1;
  handle_scroll_keys();
  key_down[73] = 0;
  EXPECT_EQ(top_line, 0);
  EXPECT_EQ(body_line(0), 1);
  EXPECT_EQ(pattern_at(76, 11), 14);
}

TEST_F(ReaderScreen, HeldDownScrollsToTheEndAndStops) {
  current_article = 0;  // 27 lines: three steps
  show_article();
  hold_key(0x50, 2000);
  interaction_pass();
  EXPECT_EQ(top_line, lines() - 24);
  for (int i = 0; i < 23; i++) EXPECT_EQ(body_line(i), top_line + 1 + i);
  EXPECT_EQ(key_down[0x50], 0);
  // The smooth scroll leaves whole lines: every scan line of a body cell
  // comes from the same glyph.
  for (int i = 0; i < 23; i++) {
    auto [first_row, first_col] = source_of(26, static_cast<uint16_t>(88 + 16 * i));
    for (uint16_t k = 1; k < 16; k++) {
      auto [row, col] = source_of(26, static_cast<uint16_t>(88 + 16 * i + k));
      EXPECT_EQ(row, first_row + k) << "body line " << i << " scan line " << k;
      EXPECT_EQ(col, first_col);
    }
  }
}

TEST_F(ReaderScreen, HeldUpScrollsBackToTheTop) {
  current_article = 0;
  show_article();
  hold_key(0x50, 1000);
  interaction_pass();
  ASSERT_EQ(top_line, 3);
  hold_key(0x48, 1500);
  interaction_pass();
  EXPECT_EQ(top_line, 0);
  for (int i = 0; i < 23; i++) EXPECT_EQ(body_line(i), i + 1);
}

TEST_F(ReaderScreen, KnobDraggedToTheBottomShowsTheLastLines) {
  current_article = 6;  // 201 lines
  show_article();
  press_at_cell(76, 52);
  release_button_after(1);
  interaction_pass();
  EXPECT_EQ(article_knob, 41);
  EXPECT_EQ(top_line, lines() - 24);
  EXPECT_EQ(body_line(0), lines() - 23);
  EXPECT_EQ(pattern_at(76, 52), 14);

  // Home goes back to the first line and the knob to the top.
  point_at_cell(50, 30);
  key_down[71] = 1;
  interaction_pass();
  key_down[71] = 0;
  EXPECT_EQ(top_line, 0);
  EXPECT_EQ(article_knob, 0);
  EXPECT_EQ(pattern_at(76, 11), 14);
}

TEST_F(ReaderScreen, AFullViewArticleDoesNotMove) {
  current_article = 15;  // 24 lines
  show_article();
  for (uint8_t key : {80, 72, 81, 73, 71}) {
    key_down[key] = 1;
    if (key == 80 || key == 72) at(100, [key] { key_down[key] = 0; });
    handle_scroll_keys();
    key_down[key] = 0;
    EXPECT_EQ(top_line, 0) << "key " << int(key);
  }
  EXPECT_EQ(pattern_at(76, 11), 14);
  EXPECT_EQ(body_line(22), 23);
}

TEST_F(ReaderScreen, ListKnobRowsChooseTheTitlesShown) {
  struct drag {
    int16_t row;
    int16_t top;
  };
  for (drag d : {drag{16, 0}, drag{20, 0}, drag{21, 1}, drag{25, 1}, drag{26, 2}, drag{30, 2},
                 drag{31, 3}, drag{34, 3}, drag{35, 4}}) {
    press_at_cell(20, d.row);
    release_button_after(1);
    interaction_pass();
    EXPECT_EQ(list_top, d.top) << "row " << d.row;
    EXPECT_EQ(list_knob, d.row - 16);
    EXPECT_EQ(code_at(4, 16), article_title[d.top][0]) << "row " << d.row;
    EXPECT_EQ(pattern_at(20, d.row), 14);
  }
}

TEST_F(ReaderScreen, ListUpAtTheTopPutsADraggedKnobBack) {
  press_at_cell(20, 20);
  release_button_after(1);
  interaction_pass();
  ASSERT_EQ(list_knob, 4);
  ASSERT_EQ(list_top, 0);
  press_at_cell(20, 12);
  release_button_after(1);
  interaction_pass();
  EXPECT_EQ(list_knob, 0);
  EXPECT_EQ(pattern_at(20, 16), 14);
  EXPECT_EQ(pattern_at(20, 20), 12);
}

TEST_F(ReaderScreen, ListDownStopsAtTheLastTitles) {
  for (int i = 0; i < 6; i++) {
    press_at_cell(20, 38);
    release_button_after(1);
    interaction_pass();
  }
  EXPECT_EQ(list_top, 4);
  EXPECT_EQ(code_at(4, 16 + 2 * 11), article_title[15][0]);
}

TEST_F(ReaderScreen, APressReleasedOutsideChangesNothing) {
  uint8_t mask = inp(0x21);
  // The silence button, released over the text view.
  press_at_cell(15, 7);
  at(1, [] { mouse_host_position(400, 200); });
  release_button_after(2);
  interaction_pass();
  EXPECT_EQ(music_muted, 0);
  EXPECT_EQ(inp(0x21), mask);
  // The exit button, released beside it.
  press_at_cell(1, 1);
  at(1, [] { mouse_host_position(400, 200); });
  release_button_after(2);
  interaction_pass();
  EXPECT_EQ(running, 1);
}

TEST_F(ReaderScreen, SilenceMutesOnceAndSoundUnmutes) {
  press_at_cell(15, 7);
  release_button_after(1);
  interaction_pass();
  EXPECT_EQ(music_muted, 1);
  EXPECT_EQ(inp(0x21) & 1, 1);  // IRQ 0 masked
  press_at_cell(5, 7);
  release_button_after(1);
  interaction_pass();
  EXPECT_EQ(music_muted, 0);
  EXPECT_EQ(inp(0x21) & 1, 0);
}

TEST_F(ReaderScreen, ExitButtonAndEscEndTheLoop) {
  press_at_cell(1, 1);
  release_button_after(1);
  interaction_pass();
  EXPECT_EQ(running, 0);

  running = 1;
  point_at_cell(50, 30);
  key_down[1] = 1;
  interaction_pass();
  EXPECT_EQ(running, 0);
}

}  // namespace
