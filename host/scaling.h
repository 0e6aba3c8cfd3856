// The sharp scaling of a frame's rows to a picture height that is no whole
// multiple of them: each row enlarged by the next whole multiple above the
// target, then the whole scaled down smoothly to the target. Rows stay crisp,
// with at most one blended row where two rows of the frame meet.
#pragma once

#include <cstdint>

// Writes `rows` rows of `width` 0x00RRGGBB pixels to out (a row every
// out_pitch pixels) from the frame's `height` rows (a row every `width`
// pixels).
void scaling_sharp_rows(const uint32_t* frame, int width, int height, uint32_t* out, int out_pitch,
                        int rows);
