// Shared fixtures of the intro's tests: a booted machine with the intro's
// tables and buffers built as its start-up builds them, pixel read-back from
// the unchained pages, and a built-in picture made to order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/vga_regs.h"
#include "intro/intro_state.h"
#include "pc/machine.h"
#include "pc/pc.h"

inline void intro_boot(int64_t start_time = 0) {
  pc_config config;
  config.deterministic = true;
  config.start_time = start_time;
  pc_host host = {};
  pc_boot(config, host);
}

// The tables and buffers of start-up steps 2 to 7, in memory of a fresh machine.
inline void intro_prepare() {
  intro_boot();
  intro::clear_edge_tables();
  ASSERT_EQ(intro::build_column_code(), 1);
  ASSERT_EQ(intro::allocate_vertex_arrays(), 1);
  ASSERT_EQ(intro::build_sine_table(), 1);
  intro::texture = static_cast<uint8_t*>(farmalloc(intro::TEXTURE_BYTES));
  ASSERT_NE(intro::texture, nullptr);
  intro::slot = 0;
  intro::frame_faces = 0;
  intro::echo_phase = 0;
}

// Rotation and projection of the cube as one frame makes them.
inline void intro_pose(uint16_t alpha, uint16_t beta, uint16_t gamma, int16_t distance) {
  intro::build_rotation(intro::rotation, intro::sine_table, alpha, beta, gamma);
  intro::transform_vertices(distance);
}

// One byte of one plane, through read map select (GC 04h).
inline uint8_t intro_plane_byte(uint8_t plane, uint16_t offset) {
  vga_set_reg(VGA_GC_INDEX, 0x04, plane);
  uint8_t value = peekb(VGA_SEGMENT, offset);
  vga_set_reg(VGA_GC_INDEX, 0x04, 0);
  return value;
}

// Pixel (x, y) of the unchained page at byte offset page.
inline uint8_t intro_pixel(uint16_t page, int x, int y) {
  return intro_plane_byte(static_cast<uint8_t>(x % 4), static_cast<uint16_t>(page + y * 80 + x / 4));
}

// The whole 320 x 200 page, row-major.
inline std::vector<uint8_t> intro_page_pixels(uint16_t page) {
  std::vector<uint8_t> pixels(320 * 200);
  for (uint8_t plane = 0; plane < 4; plane++) {
    vga_set_reg(VGA_GC_INDEX, 0x04, plane);
    for (int y = 0; y < 200; y++) {
      for (int b = 0; b < 80; b++) {
        pixels[y * 320 + b * 4 + plane] = peekb(VGA_SEGMENT, static_cast<uint16_t>(page + y * 80 + b));
      }
    }
  }
  vga_set_reg(VGA_GC_INDEX, 0x04, 0);
  return pixels;
}
