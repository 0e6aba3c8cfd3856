// The cube's sine table, rotation, projection, back-face test and shade.
#include <cmath>

#include "intro_fixture.h"

using namespace intro;

namespace {

class IntroObject : public ::testing::Test {
 protected:
  void SetUp() override { intro_prepare(); }
};

// The visible faces of the cube posed now, in list order, with their records.
std::vector<std::pair<int, polygon>> visible_faces(int16_t distance) {
  std::vector<std::pair<int, polygon>> faces;
  int16_t position = 0;
  for (int face = 0; position < FACE_LIST_BYTES; face++) {
    polygon record;
    if (next_face(&position, distance, &record)) faces.push_back({face, record});
  }
  return faces;
}

// Twice the signed screen area; positive when the polygon runs clockwise
// with y growing downwards.
int32_t clockwise_area(const polygon& p) {
  int32_t sum = 0;
  for (int i = 0; i < p.n; i++) {
    int j = (i + 1) % p.n;
    sum += p.x[i] * p.y[j] - p.x[j] * p.y[i];
  }
  return sum;
}

TEST(IntroQuarterSine, RoundedDownOrUpToTwoLessWithItsAnchors) {
  for (int j = 0; j <= 90; j++) {
    int32_t down = static_cast<int32_t>(std::floor(32767.0 * std::sin(j * M_PI / 180.0)));
    EXPECT_LE(quarter_sine[j], down) << j;
    EXPECT_GE(quarter_sine[j], down - 2) << j;
    if (j > 0) {
      EXPECT_GT(quarter_sine[j], quarter_sine[j - 1]) << j;
    }
  }
  struct { int j; int16_t value; } anchors[] = {{0, 0}, {1, 571}, {30, 16382}, {45, 23168}, {89, 32761}, {90, 32766}};
  for (auto a : anchors) EXPECT_EQ(quarter_sine[a.j], a.value) << a.j;
}

TEST_F(IntroObject, SineTableFoldsTheQuarterIntoFourAndAHalfQuadrants) {
  EXPECT_EQ(sine_table[90], 32766);
  EXPECT_EQ(sine_table[180], 0);
  EXPECT_EQ(sine_table[270], -32766);
  EXPECT_EQ(sine_table[450], 32766);
  for (int j = 0; j < 90; j++) {
    EXPECT_EQ(sine_table[j], quarter_sine[j]);
    EXPECT_EQ(sine_table[90 + j], quarter_sine[90 - j]);
    EXPECT_EQ(sine_table[180 + j], -quarter_sine[j]);
    EXPECT_EQ(sine_table[270 + j], -quarter_sine[90 - j]);
    EXPECT_EQ(sine_table[360 + j], sine_table[j]);
  }
}

TEST_F(IntroObject, RestMatrixHas32764OnTheDiagonal) {
  build_rotation(rotation, sine_table, 0, 0, 0);
  const int16_t expected[9] = {32764, 0, 0, 0, 32764, 0, 0, 0, 32764};
  for (int i = 0; i < 9; i++) EXPECT_EQ(rotation[i], expected[i]) << "M" << i;
}

TEST_F(IntroObject, QuarterTurnsArePermutationsWithTheRightSigns) {
  // alpha 90 about the vertical axis: the first row becomes (0, 0, -1) and
  // the last (1, 0, 0). The table's 1 is 32766; its square shifted down is
  // 32764, and the negative product rounds towards minus infinity to -32765.
  build_rotation(rotation, sine_table, 90, 0, 0);
  EXPECT_EQ(rotation[0], 0);
  EXPECT_EQ(rotation[2], -32765);
  EXPECT_EQ(rotation[6], 32764);
  EXPECT_EQ(rotation[4], 32764);
  // beta 90 puts sin beta, unshifted, at M7.
  build_rotation(rotation, sine_table, 0, 90, 0);
  EXPECT_EQ(rotation[7], 32766);
  EXPECT_EQ(rotation[4], 0);
}

TEST_F(IntroObject, CubeAtRestProjectsFaceZeroAndOnlyIt) {
  intro_pose(0, 0, 0, 1000);
  EXPECT_EQ(vertex_x[0], -107);
  EXPECT_EQ(vertex_x[2], 106);  // +107 loses one to the 1.15 product
  EXPECT_EQ(vertex_z[0], 1000 - 107);
  EXPECT_EQ(vertex_screen_x[0], 103);
  EXPECT_EQ(vertex_screen_y[0], 147);
  EXPECT_EQ(vertex_screen_x[2], 216);
  EXPECT_EQ(vertex_screen_y[2], 53);

  auto faces = visible_faces(1000);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].first, 0);
  const polygon& p = faces[0].second;
  ASSERT_EQ(p.n, 4);
  const int16_t xs[4] = {103, 103, 216, 216}, ys[4] = {147, 53, 53, 147};
  const int16_t us[4] = {0, 0, 127, 127}, vs[4] = {127, 0, 0, 127};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.x[i], xs[i]);
    EXPECT_EQ(p.y[i], ys[i]);
    EXPECT_EQ(p.shade[i], 10);
    EXPECT_EQ(p.u[i], us[i]);
    EXPECT_EQ(p.v[i], vs[i]);
  }
}

