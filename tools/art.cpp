// The builder's drawn art.
#include "tools/art.h"

#include <cmath>
#include <initializer_list>

#include "tools/canvas.h"
#include "tools/font_sheet.h"

namespace {

// Screen pixel values of the 16-colour main screen.
enum : uint8_t {
  // These are pixel values, not colours. art_intro_picture declares its own BLUE, RED, GREEN,
  // MAGENTA, CYAN and WHITE with other values, which hide these inside that function.
  INK = 0, PAPER = 1, SKIN = 2, LIGHT = 3, SHADOW = 4, DUSK = 5, BROWN = 6, FACE = 7,
  GREY = 8, BLUE = 9, GREEN = 10, CYAN = 11, RED = 12, MAGENTA = 13, YELLOW = 14, WHITE = 15,
};

}  // namespace

namespace {

// A face 14 pixels across centred at (cx, 8).
void face(canvas& c, int cx, uint8_t skin) {
  // The smaller disc covers all but the rim of the larger one, which leaves an outline one pixel
  // wide.
  canvas_disc(c, cx, 8, 7, INK);
  canvas_disc(c, cx, 8, 6, skin);
}

// Draws picture k on a canvas the caller has already filled with PAPER. Shapes go from back to
// front, each covering what lies under it, so the order of calls matters. Some pictures cut holes
// by painting PAPER again, which works only on that background. Both corners of a rectangle are
// part of it: equal x values give a line one pixel wide.
void draw_inline_picture(canvas& c, int k, const uint8_t font[256][16]) {
  switch (k) {
    case 0:  // a floppy disk and its label
      canvas_rect(c, 9, 1, 22, 14, INK);
      canvas_rect(c, 10, 2, 21, 13, FACE);
      canvas_rect(c, 12, 2, 19, 6, GREY);
      canvas_rect(c, 17, 3, 18, 5, INK);
      canvas_rect(c, 11, 8, 20, 13, WHITE);
      canvas_rect(c, 12, 10, 19, 10, BLUE);
      break;
    case 1:  // a smile
      face(c, 16, YELLOW);
      canvas_rect(c, 13, 5, 13, 7, INK);
      canvas_rect(c, 19, 5, 19, 7, INK);
      canvas_line(c, 12, 10, 14, 12, INK);
      canvas_line(c, 14, 12, 18, 12, INK);
      canvas_line(c, 18, 12, 20, 10, INK);
      break;
    case 2:  // a frown
      face(c, 16, CYAN);
      canvas_rect(c, 13, 5, 13, 7, INK);
      canvas_rect(c, 19, 5, 19, 7, INK);
      canvas_line(c, 12, 12, 14, 10, INK);
      canvas_line(c, 14, 10, 18, 10, INK);
      canvas_line(c, 18, 10, 20, 12, INK);
      break;
    case 3:  // sunglasses
      face(c, 16, SKIN);
      canvas_rect(c, 10, 5, 22, 5, INK);
      canvas_rect(c, 11, 5, 15, 8, INK);
      canvas_rect(c, 17, 5, 21, 8, INK);
      canvas_put(c, 12, 6, WHITE);
      canvas_put(c, 18, 6, WHITE);
      canvas_line(c, 13, 11, 19, 11, INK);
      canvas_put(c, 20, 10, INK);
      break;
    case 4:  // two notes
      canvas_ellipse(c, 9, 12, 3, 2, INK);
      canvas_ellipse(c, 21, 10, 3, 2, INK);
      canvas_rect(c, 11, 2, 12, 12, INK);
      canvas_rect(c, 23, 0, 24, 10, INK);
      canvas_line(c, 12, 2, 24, 0, INK);
      canvas_line(c, 12, 3, 24, 1, INK);
      break;
    case 5:  // a heart
      canvas_disc(c, 12, 5, 4, RED);
      canvas_disc(c, 20, 5, 4, RED);
      canvas_triangle(c, 8, 6, 24, 6, 16, 15, RED);
      canvas_put(c, 11, 3, WHITE);
      break;
    case 6:  // a star: a fan of triangles through ten points
      // Even points are the tips, 8 from the centre, and odd ones the notches, 3.2 from it, 36
      // degrees apart. Since y grows downwards, -pi/2 points up. Widths are stretched by 1.3. For
      // i = 0 the triangle runs from the centre (16, 8) to the tip (16, 0) and the notch (18, 5).
      for (int i = 0; i < 10; i++) {
        const double pi = 3.14159265358979323846;
        double a0 = -pi / 2 + i * pi / 5, a1 = a0 + pi / 5;
        double r0 = (i % 2) ? 3.2 : 8.0, r1 = (i % 2) ? 8.0 : 3.2;
        canvas_triangle(c, 16, 8, 16 + static_cast<int>(std::lround(r0 * 1.3 * std::cos(a0))),
                        8 + static_cast<int>(std::lround(r0 * std::sin(a0))),
                        16 + static_cast<int>(std::lround(r1 * 1.3 * std::cos(a1))),
                        8 + static_cast<int>(std::lround(r1 * std::sin(a1))), YELLOW);
      }
      break;
    case 7:  // a skull
      canvas_ellipse(c, 16, 6, 7, 6, WHITE);
      canvas_rect(c, 12, 10, 20, 14, WHITE);
      canvas_disc(c, 13, 6, 2, INK);
      canvas_disc(c, 19, 6, 2, INK);
      canvas_rect(c, 16, 9, 16, 10, INK);
      // Dark gaps at x 13, 15, 17 and 19 split the jaw into teeth.
      for (int x = 13; x <= 19; x += 2) canvas_rect(c, x, 12, x, 14, INK);
      break;
    case 8:  // a monitor showing a cube
      canvas_rect(c, 7, 0, 24, 12, GREY);
      canvas_rect(c, 9, 2, 22, 10, INK);
      canvas_rect(c, 13, 4, 17, 8, CYAN);
      canvas_line(c, 13, 4, 15, 3, BLUE);
      canvas_line(c, 17, 4, 19, 3, BLUE);
      canvas_line(c, 15, 3, 19, 3, BLUE);
      canvas_rect(c, 18, 4, 19, 7, BLUE);
      canvas_rect(c, 11, 13, 20, 15, GREY);
      break;
    case 9:  // a joystick
      canvas_rect(c, 8, 11, 23, 15, INK);
      canvas_rect(c, 9, 12, 22, 14, GREY);
      canvas_rect(c, 15, 4, 16, 11, INK);
      canvas_disc(c, 16, 3, 3, RED);
      canvas_rect(c, 19, 10, 21, 11, RED);
      break;
    case 10:  // a cup of coffee
      canvas_rect(c, 9, 5, 20, 14, WHITE);
      canvas_rect(c, 10, 6, 19, 7, BROWN);
      canvas_rect(c, 21, 7, 23, 11, WHITE);
      // Cuts the opening of the handle out of the white block by painting the background colour
      // over it.
      canvas_rect(c, 21, 8, 21, 10, PAPER);
      canvas_line(c, 12, 3, 13, 0, GREY);
      canvas_line(c, 16, 3, 17, 0, GREY);
      canvas_rect(c, 7, 15, 24, 15, GREY);
      break;
    case 11:  // a modem with its lights
      canvas_rect(c, 4, 6, 27, 13, GREY);
      canvas_rect(c, 4, 6, 27, 6, WHITE);
      canvas_rect(c, 6, 9, 7, 10, GREEN);
      canvas_rect(c, 10, 9, 11, 10, RED);
      canvas_rect(c, 14, 9, 15, 10, GREEN);
      canvas_rect(c, 18, 9, 25, 10, INK);
      canvas_line(c, 26, 5, 30, 1, INK);
      break;
    case 12:  // a ship at sea
      canvas_rect(c, 0, 13, 31, 15, BLUE);
      // Two triangles sharing the edge from (3, 8) to (24, 13) make the hull, wide at the deck and
      // narrower at the waterline.
      canvas_triangle(c, 3, 8, 28, 8, 24, 13, WHITE);
      canvas_triangle(c, 3, 8, 8, 13, 24, 13, WHITE);
      canvas_rect(c, 10, 4, 21, 7, WHITE);
      canvas_rect(c, 12, 5, 19, 5, BLUE);
      canvas_rect(c, 15, 0, 17, 3, RED);
      break;
    case 13:  // a girl in a red hood
      canvas_disc(c, 16, 8, 7, RED);
      canvas_triangle(c, 9, 10, 23, 10, 16, 15, RED);
      canvas_disc(c, 16, 8, 4, SKIN);
      canvas_put(c, 14, 7, INK);
      canvas_put(c, 18, 7, INK);
      canvas_rect(c, 15, 10, 17, 10, RED);
      break;
    case 14:  // a spruce
      canvas_triangle(c, 16, 0, 10, 6, 22, 6, GREEN);
      canvas_triangle(c, 16, 3, 8, 10, 24, 10, GREEN);
      canvas_triangle(c, 16, 6, 6, 13, 26, 13, GREEN);
      canvas_rect(c, 15, 13, 17, 15, BROWN);
      break;
    case 15:  // lightning
      canvas_triangle(c, 18, 0, 10, 9, 17, 9, YELLOW);
      canvas_triangle(c, 15, 6, 22, 6, 12, 15, YELLOW);
      break;
    case 16:  // the sun
      for (int a = 0; a < 8; a++) {
        static const int dx[8] = {0, 5, 7, 5, 0, -5, -7, -5}, dy[8] = {-7, -5, 0, 5, 7, 5, 0, -5};
        // The integer scaling turns 5 into 7 and 7 into 10, so the rays reach 10 pixels sideways
        // but 7 up and down, within the 16 rows. The disc drawn afterwards covers their inner
        // ends.
        canvas_line(c, 16, 8, 16 + dx[a] * 10 / 7 * 2 / 2, 8 + dy[a], YELLOW);
      }
      canvas_disc(c, 16, 8, 4, YELLOW);
      break;
    case 17:  // the moon and a star
      canvas_disc(c, 14, 8, 6, YELLOW);
      // A disc of background colour, shifted right and up, bites the full moon into a crescent.
      canvas_disc(c, 17, 6, 5, PAPER);
      canvas_put(c, 23, 3, YELLOW);
      canvas_put(c, 25, 9, YELLOW);
      break;
    case 18:  // a bomb with its fuse lit
      canvas_disc(c, 14, 9, 6, INK);
      canvas_put(c, 12, 7, GREY);
      canvas_rect(c, 18, 3, 19, 4, INK);
      canvas_line(c, 19, 3, 22, 1, BROWN);
      canvas_put(c, 23, 0, YELLOW);
      canvas_put(c, 24, 1, RED);
      break;
    case 19:  // a question in a speech bubble
    case 20:  // an exclamation in a speech bubble
      canvas_ellipse(c, 16, 7, 10, 6, INK);
      canvas_ellipse(c, 16, 7, 9, 5, WHITE);
      canvas_triangle(c, 10, 11, 14, 12, 8, 15, INK);
      // The glyph is 16 rows high and starts at row -1, so its first row falls above the canvas.
      // Only the character and its colour differ between the two cases.
      canvas_text(c, font, 12, -1, k == 19 ? "?" : "!", 1, k == 19 ? BLUE : RED);
      break;
    case 21:  // an arrow onward
      canvas_rect(c, 4, 6, 20, 9, BLUE);
      canvas_triangle(c, 20, 2, 20, 13, 27, 7, BLUE);
      break;
    case 22:  // a keyboard
      canvas_rect(c, 1, 6, 30, 14, GREY);
      // Nine keys a row, two pixels wide at a step of three, so one grey pixel shows between
      // neighbours.
      for (int y = 7; y <= 11; y += 2)
        for (int x = 3; x <= 27; x += 3) canvas_rect(c, x, y, x + 1, y, WHITE);
      canvas_rect(c, 9, 13, 22, 13, WHITE);
      break;
    case 23:  // a mouse and its tail
      canvas_ellipse(c, 12, 9, 6, 5, GREY);
      canvas_rect(c, 12, 4, 12, 9, INK);
      canvas_rect(c, 6, 9, 18, 9, INK);
      canvas_line(c, 18, 9, 22, 6, INK);
      canvas_line(c, 22, 6, 28, 8, INK);
      break;
    case 24:  // a cassette
      canvas_rect(c, 4, 2, 27, 14, INK);
      canvas_rect(c, 5, 3, 26, 13, RED);
      canvas_rect(c, 8, 5, 23, 9, WHITE);
      canvas_disc(c, 11, 7, 1, INK);
      canvas_disc(c, 20, 7, 1, INK);
      canvas_rect(c, 10, 11, 21, 13, GREY);
      break;
    case 25:  // headphones
      // The band is the upper half of a circle of radius 8 about (16, 8). The loop's limits keep
      // dx within -8 to 8, so the root is not taken of a negative number; x = 16 gives row 0 and
      // both ends give row 8.
      for (int x = 8; x <= 24; x++) {
        int dx = x - 16;
        canvas_put(c, x, 8 - static_cast<int>(std::sqrt(static_cast<double>(64 - dx * dx))), INK);
      }
      canvas_rect(c, 6, 7, 9, 13, FACE);
      canvas_rect(c, 23, 7, 26, 13, FACE);
      break;
    case 26:  // a slice of pizza
      canvas_triangle(c, 6, 2, 26, 2, 16, 15, YELLOW);
      canvas_rect(c, 6, 1, 26, 2, BROWN);
      canvas_disc(c, 12, 5, 1, RED);
      canvas_disc(c, 19, 5, 1, RED);
      canvas_disc(c, 16, 9, 1, RED);
      break;
    case 27:  // a fish
      canvas_ellipse(c, 14, 8, 9, 5, CYAN);
      canvas_triangle(c, 22, 8, 29, 3, 29, 13, CYAN);
      canvas_put(c, 9, 7, INK);
      canvas_line(c, 13, 4, 13, 12, BLUE);
      break;
    case 28:  // a house
      canvas_triangle(c, 16, 1, 6, 8, 26, 8, RED);
      canvas_rect(c, 8, 8, 24, 15, BROWN);
      canvas_rect(c, 14, 10, 17, 15, INK);
      canvas_rect(c, 19, 10, 22, 12, YELLOW);
      break;
    case 29:  // a clock at a quarter past
      canvas_disc(c, 16, 8, 7, INK);
      canvas_disc(c, 16, 8, 6, WHITE);
      canvas_rect(c, 16, 3, 16, 8, INK);
      canvas_rect(c, 16, 8, 20, 8, INK);
      break;
    case 30:  // coins
      canvas_ellipse(c, 12, 11, 6, 3, YELLOW);
      // The brown ellipse lies one row below the yellow one drawn next, so a thin brown edge stays
      // visible under the top coin.
      canvas_ellipse(c, 12, 8, 6, 3, BROWN);
      canvas_ellipse(c, 12, 7, 6, 3, YELLOW);
      canvas_ellipse(c, 22, 10, 6, 3, YELLOW);
      canvas_text(c, font, 9, -1, "$", 1, BROWN);
      break;
    case 31:  // a trophy
      canvas_rect(c, 10, 1, 21, 7, YELLOW);
      canvas_ellipse(c, 15, 7, 5, 3, YELLOW);
      canvas_rect(c, 7, 2, 9, 5, YELLOW);
      canvas_rect(c, 22, 2, 24, 5, YELLOW);
      canvas_rect(c, 14, 10, 17, 12, YELLOW);
      canvas_rect(c, 11, 13, 20, 15, BROWN);
      break;
    case 32:  // a crown
      canvas_rect(c, 8, 8, 23, 13, YELLOW);
      canvas_triangle(c, 8, 8, 8, 2, 13, 8, YELLOW);
      canvas_triangle(c, 12, 8, 16, 1, 20, 8, YELLOW);
      canvas_triangle(c, 19, 8, 23, 2, 23, 8, YELLOW);
      canvas_put(c, 12, 10, RED);
      canvas_put(c, 16, 10, BLUE);
      canvas_put(c, 20, 10, RED);
      break;
    case 33:  // an eye
      canvas_ellipse(c, 16, 8, 11, 5, INK);
      canvas_ellipse(c, 16, 8, 10, 4, WHITE);
      canvas_disc(c, 16, 8, 3, BLUE);
      canvas_disc(c, 16, 8, 1, INK);
      break;
    case 34:  // a graphics card
      canvas_rect(c, 2, 3, 29, 11, GREEN);
      canvas_rect(c, 6, 12, 25, 13, YELLOW);
      canvas_rect(c, 8, 5, 15, 9, INK);
      canvas_rect(c, 18, 5, 20, 6, INK);
      canvas_rect(c, 22, 5, 24, 6, INK);
      canvas_rect(c, 18, 8, 24, 9, INK);
      canvas_rect(c, 0, 2, 1, 13, GREY);
      break;
    case 35:  // a loudspeaker sounding
      // The two triangles share the tall side at x = 16 and start from the upper and lower corner
      // of the magnet, so together they fill the cone.
      canvas_rect(c, 6, 6, 10, 10, INK);
      canvas_triangle(c, 10, 6, 16, 1, 16, 15, INK);
      canvas_triangle(c, 10, 10, 16, 1, 16, 15, INK);
      canvas_line(c, 19, 5, 20, 8, INK);
      canvas_line(c, 20, 8, 19, 11, INK);
      canvas_line(c, 22, 3, 24, 8, INK);
      canvas_line(c, 24, 8, 22, 13, INK);
      break;
    case 36:  // a letter
      canvas_rect(c, 5, 3, 26, 14, INK);
      canvas_rect(c, 6, 4, 25, 13, WHITE);
      canvas_line(c, 6, 4, 16, 10, INK);
      canvas_line(c, 25, 4, 16, 10, INK);
      canvas_rect(c, 21, 5, 23, 7, RED);
      break;
    case 37:  // a ghost
      canvas_disc(c, 16, 6, 6, WHITE);
      canvas_rect(c, 10, 6, 22, 13, WHITE);
      // Background gaps two pixels wide at x 12, 16 and 20 notch the hem in row 13. The next call
      // clears rows 14 and 15 under the body, and the one after it puts two white pixels back at
      // the left.
      for (int x = 10; x <= 22; x += 4) canvas_rect(c, x + 2, 13, x + 3, 14, PAPER);
      canvas_rect(c, 10, 14, 22, 15, PAPER);
      canvas_rect(c, 10, 14, 11, 14, WHITE);
      canvas_disc(c, 14, 6, 1, INK);
      canvas_disc(c, 19, 6, 1, INK);
      break;
    case 38:  // the magazine's badge
      canvas_rect(c, 2, 1, 29, 14, INK);
      canvas_rect(c, 3, 2, 28, 13, BLUE);
      canvas_text(c, font, 4, 0, "L#1", 1, YELLOW);
      break;
    // Reached by k = 39, the last picture, and by any other number without a case of its own.
    default:  // the flag of Finland
      canvas_rect(c, 4, 2, 27, 14, WHITE);
      canvas_rect(c, 4, 7, 27, 9, BLUE);
      canvas_rect(c, 11, 2, 13, 14, BLUE);
      canvas_rect(c, 3, 1, 3, 15, GREY);
      break;
  }
}

}  // namespace

