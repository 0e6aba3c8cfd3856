// The column-wise rasteriser: column ranges, edge rows and the texture and
// shade values along the upper and lower edges.
#include "intro_fixture.h"

using namespace intro;

namespace {

constexpr uint8_t UNTOUCHED = 0xEE;

class IntroRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t* tables[] = {top_y, bottom_y, top_u, top_v, top_shade, bottom_u, bottom_v, bottom_shade};
    for (uint8_t* t : tables) std::memset(t, UNTOUCHED, EDGE_TABLE_BYTES);
    slot = 2;
    frame_faces = 1;
  }
  static int at(int x) { return 2 * SLOT_BYTES + 1 * SCREEN_COLUMNS + x; }
  static bool place_untouched(int s, int j) {
    for (int x = 0; x < SCREEN_COLUMNS; x++) {
      int i = s * SLOT_BYTES + j * SCREEN_COLUMNS + x;
      if (top_y[i] != UNTOUCHED || bottom_y[i] != UNTOUCHED || top_u[i] != UNTOUCHED ||
          bottom_u[i] != UNTOUCHED)
        return false;
    }
    return true;
  }
};

TEST_F(IntroRaster, FaceZeroAtRest) {
  const int16_t xs[4] = {103, 103, 216, 216}, ys[4] = {147, 53, 53, 147};
  const int16_t shades[4] = {10, 10, 10, 10};
  const int16_t us[4] = {0, 0, 127, 127}, vs[4] = {127, 0, 0, 127};
  scan_polygon(4, xs, ys, shades, us, vs);
  EXPECT_EQ(first_column[2][1], 103);
  EXPECT_EQ(last_column[2][1], 216);
  for (int x = 103; x <= 216; x++) {
    ASSERT_EQ(top_y[at(x)], 53) << x;
    ASSERT_EQ(bottom_y[at(x)], 147) << x;
  }
  for (int x = 104; x <= 216; x++) {
    ASSERT_EQ(top_v[at(x)], 0) << x;
    ASSERT_EQ(bottom_v[at(x)], 127) << x;
    ASSERT_EQ(top_u[at(x)], bottom_u[at(x)]) << x;
    ASSERT_EQ(top_shade[at(x)], 10) << x;
    ASSERT_EQ(bottom_shade[at(x)], 10) << x;
    if (x < 216) {
      ASSERT_LE(top_u[at(x)], top_u[at(x + 1)]) << x;
    }
  }
  EXPECT_EQ(top_u[at(216)], 127);
  EXPECT_EQ(top_u[at(104)], 1);
  // Column 103 takes no texture values from either horizontal edge.
  EXPECT_EQ(top_u[at(103)], UNTOUCHED);
  EXPECT_EQ(bottom_v[at(103)], UNTOUCHED);
  EXPECT_TRUE(place_untouched(2, 0));
  EXPECT_TRUE(place_untouched(2, 2));
}

TEST_F(IntroRaster, RowsSpreadTheRemainderByTheFraction) {
  // w = 4, q = 0, f = 49152.
  scan_edge(0, 0, 0, 4, 3, 0, 0, 0, 0, 0);
  const uint8_t rows[5] = {0, 0, 1, 2, 3};
  for (int x = 0; x <= 4; x++) EXPECT_EQ(top_y[at(x)], rows[x]) << x;
  // Falling rows with a whole step and a remainder: 9 down to 0 over 4 columns.
  scan_edge(10, 9, 0, 14, 0, 0, 0, 0, 0, 0);
  const uint8_t falling[5] = {9, 7, 5, 3, 0};
  for (int x = 0; x <= 4; x++) EXPECT_EQ(top_y[at(10 + x)], falling[x]) << x;
}

TEST_F(IntroRaster, DirectionDecidesTheEdgeNotTheRows) {
  scan_edge(10, 20, 5, 20, 30, 15, 0, 0, 100, 50);
  for (int x = 10; x <= 20; x++) EXPECT_EQ(top_y[at(x)], 20 + (x - 10)) << x;
  EXPECT_EQ(bottom_y[at(15)], UNTOUCHED);
  // The upper edge walks from its end entry at the right.
  EXPECT_EQ(top_u[at(20)], 100);
  EXPECT_EQ(top_v[at(20)], 50);
  EXPECT_EQ(top_shade[at(20)], 15);
  EXPECT_EQ(top_u[at(11)], 10);
  EXPECT_EQ(top_u[at(10)], UNTOUCHED);

  scan_edge(20, 30, 15, 10, 20, 5, 100, 50, 0, 0);
  for (int x = 10; x <= 20; x++) EXPECT_EQ(bottom_y[at(x)], top_y[at(x)]) << x;
  // The lower edge walks from its start entry, which lies at the right.
  for (int x = 11; x <= 20; x++) {
    EXPECT_EQ(bottom_u[at(x)], top_u[at(x)]) << x;
    EXPECT_EQ(bottom_v[at(x)], top_v[at(x)]) << x;
    EXPECT_EQ(bottom_shade[at(x)], top_shade[at(x)]) << x;
  }
}

