// Code page 437 look-ups and UTF-8 decoding.
#include "tools/cp437.h"

// Translates between UTF-8, code points and code page 437. article_convert decodes each source
// line, maps its points through this search, and uses utf8_encode to show characters in its
// messages. The search returns the lowest matching code from 1 up, or -1 for none, so the result
// must be tested before it is cut to a byte.
int16_t cp437_from_unicode(uint32_t code_point) {
  if (code_point < 0x20) return -1;
  for (int16_t code = 1; code < 256; code++) {
    if (cp437_unicode[code] == code_point) return code;
  }
  return -1;
}

bool utf8_decode(const std::string& text, std::vector<uint32_t>& code_points) {
  code_points.clear();
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t value;
    size_t extra;
    if (lead < 0x80) {
      value = lead;
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      value = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      value = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      value = lead & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // Makes sure the whole sequence lies in the text before its following bytes are read.
    if (i + extra >= text.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; k++) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A4 gives 3, then 3 * 64 + 0x24 = 0xE4.
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are not text.
    static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 would decode to 0, under the 0x80 that a two-byte form must reach, so it is refused.
    if (value < smallest[extra] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF)
      return false;
    code_points.push_back(value);
    i += extra + 1;
  }
  return true;
}

// Does not check its input. 0x20AC becomes E2 82 AC.
std::string utf8_encode(uint32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}
