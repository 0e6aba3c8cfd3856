// The keyboard controller as the programs use it: port 60h holds the last
// scan code byte from the keyboard, each byte raising IRQ 1; port 61h is the
// system control port, read back as written (the bit 7 pulse a handler sends
// to acknowledge the keyboard is accepted and needs nothing more).
//
// The frontend queues set-1 bytes from any thread. A queued byte moves into
// port 60h once the previous byte has been delivered and read, or 2 ms after
// it arrived if nobody took it, as the keyboard would send it anyway.
#include <mutex>
#include <vector>

#include "pc/core.h"

namespace {

constexpr uint64_t UNREAD_TIMEOUT = 2000000000;  // 2 ms
constexpr int QUEUE_SIZE = 4096;

std::mutex host_mutex;
std::vector<uint8_t> host_bytes;  // from the frontend, not yet on the machine

uint8_t queue[QUEUE_SIZE];
int queue_head, queue_count;
uint64_t queued_at;  // when the oldest queued byte reached the controller

uint8_t data;  // port 60h
bool holding;  // a byte is in port 60h
uint64_t placed_at;
bool taken;  // read after its interrupt was delivered
uint64_t taken_at;
uint8_t control;  // port 61h

uint64_t keyboard_next_event() {
  if (queue_count == 0) return NEVER;
  if (!holding) return queued_at;
  uint64_t when = taken ? taken_at : placed_at + UNREAD_TIMEOUT;
  return when > queued_at ? when : queued_at;
}

void keyboard_advance(uint64_t now) {
  if (keyboard_next_event() > now) return;
  data = queue[queue_head];
  queue_head = (queue_head + 1) % QUEUE_SIZE;
  queue_count--;
  holding = true;
  placed_at = now;
  taken = false;
  pic_raise(1);
}

uint8_t keyboard_read(uint16_t port) {
  if (port == 0x61) return control;
  if (port == 0x60 && holding && !taken && !pic_requested(1)) {
    taken = true;
    taken_at = clock_now();
    clock_reschedule();
  }
  return port == 0x60 ? data : 0xFF;
}

void keyboard_write(uint16_t port, uint8_t value) {
  if (port == 0x61) control = value;
}

}  // namespace

void keyboard_init() {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    host_bytes.clear();
  }
  queue_head = queue_count = 0;
  queued_at = 0;
  data = 0;
  holding = false;
  placed_at = taken_at = 0;
  taken = false;
  control = 0;
  bus_map_ports(0x60, 0x60, keyboard_read, keyboard_write);
  bus_map_ports(0x61, 0x61, keyboard_read, keyboard_write);
  clock_add_device(keyboard_next_event, keyboard_advance);
}

void keyboard_host_scancode(uint8_t code) {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    host_bytes.push_back(code);
  }
  host_input_signal();
}

void keyboard_drain_host() {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    bytes.swap(host_bytes);
  }
  for (uint8_t code : bytes) {
    if (queue_count == QUEUE_SIZE) break;  // the controller's buffer overflows
    if (queue_count == 0) queued_at = clock_now();
    queue[(queue_head + queue_count) % QUEUE_SIZE] = code;
    queue_count++;
  }
}
