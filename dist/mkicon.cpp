// mkicon: the desktop icon, a square of the logo picture the data builder
// renders, scaled down to each icon size by the area each source pixel
// covers (integer sums, so that the icons come out byte for byte the same).
//
//   mkicon LOGO_PNG LEFT TOP SIDE OUT_PREFIX SIZE...
//
// writes OUT_PREFIX-SIZE.png for each size.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static bool read_number(const char* text, long max, long* value) {
  char* end;
  *value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && *value >= 0 && *value <= max;
}

// The square's pixels, averaged down to size x size RGB: an output pixel
// covers side / size source pixels each way, the ones at its edges in part.
static std::vector<uint8_t> scaled(const std::vector<uint8_t>& rgb, int width, int left, int top,
                                   int side, int size) {
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 3);
  // In units of 1 / size of a source pixel, output pixel j spans
  // [j * side, (j + 1) * side) and source pixel i spans [i * size, (i + 1) * size).
  for (int oy = 0; oy < size; oy++) {
    for (int ox = 0; ox < size; ox++) {
      uint64_t sum[3] = {0, 0, 0}, total = 0;
      for (int sy = oy * side / size; sy < side && sy * size < (oy + 1) * side; sy++) {
        int64_t y0 = std::max<int64_t>(int64_t(sy) * size, int64_t(oy) * side);
        int64_t y1 = std::min<int64_t>(int64_t(sy + 1) * size, int64_t(oy + 1) * side);
        for (int sx = ox * side / size; sx < side && sx * size < (ox + 1) * side; sx++) {
          int64_t x0 = std::max<int64_t>(int64_t(sx) * size, int64_t(ox) * side);
          int64_t x1 = std::min<int64_t>(int64_t(sx + 1) * size, int64_t(ox + 1) * side);
          uint64_t weight = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
          const uint8_t* pixel = &rgb[(static_cast<size_t>(top + sy) * width + left + sx) * 3];
          for (int c = 0; c < 3; c++) sum[c] += weight * pixel[c];
          total += weight;
        }
      }
      for (int c = 0; c < 3; c++) {
        out[(static_cast<size_t>(oy) * size + ox) * 3 + c] =
            static_cast<uint8_t>((sum[c] + total / 2) / total);
      }
    }
  }
  return out;
}

// Written beside its place and renamed into it when whole.
static bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int size) {
  std::string temporary = path + ".part";
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGB;
  bool ok = png_image_write_to_file(&image, temporary.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

int main(int argc, char** argv) {
  long left, top, side;
  if (argc < 7 || !read_number(argv[2], 4096, &left) || !read_number(argv[3], 4096, &top) ||
      !read_number(argv[4], 4096, &side) || side == 0) {
    std::fprintf(stderr, "usage: mkicon LOGO_PNG LEFT TOP SIDE OUT_PREFIX SIZE...\n");
    return 2;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "mkicon: cannot read %s\n", argv[1]);
    return 1;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "mkicon: cannot read %s\n", argv[1]);
    png_image_free(&image);
    return 1;
  }
  png_image_free(&image);
  if (left + side > long(image.width) || top + side > long(image.height)) {
    std::fprintf(stderr, "mkicon: the square lies outside the %ux%u picture\n", image.width,
                 image.height);
    return 1;
  }
  for (int i = 6; i < argc; i++) {
    long size;
    if (!read_number(argv[i], side, &size) || size == 0) {
      std::fprintf(stderr, "mkicon: an icon size is 1 to %ld, not \"%s\"\n", side, argv[i]);
      return 2;
    }
    std::string path = std::string(argv[5]) + "-" + argv[i] + ".png";
    if (!write_png(path, scaled(rgb, int(image.width), int(left), int(top), int(side), int(size)),
                   int(size))) {
      std::fprintf(stderr, "mkicon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
