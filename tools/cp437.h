// Code page 437: the character set of the magazine's texts and of its font
// sheet. Maps Unicode code points to the 256 codes and back, and decodes the
// UTF-8 of the editable sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/cp437.h"

// The code for a code point; -1 when code page 437 has none. Code points
// below 32 have no code: a source's control characters are never text.
int16_t cp437_from_unicode(uint32_t code_point);

// Decodes UTF-8 into code points. False on a malformed sequence.
bool utf8_decode(const std::string& text, std::vector<uint32_t>& code_points);

// A code point as UTF-8.
std::string utf8_encode(uint32_t code_point);
