// Mouse and keyboard input: the mouse driver through interrupt 33h, a
// software pointer drawn into the 640 x 480 16-colour screen (the driver's own
// pointer is never shown), and a keyboard interrupt routine that keeps a
// table of the keys held down.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Written by mouse_poll: the driver's pointer position and buttons.
extern int16_t mouse_x;
extern int16_t mouse_y;
extern int16_t mouse_left;
extern int16_t mouse_right;

// The pointer's cell, mouse_x / 8 and mouse_y / 8, refreshed by the caller
// after each poll; mouse_in_rect tests it.
extern int16_t pointer_col;
extern int16_t pointer_row;

// Where the pointer is drawn now, and whether it is on the screen with its
// background saved.
extern int16_t cursor_x;
extern int16_t cursor_y;
extern int16_t cursor_drawn;

// 16 rows of 12 characters: '0' transparent, '1' value 0, '2' value 15, 'x'
// ends the row. The hot spot is the top-left pixel.
extern const char cursor_shape[16 * 12 + 1];

// Saved background: three bytes per pointer row i at 38400 + 4 i, all planes.
constexpr uint16_t CURSOR_SAVE = 38400;

// 1 while the key of that scan code is held, written by keyboard_isr.
extern volatile uint8_t key_down[128];
extern interrupt_handler saved_keyboard_vector;

// Non-zero when a driver is present.
int16_t mouse_reset();
void mouse_poll();
void mouse_set_range(int16_t max_x, int16_t max_y);
void mouse_set_position(int16_t x, int16_t y);
// 1 when the last refreshed pointer cell lies in the inclusive rectangle.
int16_t mouse_in_rect(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

void draw_mouse_cursor();
void hide_mouse_cursor();

void keyboard_isr();
void install_keyboard_handler();
void remove_keyboard_handler();
