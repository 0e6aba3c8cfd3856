// Shared fixtures of the display library's tests: a booted machine, plane
// read-back in the planar modes, and a font sheet whose every byte tells
// where on the sheet it came from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "pc/machine.h"
#include "pc/pc.h"

inline void boot_machine() {
  pc_config config;
  config.deterministic = true;
  config.start_time = 0;
  pc_host host = {};
  pc_boot(config, host);
}

inline void bios_mode(uint8_t mode) {
  REGS regs = {};
  regs.x.ax = mode;
  int86(0x10, &regs, &regs);
}

// One byte of one plane, read through read map select (GC 04h).
inline uint8_t plane_byte(uint8_t plane, uint16_t offset) {
  vga_set_reg(VGA_GC_INDEX, 0x04, plane);
  uint8_t value = peekb(VGA_SEGMENT, offset);
  vga_set_reg(VGA_GC_INDEX, 0x04, 0);
  return value;
}

// A byte of all four planes, plane 0 in the low byte.
inline uint32_t planes_at(uint16_t offset) {
  uint32_t value = 0;
  for (uint8_t p = 0; p < 4; p++) value |= static_cast<uint32_t>(plane_byte(p, offset)) << (8 * p);
  return value;
}

// Writes one byte into one plane by map mask, in write mode 0.
inline void put_plane_byte(uint8_t plane, uint16_t offset, uint8_t value) {
  vga_set_reg(VGA_SEQ_INDEX, 0x02, static_cast<uint8_t>(1 << plane));
  pokeb(VGA_SEGMENT, offset, value);
  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x0F);
}

inline void put_planes(uint16_t offset, uint32_t value) {
  for (uint8_t p = 0; p < 4; p++) put_plane_byte(p, offset, static_cast<uint8_t>(value >> (8 * p)));
}

// Pixel value 0..15 of the mode 12h screen.
inline uint8_t pixel_at(uint16_t x, uint16_t y) {
  uint16_t offset = static_cast<uint16_t>(y * 80 + x / 8);
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  uint8_t value = 0;
  for (uint8_t p = 0; p < 4; p++) {
    if (plane_byte(p, offset) & bit) value = static_cast<uint8_t>(value | (1 << p));
  }
  return value;
}

// The marked sheet: sheet row r, byte column c holds c in plane 0, r mod 256
// in plane 1, r div 256 in plane 2 and A5h in plane 3, so any byte copied
// from it names its source.
constexpr uint8_t SHEET_MARK = 0xA5;

inline uint32_t sheet_mark(uint16_t row, uint16_t column) {
  return column | (static_cast<uint32_t>(row & 0xFF) << 8) | (static_cast<uint32_t>(row >> 8) << 16) |
         (static_cast<uint32_t>(SHEET_MARK) << 24);
}

inline uint8_t sheet_plane_byte(uint16_t row, uint16_t column, uint8_t plane) {
  return static_cast<uint8_t>(sheet_mark(row, column) >> (8 * plane));
}

inline void append(std::vector<uint8_t>& out, const char* text) {
  for (const char* c = text; *c; c++) out.push_back(static_cast<uint8_t>(*c));
}

inline void append_be32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// An IFF picture: FORM, a header chunk, CMAP with the given colour bytes and
// BODY with the given packed bytes.
inline std::vector<uint8_t> iff_picture(const std::vector<uint8_t>& colours,
                                        const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  append(out, "FORM");
  append_be32(out, static_cast<uint32_t>(4 + 8 + 20 + 8 + colours.size() + 8 + body.size()));
  append(out, "PBM BMHD");
  append_be32(out, 20);
  out.insert(out.end(), 20, 0);
  append(out, "CMAP");
  append_be32(out, static_cast<uint32_t>(colours.size()));
  out.insert(out.end(), colours.begin(), colours.end());
  append(out, "BODY");
  append_be32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The marked sheet as an interleaved bit-plane BODY: plane 0 of each row one
// literal record of 80 bytes, the other planes one run of 80 each.
inline std::vector<uint8_t> marked_sheet_body() {
  std::vector<uint8_t> body;
  for (uint16_t r = 0; r < 340; r++) {
    body.push_back(79);
    for (uint16_t c = 0; c < 80; c++) body.push_back(sheet_plane_byte(r, c, 0));
    for (uint8_t p = 1; p < 4; p++) {
      body.push_back(static_cast<uint8_t>(-79));
      body.push_back(sheet_plane_byte(r, 0, p));
    }
  }
  return body;
}

// A path of this test process's own in the temporary folder.
inline std::string temp_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("display_test_" + std::to_string(getpid()) + "_" + name))
      .string();
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A resource file with the given logo piece at 242316 and font sheet piece at
// 264922 (either may be empty: the file then ends before it).
inline std::vector<uint8_t> resource_file(const std::vector<uint8_t>& logo,
                                          const std::vector<uint8_t>& sheet) {
  std::vector<uint8_t> file(LOGO_PIECE_OFFSET, 0);
  file.insert(file.end(), logo.begin(), logo.end());
  if (!sheet.empty()) {
    file.resize(FONT_SHEET_PIECE_OFFSET, 0);
    file.insert(file.end(), sheet.begin(), sheet.end());
  }
  return file;
}

// Boots, writes a resource file holding the marked sheet (8 colours 0..7 x 4)
// and loads it: mode 12h with the sheet in video memory.
inline void load_marked_sheet() {
  boot_machine();
  std::vector<uint8_t> colours;
  for (int i = 0; i < 24; i++) colours.push_back(static_cast<uint8_t>(i * 4));
  std::string path = temp_path("sheet.d1");
  write_file(path, resource_file({}, iff_picture(colours, marked_sheet_body())));
  ASSERT_EQ(load_font_sheet(path.c_str()), 1);
  std::filesystem::remove(path);
}
