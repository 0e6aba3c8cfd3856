// The 8253/8254 interval timer, counter 0 (the system timer on IRQ 0), fed by
// the 1 193 182 Hz clock. Port 43h takes control words (counter 0: the access
// mode, the counting mode; 00h latches the count), port 40h the reload and the
// count read-back. Modes 2 (rate generator) and 3 (square wave) are modelled;
// in both the output rises, and IRQ 0 is raised, every reload counts from the
// time counting started. Any other mode counts like mode 2. A count written
// while counting takes over at the end of the period in mode 2, and at the
// end of the half-cycle under way in mode 3 (the output's next change).
#include "pc/core.h"

namespace {

// Access modes of the control word's bits 5-4.
constexpr uint8_t ACCESS_LATCH = 0, ACCESS_LOW = 1, ACCESS_HIGH = 2, ACCESS_WORD = 3;

uint8_t mode;
uint8_t access_mode;
bool running;     // false from a control word until its count is complete
uint64_t start;   // time counting started with reload
uint32_t reload;  // 1..65536
uint64_t next_edge;
// One period as a quotient and remainder of PIT_HZ, and the remainder that
// next_edge - start has gathered: each edge adds the period exactly, without
// a division.
uint64_t edge_remainder;
uint64_t period_ps, period_remainder;
uint32_t pending_reload;  // written while counting: taken at the next edge (0 = none)
uint64_t pending_at;      // mode 3: the output's fall that takes it first, or NEVER
uint16_t written;         // low byte waiting for its high byte
bool write_high_next;
uint16_t latched;
bool is_latched;
bool read_high_next;
uint16_t stopped_count;

uint32_t reload_of(uint16_t value) { return value == 0 ? 65536u : value; }

// The first edge after (re)starting: start + reload periods of the input clock.
void compute_next_edge() {
  if (!running) {
    next_edge = NEVER;
    return;
  }
  uint64_t scaled = uint64_t(reload) * PS_PER_SECOND;  // below 2^56: no overflow
  period_ps = scaled / PIT_HZ;
  period_remainder = scaled % PIT_HZ;
  edge_remainder = period_remainder;
  next_edge = start + period_ps;
}

// The edge after the one just passed, the same time clock_at would give for
// one period more from start.
void step_next_edge() {
  uint64_t step = period_ps;
  edge_remainder += period_remainder;
  if (edge_remainder >= PIT_HZ) {
    edge_remainder -= PIT_HZ;
    step++;
  }
  uint64_t next;
  if (__builtin_add_overflow(next_edge, step, &next) || next == NEVER) {
    next_edge = NEVER;  // beyond 64 bits of picoseconds
    return;
  }
  next_edge = next;
}

uint64_t pit_next_event() { return pending_at < next_edge ? pending_at : next_edge; }

uint64_t clocks_ps(uint64_t clocks) { return clock_at(0, clocks, 1, PIT_HZ); }

// Mode 3 takes a new count at the output's fall in mid-period: the low half
// that follows is the new count's, and the output rises, with IRQ 0, after
// it. The count then runs as if it had started its high half before.
void take_pending_at_fall() {
  uint64_t fall = pending_at;
  reload = pending_reload;
  pending_reload = 0;
  pending_at = NEVER;
  start = fall - clocks_ps((reload + 1) / 2);
  compute_next_edge();
}

void pit_advance(uint64_t now) {
  if (pending_at <= now && pending_at < next_edge) take_pending_at_fall();
  while (next_edge <= now) {
    pic_raise(0);
    if (pending_reload) {
      start = next_edge;
      reload = pending_reload;
      pending_reload = 0;
      compute_next_edge();
    } else {
      step_next_edge();
    }
  }
}

// The count the counter holds now, as a latch would capture it.
uint16_t current_count() {
  if (!running) return stopped_count;
  uint64_t now = clock_now();
  if (now < start) return uint16_t(reload);
  unsigned __int128 elapsed = (unsigned __int128)(now - start) * PIT_HZ / PS_PER_SECOND;
  uint32_t position = uint32_t(elapsed % reload);
  if (mode != 3) return uint16_t(reload - position);  // N .. 1
  // Square wave: each half of the period counts down by twos from the even
  // part of the reload.
  uint32_t even = reload & ~1u;
  uint32_t first_half = (reload + 1) / 2;
  uint32_t step = position < first_half ? position : position - first_half;
  return uint16_t(even - 2 * step);
}

void start_counting(uint32_t value) {
  if (running && (mode == 2 || mode == 3)) {
    pending_reload = value;  // the running period, or half of it, finishes first
    pending_at = NEVER;
    if (mode == 3) {
      // The fall of the period under way, unless it has passed.
      uint64_t period_start = next_edge - clocks_ps(reload);
      uint64_t fall = period_start + clocks_ps((reload + 1) / 2);
      if (clock_now() < fall) pending_at = fall;
      clock_reschedule();
    }
    return;
  }
  reload = value;
  start = clock_now();
  pending_reload = 0;
  pending_at = NEVER;
  running = true;
  compute_next_edge();
  clock_reschedule();
}

uint8_t pit_read(uint16_t port) {
  if (port != 0x40) return 0xFF;
  // A count read steps the byte flip-flop and shows a moving count: never a
  // poll to skip ahead on.
  bus_read_has_effect();
  uint16_t count = is_latched ? latched : current_count();
  uint8_t value;
  if (access_mode == ACCESS_LOW) {
    value = uint8_t(count);
    is_latched = false;
  } else if (access_mode == ACCESS_HIGH) {
    value = uint8_t(count >> 8);
    is_latched = false;
  } else {
    value = read_high_next ? uint8_t(count >> 8) : uint8_t(count);
    if (read_high_next) is_latched = false;
    read_high_next = !read_high_next;
  }
  return value;
}

void pit_write(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // counters 1 and 2 are not fitted here
    uint8_t new_access = (value >> 4) & 3;
    if (new_access == ACCESS_LATCH) {
      if (!is_latched) {
        latched = current_count();
        is_latched = true;
      }
      return;
    }
    stopped_count = current_count();
    access_mode = new_access;
    mode = (value >> 1) & 7;
    if (mode > 5) mode -= 4;  // 6 and 7 are modes 2 and 3
    running = false;
    pending_reload = 0;
    pending_at = NEVER;
    write_high_next = false;
    read_high_next = false;
    is_latched = false;
    compute_next_edge();
    clock_reschedule();
    return;
  }
  if (port != 0x40) return;
  if (access_mode == ACCESS_LOW) {
    start_counting(reload_of(value));
  } else if (access_mode == ACCESS_HIGH) {
    start_counting(reload_of(uint16_t(value << 8)));
  } else if (!write_high_next) {
    written = value;
    write_high_next = true;
  } else {
    write_high_next = false;
    start_counting(reload_of(uint16_t(written | value << 8)));
  }
}

}  // namespace

void pit_init() {
  // The BIOS's programming: mode 3, low then high, reload 0 (65536), from boot.
  mode = 3;
  access_mode = ACCESS_WORD;
  running = false;
  write_high_next = false;
  read_high_next = false;
  is_latched = false;
  pending_reload = 0;
  pending_at = NEVER;
  stopped_count = 0;
  reload = 65536;
  bus_map_ports(0x40, 0x43, pit_read, pit_write);
  clock_add_device(pit_next_event, pit_advance);
  start_counting(65536);
}

uint32_t pit_reload() { return reload; }
