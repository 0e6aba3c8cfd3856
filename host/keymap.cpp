// The host's keys (USB HID keyboard usages) to the set-1 scan codes of a
// 101-key keyboard, with the names browsers give the same keys.
#include "host/keymap.h"

#include <cstring>

namespace {

// One key: its usage, its browser name, its make code and whether the E0h
// prefix comes first.
struct keymap_entry {
  uint16_t usage;
  const char* name;
  uint8_t code;
  bool extended;
};

// The runs of letters, digits and function keys, whose usages and make codes
// both count up (the digit row from 1 to 0, as the keyboard has it).
constexpr uint16_t USAGE_A = 0x04, USAGE_1 = 0x1E, USAGE_F1 = 0x3A;
constexpr uint16_t USAGE_PRINT_SCREEN = 0x46, USAGE_PAUSE = 0x48;
const uint8_t letter_codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The keys outside those runs.
const keymap_entry keys[] = {
    {0x28, "Enter", 0x1C, false},
    {0x29, "Escape", 0x01, false},
    {0x2A, "Backspace", 0x0E, false},
    {0x2B, "Tab", 0x0F, false},
    {0x2C, "Space", 0x39, false},
    {0x2D, "Minus", 0x0C, false},
    {0x2E, "Equal", 0x0D, false},
    {0x2F, "BracketLeft", 0x1A, false},
    {0x30, "BracketRight", 0x1B, false},
    {0x31, "Backslash", 0x2B, false},
    // The non-US # key sits where the US backslash does; browsers name both
    // "Backslash".
    {0x32, "Backslash", 0x2B, false},
    {0x33, "Semicolon", 0x27, false},
    {0x34, "Quote", 0x28, false},
    {0x35, "Backquote", 0x29, false},
    {0x36, "Comma", 0x33, false},
    {0x37, "Period", 0x34, false},
    {0x38, "Slash", 0x35, false},
    {0x64, "IntlBackslash", 0x56, false},
    {0x39, "CapsLock", 0x3A, false},
    {0x44, "F11", 0x57, false},
    {0x45, "F12", 0x58, false},
    {0x47, "ScrollLock", 0x46, false},
    {0x53, "NumLock", 0x45, false},
    {0xE0, "ControlLeft", 0x1D, false},
    {0xE1, "ShiftLeft", 0x2A, false},
    {0xE2, "AltLeft", 0x38, false},
    {0xE5, "ShiftRight", 0x36, false},
    // The numeric keypad.
    {0x55, "NumpadMultiply", 0x37, false},
    {0x56, "NumpadSubtract", 0x4A, false},
    {0x57, "NumpadAdd", 0x4E, false},
    {0x5F, "Numpad7", 0x47, false},
    {0x60, "Numpad8", 0x48, false},
    {0x61, "Numpad9", 0x49, false},
    {0x5C, "Numpad4", 0x4B, false},
    {0x5D, "Numpad5", 0x4C, false},
    {0x5E, "Numpad6", 0x4D, false},
    {0x59, "Numpad1", 0x4F, false},
    {0x5A, "Numpad2", 0x50, false},
    {0x5B, "Numpad3", 0x51, false},
    {0x62, "Numpad0", 0x52, false},
    {0x63, "NumpadDecimal", 0x53, false},
    // The grey keys the 101-key keyboard added, behind E0h.
    {0x58, "NumpadEnter", 0x1C, true},
    {0x54, "NumpadDivide", 0x35, true},
    {0xE4, "ControlRight", 0x1D, true},
    {0xE6, "AltRight", 0x38, true},
    {0x49, "Insert", 0x52, true},
    {0x4C, "Delete", 0x53, true},
    {0x4A, "Home", 0x47, true},
    {0x4D, "End", 0x4F, true},
    {0x4B, "PageUp", 0x49, true},
    {0x4E, "PageDown", 0x51, true},
    {0x52, "ArrowUp", 0x48, true},
    {0x51, "ArrowDown", 0x50, true},
    {0x50, "ArrowLeft", 0x4B, true},
    {0x4F, "ArrowRight", 0x4D, true},
    {0xE3, "MetaLeft", 0x5B, true},
    {0xE7, "MetaRight", 0x5C, true},
    {0x65, "ContextMenu", 0x5D, true},
    // Sent as sequences of their own (keymap_set1).
    {USAGE_PRINT_SCREEN, "PrintScreen", 0, false},
    {USAGE_PAUSE, "Pause", 0, false},
};

keymap_entry lookup(int usage) {
  if (usage >= USAGE_A && usage < USAGE_A + 26) {
    return {uint16_t(usage), nullptr, letter_codes[usage - USAGE_A], false};
  }
  if (usage >= USAGE_1 && usage < USAGE_1 + 10) {
    return {uint16_t(usage), nullptr, uint8_t(0x02 + usage - USAGE_1), false};
  }
  if (usage >= USAGE_F1 && usage < USAGE_F1 + 10) {
    return {uint16_t(usage), nullptr, uint8_t(0x3B + usage - USAGE_F1), false};
  }
  for (const keymap_entry& entry : keys) {
    if (entry.usage == usage) return entry;
  }
  return {uint16_t(usage), nullptr, 0, false};
}

}  // namespace

int keymap_set1(int usage, bool release, uint8_t out[KEYMAP_SEQUENCE_MAX]) {
  if (usage == USAGE_PRINT_SCREEN) {
    // Sent as a fake left shift and the keypad asterisk, both behind E0h.
    static const uint8_t make[] = {0xE0, 0x2A, 0xE0, 0x37};
    static const uint8_t brk[] = {0xE0, 0xB7, 0xE0, 0xAA};
    for (int i = 0; i < 4; i++) out[i] = release ? brk[i] : make[i];
    return 4;
  }
  if (usage == USAGE_PAUSE) {
    // Make and break at once on the press, nothing on the release.
    static const uint8_t press[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    if (release) return 0;
    for (int i = 0; i < 6; i++) out[i] = press[i];
    return 6;
  }
  keymap_entry entry = lookup(usage);
  if (entry.code == 0) return 0;
  int n = 0;
  if (entry.extended) out[n++] = 0xE0;
  out[n++] = static_cast<uint8_t>(entry.code | (release ? 0x80 : 0));
  return n;
}

int keymap_usage_of_name(const char* name) {
  // "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F10".
  size_t length = std::strlen(name);
  if (length == 4 && std::strncmp(name, "Key", 3) == 0 && name[3] >= 'A' && name[3] <= 'Z') {
    return USAGE_A + (name[3] - 'A');
  }
  if (length == 6 && std::strncmp(name, "Digit", 5) == 0 && name[5] >= '0' && name[5] <= '9') {
    return name[5] == '0' ? USAGE_1 + 9 : USAGE_1 + (name[5] - '1');
  }
  if (name[0] == 'F' && (length == 2 || length == 3)) {
    int n = 0;
    for (size_t i = 1; i < length; i++) {
      if (name[i] < '0' || name[i] > '9') return 0;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 10 && !(length == 3 && name[1] == '0')) return USAGE_F1 + n - 1;
  }
  for (const keymap_entry& entry : keys) {
    if (std::strcmp(entry.name, name) == 0) return entry.usage;
  }
  return 0;
}
