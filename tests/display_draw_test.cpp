// Glyph text, frames, buttons, the desktop and fills, drawn from the marked
// font sheet: every screen byte read back names the sheet byte it was copied
// from, so each test checks which sheet byte landed in which cell.
#include <gtest/gtest.h>

#include <functional>

#include "display_fixture.h"

namespace {

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    load_marked_sheet();
    text_shift = 0;
    text_colour = 14;
    frame_style = 15;
  }
};

uint16_t cell(int cx, int cy) { return static_cast<uint16_t>(cy * 640 + cx); }

// Scan line k of cell (cx, cy) holds scan line k of sheet tile t.
void expect_tile(int cx, int cy, int tile) {
  for (int k = 0; k < 8; k++) {
    ASSERT_EQ(planes_at(static_cast<uint16_t>(cell(cx, cy) + 80 * k)),
              sheet_mark(static_cast<uint16_t>(tile / 80 * 8 + k), static_cast<uint16_t>(tile % 80)))
        << "cell " << cx << "," << cy << " line " << k << " tile " << tile;
  }
}

void expect_blank_cell(int cx, int cy) {
  for (int k = 0; k < 8; k++) {
    ASSERT_EQ(planes_at(static_cast<uint16_t>(cell(cx, cy) + 80 * k)), 0u)
        << "cell " << cx << "," << cy << " line " << k;
  }
}

// Character glyphs: 80 to a glyph row of 16 sheet rows from row 8; the
// second set 48 rows further. Codes 240-255 share rows with other images.
TEST_F(Draw, TextTakesEachCodesGlyph) {
  const struct {
    uint8_t code;
    int16_t colour;
    uint16_t row;
    uint16_t column;
  } cases[] = {
      {'A', 15, 8, 65},  {'A', 14, 56, 65}, {0x84, 15, 24, 52}, {80, 15, 24, 0},
      {240, 15, 56, 0},  {255, 15, 56, 15}, {240, 14, 104, 0}, {255, 0, 104, 15},
  };
  for (const auto& c : cases) {
    text_colour = c.colour;
    const char text[2] = {static_cast<char>(c.code), 0};
    draw_text(30, 20, text);
    for (uint16_t k = 0; k < 16; k++) {
      ASSERT_EQ(planes_at(static_cast<uint16_t>(cell(30, 20) + 80 * k)),
                sheet_mark(static_cast<uint16_t>(c.row + k), c.column))
          << int(c.code) << " colour " << c.colour << " line " << k;
    }
  }
  // Neighbours and the line above stay as they were.
  EXPECT_EQ(planes_at(cell(29, 20)), 0u);
  EXPECT_EQ(planes_at(cell(31, 20)), 0u);
  EXPECT_EQ(planes_at(static_cast<uint16_t>(cell(30, 20) - 80)), 0u);
  EXPECT_EQ(planes_at(cell(30, 22)), 0u);
}

TEST_F(Draw, TextAdvancesOneCellPerCharacter) {
  text_colour = 15;
  draw_text(0, 2, "AB\xFF");
  EXPECT_EQ(planes_at(cell(0, 2)), sheet_mark(8, 65));
  EXPECT_EQ(planes_at(cell(1, 2)), sheet_mark(8, 66));
  EXPECT_EQ(planes_at(static_cast<uint16_t>(cell(2, 2) + 80 * 15)), sheet_mark(71, 15));
  EXPECT_EQ(planes_at(cell(3, 2)), 0u);
}

// Every operation but put_frame_tile sets write mode 1 and map mask 0Fh
// itself and leaves write mode 0 (other mode bits kept) and map mask 0Fh.
TEST_F(Draw, OperationsLeaveWriteModeZeroAndAllPlanes) {
  const struct {
    const char* name;
    std::function<void()> operation;
    uint16_t probe;  // a byte the operation draws
    uint32_t expected;
  } cases[] = {
      {"empty text", [] { draw_text(5, 5, ""); }, cell(5, 5), 0u},
      {"text", [] { draw_text(5, 5, "A"); }, cell(5, 5), sheet_mark(56, 65)},
      {"frame", [] { draw_frame(10, 10, 12, 12); }, cell(10, 10), sheet_mark(104, 0)},
      {"button", [] { draw_button(20, 20, 2, "AB", 1); }, cell(21, 21), sheet_mark(56, 65)},
      {"fill", [] { fill_cells(40, 40, 41, 41, 12); }, cell(41, 41), sheet_mark(128, 12)},
      {"desktop", [] { draw_desktop(); }, cell(40, 30), sheet_mark(64, 0)},
  };
  for (const auto& c : cases) {
    vga_set_reg(VGA_GC_INDEX, 0x05, 0x08);  // write mode 0, read mode 1
    vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x01);
    c.operation();
    EXPECT_EQ(vga_get_reg(VGA_GC_INDEX, 0x05), 0x08) << c.name;
    EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x02), 0x0F) << c.name;
    vga_set_reg(VGA_GC_INDEX, 0x05, 0x00);
    EXPECT_EQ(planes_at(c.probe), c.expected) << c.name;
  }
}

