// The builder's drawn art.
#include "tools/art.h"

#include <cmath>

#include "tools/canvas.h"

namespace {

// Screen pixel values of the 16-colour main screen.
enum : uint8_t {
  INK = 0, PAPER = 1, SKIN = 2, LIGHT = 3, SHADOW = 4, DUSK = 5, BROWN = 6, FACE = 7,
  GREY = 8, BLUE = 9, GREEN = 10, CYAN = 11, RED = 12, MAGENTA = 13, YELLOW = 14, WHITE = 15,
};

}  // namespace

std::vector<std::vector<uint8_t>> art_inline_pictures(const uint8_t font[256][16]) {
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < 40; k++) {
    canvas c = canvas_make(32, 16, PAPER);
    uint8_t colour = static_cast<uint8_t>(8 + k % 8);
    canvas_rect(c, 1, 1, 30, 14, INK);
    canvas_rect(c, 2, 2, 29, 13, colour);
    char label[3] = {static_cast<char>('A' + k / 10), static_cast<char>('0' + k % 10), 0};
    canvas_text(c, font, 8, 0, label, 1, INK);
    out.push_back(c.pixels);
  }
  return out;
}

std::vector<std::vector<uint8_t>> art_decorations(const uint8_t font[256][16]) {
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < 3; k++) {
    canvas c = canvas_make(144, 112, DUSK);
    canvas_disc(c, 72, 56, 40, static_cast<uint8_t>(YELLOW - k));
    canvas_text(c, font, 56, 40, k == 0 ? "L" : k == 1 ? "#" : "1", 2, INK);
    out.push_back(c.pixels);
  }
  return out;
}

void art_logo(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours) {
  colours.assign(256, rgb{0, 0, 0});
  for (int i = 0; i < 64; i++) colours[i] = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(40 + i * 2)};
  for (int i = 0; i < 64; i++) colours[64 + i] = {255, static_cast<uint8_t>(120 + i * 2), static_cast<uint8_t>(i)};
  canvas c = canvas_make(320, 200, 0);
  for (int y = 0; y < 200; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(y * 63 / 199));
  canvas_text(c, font, 20, 40, "Lurpafi", 5, 64);
  for (int y = 40; y < 120; y++)
    for (int x = 0; x < 320; x++)
      if (canvas_get(c, x, y) == 64) canvas_put(c, x, y, static_cast<uint8_t>(64 + (y - 40) * 63 / 79));
  canvas_text(c, font, 128, 140, "#1", 3, 127);
  pixels = c.pixels;
}

void art_intro_picture(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours) {
  static const rgb ramp_colour[8] = {{0, 0, 0},       {60, 90, 220},  {230, 60, 60},  {250, 200, 60},
                                     {70, 200, 110},  {200, 90, 220}, {90, 210, 230}, {240, 240, 240}};
  colours.assign(256, rgb{0, 0, 0});
  for (int k = 1; k < 8; k++) {
    for (int j = 0; j < 32; j++) {
      colours[k * 32 + j] = {static_cast<uint8_t>(ramp_colour[k].r * (31 - j) / 31),
                             static_cast<uint8_t>(ramp_colour[k].g * (31 - j) / 31),
                             static_cast<uint8_t>(ramp_colour[k].b * (31 - j) / 31)};
    }
  }
  canvas c = canvas_make(320, 200, 0);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) canvas_put(c, x, y, static_cast<uint8_t>((((x / 16) + (y / 16)) & 1) ? 32 : 64));
  canvas_rect(c, 0, 0, 127, 5, 96);
  canvas_rect(c, 0, 122, 127, 127, 96);
  canvas_rect(c, 0, 0, 5, 127, 96);
  canvas_rect(c, 122, 0, 127, 127, 96);
  canvas_text(c, font, 32, 32, "L1", 4, 224);
  pixels = c.pixels;
}
