// Console bitmap fonts (PSF version 1 and 2, gzip-compressed, with a Unicode
// table): the source of the magazine's 8 x 16 glyph shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct psf_font {
  uint32_t glyph_count;
  uint32_t width;
  uint32_t height;
  uint32_t bytes_per_glyph;
  std::vector<uint8_t> glyphs;                            // glyph_count x bytes_per_glyph
  std::vector<std::pair<uint32_t, uint32_t>> unicode;     // (code point, glyph index)
};

// Reads a .psf or .psf.gz file. False with a message in error when the file
// is missing or not a font of either version.
bool psf_read(const std::string& path, psf_font& font, std::string& error);

// The glyph that shows a code point; -1 when the font has none.
int32_t psf_glyph_for(const psf_font& font, uint32_t code_point);

// Fills glyphs (256 x 16 scan lines, bit 7 the leftmost pixel) with the
// code page 437 set, taking each code from the first font of fonts that has
// it. Fonts must be 8 x 16. False with the codes nobody covers named in
// error.
bool psf_cp437_glyphs(const std::vector<psf_font>& fonts, uint8_t glyphs[256][16], std::string& error);
