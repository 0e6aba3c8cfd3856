// The 8259A programmable interrupt controller (master only: IRQ 0-7) as the
// BIOS leaves it: fully nested priority, IRQ 0 highest, edge triggered.
// Port 21h is the mask register (OCW1). Port 20h takes the end of interrupt
// (OCW2: 20h non-specific, 60h + n specific) and the register select of OCW3
// (0Ah: reads of 20h return the request register, 0Bh: the in-service one).
// A level stays in service until its end of interrupt, and while it is, it
// blocks itself and every lower level.
#include "pc/core.h"

namespace {

uint8_t in_service;  // ISR
uint8_t mask;        // IMR
bool read_in_service;

// The levels that an in-service level lets through: only the higher ones.
uint8_t unblocked_levels() {
  if (in_service == 0) return 0xFF;
  uint8_t lowest_set = uint8_t(in_service & -in_service);
  return uint8_t(lowest_set - 1);
}

uint8_t pic_read_command(uint16_t) { return read_in_service ? in_service : pic_request; }

uint8_t pic_read_mask(uint16_t) { return mask; }

void pic_write_command(uint16_t, uint8_t value) {
  if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) read_in_service = value & 0x01;
  } else if ((value & 0x18) == 0x00) {  // OCW2
    uint8_t command = value & 0xE0;
    if (command == 0x20) {
      in_service = uint8_t(in_service & (in_service - 1));  // highest level
    } else if (command == 0x60) {
      in_service = uint8_t(in_service & ~(1u << (value & 7)));
    }
  }
  // Initialisation words (bit 4 set) are not modelled: the BIOS's set-up stays.
  cpu_deliver_interrupts();
}

void pic_write_mask(uint16_t, uint8_t value) {
  mask = value;
  cpu_deliver_interrupts();
}

}  // namespace

uint8_t pic_request;  // IRR

void pic_init() {
  pic_request = 0;
  in_service = 0;
  // As the BIOS leaves it: timer, keyboard, cascade and floppy unmasked.
  mask = 0xB8;
  read_in_service = false;
  bus_map_ports(0x20, 0x20, pic_read_command, pic_write_command);
  bus_map_ports(0x21, 0x21, pic_read_mask, pic_write_mask);
}

void pic_raise(uint8_t irq) {
  if (irq >= 8) return;
  pic_request = uint8_t(pic_request | 1u << irq);
  // Taken at the next API call, as the processor takes it after the current
  // instruction.
  clock_next_due.store(0, std::memory_order_relaxed);
}

void pic_lower(uint8_t irq) {
  if (irq < 8) pic_request = uint8_t(pic_request & ~(1u << irq));
}

bool pic_requested(uint8_t irq) { return irq < 8 && (pic_request >> irq & 1); }

int pic_acknowledge() {
  uint8_t ready = uint8_t(pic_request & ~mask & unblocked_levels());
  if (ready == 0) return -1;
  int irq = __builtin_ctz(ready);
  pic_request = uint8_t(pic_request & ~(1u << irq));
  in_service = uint8_t(in_service | 1u << irq);
  return irq;
}
