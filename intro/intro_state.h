// The intro's program-wide state and the operations its parts share: the
// cube and its fixed-point transform, the column-wise rasteriser with its
// eight-frame history, the column drawer with its two drawing styles, and the
// frame timer and timeline of the intro's main.
#pragma once

#include <cstdint>

namespace intro {

// ---- the cube and its transform ---------------------------------------------------
constexpr int VERTEX_COUNT = 8;
constexpr int VERTEX_ENTRIES = 10;        // entries per vertex array (8 used)
constexpr int FACE_LIST_BYTES = 78;
constexpr int POLYGON_MAX = 6;            // entries of one face
constexpr int SINE_ENTRIES = 451;         // sine of 0..450 degrees

extern const int16_t vertex_table[VERTEX_COUNT][3];
extern const int8_t face_list[FACE_LIST_BYTES];
extern const int16_t quarter_sine[91];

// Built at start-up in far memory.
extern int16_t* sine_table;
// Per vertex: screen x, screen y, rotated x, rotated y, rotated z + distance.
extern int16_t* vertex_screen_x;
extern int16_t* vertex_screen_y;
extern int16_t* vertex_x;
extern int16_t* vertex_y;
extern int16_t* vertex_z;

extern int16_t rotation[9];

// One visible face as the rasteriser takes it.
struct polygon {
  int16_t n;
  int16_t x[POLYGON_MAX];
  int16_t y[POLYGON_MAX];
  int16_t shade[POLYGON_MAX];
  int16_t u[POLYGON_MAX];
  int16_t v[POLYGON_MAX];
};

// Allocates and fills sine_table; 1, or 0 when the memory is not there.
int16_t build_sine_table();
// Allocates the five vertex arrays; 1, or 0 when the memory is not there.
int16_t allocate_vertex_arrays();
void build_rotation(int16_t* matrix, const int16_t* sine, uint16_t alpha, uint16_t beta,
                    uint16_t gamma);
// Rotates, moves and projects the eight vertices with rotation.
void transform_vertices(int16_t distance);
// The face starting at byte *position of face_list: moves *position past its
// terminator and returns 1 with record filled when the face is visible, 0
// when it is not.
int16_t next_face(int16_t* position, int16_t distance, polygon* record);

// ---- the rasteriser and its history ---------------------------------------------
constexpr int SLOT_COUNT = 8;
constexpr int FACE_PLACES = 3;
constexpr int SCREEN_COLUMNS = 320;
constexpr int SLOT_BYTES = FACE_PLACES * SCREEN_COLUMNS;    // 960
constexpr int EDGE_TABLE_BYTES = SLOT_COUNT * SLOT_BYTES;   // 7680

// Indexed slot * 960 + face place * 320 + column.
extern uint8_t top_y[EDGE_TABLE_BYTES];
extern uint8_t bottom_y[EDGE_TABLE_BYTES];
extern uint8_t top_u[EDGE_TABLE_BYTES];
extern uint8_t top_v[EDGE_TABLE_BYTES];
extern uint8_t top_shade[EDGE_TABLE_BYTES];
extern uint8_t bottom_u[EDGE_TABLE_BYTES];
extern uint8_t bottom_v[EDGE_TABLE_BYTES];
extern uint8_t bottom_shade[EDGE_TABLE_BYTES];
extern int16_t first_column[SLOT_COUNT][FACE_PLACES];
extern int16_t last_column[SLOT_COUNT][FACE_PLACES];
extern int8_t face_count[SLOT_COUNT];

// The slot of the frame being built and the faces recorded in it so far.
extern uint16_t slot;
extern int8_t frame_faces;

// Zeroes the column ranges, the face counts and every per-column table.
void clear_edge_tables();
void scan_polygon(int16_t n, const int16_t* xs, const int16_t* ys, const int16_t* shades,
                  const int16_t* us, const int16_t* vs);
// Sets the current face place's column range; 1 when the face lies wholly off
// the screen (its range is then left empty).
int16_t polygon_column_range(int16_t n, const int16_t* xs, const int16_t* ys);
void scan_edge(int16_t x0, int16_t y0, int16_t s0, int16_t x1, int16_t y1, int16_t s1,
               int16_t u0, int16_t v0, int16_t u1, int16_t v1);

// ---- the column drawer ---------------------------------------------------------
constexpr int TEXTURE_BYTES = 32768;      // 128 rows of 256 texels
constexpr int COLUMN_ROWS = 200;
constexpr int ROW_STEP_BYTES = 28;
constexpr int COLUMN_CODE_BYTES = COLUMN_ROWS * ROW_STEP_BYTES;   // 5600

extern uint8_t* texture;
extern uint8_t* column_code;
extern int16_t echo_phase;

// Allocates and fills column_code; 1, or 0 when the memory is not there.
int16_t build_column_code();
void draw_column(uint16_t s, uint16_t j, int16_t x, uint16_t page);
void draw_current_slot(uint16_t page);
void draw_echo(uint16_t page);

// ---- the frame timer and the timeline ------------------------------------------
constexpr int END_TICK = 900;
constexpr int ECHO_TICK = 115;

extern volatile uint32_t tick_count;
extern volatile uint16_t frame_flag;
extern void (*volatile tick_hook)();

int16_t token_matches(const char* argument);
int16_t key_waiting();
void count_tick();
void frame_timer_isr();
void start_frame_timer();
void restore_timer_and_clock();
uint8_t bcd_to_binary(uint8_t bcd);
// Distance and angles for the frame drawn at tick t: the distance moves per
// frame, the angles follow t.
void update_timeline(uint32_t t, int16_t* distance, uint16_t* alpha, uint16_t* beta, uint16_t* gamma);

}  // namespace intro
