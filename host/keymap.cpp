// The host's keys (USB usage order, as SDL numbers them) to the set-1 scan
// codes of a 101-key keyboard.
#include "host/keymap.h"

// One key: its make code and whether the E0h prefix comes first.
struct keymap_entry {
  SDL_Scancode key;
  uint8_t code;
  bool extended;
};

// The keys outside the letter, digit and F1-F10 runs.
static const keymap_entry keys[] = {
    {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, 0x2B, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    // The numeric keypad.
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    // The grey keys the 101-key keyboard added, behind E0h.
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RGUI, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, 0x5D, true},
};

static keymap_entry lookup(SDL_Scancode key) {
  // Letters A-Z, then the digit row 1-9, 0.
  static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
    return {key, letters[key - SDL_SCANCODE_A], false};
  }
  if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) {
    return {key, static_cast<uint8_t>(0x02 + key - SDL_SCANCODE_1), false};
  }
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
    return {key, static_cast<uint8_t>(0x3B + key - SDL_SCANCODE_F1), false};
  }
  for (const keymap_entry& entry : keys) {
    if (entry.key == key) return entry;
  }
  return {key, 0, false};
}

int keymap_set1(SDL_Scancode key, bool release, uint8_t out[KEYMAP_SEQUENCE_MAX]) {
  if (key == SDL_SCANCODE_PRINTSCREEN) {
    // Sent as a fake left shift and the keypad asterisk, both behind E0h.
    static const uint8_t make[] = {0xE0, 0x2A, 0xE0, 0x37};
    static const uint8_t brk[] = {0xE0, 0xB7, 0xE0, 0xAA};
    for (int i = 0; i < 4; i++) out[i] = release ? brk[i] : make[i];
    return 4;
  }
  if (key == SDL_SCANCODE_PAUSE) {
    // Make and break at once on the press, nothing on the release.
    static const uint8_t press[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    if (release) return 0;
    for (int i = 0; i < 6; i++) out[i] = press[i];
    return 6;
  }
  keymap_entry entry = lookup(key);
  if (entry.code == 0) return 0;
  int n = 0;
  if (entry.extended) out[n++] = 0xE0;
  out[n++] = static_cast<uint8_t>(entry.code | (release ? 0x80 : 0));
  return n;
}
