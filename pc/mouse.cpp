// The mouse driver behind interrupt 33h: reset (00h), position and buttons
// (03h), set position (04h), horizontal and vertical range (07h, 08h) and the
// mickey ratio (0Fh). The frontend moves the pointer in driver coordinates
// from any thread; the driver keeps it inside the range. A press the program
// has not yet seen reads as down once even if the button is already up, so a
// tap shorter than the program's polling interval is still a click.
#include <mutex>

#include "pc/core.h"

namespace {

int16_t x, y;
int16_t min_x, max_x, min_y, max_y;
uint16_t buttons;  // bit 0 left, bit 1 right
uint16_t unseen_presses;  // pressed since the program last read the buttons
uint16_t mickeys_x, mickeys_y;

std::mutex host_mutex;
bool host_moved, host_clicked;
int16_t host_x, host_y;
uint16_t host_buttons;
uint16_t host_presses;  // buttons that went down since the last drain

int16_t clamp(int16_t value, int16_t low, int16_t high) {
  return value < low ? low : value > high ? high : value;
}

void clamp_position() {
  x = clamp(x, min_x, max_x);
  y = clamp(y, min_y, max_y);
}

void set_range(int16_t* low, int16_t* high, uint16_t first, uint16_t second) {
  int16_t a = int16_t(first), b = int16_t(second);
  *low = a < b ? a : b;
  *high = a < b ? b : a;
  clamp_position();
}

void reset() {
  min_x = 0;
  max_x = 639;
  min_y = 0;
  max_y = bda_read(0x49) == 0x12 ? 479 : 199;
  x = int16_t((max_x + 1) / 2);
  y = int16_t((max_y + 1) / 2);
  buttons = 0;
  unseen_presses = 0;
  mickeys_x = 8;
  mickeys_y = 16;
}

void mouse_service(REGS* regs) {
  if (regs->x.ax == 0x03) {  // the call a program polls: ahead of the table
    regs->x.bx = uint16_t(buttons | unseen_presses);
    unseen_presses = 0;
    regs->x.cx = uint16_t(x);
    regs->x.dx = uint16_t(y);
    return;
  }
  switch (regs->x.ax) {
    case 0x00:
      reset();
      regs->x.ax = 0xFFFF;
      regs->x.bx = 2;
      break;
    case 0x04:
      x = int16_t(regs->x.cx);
      y = int16_t(regs->x.dx);
      clamp_position();
      break;
    case 0x07:
      set_range(&min_x, &max_x, regs->x.cx, regs->x.dx);
      break;
    case 0x08:
      set_range(&min_y, &max_y, regs->x.cx, regs->x.dx);
      break;
    case 0x0F:
      mickeys_x = regs->x.cx;
      mickeys_y = regs->x.dx;
      break;
  }
}

// Without a driver only the reset answers, with "not installed".
void no_mouse_service(REGS* regs) {
  if (regs->x.ax == 0x00) regs->x.ax = 0;
}

}  // namespace

void mouse_init() {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    host_moved = host_clicked = false;
    host_buttons = host_presses = 0;
  }
  reset();
  cpu_set_service(0x33, pc_configuration().mouse ? mouse_service : no_mouse_service);
}

void mouse_host_position(int16_t new_x, int16_t new_y) {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    host_x = new_x;
    host_y = new_y;
    host_moved = true;
  }
  host_input_signal();
}

void mouse_host_buttons(bool left, bool right) {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    uint16_t now = uint16_t((left ? 1 : 0) | (right ? 2 : 0));
    host_presses |= uint16_t(now & ~host_buttons);
    host_buttons = now;
    host_clicked = true;
  }
  host_input_signal();
}

void mouse_drain_host() {
  std::lock_guard<std::mutex> lock(host_mutex);
  if (host_moved) {
    x = host_x;
    y = host_y;
    clamp_position();
    host_moved = false;
  }
  if (host_clicked) {
    buttons = host_buttons;
    unseen_presses |= host_presses;
    host_presses = 0;
    host_clicked = false;
  }
}
