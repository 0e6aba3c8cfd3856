// Code page 437: the character set of the magazine's texts and of its font
// sheet. Maps Unicode code points to the 256 codes and back, and decodes the
// UTF-8 of the editable sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Unicode code point shown by each code (0 for code 0, the graphic
// symbols for codes 1 to 31 and 127, no-break space for 255).
extern const uint16_t cp437_unicode[256];

// The code for a code point; -1 when code page 437 has none. Code points
// below 32 have no code: a source's control characters are never text.
int16_t cp437_from_unicode(uint32_t code_point);

// Decodes UTF-8 into code points. False on a malformed sequence.
bool utf8_decode(const std::string& text, std::vector<uint32_t>& code_points);

// A code point as UTF-8.
std::string utf8_encode(uint32_t code_point);
