// The soak: the reader at its main screen for a long stretch of virtual time
// on each music device, fed seeded random input (pointer moves, clicks, drags
// of both knobs, presses held and let go away from their buttons, held
// scrolling keys, the sound buttons). Every mouse poll of the interaction
// loop, that is every pass and every step of its inner loops, checks:
//   - top_line within 0 .. lines - 24, both knobs on their bars, list_top
//     0..4, current_article 0..15;
//   - the pointer as drawn: its shape's pixels over the saved background,
//     which holds what lies under them; and once it has moved with nothing
//     else drawn, its old place shows that saved background again;
//   - the music still running (the sequencer moves on unless muted);
//   - the far heap as it was when the loop began.
// Prints its figures; exits 1 on a broken invariant or a run that does not
// end with the closing line.
//   reader_soak_bench [SECONDS]   virtual seconds per device (default 3600)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>

#include "display/input.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "player/player.h"
#include "reader/reader.h"
#include "reader/reader_state.h"

namespace {

constexpr uint64_t GRACE = 60 * PS_PER_SECOND;  // for the shut-down after Esc

struct input_op {
  uint64_t frame;
  enum { MOVE, BUTTON, KEY } kind;
  int16_t x, y;   // MOVE
  bool down;      // BUTTON, KEY
  uint8_t code;   // KEY
  bool extended;  // KEY
  bool quiet;     // MOVE: nothing else is going on, the screen stays as it is
};

// ---- the run's state -------------------------------------------------------

std::mt19937 random_bits;
std::string console_keys;
size_t console_next;
uint64_t limit, hang_limit;
bool esc_sent;

std::deque<input_op> pending;
uint64_t interactions;
bool quiet_move;  // the last input was a plain move

interrupt_service mouse_driver;
bool in_loop;
uint64_t polls;
uint64_t pointer_checks, restore_checks;
uint32_t heap_at_start;
uint64_t music_changed_at;
uint32_t music_place = ~0u;

struct saved_pointer {
  bool valid;
  int16_t x, y;
  uint8_t background[16][3][4];
} last_pointer;

int failures;
void fail(const std::string& what) {
  if (failures++ < 10) std::fprintf(stderr, "soak: %s\n", what.c_str());
}

int random_in(int low, int high) {
  return low + static_cast<int>(random_bits() % static_cast<uint32_t>(high - low + 1));
}

// ---- the input ---------------------------------------------------------------

void add(uint64_t frame, input_op op) {
  op.frame = frame;
  pending.push_back(op);
}
input_op move_to(int x, int y, bool quiet = false) {
  return {0, input_op::MOVE, int16_t(x), int16_t(y), false, 0, false, quiet};
}
input_op button(bool down) { return {0, input_op::BUTTON, 0, 0, down, 0, false, false}; }
input_op key(uint8_t code, bool extended, bool down) {
  return {0, input_op::KEY, 0, 0, down, code, extended, false};
}

// A point anywhere on the screen but the exit button (cells 0-3, 0-3).
void random_point(int* x, int* y) {
  do {
    *x = random_in(0, 637);
    *y = random_in(0, 476);
  } while (*x < 40 && *y < 40);
}

// A point on one of the main screen's controls, by cells (inclusive).
void control_point(int* x, int* y) {
  static const int16_t controls[][4] = {
      {3, 16, 17, 39},   // the list's titles
      {19, 11, 21, 14},  // list up
      {19, 37, 21, 40},  // list down
      {75, 6, 77, 9},    // article up
      {75, 54, 77, 57},  // article down
      {2, 6, 10, 9},     // sound
      {12, 6, 21, 9},    // silence
      {75, 11, 77, 52},  // the article knob's bar
      {19, 16, 21, 35},  // the list knob's bar
  };
  const int16_t* c = controls[random_in(0, sizeof controls / sizeof controls[0] - 1)];
  *x = random_in(c[0] * 8, c[2] * 8 + 7);
  *y = random_in(c[1] * 8, c[3] * 8 + 7);
}

// The next interaction, from this frame on.
void plan_interaction(uint64_t now) {
  interactions++;
  uint64_t at = now + random_in(1, 10);
  int x, y;
  switch (random_in(0, 5)) {
    case 0:  // a plain move, once the reader has long finished with what came before
      random_point(&x, &y);
      add(at + 60, move_to(x, y, true));
      break;
    case 1:  // a click on a control
      control_point(&x, &y);
      add(at, move_to(x, y));
      add(at + 2, button(true));
      add(at + 2 + random_in(1, 40), button(false));
      break;
    case 2: {  // a drag of a knob, let go on the bar or away from it
      bool article = random_in(0, 1);
      x = article ? random_in(600, 623) : random_in(152, 175);
      y = article ? random_in(88, 423) : random_in(128, 287);
      add(at, move_to(x, y));
      add(at + 2, button(true));
      uint64_t t = at + 3;
      for (int steps = random_in(3, 30); steps > 0; steps--, t += random_in(1, 3)) {
        int dx = random_in(-30, 30), dy = random_in(-60, 60);
        x = std::clamp(x + dx, 40, 637);
        y = std::clamp(y + dy, 0, 476);
        add(t, move_to(x, y));
      }
      add(t, button(false));
      break;
    }
    case 3:  // a press held on a control and let go away from it
      control_point(&x, &y);
      add(at, move_to(x, y));
      add(at + 2, button(true));
      add(at + 2 + random_in(5, 30), move_to(random_in(250, 550), random_in(150, 400)));
      add(at + 40, button(false));
      break;
    default: {  // a scrolling key held, grey or on the keypad
      static const uint8_t scrolling[] = {0x48, 0x50, 0x49, 0x51, 0x47, 0x4F};
      uint8_t code = scrolling[random_in(0, 5)];
      bool extended = random_in(0, 1);
      add(at, key(code, extended, true));
      add(at + random_in(1, 60), key(code, extended, false));
      break;
    }
  }
}

uint8_t held_keys[128];  // 1 + extended, while held

void send(const input_op& op) {
  static bool left;
  switch (op.kind) {
    case input_op::MOVE: mouse_host_position(op.x, op.y); break;
    case input_op::BUTTON:
      left = op.down;
      mouse_host_buttons(left, false);
      break;
    case input_op::KEY:
      if (op.extended) keyboard_host_scancode(0xE0);
      keyboard_host_scancode(op.down ? op.code : uint8_t(op.code | 0x80));
      held_keys[op.code] = op.down ? uint8_t(1 + op.extended) : 0;
      break;
  }
  quiet_move = op.kind == input_op::MOVE && op.quiet;
}

int on_console_read() {
  return console_next < console_keys.size() ? uint8_t(console_keys[console_next++]) : 27;
}

void on_retrace(uint64_t n) {
  if (!in_loop || esc_sent) return;
  if (pending.empty()) plan_interaction(n);
  while (!pending.empty() && pending.front().frame <= n) {
    send(pending.front());
    pending.pop_front();
  }
}

void on_wake(uint64_t now) {
  if (!esc_sent && now >= limit) {
    // Let go of everything, then Esc ends the reader as its user would.
    pending.clear();
    mouse_host_buttons(false, false);
    for (uint8_t code = 0; code < 128; code++) {
      if (held_keys[code]) send(key(code, held_keys[code] == 2, false));
    }
    keyboard_host_scancode(0x01);
    esc_sent = true;
    pc_wake_host_at(hang_limit);
  } else if (now >= hang_limit) {
    pc_request_exit(124);
  }
}

// ---- the checks ----------------------------------------------------------------

uint8_t pixel(uint16_t offset, int bit) {
  uint8_t value = 0;
  for (uint8_t p = 0; p < 4; p++) value |= ((vga_plane_byte(p, offset) >> (7 - bit)) & 1) << p;
  return value;
}

void check_pointer() {
  if (!cursor_drawn) return;
  pointer_checks++;
  int16_t x = cursor_x, y = cursor_y;
  saved_pointer now = {true, x, y, {}};
  for (int i = 0; i < 16 && y + i <= 479; i++) {
    for (int b = 0; b < 3; b++) {
      for (uint8_t p = 0; p < 4; p++) {
        now.background[i][b][p] = vga_plane_byte(p, uint16_t(CURSOR_SAVE + 4 * i + b));
      }
      uint16_t at = uint16_t((y + i) * 80 + x / 8 + b);
      for (int bit = 0; bit < 8; bit++) {
        int j = b * 8 + bit - x % 8;  // column within the shape
        char shape = '0';
        if (j >= 0 && j < 12) {
          const char* row = cursor_shape + 12 * i;
          bool ended = false;
          for (int k = 0; k <= j; k++) ended |= row[k] == 'x';
          if (!ended) shape = row[j];
        }
        if (x / 8 * 8 + b * 8 + bit > 639) continue;
        uint8_t saved = 0;
        for (uint8_t p = 0; p < 4; p++) saved |= ((now.background[i][b][p] >> (7 - bit)) & 1) << p;
        uint8_t want = shape == '1' ? 0 : shape == '2' ? 15 : saved;
        if (pixel(at, bit) != want) {
          fail("the pointer at " + std::to_string(x) + "," + std::to_string(y) + ": row " +
               std::to_string(i) + " pixel " + std::to_string(b * 8 + bit) + " is " +
               std::to_string(pixel(at, bit)) + ", not " + std::to_string(want));
          return;
        }
      }
    }
  }
  // After a plain move, the old place shows what was saved there, wherever
  // the new pointer's box does not cover it. The boxes are counted in plane
  // offsets: a pointer at the right edge saves and restores the bytes that
  // follow the row (the next row's first), and below the last row those are
  // the save area itself, which is no part of the screen.
  saved_pointer old = last_pointer;
  last_pointer = now;
  if (quiet_move && old.valid && (old.x != x || old.y != y)) {
    restore_checks++;
    auto in_new_box = [&](uint32_t offset) {
      for (int i = 0; i < 16 && y + i <= 479; i++) {
        uint32_t first = uint32_t((y + i) * 80 + x / 8);
        if (offset >= first && offset < first + 3) return true;
      }
      return false;
    };
    for (int i = 0; i < 16 && old.y + i <= 479; i++) {
      for (int b = 0; b < 3; b++) {
        uint32_t offset = uint32_t((old.y + i) * 80 + old.x / 8 + b);
        if (offset >= CURSOR_SAVE || in_new_box(offset)) continue;
        for (uint8_t p = 0; p < 4; p++) {
          if (vga_plane_byte(p, uint16_t(offset)) != old.background[i][b][p]) {
            fail("the pointer's old place at " + std::to_string(old.x) + "," +
                 std::to_string(old.y) + " was not restored (row " + std::to_string(i) + ")");
            return;
          }
        }
      }
    }
  }
}

void check_state() {
  using namespace reader;
  if (current_article < 0 || current_article > 15) {
    fail("current_article " + std::to_string(current_article));
    return;
  }
  int16_t last_top = int16_t(article_lines[current_article] - 24);
  if (top_line < 0 || top_line > last_top) fail("top_line " + std::to_string(top_line));
  if (article_knob < 0 || article_knob > 41) fail("article_knob " + std::to_string(article_knob));
  if (list_knob < 0 || list_knob > 19) fail("list_knob " + std::to_string(list_knob));
  if (list_top < 0 || list_top > 4) fail("list_top " + std::to_string(list_top));
  if (dos_paragraphs_in_use() != heap_at_start) {
    fail("far heap " + std::to_string(dos_paragraphs_in_use()) + " paragraphs, was " +
         std::to_string(heap_at_start));
  }
  uint32_t place = uint32_t(position) << 16 | uint32_t(row) << 8 | tick;
  uint64_t now = clock_now();
  if (place != music_place || !music_on || music_muted) {
    music_place = place;
    music_changed_at = now;
  } else if (now - music_changed_at > PS_PER_SECOND / 2) {
    fail("the music stood still for half a second at " + std::to_string(now / PS_PER_SECOND) + " s");
    music_changed_at = now;
  }
}

void watching_mouse_service(REGS* regs) {
  if (regs->x.ax == 0x0003) {
    if (!in_loop) {
      // The first poll is the interaction loop's first pass.
      in_loop = true;
      heap_at_start = dos_paragraphs_in_use();
      music_changed_at = clock_now();
    }
    if (!esc_sent) {
      polls++;
      check_state();
      check_pointer();
    }
  }
  mouse_driver(regs);
}

struct run_figures {
  double virtual_seconds, wall_seconds;
  uint64_t polls, interactions, pointer_checks, restore_checks;
  bool closed;
};

std::string captured_output;
void on_console_write(const char* bytes, size_t count) { captured_output.append(bytes, count); }

run_figures soak(const char* keys, uint64_t seconds, uint32_t seed) {
  random_bits.seed(seed);
  console_keys = keys;
  console_next = 0;
  pending.clear();
  interactions = polls = pointer_checks = restore_checks = 0;
  in_loop = esc_sent = quiet_move = false;
  last_pointer = {};
  std::fill(std::begin(held_keys), std::end(held_keys), 0);
  music_place = ~0u;
  captured_output.clear();
  // The display library's state outlives a run in this process.
  cursor_drawn = 0;
  for (auto& k : key_down) k = 0;

  pc_config config;
  config.start_time = 0;
  pc_host host = {};
  host.console_read = on_console_read;
  host.console_write = on_console_write;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(config, host);
  mouse_driver = cpu_service(0x33);
  cpu_set_service(0x33, watching_mouse_service);
  pc_install_program("LURPAFI", reader::main);
  limit = seconds * PS_PER_SECOND;
  hang_limit = limit + GRACE;
  pc_wake_host_at(limit);

  auto start = std::chrono::steady_clock::now();
  int status = pc_run_program("LURPAFI", 1, nullptr);
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool closed = status == 0 && captured_output.find("pieni lurpafi.\n") != std::string::npos;
  if (!closed) fail(std::string("the run with ") + keys + " did not end with the closing line");
  return {double(clock_now()) / PS_PER_SECOND, wall, polls, interactions, pointer_checks,
          restore_checks, closed};
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3600;
  if (seconds == 0) {
    std::fprintf(stderr, "usage: reader_soak_bench [SECONDS]\n");
    return 2;
  }
  std::filesystem::current_path(MAGAZINE_DIR);
  static const struct {
    const char* name;
    const char* keys;
  } devices[] = {
      {"Sound Blaster, 11000 Hz", "121e"},
      {"UltraSound", "24e"},
      {"D/A converter, 21000 Hz", "312e"},
  };
  std::printf("soak: %llu s of virtual time on each device\n",
              static_cast<unsigned long long>(seconds));
  std::printf("%-26s %10s %9s %12s %10s %8s %10s %9s\n", "device", "virtual s", "wall s",
              "x real time", "passes", "inputs", "pointers", "restores");
  uint32_t seed = 1;
  for (const auto& d : devices) {
    run_figures f = soak(d.keys, seconds, seed++);
    std::printf("%-26s %10.1f %9.2f %12.1f %10llu %8llu %10llu %9llu\n", d.name,
                f.virtual_seconds, f.wall_seconds, f.virtual_seconds / f.wall_seconds,
                static_cast<unsigned long long>(f.polls),
                static_cast<unsigned long long>(f.interactions),
                static_cast<unsigned long long>(f.pointer_checks),
                static_cast<unsigned long long>(f.restore_checks));
  }
  std::printf("broken invariants: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
