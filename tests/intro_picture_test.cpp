// The built-in picture as the intro uses it: it decodes, its colour map is
// eight ramps that darken to black, and the texture cut from its top-left
// corner uses only the first entry of a ramp, so a shade of 0..31 darkens a
// texel within its own ramp.
#include "display/iff.h"
#include "intro/picture.h"
#include "intro_fixture.h"

namespace {

TEST(IntroPicture, DecodesToRampStartsWithRampsEndingInBlack) {
  intro_boot();
  std::vector<uint8_t> picture(PICTURE_BYTES);
  ASSERT_EQ(decode_iff_picture(intro::intro_picture, intro::intro_picture_size, picture.data()), 0);
  for (int r = 0; r < 128; r++) {
    for (int c = 0; c < 256; c++) ASSERT_EQ(picture[320 * r + c] % 32, 0) << c << "," << r;
  }
  outp(VGA_DAC_READ_INDEX, 0);
  uint8_t dac[256][3];
  for (auto& entry : dac) {
    for (uint8_t& component : entry) component = inp(VGA_DAC_DATA);
  }
  for (int i = 0; i < 32; i++) EXPECT_EQ(dac[i][0] | dac[i][1] | dac[i][2], 0) << i;
  for (int k = 1; k < 8; k++) {
    // Entry 255 is made black by the intro itself.
    if (k < 7) {
      EXPECT_EQ(dac[32 * k + 31][0] | dac[32 * k + 31][1] | dac[32 * k + 31][2], 0) << k;
    }
    for (int i = 1; i < 31; i++) {
      for (int c = 0; c < 3; c++) EXPECT_LE(dac[32 * k + i][c], dac[32 * k + i - 1][c]) << k << ":" << i;
    }
  }
}

}  // namespace
