// Code page 437, the character set of the machine's console and of the
// magazine's texts.
#pragma once

#include <cstdint>

// The Unicode code point shown by each code (0 for code 0, the graphic
// symbols for codes 1 to 31 and 127, no-break space for 255).
extern const uint16_t cp437_unicode[256];
