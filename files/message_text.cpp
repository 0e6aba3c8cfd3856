// Text made safe to print in a message (see message_text.h).
#include "files/message_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the UTF-8 sequence at text[i], 0 when the bytes there are not one.
size_t utf8_length(const std::string& text, size_t i) {
  uint8_t lead = static_cast<uint8_t>(text[i]);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; k++) {
    if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string message_text(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    size_t length = c >= 0x80 ? utf8_length(text, i) : (c >= 0x20 && c != 0x7F) ? 1 : 0;
    if (length == 3 && text.compare(i, 3, "\xEF\xBB\xBF") == 0) length = 0;  // U+FEFF
    if (length == 0) {
      // A byte order mark is shown whole, byte by byte.
      size_t count = c == 0xEF && text.compare(i, 3, "\xEF\xBB\xBF") == 0 ? 3 : 1;
      for (size_t k = 0; k < count; k++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(text[i + k]));
        shown += hex;
      }
      i += count;
    } else {
      shown.append(text, i, length);
      i += length;
    }
  }
  return shown;
}
