// Register access shared by the VGA's tests: BIOS mode sets and the index/data
// pairs of the sequencer, graphics controller and CRT controller.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace vga_test {

constexpr uint16_t VIDEO = 0xA000;

inline void set_mode(uint8_t mode) {
  REGS r{};
  r.h.ah = 0x00;
  r.h.al = mode;
  int86(0x10, &r, &r);
}

inline void seq(uint8_t index, uint8_t value) { outpw(0x3C4, uint16_t(index | (value << 8))); }
inline void gc(uint8_t index, uint8_t value) { outpw(0x3CE, uint16_t(index | (value << 8))); }
inline void set_crtc(uint8_t index, uint8_t value) {
  outpw(0x3D4, uint16_t(index | (value << 8)));
}
inline uint8_t crtc(uint8_t index) {
  outp(0x3D4, index);
  return inp(0x3D5);
}

}  // namespace vga_test
