// The processor as the programs see it without instruction emulation: the
// interrupt flag, the 256 vectors (each a handler function), software
// interrupts dispatched to the machine's service routines, and HLT.
//
// Hardware interrupts are taken between API calls: whenever the flag is set
// and the PIC has a deliverable request, the handler in vector 8 + irq runs
// with the flag clear; its return is the IRET that sets the flag again.
#include "pc/core.h"

namespace {

interrupt_handler vectors[256];
interrupt_service services[256];

// Clears the flag for a handler and restores it however the handler ends.
struct interrupt_frame {
  interrupt_frame() {
    cpu_interrupt_flag = false;
    cpu_handler_depth++;
  }
  ~interrupt_frame() {
    cpu_handler_depth--;
    cpu_interrupt_flag = true;
  }
};

// The handler every other vector starts with: returns at once.
void cpu_default_handler() {}

}  // namespace

bool cpu_interrupt_flag;
int cpu_handler_depth;

void cpu_reset() {
  for (int i = 0; i < 256; i++) {
    vectors[i] = cpu_default_handler;
    services[i] = nullptr;
  }
  cpu_interrupt_flag = true;
  cpu_handler_depth = 0;
}

void cpu_take_interrupts() {
  while (cpu_interrupt_flag && pic_request != 0) {
    int irq = pic_acknowledge();
    if (irq < 0) return;
    interrupt_handler handler = vectors[8 + irq];
    interrupt_frame frame;
    handler();
  }
}

void _disable() {
  clock_tick(0);
  poll_forget();
  cpu_interrupt_flag = false;
}

void _enable() {
  clock_tick(0);
  poll_forget();
  cpu_interrupt_flag = true;
  cpu_deliver_interrupts();
}

bool _interrupts_enabled() { return cpu_interrupt_flag; }

interrupt_handler _dos_getvect(uint8_t vector) {
  clock_tick(COST_MEMORY);
  poll_forget();
  return vectors[vector];
}

void _dos_setvect(uint8_t vector, interrupt_handler handler) {
  clock_tick(COST_MEMORY);
  poll_forget();
  vectors[vector] = handler ? handler : cpu_default_handler;
}

void cpu_set_vector(uint8_t vector, interrupt_handler handler) { vectors[vector] = handler; }

void cpu_set_service(uint8_t n, interrupt_service service) { services[n] = service; }
interrupt_service cpu_service(uint8_t n) { return services[n]; }

uint16_t int86(uint8_t n, const REGS* in, REGS* out) {
  clock_tick(COST_INT86);
  // The service works in out itself: a copy of its answer would load the
  // registers it has just stored one by one in one wide access, which waits
  // for the stores to complete.
  if (out != in) *out = *in;
  bool mouse_status = n == 0x33 && out->x.ax == 0x0003;
  if (services[n]) services[n](out);
  if (mouse_status) {
    // The mouse status call is the one software interrupt a program polls.
    uint64_t answer = uint64_t(out->x.bx) | uint64_t(out->x.cx) << 16 | uint64_t(out->x.dx) << 32;
    poll_note(POLL_MOUSE, 0x33, answer);
  } else {
    poll_forget();
  }
  return out->x.ax;
}

// Waits for the next event, which with the flag set is normally the interrupt
// the program waits for; a loop around hlt checks its own condition.
void hlt() {
  clock_tick(0);
  poll_forget();
  clock_wait_event();
}
