// The column drawer and its two drawing styles, painting into the unchained
// pages of a booted machine.
#include "display/vga_regs.h"
#include "intro_fixture.h"

using namespace intro;

namespace {

class IntroColumn : public ::testing::Test {
 protected:
  void SetUp() override {
    intro_prepare();
    set_unchained_mode();
    std::memset(texture, 0, TEXTURE_BYTES);
    image.assign(column_code, column_code + COLUMN_CODE_BYTES);
  }
  // Face place j of slot s: the same edges in every column.
  static void place(int s, int j, int16_t first, int16_t last, uint8_t top, uint8_t bottom,
                    uint8_t shade = 0, uint8_t tv = 0, uint8_t bv = 0) {
    first_column[s][j] = first;
    last_column[s][j] = last;
    for (int x = 0; x < SCREEN_COLUMNS; x++) {
      int i = s * SLOT_BYTES + j * SCREEN_COLUMNS + x;
      top_y[i] = top;
      bottom_y[i] = bottom;
      top_u[i] = bottom_u[i] = 0;
      top_v[i] = tv;
      bottom_v[i] = bv;
      top_shade[i] = bottom_shade[i] = shade;
    }
  }
  static void draw_one(uint16_t s, uint16_t j, int16_t x, uint16_t page) {
    outp(VGA_SEQ_INDEX, 0x02);
    draw_column(s, j, x, page);
  }
  static int painted(const std::vector<uint8_t>& pixels) {
    int n = 0;
    for (uint8_t p : pixels) n += p != 0;
    return n;
  }
  std::vector<uint8_t> image;
};

TEST_F(IntroColumn, CodeImageIsTwoHundredRowStepsWithTheirRowOffsets) {
  for (int r = 0; r < COLUMN_ROWS; r++) {
    const uint8_t* copy = column_code + r * ROW_STEP_BYTES;
    EXPECT_EQ(copy[16] | (copy[17] << 8), r * 80) << r;
    for (int i = 0; i < ROW_STEP_BYTES; i++) {
      if (i != 16 && i != 17) {
        ASSERT_EQ(copy[i], column_code[i]) << r << ":" << i;
      }
    }
  }
}

TEST_F(IntroColumn, ColumnsWithoutTwoRowsPaintNothing) {
  std::memset(texture, 64, TEXTURE_BYTES);
  place(0, 0, 0, 319, 50, 50);  // h = 0
  place(0, 1, 0, 319, 90, 40);  // h < 0
  for (int16_t x : {0, 1, 157, 319}) {
    draw_one(0, 0, x, 0);
    draw_one(0, 1, x, 0);
  }
  EXPECT_EQ(painted(intro_page_pixels(0)), 0);
}

TEST_F(IntroColumn, ColumnRunsFromTopRowToBottomRowAndPutsTheCodeBack) {
  for (int i = 0; i < TEXTURE_BYTES; i++) texture[i] = 96;
  place(1, 2, 0, 319, 20, 30, 10);
  draw_one(1, 2, 77, 16000);
  for (int y = 0; y < 200; y++) {
    // Texel 96, shade 10: 640 in 8.8, integer part 2.
    EXPECT_EQ(intro_pixel(16000, 77, y), y >= 20 && y <= 30 ? 98 : 0) << y;
  }
  EXPECT_EQ(painted(intro_page_pixels(16000)), 11);
  EXPECT_EQ(painted(intro_page_pixels(0)), 0);
  EXPECT_EQ(std::vector<uint8_t>(column_code, column_code + COLUMN_CODE_BYTES), image);
}

TEST_F(IntroColumn, PlainStyleNeverPaintsTheFirstColumn) {
  std::memset(texture, 32, TEXTURE_BYTES);
  slot = 5;
  face_count[5] = 2;
  place(5, 0, 10, 20, 30, 40);
  place(5, 1, 100, 100, 30, 40);  // first = last: no column
  place(5, 2, 200, 210, 30, 40);  // beyond face_count
  draw_current_slot(32000);
  auto pixels = intro_page_pixels(32000);
  for (int x = 0; x < 320; x++) {
    for (int y = 0; y < 200; y++) {
      bool inside = x >= 11 && x <= 20 && y >= 30 && y <= 40;
      ASSERT_EQ(pixels[y * 320 + x], inside ? 32 : 0) << x << "," << y;
    }
  }
}

TEST_F(IntroColumn, EchoPaintsEachColumnFromTheSlotTheSineChooses) {
  // Texel 0 with a shade byte of 4 s paints colour s: the pixel names its slot.
  for (int s = 0; s < SLOT_COUNT; s++) {
    face_count[s] = 1;
    place(s, 0, 0, 319, 60, 62, static_cast<uint8_t>(4 * s));
  }
  slot = 4;
  echo_phase = 0;
  draw_echo(0);
  auto pixels = intro_page_pixels(0);
  for (int x = 0; x < 320; x++) {
    if (x < 21 || x > 299) {
      for (int y = 0; y < 200; y++) ASSERT_EQ(pixels[y * 320 + x], 0) << x;
    }
  }
  EXPECT_EQ(pixels[61 * 320 + 30], 3);  // T[90] / 8200 = 3: the previous frame
  EXPECT_EQ(pixels[61 * 320 + 60], 0);  // T[180] = 0: four frames back
  EXPECT_EQ(pixels[61 * 320 + 90], 5);  // T[270] / 8200 = -3: seven frames back
  for (int x = 21; x <= 299; x++) EXPECT_NE(pixels[61 * 320 + x], 4) << x;  // never the frame being built

  // The wave travels with echo_phase: at phase 90 column 30 reads T[180].
  echo_phase = 90;
  draw_echo(16000);
  EXPECT_EQ(intro_pixel(16000, 30, 61), 0);
}

TEST_F(IntroColumn, EchoSkipsSlotsNeverFilled) {
  face_count[3] = 1;
  place(3, 0, 0, 319, 60, 62, 4);
  slot = 4;
  echo_phase = 0;
  draw_echo(0);
  auto pixels = intro_page_pixels(0);
  for (int x = 21; x <= 299; x++) {
    int16_t k = static_cast<int16_t>(sine_table[(3 * x) % 360] / 8200);
    EXPECT_EQ(pixels[61 * 320 + x], (k + 8) % 8 == 3 ? 1 : 0) << x;
  }
}

TEST_F(IntroColumn, FaceZeroAtRestIsPaintedWithTheWholeTextureHeight) {
  // Texel = texture row, so every pixel names the row it was fetched from.
  for (int v = 0; v < 128; v++) std::memset(texture + 256 * v, v, 256);
  intro_pose(0, 0, 0, 1000);
  slot = 0;
  face_count[0] = 0;
  frame_faces = 0;
  polygon face;
  int16_t position = 0;
  ASSERT_EQ(next_face(&position, 1000, &face), 1);
  scan_polygon(face.n, face.x, face.y, face.shade, face.u, face.v);
  face_count[0] = 1;
  draw_current_slot(0);
  auto pixels = intro_page_pixels(0);
  for (int x = 0; x < 320; x++) {
    int column = 0;
    for (int y = 0; y < 200; y++) column += pixels[y * 320 + x] != 0;
    ASSERT_EQ(column, x >= 104 && x <= 216 ? 95 : 0) << x;
  }
  // Shade 10 adds 2; dv = 127 * 256 / 94 = 345 reaches row 126 at the bottom.
  EXPECT_EQ(pixels[53 * 320 + 150], 0 + 2);
  EXPECT_EQ(pixels[147 * 320 + 150], 126 + 2);
  EXPECT_EQ(pixels[100 * 320 + 104], (47 * 345 >> 8) + 2);
}

TEST_F(IntroColumn, TallColumnIsCutAtTwoHundredRows) {
  std::memset(texture, 7, TEXTURE_BYTES);
  place(0, 0, 0, 319, 0, 255);
  draw_one(0, 0, 5, 0);
  for (int y = 0; y < 200; y++) ASSERT_EQ(intro_pixel(0, 5, y), 7) << y;
  EXPECT_EQ(painted(intro_page_pixels(16000)), 0);
  EXPECT_EQ(std::vector<uint8_t>(column_code, column_code + COLUMN_CODE_BYTES), image);
}

TEST_F(IntroColumn, TexelsAreFetchedFromInsideTheTexture) {
  for (int v = 0; v < 128; v++) std::memset(texture + 256 * v, v, 256);
  // A texture row byte of 200 reads as -56: 8.8 row 200, which lies past the
  // 128 rows; it wraps to row 72 rather than reading past the buffer.
  place(0, 0, 0, 319, 10, 12, 0, 200, 200);
  draw_one(0, 0, 9, 0);
  EXPECT_EQ(intro_pixel(0, 9, 11), 72);
}

}  // namespace
