// The intro's main: the launch check, the start-up of buffers, mode, picture
// and texture, the frame timer locked to the display refresh, the timeline
// of distance and angles, the three-page flip, and the restoration of the
// timer and the DOS clock at the end.
#include "display/iff.h"
#include "display/vga_regs.h"
#include "intro/intro.h"
#include "intro/intro_state.h"
#include "intro/launch_token.h"
#include "intro/picture.h"
#include "pc/pc.h"

namespace intro {

constexpr uint16_t PAGE_BYTES = 16000;          // 320 x 200 in four planes
constexpr uint16_t FRAME_TIMER_RELOAD = 16704;  // 14.0 ms, a little under one refresh
constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint16_t PIT_COUNTER_0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t VERTICAL_RETRACE = 0x08;

volatile uint32_t tick_count;
volatile uint16_t frame_flag;

static void tick_idle() {}
void (*volatile tick_hook)() = tick_idle;

static interrupt_handler saved_timer_vector;

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int16_t token_matches(const char* argument) {
  if (argument == nullptr) return 0;
  int i = 0;
  for (; launch_token[i] != '\0'; i++) {
    if (ascii_lower(argument[i]) != launch_token[i]) return 0;
  }
  return argument[i] == '\0' ? 1 : 0;
}

// A key counts only once the BIOS has ticked; it stays in the BIOS buffer.
int16_t key_waiting() {
  if (peek(0x0040, 0x006C) == 0) return 0;
  return peek(0x0040, 0x001A) != peek(0x0040, 0x001C) ? 1 : 0;
}

void count_tick() { tick_count = tick_count + 1; }

// Counter 0, low then high byte, mode 2, binary.
static void program_frame_timer() {
  outp(PIT_CONTROL, 0x34);
  outp(PIT_COUNTER_0, static_cast<uint8_t>(FRAME_TIMER_RELOAD & 0xFF));
  outp(PIT_COUNTER_0, static_cast<uint8_t>(FRAME_TIMER_RELOAD >> 8));
}

static void wait_retrace_start() {
  while ((inp(VGA_STATUS_1) & VERTICAL_RETRACE) == 0) {
  }
}

static void wait_retrace_end() {
  while ((inp(VGA_STATUS_1) & VERTICAL_RETRACE) != 0) {
  }
}

// The timer fires a little before each retrace; the handler waits for the
// retrace to begin and re-arms the timer from there, so every tick starts at
// a retrace start. The previous handler is never called.
void frame_timer_isr() {
  wait_retrace_start();
  program_frame_timer();
  tick_hook();
  frame_flag = static_cast<uint16_t>(frame_flag + 1);
  wait_retrace_end();
  outp(PIC_COMMAND, 0x20);
}

void start_frame_timer() {
  frame_flag = 0;
  saved_timer_vector = _dos_getvect(TIMER_VECTOR);
  _dos_setvect(TIMER_VECTOR, frame_timer_isr);
  _disable();
  wait_retrace_end();
  wait_retrace_start();
  program_frame_timer();
  _enable();
}

uint8_t bcd_to_binary(uint8_t bcd) { return static_cast<uint8_t>((bcd & 0x0F) + 10 * (bcd >> 4)); }

// The BIOS clock stood still while the intro owned the timer: the DOS date
// and time are set again from the real-time clock.
void restore_timer_and_clock() {
  _disable();
  outp(PIT_COUNTER_0, 0);
  outp(PIT_COUNTER_0, 0);
  outp(PIT_CONTROL, 0);
  _dos_setvect(TIMER_VECTOR, saved_timer_vector);
  _enable();

  REGS time = {};
  time.h.ah = 0x02;
  int86(0x1A, &time, &time);
  REGS date = {};
  date.h.ah = 0x04;
  int86(0x1A, &date, &date);

  REGS set = {};
  set.x.cx = static_cast<uint16_t>(bcd_to_binary(date.h.ch) * 100 + bcd_to_binary(date.h.cl));
  set.h.dh = bcd_to_binary(date.h.dh);
  set.h.dl = bcd_to_binary(date.h.dl);
  set.h.ah = 0x2B;
  int86(0x21, &set, &set);

  set = {};
  set.h.ch = bcd_to_binary(time.h.ch);
  set.h.cl = bcd_to_binary(time.h.cl);
  set.h.dh = bcd_to_binary(time.h.dh);
  set.h.dl = 0;
  set.h.ah = 0x2D;
  int86(0x21, &set, &set);
}

// The page cleared to colour 0 in all four planes, 32 bits at a time.
static void clear_page(uint16_t page) {
  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x0F);
  for (uint16_t i = 0; i < PAGE_BYTES; i = static_cast<uint16_t>(i + 4)) {
    poke(VGA_SEGMENT, static_cast<uint16_t>(page + i), 0);
    poke(VGA_SEGMENT, static_cast<uint16_t>(page + i + 2), 0);
  }
}