TEST_F(IntroObject, ShadeFollowsDepthWithinTheObjectAndIsLimited) {
  // Turned half round, face 5 (z = +107 at rest) faces the viewer at depth
  // -106 (shade 10); seen from the back side its far corners are at +107.
  intro_pose(180, 0, 0, 1000);
  auto faces = visible_faces(1000);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].first, 5);
  for (int i = 0; i < 4; i++) EXPECT_EQ(faces[0].second.shade[i], 10);
  // The same pose with the shade's reference distance moved: 127 at the top,
  // 0 at the bottom.
  polygon record;
  int16_t position = 5 * 13;
  ASSERT_EQ(next_face(&position, 700, &record), 1);
  EXPECT_EQ(record.shade[0], 127);
  position = 5 * 13;
  ASSERT_EQ(next_face(&position, 1300, &record), 1);
  EXPECT_EQ(record.shade[0], 0);
  EXPECT_EQ(position, FACE_LIST_BYTES);
}

TEST_F(IntroObject, DegenerateFaceIsNotVisible) {
  // A zero matrix puts every vertex on the axis: d = 0 for every face.
  for (int16_t& m : rotation) m = 0;
  transform_vertices(1000);
  EXPECT_TRUE(visible_faces(1000).empty());
}

TEST_F(IntroObject, NearlyEdgeOnFaceCanBeAcceptedRunningAnticlockwise) {
  intro_pose(0, 84, 0, 1000);
  bool anticlockwise_accepted = false;
  for (auto& [face, record] : visible_faces(1000)) {
    if (clockwise_area(record) < 0) anticlockwise_accepted = true;
  }
  EXPECT_TRUE(anticlockwise_accepted);
}

// Every pose of the timeline at the nearest distance keeps the cube inside
// the limits the rasteriser relies on; at most three faces show.
TEST_F(IntroObject, TimelinePosesStayInsideTheScreenLimits) {
  auto check = [&](uint16_t a, uint16_t b, uint16_t g) {
    intro_pose(a, b, g, 1000);
    for (int i = 0; i < VERTEX_COUNT; i++) {
      ASSERT_GE(vertex_screen_x[i], 72);
      ASSERT_LE(vertex_screen_x[i], 248);
      ASSERT_GE(vertex_screen_y[i], 27);
      ASSERT_LE(vertex_screen_y[i], 174);
      ASSERT_GE(vertex_z[i], 815);
      ASSERT_LE(vertex_z[i], 1184);
    }
    ASSERT_LE(visible_faces(1000).size(), 3u);
  };
  for (uint32_t f = 0; f < 80; f++) check(0, static_cast<uint16_t>(f * f / 80), 0);
  for (uint32_t f = 80; f < 360; f++) check(0, static_cast<uint16_t>(f % 360), 0);
  for (uint32_t f = 0; f <= 440; f++) {
    uint16_t a = static_cast<uint16_t>(f % 360);
    check(a, a, static_cast<uint16_t>((f / 2) % 360));
  }
}

}  // namespace
