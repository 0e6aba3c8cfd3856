// The sharp scaling of a frame's rows: a row of the picture lies in the
// frame enlarged k times (k the next whole multiple above the target
// height); where it falls between two enlarged rows that come from
// different rows of the frame it is their blend, weighted by where its
// centre lies, otherwise a copy.
#include "host/scaling.h"

#include <cstring>

// The blend of two 0x00RRGGBB pixels, weight / 256 of the second: red and
// blue in one multiply, green in another.
static uint32_t scaling_blend(uint32_t a, uint32_t b, uint32_t weight) {
  uint32_t keep = 256 - weight;
  uint32_t red_blue = ((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight + 0x800080) >> 8;
  uint32_t green = ((a & 0x00FF00) * keep + (b & 0x00FF00) * weight + 0x008000) >> 8;
  return (red_blue & 0xFF00FF) | (green & 0x00FF00);
}

void scaling_sharp_rows(const uint32_t* frame, int width, int height, uint32_t* out, int out_pitch,
                        int rows) {
  if (width <= 0 || height <= 0 || rows <= 0) return;
  int64_t k = (rows + height - 1) / height;
  int64_t enlarged = k * height;
  for (int y = 0; y < rows; y++) {
    uint32_t* line = out + static_cast<int64_t>(y) * out_pitch;
    // The row's centre in the enlarged frame, in 1/256 of its rows, less half
    // a row: the first of the two enlarged rows it lies between.
    int64_t at = (int64_t{2 * y + 1} * enlarged * 256) / (2 * int64_t{rows}) - 128;
    if (at < 0) at = 0;
    int64_t first = at >> 8;
    uint32_t weight = static_cast<uint32_t>(at & 255);
    int64_t second = first + 1 < enlarged ? first + 1 : enlarged - 1;
    const uint32_t* a = frame + (first / k) * width;
    const uint32_t* b = frame + (second / k) * width;
    if (a == b || weight == 0) {
      std::memcpy(line, a, static_cast<size_t>(width) * sizeof(uint32_t));
    } else {
      for (int x = 0; x < width; x++) line[x] = scaling_blend(a[x], b[x], weight);
    }
  }
}