// The angles and distance for tick t: approach, tilt, tumble, retreat.
void update_timeline(uint32_t t, int16_t* distance, uint16_t* alpha, uint16_t* beta, uint16_t* gamma) {
  if (t < 100) {
    *distance = static_cast<int16_t>(*distance - 50);
  } else if (t < 180) {
    uint32_t f = t - 100;
    *distance = 1000;
    *beta = static_cast<uint16_t>((f * f / 80) % 360);
  } else if (t < 460) {
    *distance = 1000;
    *beta = static_cast<uint16_t>((t - 100) % 360);
  } else {
    uint32_t f = t - 460;
    if (t > 800) *distance = static_cast<int16_t>(*distance + 75);
    *alpha = static_cast<uint16_t>(f % 360);
    *beta = static_cast<uint16_t>(f % 360);
    *gamma = static_cast<uint16_t>((f / 2) % 360);
  }
}

// Transforms the cube and walks its faces; after every face entry the
// frame's drawing style repaints all faces recorded so far.
static void draw_frame(uint32_t t, int16_t distance, uint16_t page) {
  transform_vertices(distance);
  frame_faces = 0;
  int16_t position = 0;
  while (position < FACE_LIST_BYTES) {
    polygon face;
    if (next_face(&position, distance, &face)) {
      scan_polygon(face.n, face.x, face.y, face.shade, face.u, face.v);
      if (frame_faces < FACE_PLACES) frame_faces = static_cast<int8_t>(frame_faces + 1);
    }
    face_count[slot] = frame_faces;
    if (t < ECHO_TICK) draw_current_slot(page);
    else draw_echo(page);
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || !token_matches(argv[1])) {
    dos_printf("No.\n");
    return 1;
  }

  // Every buffer is allocated before the display or the timer is touched,
  // so running out of memory leaves the machine as it was.
  clear_edge_tables();
  tick_count = 0;
  tick_hook = tick_idle;
  if (!build_column_code()) return 1;
  if (!allocate_vertex_arrays()) return 1;
  if (!build_sine_table()) return 1;
  int16_t distance = 6000;
  texture = static_cast<uint8_t*>(farmalloc(TEXTURE_BYTES));
  uint8_t* picture = static_cast<uint8_t*>(farmalloc(PICTURE_BYTES));
  if (texture == nullptr || picture == nullptr) return 1;

  set_unchained_mode();
  screen_off();
  decode_iff_picture(intro_picture, intro_picture_size, picture);
  for (int r = 0; r < 128; r++) {
    for (int c = 0; c < 256; c++) texture[256 * r + c] = picture[320 * r + c];
  }
  farfree(picture);
  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x0F);
  set_max_scan_line(1);

  tick_hook = count_tick;
  start_frame_timer();
  set_dac_colour(255, 0, 0, 0);
  screen_on();

  slot = 0;
  echo_phase = 0;
  uint16_t page = PAGE_BYTES;
  uint16_t alpha = 0, beta = 0, gamma = 0;
  while (!key_waiting() && tick_count < END_TICK) {
    slot = static_cast<uint16_t>((slot + 1) % SLOT_COUNT);
    echo_phase = static_cast<int16_t>(echo_phase + 2);
    if (echo_phase == 360) echo_phase = 0;
    uint32_t t = tick_count;
    update_timeline(t, &distance, &alpha, &beta, &gamma);
    build_rotation(rotation, sine_table, alpha, beta, gamma);
    draw_frame(t, distance, page);

    _disable();
    set_display_start(static_cast<int16_t>(page));
    _enable();
    while (frame_flag == 0) hlt();
    frame_flag = 0;
    page = page == 2 * PAGE_BYTES ? 0 : static_cast<uint16_t>(page + PAGE_BYTES);
    clear_page(page);
  }

  restore_timer_and_clock();
  return 0;
}

}  // namespace intro
