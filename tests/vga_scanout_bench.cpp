// Time of one scanout: a 640 x 480 16-colour frame (mode 12h) and a
// 320 x 200 256-colour frame (mode 13h, 400 scan lines), in ns per frame.
#include <chrono>
#include <cstdio>
#include <memory>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace {

// Sets the mode through BIOS interrupt 10h, function 00h, which also clears video memory for these
// mode numbers.
void set_mode(uint8_t mode) {
  REGS r{};
  r.h.ah = 0x00;
  r.h.al = mode;
  int86(0x10, &r, &r);
}

// Returns the mean of 500 scanouts after 20 untimed ones, which keep first-use costs such as cold
// caches out of the figure.
double ns_per_scanout(vga_frame* frame) {
  const int warmup = 20, rounds = 500;
  for (int i = 0; i < warmup; i++) vga_scanout(frame);
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) vga_scanout(frame);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - begin).count() / rounds;
}

}  // namespace

int main() {
  auto frame = std::make_unique<vga_frame>();
  pc_boot(pc_config{}, pc_host{});

  set_mode(0x12);
  for (uint16_t p = 0; p < 4; p++) {
    // The word write sends index 02h and the map mask together: for p = 2 it is 0402h, plane 2
    // alone.
    outpw(0x3C4, uint16_t(0x02 | (0x100 << p)));
    // 640 x 480 / 8 = 38400 bytes per plane, with a different multiplier for each plane so that
    // pixels take varied colours.
    for (uint16_t i = 0; i < 38400; i++) pokeb(0xA000, i, uint8_t(i * (p + 3)));
  }
  double planar = ns_per_scanout(frame.get());
  std::printf("scanout 640 x 480 16 colours: %.0f ns (%u x %u)\n", planar, frame->width, frame->height);

  set_mode(0x13);
  for (uint16_t i = 0; i < 64000; i++) pokeb(0xA000, i, uint8_t(i));
  double chained = ns_per_scanout(frame.get());
  std::printf("scanout 320 x 200 256 colours: %.0f ns (%u x %u)\n", chained, frame->width, frame->height);
  return 0;
}