// The position in the result is the picture number k. A new picture needs both a case in
// draw_inline_picture and a higher limit here, and one numbered 39 would take the flag's place.
std::vector<std::vector<uint8_t>> art_inline_pictures(const uint8_t font[256][16]) {
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < 40; k++) {
    canvas c = canvas_make(32, 16, PAPER);
    draw_inline_picture(c, k, font);
    out.push_back(c.pixels);
  }
  return out;
}

// Returns three scenes in a fixed order: the disk, the demo and the lake. Only the backgrounds
// follow w and h; the objects stand at fixed coordinates, so another size would need them laid out
// again.
std::vector<std::vector<uint8_t>> art_decorations(const uint8_t font[256][16]) {
  std::vector<std::vector<uint8_t>> out;
  const int w = DECORATION_WIDTH, h = DECORATION_HEIGHT;

  // The magazine itself: a floppy disk under the night sky.
  canvas disk = canvas_make(w, h, SHADOW);
  // Multiplying and wrapping scatters the stars the same way on every run: the first three fall in
  // rows 3, 32 and 21. The wrap at 40 keeps them in the upper sky, and the disk drawn later hides
  // those behind it.
  for (int i = 0; i < 24; i++) canvas_put(disk, (i * 53 + 7) % w, (i * 29 + 3) % 40, WHITE);
  canvas_rect(disk, 0, 90, w - 1, h - 1, DUSK);
  canvas_rect(disk, 26, 12, 117, 103, INK);
  canvas_rect(disk, 28, 14, 115, 101, FACE);
  canvas_rect(disk, 44, 14, 99, 42, LIGHT);
  canvas_rect(disk, 84, 18, 94, 38, INK);
  canvas_rect(disk, 36, 54, 107, 101, WHITE);
  canvas_rect(disk, 36, 54, 107, 60, RED);
  canvas_text(disk, font, 40, 64, "Lurpafi", 1, INK);
  // The two leading spaces move the text 16 pixels, so "#1" covers x 64 to 79, the middle of the
  // label that spans 36 to 107.
  canvas_text(disk, font, 48, 80, "  #1", 1, BLUE);
  canvas_rect(disk, 30, 94, 33, 98, INK);
  out.push_back(disk.pixels);

  // A demo on the screen: a monitor with a cube, a keyboard and a joystick.
  canvas demo = canvas_make(w, h, DUSK);
  canvas_rect(demo, 0, 84, w - 1, h - 1, BROWN);
  canvas_rect(demo, 18, 6, 125, 78, GREY);
  canvas_rect(demo, 18, 6, 125, 7, LIGHT);
  canvas_rect(demo, 26, 12, 117, 70, INK);
  // The cube is three visible faces of two triangles each: the top in CYAN, the left in BLUE and
  // the right in FACE. All three meet at (72, 38), so that corner has to move in every face at
  // once.
  canvas_triangle(demo, 50, 30, 72, 22, 94, 30, CYAN);
  canvas_triangle(demo, 50, 30, 72, 38, 94, 30, CYAN);
  canvas_triangle(demo, 50, 30, 72, 38, 72, 64, BLUE);
  canvas_triangle(demo, 50, 30, 50, 56, 72, 64, BLUE);
  canvas_triangle(demo, 94, 30, 72, 38, 72, 64, FACE);
  canvas_triangle(demo, 94, 30, 94, 56, 72, 64, FACE);
  canvas_rect(demo, 60, 78, 83, 86, GREY);
  canvas_rect(demo, 10, 94, 96, 106, LIGHT);
  for (int x = 13; x < 94; x += 6) canvas_rect(demo, x, 97, x + 3, 98, GREY);
  // The second row starts three pixels further right, half a key step, which staggers it against
  // the first.
  for (int x = 16; x < 90; x += 6) canvas_rect(demo, x, 101, x + 3, 102, GREY);
  canvas_rect(demo, 106, 100, 131, 108, INK);
  canvas_rect(demo, 117, 86, 119, 100, INK);
  canvas_disc(demo, 118, 85, 4, RED);
  out.push_back(demo.pixels);

  // A summer night by a lake: the sun on the horizon, spruces and their
  // reflections.
  canvas lake = canvas_make(w, h, DUSK);
  for (int y = 0; y < 60; y++) {
    // The bands are 20, 20, 12 and 8 rows high, getting redder towards the horizon. Rows 60 to 63
    // keep the DUSK the canvas was made with.
    uint8_t band = y < 20 ? SHADOW : y < 40 ? DUSK : y < 52 ? MAGENTA : RED;
    canvas_rect(lake, 0, y, w - 1, y, band);
  }
  // The sun reaches down to row 76, and the water filled next covers it from row 64, so it seems
  // to sink. Swapping the two calls would leave it floating on the lake.
  canvas_disc(lake, 72, 62, 14, YELLOW);
  canvas_rect(lake, 0, 64, w - 1, h - 1, SHADOW);
  // The glitter is a bar every fourth row, two pixels shorter at each end than the one before: x
  // 48 to 96 at row 66, then 50 to 94 at row 70.
  for (int y = 66; y < h; y += 4) canvas_rect(lake, 72 - 24 + (y - 66) / 2, y, 72 + 24 - (y - 66) / 2, y, YELLOW);
  for (int t = 0; t < 9; t++) {
    // Four trees stand at x 8 to 50 and five at 88 to 140, which leaves the middle open for the
    // sun.
    int x = t < 4 ? 8 + t * 14 : 88 + (t - 4) * 13;
    int height = 26 + (t * 7) % 16;
    for (int tier = 0; tier < 3; tier++) {
      // Each tier starts a quarter of the height below the last and is wider. For t = 0 the height
      // is 26, so the first tier spans rows 38 to 54 and the second 44 to 60; the overlap makes
      // one tree of them.
      int top = 64 - height + tier * height / 4;
      int bottom = 64 - height / 2 + tier * height / 4 + height / 8;
      int half = 3 + tier * 2;
      // The reflection is the tier mirrored in the water and squashed to half.
      canvas_triangle(lake, x, 64 + (64 - top) / 2, x - half, 64 + (64 - bottom) / 2, x + half, 64 + (64 - bottom) / 2, FACE);
      canvas_triangle(lake, x, top, x - half, bottom, x + half, bottom, INK);
    }
  }
  // Drawn last, so that the shoreline covers the seam where trees and reflections meet.
  canvas_rect(lake, 0, 63, w - 1, 64, INK);
  out.push_back(lake.pixels);
  return out;
}

