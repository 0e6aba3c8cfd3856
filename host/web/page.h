// The page frontend: the machine in a web page, compiled to WebAssembly.
//
// The machine runs on the page's only thread, on the real-time clock (or the
// deterministic one, for tests); where it would sleep, it hands the thread
// back to the browser through Asyncify and resumes when the time is over or
// input has arrived. The DOS console is an 80 x 25 text screen drawn into the
// page's canvas; graphics modes are scanned out into the same canvas at each
// retrace that changed the picture. Keys reach the machine as set-1 scan
// codes (in graphics modes) or as console bytes (in text mode), the pointer
// as the mouse driver's coordinates, and the mixdown goes to the page's
// audio worklet.
#pragma once

#include "host/frontend.h"
#include "host/options.h"

// The choices the page passes in (its URL and its menu): the host options
// (fittings, clock, typed-ahead keys), and where to freeze the picture.
struct page_options {
  host_machine_options machine;
  int64_t stop_at_retrace;  // -1: run on; else freeze the picture at that retrace
};

// Runs the program the page starts (argv[0]) and returns its exit status.
int page_main(const host_program* programs, int count, const page_options& options, int argc,
              char** argv);