TEST_F(IntroRaster, StepsTruncateAndNeverOvershoot) {
  // u 127 -> 0 and v 0 -> 127 over 3 columns: du = -10837, dv = 10837,
  // walked from the right end; every value stays between the end values.
  scan_edge(0, 50, 0, 3, 50, 127, 127, 0, 0, 127);
  const uint8_t u[4] = {UNTOUCHED, 84, 42, 0};
  const uint8_t v[4] = {UNTOUCHED, 42, 84, 127};
  for (int x = 1; x <= 3; x++) {
    EXPECT_EQ(top_u[at(x)], u[x]) << x;
    EXPECT_EQ(top_v[at(x)], v[x]) << x;
    EXPECT_EQ(top_shade[at(x)], v[x]) << x;
  }
}

TEST_F(IntroRaster, EdgesAreClippedToTheScreenColumns) {
  scan_edge(-10, 0, 0, 10, 20, 0, 0, 0, 0, 0);
  EXPECT_EQ(top_y[at(0)], 10);  // y0 = 20 - (20 * 10) / 20
  EXPECT_EQ(top_y[at(10)], 20);
  scan_edge(300, 0, 0, 330, 30, 0, 0, 0, 0, 0);
  EXPECT_EQ(top_y[at(300)], 0);
  EXPECT_EQ(top_y[at(319)], 19);  // y1 = 0 + (19 * 30) / 30
  // Nothing past column 319: that is the next face place's column 0.
  EXPECT_EQ(top_y[at(320)], UNTOUCHED);
}

TEST_F(IntroRaster, EdgesThatAddNoColumnsRecordNothing) {
  struct { int16_t x0, y0, x1, y1; } cases[] = {
      {50, 10, 50, 90},     // vertical
      {-30, 10, -5, 20},    // wholly left
      {-5, 10, -30, 20},
      {320, 10, 400, 20},   // wholly right
      {330, 10, 321, 20},
  };
  for (auto c : cases) scan_edge(c.x0, c.y0, 0, c.x1, c.y1, 0, 0, 0, 0, 0);
  EXPECT_TRUE(place_untouched(2, 1));
}

TEST_F(IntroRaster, ColumnRangeClampsOrRejects) {
  struct Case {
    int16_t xs[3], ys[3];
    int16_t off, first, last;
  } cases[] = {
      {{100, 200, 150}, {50, 50, 120}, 0, 100, 200},
      {{-20, 40, 10}, {50, 50, 120}, 0, 0, 40},
      {{300, 340, 310}, {50, 50, 120}, 0, 300, 319},
      {{-40, 340, 10}, {50, 50, 120}, 0, 0, 319},
      {{-40, -2, -10}, {50, 50, 120}, 1, 0, 0},    // left of the screen
      {{320, 400, 330}, {50, 50, 120}, 1, 0, 0},   // right of it
      {{100, 200, 150}, {-9, -1, -5}, 1, 0, 0},    // above
      {{100, 200, 150}, {200, 250, 210}, 1, 0, 0}, // below
      {{100, 200, 150}, {-9, 210, 100}, 0, 100, 200},  // rows are tested, not clipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polygon_column_range(3, c.xs, c.ys), c.off) << c.xs[0] << "," << c.ys[0];
    EXPECT_EQ(first_column[2][1], c.first) << c.xs[0] << "," << c.ys[0];
    EXPECT_EQ(last_column[2][1], c.last) << c.xs[0] << "," << c.ys[0];
  }
}

TEST_F(IntroRaster, FaceOffTheScreenRecordsNoEdges) {
  const int16_t xs[3] = {-50, -10, -30}, ys[3] = {50, 50, 90}, zero[3] = {};
  first_column[2][1] = 7;
  last_column[2][1] = 99;
  scan_polygon(3, xs, ys, zero, zero, zero);
  EXPECT_TRUE(place_untouched(2, 1));
  EXPECT_EQ(first_column[2][1], last_column[2][1]);
}

TEST_F(IntroRaster, AFourthFaceIsNotRecorded) {
  frame_faces = FACE_PLACES;
  first_column[3][0] = 11;
  last_column[3][0] = 22;
  const int16_t xs[3] = {100, 200, 150}, ys[3] = {50, 50, 120}, zero[3] = {};
  scan_polygon(3, xs, ys, zero, zero, zero);
  for (int j = 0; j < FACE_PLACES; j++) EXPECT_TRUE(place_untouched(3, j));
  EXPECT_TRUE(place_untouched(2, 2));
  EXPECT_EQ(first_column[3][0], 11);
  EXPECT_EQ(last_column[3][0], 22);
}

}  // namespace
