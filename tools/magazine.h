// The whole build: every source read, every piece made and fitted into the
// two data files and the intro's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/iff_write.h"

struct magazine_sources {
  std::string data_dir;  // data/: articles, art, music
  std::string font_dir;  // the console fonts
};

// The console fonts the glyph shapes come from, first choice first.
extern const char* const magazine_fonts[2];

struct magazine_output {
  std::vector<uint8_t> resource;  // lurpafi.d1
  std::vector<uint8_t> articles;  // lurpafi.d2
  std::vector<uint8_t> intro_picture;  // IFF PBM
  // The pictures as drawn, for previews and for checking the decoders.
  std::vector<uint8_t> sheet_pixels;  // 640 x 340
  std::vector<rgb> sheet_colours;     // 16
  std::vector<uint8_t> logo_pixels;   // 320 x 200
  std::vector<rgb> logo_colours;      // 256
  std::vector<uint8_t> intro_pixels;  // 320 x 200
  std::vector<rgb> intro_colours;     // 256
  uint32_t module_bytes, logo_bytes, sheet_bytes;
};

// False with a message naming the source or piece at fault.
bool magazine_build(const magazine_sources& sources, magazine_output& out, std::string& error);

// The intro's picture as a C++ source defining intro::intro_picture.
std::string magazine_intro_source(const std::vector<uint8_t>& picture);

// The code page 437 glyphs (8 x 16) the data files are drawn with, taken from
// the console fonts in font_dir; false with the fault in error.
bool magazine_glyphs(const std::string& font_dir, uint8_t glyphs[256][16], std::string& error);
// Those glyphs as a C++ source defining text_screen_glyphs, for the page's
// text screen.
std::string magazine_glyph_source(const uint8_t glyphs[256][16]);
