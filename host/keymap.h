// Host keys as a 101-key keyboard sends them: set-1 scan codes, make and
// break, with the E0h prefix of the grey keys and the longer sequences of
// Print Screen and Pause.
//
// A host key is named by its USB HID keyboard usage, the number SDL's
// scancodes carry, or by the name a browser gives it (KeyboardEvent.code,
// which names the same usages), so the window and the page share one map.
#pragma once

#include <cstdint>

constexpr int KEYMAP_SEQUENCE_MAX = 6;

// Writes the bytes the key sends when pressed (or released) into out and
// returns their count; 0 for a key the keyboard does not have (and for the
// release of Pause, which sends nothing).
int keymap_set1(int usage, bool release, uint8_t out[KEYMAP_SEQUENCE_MAX]);

// The usage of a browser key name ("KeyA", "ArrowUp", "NumpadEnter"); 0 for
// a name the map does not know.
int keymap_usage_of_name(const char* name);
