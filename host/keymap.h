// Host keys as a 101-key keyboard sends them: set-1 scan codes, make and
// break, with the E0h prefix of the grey keys and the longer sequences of
// Print Screen and Pause.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>

constexpr int KEYMAP_SEQUENCE_MAX = 6;

// Writes the bytes the key sends when pressed (or released) into out and
// returns their count; 0 for a key the keyboard does not have (and for the
// release of Pause, which sends nothing).
int keymap_set1(SDL_Scancode key, bool release, uint8_t out[KEYMAP_SEQUENCE_MAX]);
