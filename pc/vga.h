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
// A byte of one plane as it is stored, read without touching the latches or
// any register (for checks from outside the running program).
uint8_t vga_plane_byte(uint8_t plane, uint16_t offset);

// ---- the adapter as the bus and the video BIOS reach it ----------------------
// Processor access to the 64 KiB window at A000:0000 (one byte; word and wider
// accesses are made of byte accesses, low byte first).
uint8_t vga_memory_read(uint16_t offset);
void vga_memory_write(uint16_t offset, uint8_t value);
// The adapter's I/O ports (3C0h-3CFh, 3D4h, 3D5h, 3DAh) without bus timing;
// any other port reads FFh and ignores writes.
uint8_t vga_port_read(uint16_t port);
void vga_port_write(uint16_t port, uint8_t value);
// Fills every plane offset with these four plane bytes (the video BIOS's
// memory clear).
void vga_fill_planes(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3);

// The refresh timing the CRT controller and the clock select give now.
struct vga_timing {
  uint32_t dot_clock_hz;    // after the sequencer's divide by two
  uint16_t dots_per_line;   // horizontal total in dots
  uint16_t lines_per_frame; // vertical total in scan lines
  uint16_t retrace_start;   // first scan line of the vertical retrace
  uint16_t retrace_lines;   // its length in scan lines
};
vga_timing vga_current_timing();
// Retraces begun since boot (the first is number 0).
uint64_t vga_retrace_count();
// For a real-time host that wants a frame only when the picture changed:
// from now on its retrace callback comes only at the first retrace after a
// change (video memory or a register), and a retrace that neither the host
// nor a program reading the status port needs is no event on the clock.
// Ignored by the deterministic clock.
void vga_retrace_on_change();

// The interrupt 10h service; vga_init installs it and sets text mode 3.
void video_bios_init();
