// Every displayed frame as DIR/NNNNNN.png, written on a worker thread: the
// machine's thread hands over the frame only when it changed, the worker
// encodes each picture once (with libpng's settings for speed) and writes
// the same bytes again for the retraces that showed it unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "pc/vga.h"

void shots_start(const std::string& dir);
// Retrace n showed `frame`; `changed` when it differs from the one handed
// over before. The machine waits only while the worker is a few pictures
// behind.
void shots_retrace(uint64_t n, const vga_frame& frame, bool changed);
// The first file that could not be written and why, "FILE: REASON" (the
// worker then writes no more), empty while all is well.
std::string shots_failure();
// Waits for every frame handed over to be written and ends the worker;
// false when one could not be.
bool shots_finish();
