// The intro's built-in picture: an IFF PBM image of 320 x 200 made by the
// data builder and compiled into the program.
#pragma once

#include <cstdint>

namespace intro {
extern const uint8_t intro_picture[];
extern const uint32_t intro_picture_size;
}
