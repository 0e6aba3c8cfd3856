// The VGA adapter as the frontends see it: one scanned-out frame.
#pragma once

#include <cstdint>

constexpr int VGA_FRAME_MAX_WIDTH = 800;
constexpr int VGA_FRAME_MAX_HEIGHT = 600;

// One displayed frame as the registers say: width pixels by height scan lines,
// 0x00RRGGBB, shown at a 4:3 aspect whatever its size.
struct vga_frame {
  uint16_t width;
  uint16_t height;
  uint32_t pixels[VGA_FRAME_MAX_WIDTH * VGA_FRAME_MAX_HEIGHT];
};

// Scans out the current video memory and registers into out.
void vga_scanout(vga_frame* out);
// Bumped whenever video memory or a register that affects the picture changes,
// so a frontend redraws only frames that changed.
uint64_t vga_change_count();
