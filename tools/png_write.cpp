// PNG output through libpng.
#include "tools/png_write.h"

#include <png.h>

#include <cstdio>

bool png_write_indexed(std::FILE* file, int width, int height, const std::vector<uint8_t>& pixels,
                       const std::vector<rgb>& colours, int scale) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width * scale), static_cast<png_uint_32>(height * scale), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256] = {};
  int count = colours.size() > 256 ? 256 : static_cast<int>(colours.size());
  for (int i = 0; i < count; i++) {
    auto widen = [](uint8_t v) { return static_cast<png_byte>((v >> 2) * 255 / 63); };
    palette[i] = {widen(colours[i].r), widen(colours[i].g), widen(colours[i].b)};
  }
  png_set_PLTE(png, info, palette, count);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(width) * scale);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width * scale; x++) row[x] = pixels[static_cast<size_t>(y) * width + x / scale];
    for (int k = 0; k < scale; k++) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file) == 0;
}
