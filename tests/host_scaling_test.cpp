// The sharp scaling of a frame's rows: a whole multiple repeats each row, and
// any other height keeps every row crisp, in order, none skipped, with at
// most one blended row where two rows meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/scaling.h"

namespace {

constexpr int WIDTH = 3;

// Row r of the frame: red 0 or 255 by the row's parity (a blend of two rows
// has neither), green and blue the row's number.
uint32_t row_colour(int r) { return (r % 2 ? 0xFF0000u : 0u) | static_cast<uint32_t>(r & 0xFFFF); }

// The frame row a picture row is a copy of, or -1 for a blend.
int copied_row(uint32_t pixel, int height) {
  uint32_t red = pixel >> 16;
  int r = static_cast<int>(pixel & 0xFFFF);
  if ((red != 0 && red != 0xFF) || r >= height || row_colour(r) != pixel) return -1;
  return r;
}

TEST(ScalingSharpRows, RowsStayCrispInOrderWithAtMostOneBlendBetweenTwo) {
  struct {
    int height, rows;
  } cases[] = {
      {200, 960},  // a 200-line mode in a 1280 x 960 window
      {400, 960},  // the same, scanned out with its rows doubled
      {480, 948},  // the reading screen just short of twice
      {480, 1000},
      {350, 720},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> frame(WIDTH * c.height);
    for (int r = 0; r < c.height; r++) {
      for (int x = 0; x < WIDTH; x++) frame[r * WIDTH + x] = row_colour(r);
    }
    const int pitch = WIDTH + 2;  // the picture's rows lie apart, as a texture's may
    std::vector<uint32_t> picture(pitch * c.rows, 0xDEADBEEF);
    scaling_sharp_rows(frame.data(), WIDTH, c.height, picture.data(), pitch, c.rows);

    int last = -1, blends = 0;
    for (int y = 0; y < c.rows; y++) {
      const uint32_t* row = &picture[y * pitch];
      for (int x = 1; x < WIDTH; x++) ASSERT_EQ(row[x], row[0]) << c.height << " " << y;
      EXPECT_EQ(row[WIDTH], 0xDEADBEEFu) << "written past the row's width";
      int r = copied_row(row[0], c.height);
      if (r < 0) {
        blends++;
        ASSERT_LE(blends, 1) << c.height << " to " << c.rows << ": two blends in a row at " << y;
        continue;
      }
      if (last < 0) {
        EXPECT_EQ(r, 0) << c.height << " to " << c.rows;
      }
      ASSERT_TRUE(r == last || r == last + 1)
          << c.height << " to " << c.rows << ": row " << y << " copies " << r << " after " << last;
      if (r == last) {
        EXPECT_EQ(blends, 0) << "a blend inside one row at " << y;
      }
      last = r;
      blends = 0;
    }
    EXPECT_EQ(last, c.height - 1) << c.height << " to " << c.rows;
  }
}

TEST(ScalingSharpRows, AWholeMultipleRepeatsEachRow) {
  std::vector<uint32_t> frame = {row_colour(0), row_colour(1), row_colour(2)};
  std::vector<uint32_t> picture(12);
  scaling_sharp_rows(frame.data(), 1, 3, picture.data(), 1, 12);
  for (int y = 0; y < 12; y++) EXPECT_EQ(picture[y], row_colour(y / 4)) << y;
}

TEST(ScalingSharpRows, ABlendWeighsTheTwoRowsByWhereItLies) {
  // Two rows to three: enlarged twice (four rows) and scaled down, the
  // middle row lies halfway between the first row's copies and the second's.
  std::vector<uint32_t> frame = {0x000000, 0xFF80FF};
  std::vector<uint32_t> picture(3);
  scaling_sharp_rows(frame.data(), 1, 2, picture.data(), 1, 3);
  EXPECT_EQ(picture[0], 0x000000u);
  EXPECT_EQ(picture[1], 0x804080u);
  EXPECT_EQ(picture[2], 0xFF80FFu);
}

}  // namespace
