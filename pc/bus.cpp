// The ISA bus: I/O ports dispatched to the device that maps them, and the
// real-mode memory the programs reach by segment and offset. The BIOS data
// area (linear 400h-4FFh) and the VGA window (A0000h-AFFFFh) are the only
// memory behind segment:offset; everything else reads FFh like an empty bus.
#include "pc/core.h"
#include "pc/vga.h"

namespace {

port_reader readers[65536];
port_writer writers[65536];

uint8_t unmapped_read(uint16_t) { return 0xFF; }
void unmapped_write(uint16_t, uint8_t) {}

constexpr uint32_t BDA_START = 0x400;
constexpr uint32_t BDA_END = 0x500;
constexpr uint32_t VGA_START = 0xA0000;
constexpr uint32_t VGA_END = 0xB0000;

// Wide accesses use a distinct key so they never match a byte access.
constexpr uint32_t POLL_WORD = 1u << 24;

uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }

// Only the BIOS data area is polled; a video memory read loads the latches
// and is never a mere look.
void note_memory_read(uint32_t address, uint32_t key, uint16_t value) {
  if (address >= BDA_START && address < BDA_END) {
    poll_note(POLL_MEMORY, key, value);
  } else {
    poll_forget();
  }
}

uint8_t memory_read(uint32_t address) {
  if (address >= BDA_START && address < BDA_END) return bda_read(uint16_t(address - BDA_START));
  if (address >= VGA_START && address < VGA_END && pc_configuration().vga)
    return vga_memory_read(uint16_t(address - VGA_START));
  return 0xFF;
}

void memory_write(uint32_t address, uint8_t value) {
  if (address >= BDA_START && address < BDA_END) {
    bda_write(uint16_t(address - BDA_START), value);
  } else if (address >= VGA_START && address < VGA_END && pc_configuration().vga) {
    vga_memory_write(uint16_t(address - VGA_START), value);
  }
}

// Set by a reader during its read: the read is no poll.
bool read_had_effect;

void note_port_read(uint32_t key, uint16_t value) {
  if (read_had_effect) {
    read_had_effect = false;
    poll_forget();
  } else {
    poll_note(POLL_PORT, key, value);
  }
}

}  // namespace

void bus_reset() {
  for (int i = 0; i < 65536; i++) {
    readers[i] = unmapped_read;
    writers[i] = unmapped_write;
  }
  read_had_effect = false;
}

void bus_map_ports(uint16_t first, uint16_t last, port_reader read, port_writer write) {
  for (uint32_t port = first; port <= last; port++) {
    readers[port] = read ? read : unmapped_read;
    writers[port] = write ? write : unmapped_write;
  }
}

void bus_read_has_effect() { read_had_effect = true; }

uint8_t inp(uint16_t port) {
  clock_tick(COST_PORT);
  uint8_t value = readers[port](port);
  note_port_read(port, value);
  return value;
}

void outp(uint16_t port, uint8_t value) {
  clock_tick(COST_PORT);
  poll_forget();
  writers[port](port, value);
}

uint16_t inpw(uint16_t port) {
  clock_tick(COST_PORT);
  uint16_t high_port = uint16_t(port + 1);
  uint8_t low = readers[port](port);
  uint16_t value = uint16_t(low | readers[high_port](high_port) << 8);
  note_port_read(POLL_WORD | port, value);
  return value;
}

void outpw(uint16_t port, uint16_t value) {
  clock_tick(COST_PORT);
  poll_forget();
  uint16_t high_port = uint16_t(port + 1);
  writers[port](port, uint8_t(value));
  writers[high_port](high_port, uint8_t(value >> 8));
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  clock_tick(COST_MEMORY);
  uint32_t address = linear(segment, offset);
  uint8_t value = memory_read(address);
  note_memory_read(address, address, value);
  return value;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
  clock_tick(COST_MEMORY);
  poll_forget();
  memory_write(linear(segment, offset), value);
}

// A word access wraps within its segment, as real mode addressing does.
uint16_t peek(uint16_t segment, uint16_t offset) {
  clock_tick(COST_MEMORY);
  uint32_t address = linear(segment, offset);
  uint8_t low = memory_read(address);
  uint16_t value = uint16_t(low | memory_read(linear(segment, uint16_t(offset + 1))) << 8);
  note_memory_read(address, POLL_WORD | address, value);
  return value;
}

void poke(uint16_t segment, uint16_t offset, uint16_t value) {
  clock_tick(COST_MEMORY);
  poll_forget();
  memory_write(linear(segment, offset), uint8_t(value));
  memory_write(linear(segment, uint16_t(offset + 1)), uint8_t(value >> 8));
}