namespace {

// Blends from a at k = 0 to b at k = n; n must not be zero. A difference may be negative, and for
// k from 0 to n the result stays between the two ends. From 4 to 40 with k = 32 of 64 gives 22.
rgb mix(rgb a, rgb b, int k, int n) {
  return {static_cast<uint8_t>(a.r + (b.r - a.r) * k / n), static_cast<uint8_t>(a.g + (b.g - a.g) * k / n),
          static_cast<uint8_t>(a.b + (b.b - a.b) * k / n)};
}

// Fills colours[first .. first + count - 1] with a blend through the stops.
void gradient(std::vector<rgb>& colours, int first, int count, std::initializer_list<rgb> stops) {
  std::vector<rgb> s(stops);
  int spans = static_cast<int>(s.size()) - 1;
  for (int i = 0; i < count; i++) {
    // The position counts in 64ths of a span. With 64 colours and four stops, i = 21 gives 64,
    // exactly the second stop. The last colour gives 192, which would be span 3, so the next line
    // holds it in span 2 at offset 64, the final stop. At least two colours and two stops are
    // needed.
    int pos = i * spans * 64 / (count - 1);
    int span = pos / 64 < spans ? pos / 64 : spans - 1;
    colours[first + i] = mix(s[span], s[span + 1], pos - span * 64, 64);
  }
}

// Logo colours.
enum : uint8_t {
  // A ramp's size appears here, in its gradient call and in the formulas that pick its pixels: 64
  // colours go with a factor of 63, 32 with 31 and 16 with 15. Change all of them together, or one
  // ramp runs into the next.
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

// Replaces both outputs: a 320 x 200 picture and its 256 colours, black where nothing is set. The
// picture is painted from back to front, sky, sun, floor, title, badge and subtitle, so a moved
// step changes what covers what.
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
  // Dividing by horizon - 1 makes the last sky row, 145, land exactly on colour 63.
  for (int y = 0; y < horizon; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_SKY + y * 63 / (horizon - 1)));
  // A few stars in the dark part of the sky, placed by a fixed sequence.
  uint32_t seed = 7;
  for (int i = 0; i < 60; i++) {
    // The unsigned multiplication wraps at 32 bits by definition, so the stars are the same in
    // every build. The shift drops the low bits, which repeat after few steps, and leaves 24 bits,
    // so the signed value and its remainder cannot be negative.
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
    // Skipped rows let the sky show through. The gaps start every ten rows below row 112 and grow:
    // row 122 alone, then 132 and 133, then 142 to 144.
    if (band > 0 && band % 10 < 1 + band / 12) continue;
    int half = static_cast<int>(std::sqrt(static_cast<double>(sun_r * sun_r - dy * dy)));
    if (dy * dy > sun_r * sun_r) continue;
    // The ramp is spread over the sun's whole diameter, though the horizon hides its lower part,
    // so the last visible row uses colour 150 and not the end of the ramp.
    canvas_rect(c, sun_x - half, y, sun_x + half, y, static_cast<uint8_t>(LOGO_SUN + (y - (sun_y - sun_r)) * 31 / (2 * sun_r)));
  }
  // The floor: lines that close up towards the horizon and rays from the
  // vanishing point.
  for (int y = horizon; y < 200; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_FLOOR + (y - horizon) * 15 / (199 - horizon)));
  for (int k = 1; k < 12; k++) {
    // Squaring k makes the lines spread towards the viewer: k = 2 gives row 147, k = 3 row 150 and
    // k = 10 row 190.
    int y = horizon + k * k * (200 - horizon) / 121;
    canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(LOGO_GRID + (y - horizon) * 15 / (199 - horizon)));
  }
  for (int k = -9; k <= 9; k++) {
    // Rays are 12 pixels apart at the horizon and 70 at the bottom row. The outer ones leave the
    // picture on the way, so canvas_put has to ignore points outside the canvas.
    int x_far = sun_x + k * 12, x_near = sun_x + k * 70;
    for (int y = horizon; y < 200; y++) {
      int x = x_far + (x_near - x_far) * (y - horizon) / (199 - horizon);
      canvas_put(c, x, y, static_cast<uint8_t>(LOGO_GRID + (y - horizon) * 15 / (199 - horizon)));
    }
  }
  // Redraws the horizon in the first grid colour, over the floor and the ends of the rays.
  canvas_rect(c, 0, horizon, 319, horizon, LOGO_GRID);

  // The title: rounded letters stretched by 5/4, a drop shadow, a dark
  // outline, a gradient from top to bottom and a light upper edge.
  canvas title = canvas_smooth_text(font, "Lurpafi", 6);
  // The width is centred after the 5/4 stretch, so the ratio here must match the one given to
  // canvas_stamp.
  const int ty = 6, tx = (320 - title.width * 5 / 4) / 2;
  canvas shape = canvas_make(320, 200, 0);
  // The letters go first to a mask of their own. The three passes below test the mask and not the
  // picture, so what one pass paints does not disturb the next.
  canvas_stamp(shape, title, tx, ty, 5, 4, 1);
  // Looking five pixels up and left in the mask puts the shadow five pixels down and right of the
  // letters. Near the edges the lookup falls outside the mask and must read as empty.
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
      // A letter pixel with a gap in either of the two rows above it is an upper edge, which gives
      // a highlight two pixels thick, also below the holes inside letters.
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
  // Characters are 8 pixels wide, so half the text is sw * 4. The 23 characters cover x 68 to 251,
  // and the box adds four pixels on each side and one row above and below.
  canvas_rect(c, 160 - sw * 4 - 4, 176, 160 + sw * 4 + 3, 193, LOGO_OUTLINE);
  canvas_text(c, font, 160 - sw * 4, 177, subtitle, 1, LOGO_SUBTITLE);
  pixels = c.pixels;
}

