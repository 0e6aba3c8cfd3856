// The cube: its vertices and faces, the sine table, the 1.15 fixed-point
// rotation, the perspective projection, the back-face test and the depth
// shade. Integer arithmetic only, 16-bit values with 32-bit intermediates.
#include "intro/intro_state.h"
#include "pc/pc.h"

namespace intro {

// x to the right, y upwards, z away from the viewer; edge length 214.
const int16_t vertex_table[VERTEX_COUNT][3] = {
    {-107, -107, -107}, {-107, 107, -107}, {107, 107, -107}, {107, -107, -107},
    {-107, 107, 107},   {107, 107, 107},   {107, -107, 107}, {-107, -107, 107},
};

// Faces as (vertex, texture column, texture row) entries closed by -1, each
// listed so that it runs clockwise on the screen while it faces the viewer.
const int8_t face_list[FACE_LIST_BYTES] = {
    0, 0, 127, 1, 0, 0, 2, 127, 0, 3, 127, 127, -1,  // z = -107, towards the viewer
    3, 0, 127, 2, 0, 0, 5, 127, 0, 6, 127, 127, -1,  // x = +107
    1, 0, 127, 4, 0, 0, 5, 127, 0, 2, 127, 127, -1,  // y = +107
    0, 0, 127, 3, 0, 0, 6, 127, 0, 7, 127, 127, -1,  // y = -107
    7, 0, 127, 4, 0, 0, 1, 127, 0, 0, 127, 127, -1,  // x = -107
    6, 0, 127, 5, 0, 0, 4, 127, 0, 7, 127, 127, -1,  // z = +107
};

// 32767 sin(j degrees) for j = 0..90, rounded down and, from 2 degrees on,
// one less; 32766 stands for 1.
const int16_t quarter_sine[91] = {
    0,     571,   1142,  1713,  2284,  2854,  3424,  3992,  4559,  5124,
    5688,  6251,  6811,  7369,  7926,  8479,  9030,  9579,  10124, 10666,
    11205, 11741, 12273, 12802, 13326, 13846, 14363, 14874, 15382, 15884,
    16382, 16875, 17362, 17845, 18322, 18793, 19258, 19718, 20172, 20619,
    21061, 21496, 21924, 22346, 22760, 23168, 23569, 23963, 24349, 24728,
    25099, 25463, 25819, 26167, 26508, 26840, 27164, 27479, 27786, 28085,
    28376, 28657, 28930, 29194, 29449, 29695, 29933, 30161, 30380, 30589,
    30789, 30980, 31162, 31334, 31496, 31649, 31792, 31926, 32049, 32163,
    32268, 32362, 32447, 32521, 32586, 32641, 32686, 32721, 32746, 32761,
    32766,
};

int16_t* sine_table;
int16_t* vertex_screen_x;
int16_t* vertex_screen_y;
int16_t* vertex_x;
int16_t* vertex_y;
int16_t* vertex_z;
int16_t rotation[9];

// The low 16 bits of a 32-bit sum of 1.15 products shifted right with sign.
static int16_t fixed_result(int64_t sum) {
  int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(sum));
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wrapped >> 15)));
}

static int16_t fixed_product(int32_t a, int32_t b) { return fixed_result(static_cast<int64_t>(a) * b); }

int16_t build_sine_table() {
  sine_table = static_cast<int16_t*>(farmalloc(SINE_ENTRIES * sizeof(int16_t)));
  if (sine_table == nullptr) return 0;
  for (int k = 0; k < SINE_ENTRIES - 1; k++) {
    int q = k / 90;
    int j = k % 90;
    switch (q) {
      case 1: sine_table[k] = quarter_sine[90 - j]; break;
      case 2: sine_table[k] = static_cast<int16_t>(-quarter_sine[j]); break;
      case 3: sine_table[k] = static_cast<int16_t>(-quarter_sine[90 - j]); break;
      default: sine_table[k] = quarter_sine[j]; break;  // 0..89 and 360..449
    }
  }
  sine_table[SINE_ENTRIES - 1] = quarter_sine[90];
  return 1;
}

int16_t allocate_vertex_arrays() {
  int16_t** arrays[5] = {&vertex_screen_x, &vertex_screen_y, &vertex_x, &vertex_y, &vertex_z};
  for (int16_t** array : arrays) {
    *array = static_cast<int16_t*>(farmalloc(VERTEX_ENTRIES * sizeof(int16_t)));
    if (*array == nullptr) return 0;
  }
  return 1;
}