// Corners first in the order (x0,y0), (x0,y1), (x1,y0), (x1,y1), then the
// edges; the interior is not touched.
TEST_F(Draw, FrameTilesAndTheirOrder) {
  const struct {
    int16_t x0, y0, x1, y1, style;
  } cases[] = {
      {10, 10, 14, 13, 15}, {10, 10, 11, 13, 15}, {10, 10, 14, 11, 15},
      {10, 10, 10, 13, 15}, {10, 10, 13, 10, 15}, {10, 10, 10, 10, 15}, {10, 10, 14, 13, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    frame_style = c.style;
    draw_frame(c.x0, c.y0, c.x1, c.y1);
    int b = c.style == 15 ? 1040 : 1043;
    for (int y = 8; y <= 15; y++) {
      for (int x = 8; x <= 16; x++) {
        int tile = -1;
        bool corner_row = y == c.y0 || y == c.y1;
        if (x == c.x0 && y == c.y0) tile = b;
        if (x == c.x0 && y == c.y1) tile = b + 160;
        if (x == c.x1 && y == c.y0) tile = b + 2;
        if (x == c.x1 && y == c.y1) tile = b + 162;
        if (x > c.x0 && x < c.x1 && corner_row) tile = y == c.y1 ? b + 161 : b + 1;
        if (y > c.y0 && y < c.y1 && (x == c.x0 || x == c.x1)) tile = x == c.x1 ? b + 82 : b + 80;
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1);
        if (tile < 0) {
          expect_blank_cell(x, y);
        } else {
          expect_tile(x, y, tile);
        }
      }
    }
  }
}

// A pressed button: sunken tiles, the label one scan line lower, its top line
// filled from the frame row's last line, its last line over the bottom edge.
TEST_F(Draw, PressedButtonLowersItsLabel) {
  text_colour = 14;
  draw_button(5, 10, 2, "AB", 0);
  EXPECT_EQ(text_shift, 0);
  EXPECT_EQ(frame_style, 15);
  expect_tile(5, 10, 1043);
  expect_tile(8, 13, 1043 + 162);
  for (int x = 6; x <= 7; x++) {
    uint16_t top = cell(x, 11);
    // The top edge tile's last line (tile 1044 line 7), repeated.
    EXPECT_EQ(planes_at(top), sheet_mark(111, 4)) << x;
    for (uint16_t k = 0; k < 16; k++) {
      ASSERT_EQ(planes_at(static_cast<uint16_t>(top + 80 + 80 * k)),
                sheet_mark(static_cast<uint16_t>(56 + k), static_cast<uint16_t>(65 + x - 6)))
          << x << " line " << k;
    }
    // Below the label's last line the bottom edge (tile 1204) goes on.
    EXPECT_EQ(planes_at(static_cast<uint16_t>(cell(x, 13) + 80)), sheet_mark(121, 4));
  }

  draw_button(5, 10, 2, "AB", 1);
  expect_tile(5, 10, 1040);
  expect_tile(6, 13, 1040 + 161);
  for (uint16_t k = 0; k < 16; k++) {
    ASSERT_EQ(planes_at(static_cast<uint16_t>(cell(6, 11) + 80 * k)),
              sheet_mark(static_cast<uint16_t>(56 + k), 65));
  }
}

TEST_F(Draw, DesktopPatternEverywhereButItsFrame) {
  draw_desktop();
  for (uint16_t offset = 640; offset < 38400 - 640; offset = static_cast<uint16_t>(offset + 7)) {
    uint16_t column = offset % 80;
    if (column == 0 || column == 79) continue;
    ASSERT_EQ(planes_at(offset), sheet_mark(64, 0)) << offset;
  }
  expect_tile(0, 0, 1040);
  expect_tile(79, 59, 1040 + 162);
  expect_tile(40, 0, 1041);
  expect_tile(0, 30, 1040 + 80);
  EXPECT_EQ(planes_at(38400 + 80 * 100), sheet_mark(100, 0));  // the sheet is not touched
}

// Cells filled with one latched pattern byte from sheet row 128.
TEST_F(Draw, FillCells) {
  const struct {
    int16_t x0, y0, x1, y1, pattern;
  } cases[] = {
      {76, 20, 76, 20, 14}, {3, 4, 5, 5, 12}, {10, 30, 9, 30, 15}, {10, 30, 10, 29, 15},
  };
  for (const auto& c : cases) {
    SetUp();
    fill_cells(c.x0, c.y0, c.x1, c.y1, c.pattern);
    for (int y = c.y0 - 1; y <= c.y1 + 1; y++) {
      for (int x = c.x0 - 1; x <= c.x1 + 1; x++) {
        bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        for (int k = 0; k < 8; k++) {
          ASSERT_EQ(planes_at(static_cast<uint16_t>(cell(x, y) + 80 * k)),
                    inside ? sheet_mark(128, static_cast<uint16_t>(c.pattern)) : 0u)
              << c.x0 << "," << c.y0 << " cell " << x << "," << y;
        }
      }
    }
  }
  // Inverted rectangles touch nothing at all, anywhere near.
  SetUp();
  fill_cells(10, 30, 9, 31, 15);
  fill_cells(10, 31, 11, 30, 15);
  for (uint16_t offset = cell(0, 28); offset < cell(0, 33); offset++) ASSERT_EQ(planes_at(offset), 0u);
}

}  // namespace