// Replaces both outputs with a 320 x 200 picture and its 256 colours. The cube's texture is the
// top left 256 x 128 and uses only the first colour of each ramp, so adding up to 31 to a texture
// pixel darkens it without changing its hue.
void art_intro_picture(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours) {
  // Ramp k holds its hue at 32k and fades to black by 32k + 31.
  enum : uint8_t { BLACK = 0, BLUE = 32, RED = 64, GOLD = 96, GREEN = 128, MAGENTA = 160, CYAN = 192, WHITE = 224 };
  // The order must follow the enum, since entry k becomes the ramp at 32k. Entry 0 is not read:
  // the first 32 colours stay black from the assign.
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
      // The ring is centred at row 60, two below the face, with radii from 21 to 26. Asking for dy
      // above 4 keeps the part from row 65 down, so the ends of the smile stop short of the
      // middle.
      if (d2 <= 26 * 26 && d2 >= 21 * 21 && dy > 4) canvas_put(face, x, y, BLACK);
    }
  canvas_rect(face, 0, 104, 127, 123, RED);
  canvas_rect(face, 0, 103, 127, 103, BLACK);
  canvas_rect(face, 0, 124, 127, 124, BLACK);
  canvas_text(face, font, 36, 106, "LURPAFI", 1, WHITE);
  canvas_rect(face, 0, 0, 127, 3, WHITE);
  // The frame comes after the band and covers its ends and the black line at row 124.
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
      // Dividing by 32 gives the ramp, which picks the new base: GOLD, 96, is ramp 3 and becomes
      // CYAN. The offset inside a ramp is lost, which changes nothing as long as the face is drawn
      // in bases alone.
      uint8_t v = canvas_get(face, x, y);
      static const uint8_t swap[8] = {BLACK, GREEN, BLUE, CYAN, GREEN, GOLD, CYAN, WHITE};
      canvas_put(c, 128 + x, y, swap[v / 32]);
    }
  // Below and to the right, which the cube never shows: the title shaded
  // through the ramps, to look at in a picture viewer.
  for (int y = 128; y < 200; y++) canvas_rect(c, 0, y, 319, y, static_cast<uint8_t>(BLUE + 31 - (y - 128) * 24 / 71));
  // The values run from 168 to 188 and stay inside the MAGENTA ramp, which ends at 191.
  for (int y = 0; y < 128; y++) canvas_rect(c, 256, y, 319, y, static_cast<uint8_t>(MAGENTA + 8 + y * 20 / 127));
  canvas title = canvas_smooth_text(font, "Lurpafi", 4);
  int tx = (320 - title.width) / 2;
  for (int y = 0; y < title.height; y++)
    for (int x = 0; x < title.width; x++)
      if (canvas_get(title, x, y)) canvas_put(c, tx + x, 132 + y, static_cast<uint8_t>(GOLD + y * 20 / 63));
  pixels = c.pixels;
}
