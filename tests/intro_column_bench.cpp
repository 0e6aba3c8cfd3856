// What the intro's drawing costs the machine: the frames of the turning cube
// painted into an unchained page as the intro paints them (after every face
// entry the frame's style repaints all faces so far), in the plain style and
// in the echo style, in microseconds of host time per frame and nanoseconds
// per video memory store.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "display/vga_regs.h"
#include "intro/intro_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace {

constexpr int FRAMES = 400;

// One frame at tick t of the turn, as the intro's frame does it.
void draw_frame(uint32_t t, bool echo) {
  intro::build_rotation(intro::rotation, intro::sine_table, static_cast<uint16_t>(t % 360),
                        static_cast<uint16_t>(t % 360), static_cast<uint16_t>((t / 2) % 360));
  intro::transform_vertices(1000);
  intro::frame_faces = 0;
  int16_t position = 0;
  while (position < intro::FACE_LIST_BYTES) {
    intro::polygon face;
    if (intro::next_face(&position, 1000, &face)) {
      intro::scan_polygon(face.n, face.x, face.y, face.shade, face.u, face.v);
      if (intro::frame_faces < intro::FACE_PLACES) intro::frame_faces++;
    }
    intro::face_count[intro::slot] = intro::frame_faces;
    if (echo) intro::draw_echo(0);
    else intro::draw_current_slot(0);
  }
  intro::slot = static_cast<uint16_t>((intro::slot + 1) % intro::SLOT_COUNT);
  intro::echo_phase = static_cast<int16_t>((intro::echo_phase + 2) % 360);
}

void measure(const char* name, bool echo) {
  for (uint32_t t = 0; t < intro::SLOT_COUNT; t++) draw_frame(t, echo);  // every slot filled
  uint64_t changes = vga_change_count();
  auto start = std::chrono::steady_clock::now();
  for (uint32_t t = 0; t < FRAMES; t++) draw_frame(t, echo);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double stores = static_cast<double>(vga_change_count() - changes);
  std::printf("%-12s %8.1f us per frame, %5.2f ns per video memory write (%.0f a frame)\n", name,
              1e6 * seconds / FRAMES, 1e9 * seconds / stores, stores / FRAMES);
}

}  // namespace

int main() {
  pc_config config;
  config.deterministic = true;
  pc_boot(config, pc_host{});
  intro::clear_edge_tables();
  if (!intro::build_column_code() || !intro::allocate_vertex_arrays() || !intro::build_sine_table()) {
    std::printf("intro_column_bench: no memory for the intro's tables\n");
    return 1;
  }
  intro::texture = static_cast<uint8_t*>(farmalloc(intro::TEXTURE_BYTES));
  if (!intro::texture) return 1;
  for (int i = 0; i < intro::TEXTURE_BYTES; i++) intro::texture[i] = static_cast<uint8_t>(i * 7 & 0xE0);
  intro::slot = 0;
  intro::echo_phase = 0;
  set_unchained_mode();
  std::printf("the intro's drawing, %d frames of the turn each:\n", FRAMES);
  measure("plain style", false);
  measure("echo style", true);
  return 0;
}
