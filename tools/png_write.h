// Writing indexed pictures as PNG files, for looking at the art.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/iff_write.h"

// Each colour is shown as the VGA's 6-bit DAC shows it. scale repeats every
// pixel scale x scale times, into an open stream. False when a write fails.
bool png_write_indexed(std::FILE* file, int width, int height, const std::vector<uint8_t>& pixels,
                       const std::vector<rgb>& colours, int scale);