// Rz(gamma) Rx(beta) Ry(alpha): a turn about the vertical axis, then about
// the horizontal axis, then about the viewing axis.
void build_rotation(int16_t* matrix, const int16_t* sine, uint16_t alpha, uint16_t beta,
                    uint16_t gamma) {
  int32_t sa = sine[alpha], ca = sine[alpha + 90];
  int32_t sb = sine[beta], cb = sine[beta + 90];
  int32_t sg = sine[gamma], cg = sine[gamma + 90];
  int32_t t1 = fixed_product(-sg, sb);
  int32_t t2 = fixed_product(-cg, sb);
  matrix[0] = fixed_result(static_cast<int64_t>(sa) * t1 + static_cast<int64_t>(ca) * cg);
  matrix[1] = fixed_product(sg, cb);
  matrix[2] = fixed_result(static_cast<int64_t>(-cg) * sa + static_cast<int64_t>(t1) * ca);
  matrix[3] = fixed_result(static_cast<int64_t>(-sg) * ca + static_cast<int64_t>(t2) * sa);
  matrix[4] = fixed_product(cb, cg);
  matrix[5] = fixed_result(static_cast<int64_t>(sg) * sa + static_cast<int64_t>(t2) * ca);
  matrix[6] = fixed_product(sa, cb);
  matrix[7] = static_cast<int16_t>(sb);
  matrix[8] = fixed_product(ca, cb);
}

static int16_t rotated(int row, int16_t x, int16_t y, int16_t z) {
  const int16_t* m = rotation + 3 * row;
  return fixed_result(static_cast<int64_t>(m[0]) * x + static_cast<int64_t>(m[1]) * y +
                      static_cast<int64_t>(m[2]) * z);
}

// Screen centre (160, 100), y downwards; 480 across and 400 down for the
// 6 : 5 pixels of the 320 x 200 screen. Divisions truncate towards zero.
void transform_vertices(int16_t distance) {
  for (int i = 0; i < VERTEX_COUNT; i++) {
    int16_t x = vertex_table[i][0], y = vertex_table[i][1], z = vertex_table[i][2];
    int16_t rx = rotated(0, x, y, z);
    int16_t ry = rotated(1, x, y, z);
    int16_t rz = static_cast<int16_t>(rotated(2, x, y, z) + distance);
    vertex_x[i] = rx;
    vertex_y[i] = ry;
    vertex_z[i] = rz;
    vertex_screen_y[i] = static_cast<int16_t>(100 - (400 * static_cast<int32_t>(ry)) / rz);
    vertex_screen_x[i] = static_cast<int16_t>((480 * static_cast<int32_t>(rx)) / rz + 160);
  }
}

// One component of the cross product in 16 bits, brought down by 8 bits.
static int32_t normal_component(int16_t a, int16_t b, int16_t c, int16_t d) {
  uint16_t difference = static_cast<uint16_t>(a * b - c * d);
  return static_cast<int16_t>(difference) >> 8;
}

// The face's first three vertices, halved so the 16-bit cross product holds,
// give the normal; the face is visible when it points towards the eye.
static int16_t face_visible(int16_t p) {
  int16_t hx[3], hy[3], hz[3];
  for (int k = 0; k < 3; k++) {
    int8_t vertex = face_list[p + 3 * k];
    hx[k] = static_cast<int16_t>(vertex_x[vertex] >> 1);
    hy[k] = static_cast<int16_t>(vertex_y[vertex] >> 1);
    hz[k] = static_cast<int16_t>(vertex_z[vertex] >> 1);
  }
  int16_t e1x = static_cast<int16_t>(hx[1] - hx[0]), e1y = static_cast<int16_t>(hy[1] - hy[0]),
          e1z = static_cast<int16_t>(hz[1] - hz[0]);
  int16_t e2x = static_cast<int16_t>(hx[2] - hx[0]), e2y = static_cast<int16_t>(hy[2] - hy[0]),
          e2z = static_cast<int16_t>(hz[2] - hz[0]);
  int32_t nx = normal_component(e1y, e2z, e1z, e2y);
  int32_t ny = normal_component(e1z, e2x, e1x, e2z);
  int32_t nz = normal_component(e1x, e2y, e1y, e2x);
  uint32_t d = static_cast<uint32_t>(-static_cast<int32_t>(hx[0]) * nx) -
               static_cast<uint32_t>(hy[0] * ny) - static_cast<uint32_t>(hz[0] * nz);
  return static_cast<int32_t>(d) > 0;
}

int16_t next_face(int16_t* position, int16_t distance, polygon* record) {
  int16_t p = *position;
  int16_t visible = face_visible(p);
  record->n = 0;
  while (p < FACE_LIST_BYTES && face_list[p] >= 0) {
    if (visible && record->n < POLYGON_MAX) {
      int8_t vertex = face_list[p];
      int16_t n = record->n;
      record->x[n] = vertex_screen_x[vertex];
      record->y[n] = vertex_screen_y[vertex];
      // The depth within the object, 0 nearest .. 127 farthest.
      int16_t shade = static_cast<int16_t>(static_cast<int16_t>(vertex_z[vertex] + 127 - distance) >> 1);
      record->shade[n] = shade < 0 ? 0 : shade > 127 ? 127 : shade;
      record->u[n] = face_list[p + 1];
      record->v[n] = face_list[p + 2];
      record->n = static_cast<int16_t>(n + 1);
    }
    p = static_cast<int16_t>(p + 3);
  }
  *position = static_cast<int16_t>(p + 1);
  return visible;
}

}  // namespace intro
