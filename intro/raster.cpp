// The column-wise polygon rasteriser: each visible face becomes, for every
// screen column it covers, the row, texture position and shade of its upper
// and of its lower edge. Eight history slots keep the last eight frames so
// that a column can be painted from an older frame.
#include <cstring>

#include "intro/intro_state.h"

namespace intro {

uint8_t top_y[EDGE_TABLE_BYTES];
uint8_t bottom_y[EDGE_TABLE_BYTES];
uint8_t top_u[EDGE_TABLE_BYTES];
uint8_t top_v[EDGE_TABLE_BYTES];
uint8_t top_shade[EDGE_TABLE_BYTES];
uint8_t bottom_u[EDGE_TABLE_BYTES];
uint8_t bottom_v[EDGE_TABLE_BYTES];
uint8_t bottom_shade[EDGE_TABLE_BYTES];
int16_t first_column[SLOT_COUNT][FACE_PLACES];
int16_t last_column[SLOT_COUNT][FACE_PLACES];
int8_t face_count[SLOT_COUNT];

uint16_t slot;
int8_t frame_faces;

// Everything as the program is loaded: no slot holds a face.
void clear_edge_tables() {
  std::memset(first_column, 0, sizeof first_column);
  std::memset(last_column, 0, sizeof last_column);
  std::memset(face_count, 0, sizeof face_count);
  uint8_t* tables[] = {top_y, bottom_y, top_u, top_v, top_shade, bottom_u, bottom_v, bottom_shade};
  for (uint8_t* table : tables) std::memset(table, 0, EDGE_TABLE_BYTES);
}

static int place_base() { return slot * SLOT_BYTES + frame_faces * SCREEN_COLUMNS; }

int16_t polygon_column_range(int16_t n, const int16_t* xs, const int16_t* ys) {
  int16_t first = xs[0], last = xs[0], top = ys[0], bottom = ys[0];
  for (int16_t i = 1; i < n; i++) {
    if (xs[i] < first) first = xs[i];
    if (xs[i] > last) last = xs[i];
    if (ys[i] < top) top = ys[i];
    if (ys[i] > bottom) bottom = ys[i];
  }
  int16_t& first_of_place = first_column[slot][frame_faces];
  int16_t& last_of_place = last_column[slot][frame_faces];
  first_of_place = first;
  last_of_place = last;
  bool off = (top < 0 && bottom < 0) || (bottom > 199 && top > 199);
  if (!off && first < 0) {
    if (last < 0) off = true;
    else first_of_place = 0;
  }
  if (!off && last > 319) {
    if (first_of_place > 319) off = true;
    else last_of_place = 319;
  }
  // The face is still counted by the frame loop: an empty range keeps the
  // drawing styles from reading this place.
  if (off) {
    first_of_place = 0;
    last_of_place = 0;
  }
  return off ? 1 : 0;
}

// Edges running left to right bound the face from above (the faces run
// clockwise on the screen); the others from below.
void scan_edge(int16_t x0, int16_t y0, int16_t s0, int16_t x1, int16_t y1, int16_t s1,
               int16_t u0, int16_t v0, int16_t u1, int16_t v1) {
  bool upper = true;
  if (x0 > x1) {
    int16_t t = x0;
    x0 = x1;
    x1 = t;
    t = y0;
    y0 = y1;
    y1 = t;
    upper = false;
  }
  if (x0 < 0) {
    if (x1 < 0) return;
    int16_t product = static_cast<int16_t>((y1 - y0) * x1);
    y0 = static_cast<int16_t>(y1 - product / static_cast<int16_t>(x1 - x0));
    x0 = 0;
  }
  if (x1 > 319) {
    if (x0 > 319) return;
    int16_t product = static_cast<int16_t>((319 - x0) * (y1 - y0));
    y1 = static_cast<int16_t>(y0 + product / static_cast<int16_t>(x1 - x0));
    x1 = 319;
  }
  if (x0 == x1) return;

  int16_t w = static_cast<int16_t>(x1 - x0);
  int16_t du = static_cast<int16_t>(static_cast<int16_t>((u1 - u0) * 256) / w);
  int16_t dv = static_cast<int16_t>(static_cast<int16_t>((v1 - v0) * 256) / w);
  int16_t ds = static_cast<int16_t>(static_cast<int16_t>((s1 - s0) * 256) / w);

  int base = place_base();
  uint8_t* u_table = upper ? top_u : bottom_u;
  uint8_t* v_table = upper ? top_v : bottom_v;
  uint8_t* shade_table = upper ? top_shade : bottom_shade;
  uint8_t* row_table = upper ? top_y : bottom_y;

  // From the right end leftwards; column x0 takes its values from the
  // neighbouring edge.
  uint16_t u = static_cast<uint16_t>((upper ? u1 : u0) * 256);
  uint16_t v = static_cast<uint16_t>((upper ? v1 : v0) * 256);
  uint16_t s = static_cast<uint16_t>((upper ? s1 : s0) * 256);
  int16_t sign = upper ? -1 : 1;
  for (int16_t x = x1; x > x0; x--) {
    u_table[base + x] = static_cast<uint8_t>(u >> 8);
    v_table[base + x] = static_cast<uint8_t>(v >> 8);
    shade_table[base + x] = static_cast<uint8_t>(s >> 8);
    u = static_cast<uint16_t>(u + sign * du);
    v = static_cast<uint16_t>(v + sign * dv);
    s = static_cast<uint16_t>(s + sign * ds);
  }

  // Rows from x0 to x1 inclusive: a whole step q per column and a 16-bit
  // fraction whose carry adds the remainder evenly.
  int16_t dy = static_cast<int16_t>(y1 - y0);
  uint16_t d = static_cast<uint16_t>(dy < 0 ? -dy : dy);
  uint16_t q = static_cast<uint16_t>(d / static_cast<uint16_t>(w));
  uint16_t f = static_cast<uint16_t>((static_cast<uint32_t>(d % static_cast<uint16_t>(w)) << 16) /
                                     static_cast<uint16_t>(w));
  uint16_t fraction = 0;
  int16_t y = y0;
  for (int16_t x = x0; x <= x1; x++) {
    row_table[base + x] = static_cast<uint8_t>(y);
    uint32_t sum = static_cast<uint32_t>(fraction) + f;
    fraction = static_cast<uint16_t>(sum);
    int16_t move = static_cast<int16_t>(q + (sum >> 16));
    y = static_cast<int16_t>(dy < 0 ? y - move : y + move);
  }
}

// The face place is the number of faces already recorded in this frame;
// a slot holds three, all the cube can show at once.
void scan_polygon(int16_t n, const int16_t* xs, const int16_t* ys, const int16_t* shades,
                  const int16_t* us, const int16_t* vs) {
  if (frame_faces >= FACE_PLACES) return;
  if (polygon_column_range(n, xs, ys)) return;
  for (int16_t i = 1; i < n; i++) {
    scan_edge(xs[i - 1], ys[i - 1], shades[i - 1], xs[i], ys[i], shades[i], us[i - 1], vs[i - 1],
              us[i], vs[i]);
  }
  scan_edge(xs[n - 1], ys[n - 1], shades[n - 1], xs[0], ys[0], shades[0], us[n - 1], vs[n - 1],
            us[0], vs[0]);
}

}  // namespace intro
