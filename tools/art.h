// The magazine's pictures that the builder draws in code: the font sheet's
// inline pictures and decorations, the title logo and the intro's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/iff_write.h"

// Forty 32 x 16 inline pictures in screen pixel values, row by row.
std::vector<std::vector<uint8_t>> art_inline_pictures(const uint8_t font[256][16]);

// Three 144 x 112 decorations in screen pixel values.
std::vector<std::vector<uint8_t>> art_decorations(const uint8_t font[256][16]);

// The 320 x 200 title logo and its 256 colours.
void art_logo(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours);

// The intro's 320 x 200 picture and its 256 colours: eight ramps of 32
// entries from a full colour at 32k down to black at 32k + 31 (ramp 0 all
// black). Its top-left 256 x 128 pixels use only ramp bases.
void art_intro_picture(const uint8_t font[256][16], std::vector<uint8_t>& pixels, std::vector<rgb>& colours);
