// The builder's drawn art.
#include "tools/art.h"

#include <cmath>
#include <initializer_list>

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

namespace {

rgb mix(rgb a, rgb b, int k, int n) {
  return {static_cast<uint8_t>(a.r + (b.r - a.r) * k / n), static_cast<uint8_t>(a.g + (b.g - a.g) * k / n),
          static_cast<uint8_t>(a.b + (b.b - a.b) * k / n)};
}

// Fills colours[first .. first + count - 1] with a blend through the stops.
void gradient(std::vector<rgb>& colours, int first, int count, std::initializer_list<rgb> stops) {
  std::vector<rgb> s(stops);
  int spans = static_cast<int>(s.size()) - 1;
  for (int i = 0; i < count; i++) {
    int pos = i * spans * 64 / (count - 1);
    int span = pos / 64 < spans ? pos / 64 : spans - 1;
    colours[first + i] = mix(s[span], s[span + 1], pos - span * 64, 64);
  }
}

// Logo colours.
enum : uint8_t {
  LOGO_SKY = 0,          // 0-63 top to horizon
  LOGO_LETTER = 64,      // 64-127 top to bottom of the title
  LOGO_SUN = 128,        // 128-159 top to bottom of the sun
  LOGO_FLOOR = 160,      // 160-175 horizon to the front
  LOGO_GRID = 176,       // 176-191 horizon to the front
  LOGO_OUTLINE = 192,
  LOGO_SHADOW = 193,
  LOGO_HIGHLIGHT = 194,
  LOGO_STAR = 195,
  LOGO_BADGE = 196,
  LOGO_BADGE_TEXT = 197,
  LOGO_SUBTITLE = 198,
};

}  // namespace

void art_logo(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours) {
  colours.assign(256, rgb{0, 0, 0});
  gradient(colours, LOGO_SKY, 64, {{4, 4, 28}, {40, 16, 92}, {150, 40, 130}, {252, 120, 100}});
  gradient(colours, LOGO_LETTER, 64, {{255, 252, 200}, {255, 212, 60}, {250, 120, 24}, {200, 32, 40}});
  gradient(colours, LOGO_SUN, 32, {{255, 244, 120}, {255, 150, 60}, {240, 60, 120}});
  gradient(colours, LOGO_FLOOR, 16, {{40, 8, 64}, {12, 0, 28}});
  gradient(colours, LOGO_GRID, 16, {{255, 120, 220}, {120, 220, 255}});
  colours[LOGO_OUTLINE] = {24, 0, 36};
  colours[LOGO_SHADOW] = {70, 20, 96};
  colours[LOGO_HIGHLIGHT] = {255, 255, 255};
  colours[LOGO_STAR] = {220, 220, 255};
  colours[LOGO_BADGE] = {24, 0, 36};
  colours[LOGO_BADGE_TEXT] = {255, 255, 255};
  colours[LOGO_SUBTITLE] = {160, 230, 255};

  const int horizon = 146;
  canvas c = canvas_make(320, 200, 0);
  for (int y = 0; y < horizon; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_SKY + y * 63 / (horizon - 1)));
  // A few stars in the dark part of the sky, placed by a fixed sequence.
  uint32_t seed = 7;
  for (int i = 0; i < 60; i++) {
    seed = seed * 1103515245u + 12345u;
    int x = static_cast<int>(seed >> 8) % 320;
    seed = seed * 1103515245u + 12345u;
    int y = static_cast<int>(seed >> 8) % 70;
    canvas_put(c, x, y, LOGO_STAR);
  }
  // The sun sinking behind the horizon, cut by bands that widen downwards.
  const int sun_x = 160, sun_y = 118, sun_r = 58;
  for (int y = sun_y - sun_r; y < horizon; y++) {
    int dy = y - sun_y;
    int band = y - (sun_y - 6);
    if (band > 0 && band % 10 < 1 + band / 12) continue;
    int half = static_cast<int>(std::sqrt(static_cast<double>(sun_r * sun_r - dy * dy)));
    if (dy * dy > sun_r * sun_r) continue;
    canvas_rect(c, sun_x - half, y, sun_x + half, y, static_cast<uint8_t>(LOGO_SUN + (y - (sun_y - sun_r)) * 31 / (2 * sun_r)));
  }
  // The floor: lines that close up towards the horizon and rays from the
  // vanishing point.
  for (int y = horizon; y < 200; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_FLOOR + (y - horizon) * 15 / (199 - horizon)));
  for (int k = 1; k < 12; k++) {
    int y = horizon + k * k * (200 - horizon) / 121;
    canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_GRID + (y - horizon) * 15 / (199 - horizon)));
  }
  for (int k = -9; k <= 9; k++) {
    int x_far = sun_x + k * 12, x_near = sun_x + k * 70;
    for (int y = horizon; y < 200; y++) {
      int x = x_far + (x_near - x_far) * (y - horizon) / (199 - horizon);
      canvas_put(c, x, y, static_cast<uint8_t>(LOGO_GRID + (y - horizon) * 15 / (199 - horizon)));
    }
  }
  canvas_rect(c, 0, horizon, 319, horizon, LOGO_GRID);

  // The title: rounded letters stretched by 5/4, a drop shadow, a dark
  // outline, a gradient from top to bottom and a light upper edge.
  canvas title = canvas_smooth_text(font, "Lurpafi", 6);
  const int ty = 6, tx = (320 - title.width * 5 / 4) / 2;
  canvas shape = canvas_make(320, 200, 0);
  canvas_stamp(shape, title, tx, ty, 5, 4, 1);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++)
      if (canvas_get(shape, x - 5, y - 5)) canvas_put(c, x, y, LOGO_SHADOW);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++) {
      bool near = false;
      for (int dy = -2; dy <= 2 && !near; dy++)
        for (int dx = -2; dx <= 2 && !near; dx++) near = canvas_get(shape, x + dx, y + dy) && dx * dx + dy * dy <= 5;
      if (near) canvas_put(c, x, y, LOGO_OUTLINE);
    }
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++) {
      if (!canvas_get(shape, x, y)) continue;
      bool edge = !canvas_get(shape, x, y - 1) || !canvas_get(shape, x, y - 2);
      uint8_t fill = static_cast<uint8_t>(LOGO_LETTER + (y - ty) * 63 / (title.height - 1));
      canvas_put(c, x, y, edge ? static_cast<uint8_t>(LOGO_HIGHLIGHT) : fill);
    }
  // The issue number in a dark badge on the sun.
  canvas number = canvas_smooth_text(font, "#1", 4);
  canvas_ellipse(c, sun_x, 108, 42, 34, LOGO_BADGE);
  canvas_stamp(c, number, sun_x - number.width / 2, 108 - number.height / 2 + 2, 1, 1, LOGO_BADGE_TEXT);
  // The subtitle on the floor.
  const char* subtitle = "Suomalainen levykelehti";
  int sw = 0;
  while (subtitle[sw]) sw++;
  canvas_rect(c, 160 - sw * 4 - 4, 176, 160 + sw * 4 + 3, 193, LOGO_OUTLINE);
  canvas_text(c, font, 160 - sw * 4, 177, subtitle, 1, LOGO_SUBTITLE);
  pixels = c.pixels;
}

void art_intro_picture(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours) {
  // Ramp k holds its hue at 32k and fades to black by 32k + 31.
  enum : uint8_t { BLACK = 0, BLUE = 32, RED = 64, GOLD = 96, GREEN = 128, MAGENTA = 160, CYAN = 192, WHITE = 224 };
  static const rgb hue[8] = {{0, 0, 0},      {40, 72, 232},  {236, 48, 56},  {252, 200, 48},
                             {56, 204, 96},  {208, 72, 224}, {72, 216, 236}, {248, 248, 248}};
  colours.assign(256, rgb{0, 0, 0});
  for (int k = 1; k < 8; k++)
    for (int j = 0; j < 32; j++) colours[k * 32 + j] = mix(hue[k], rgb{0, 0, 0}, j, 31);

  canvas c = canvas_make(320, 200, BLACK);
  // The cube's face, 128 x 128: a smiling face on a checkerboard inside a
  // white frame, with the magazine's name on a red band.
  canvas face = canvas_make(128, 128, BLUE);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (((x / 16) + (y / 16)) & 1) canvas_put(face, x, y, MAGENTA);
  canvas_disc(face, 64, 58, 42, BLACK);
  canvas_disc(face, 64, 58, 39, GOLD);
  canvas_ellipse(face, 50, 46, 6, 9, BLACK);
  canvas_ellipse(face, 78, 46, 6, 9, BLACK);
  canvas_ellipse(face, 48, 43, 2, 3, WHITE);
  canvas_ellipse(face, 76, 43, 2, 3, WHITE);
  // The smile: a ring cut to its lower half.
  for (int y = 58; y < 92; y++)
    for (int x = 30; x < 98; x++) {
      int dx = x - 64, dy = y - 60;
      int d2 = dx * dx + dy * dy;
      if (d2 <= 26 * 26 && d2 >= 21 * 21 && dy > 4) canvas_put(face, x, y, BLACK);
    }
  canvas_rect(face, 0, 104, 127, 123, RED);
  canvas_rect(face, 0, 103, 127, 103, BLACK);
  canvas_rect(face, 0, 124, 127, 124, BLACK);
  canvas_text(face, font, 36, 106, "LURPAFI", 1, WHITE);
  canvas_rect(face, 0, 0, 127, 3, WHITE);
  canvas_rect(face, 0, 124, 127, 127, WHITE);
  canvas_rect(face, 0, 0, 3, 127, WHITE);
  canvas_rect(face, 124, 0, 127, 127, WHITE);
  canvas_rect(face, 4, 4, 123, 4, BLACK);
  canvas_rect(face, 4, 4, 4, 123, BLACK);
  canvas_blit(c, face, 0, 0);
  // Beside it, the rest of the texture's rows: the same face in other
  // colours, so that the whole 256 x 128 strip stays on ramp bases.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      uint8_t v = canvas_get(face, x, y);
      static const uint8_t swap[8] = {BLACK, GREEN, BLUE, CYAN, GREEN, GOLD, CYAN, WHITE};
      canvas_put(c, 128 + x, y, swap[v / 32]);
    }
  // Below and to the right, which the cube never shows: the title shaded
  // through the ramps, to look at in a picture viewer.
  for (int y = 128; y < 200; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(BLUE + 31 - (y - 128) * 24 / 71));
  for (int y = 0; y < 128; y++) canvas_rect(c, 256, y, 319, y, static_cast<uint8_t>(MAGENTA + 8 + y * 20 / 127));
  canvas title = canvas_smooth_text(font, "Lurpafi", 4);
  int tx = (320 - title.width) / 2;
  for (int y = 0; y < title.height; y++)
    for (int x = 0; x < title.width; x++)
      if (canvas_get(title, x, y)) canvas_put(c, tx + x, 132 + y, static_cast<uint8_t>(GOLD + y * 20 / 63));
  pixels = c.pixels;
}
