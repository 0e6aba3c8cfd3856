// Sound Blaster digital sound processor, the part of it that direct output
// uses: the reset line at base + 6 (a pulse of at least 3 us, then AAh
// readable at base + Ah after the DSP's start-up time), the read-data status
// at base + Eh (bit 7: a byte is waiting), and the command/data port at
// base + Ch, whose read gives bit 7 busy for a short while after each write.
// Commands: 10h direct 8-bit output (the next byte is the output level, held
// until the next), D1h and D3h speaker on and off, E1h version; any other
// command byte is ignored. The level, or silence with the speaker off, goes
// to the mixdown.
#include "pc/core.h"
#include "pc/mixdown.h"

namespace {

constexpr uint64_t PS_PER_US = 1000000;
constexpr uint64_t RESET_PULSE_MIN = 3 * PS_PER_US;
constexpr uint64_t RESET_START_UP = 100 * PS_PER_US;
// Busy for the port access that follows a write at once, clear by the next.
constexpr uint64_t WRITE_BUSY = 3 * PS_PER_US / 2;
constexpr uint8_t VERSION_MAJOR = 2;
constexpr uint8_t VERSION_MINOR = 1;

struct dsp_state {
  uint16_t base;
  bool reset_line;
  uint64_t reset_raised_at;
  uint8_t queue[4];        // bytes waiting at the read-data port
  uint8_t queued;
  uint64_t queue_ready_at; // the first byte is readable from then on
  uint8_t data_latch;      // the read-data port repeats its last byte
  uint64_t busy_until;
  bool direct_pending;     // the next byte written is an output level
  bool speaker;
  uint8_t level;
};

dsp_state dsp;

void dsp_send_level() {
  mixdown_hold_level(MIXDOWN_SOUND_BLASTER, clock_time, dsp.speaker ? dsp.level : 128);
}

void dsp_queue(uint8_t byte, uint64_t ready_at) {
  if (dsp.queued == sizeof dsp.queue) return;
  if (dsp.queued == 0) dsp.queue_ready_at = ready_at;
  dsp.queue[dsp.queued++] = byte;
  clock_reschedule();
}

bool dsp_data_waiting() { return dsp.queued != 0 && clock_time >= dsp.queue_ready_at; }

void dsp_reset() {
  dsp.queued = 0;
  dsp.data_latch = 0xFF;
  dsp.busy_until = 0;
  dsp.direct_pending = false;
  dsp.speaker = false;
  dsp.level = 128;
  dsp_send_level();
}

void dsp_command(uint8_t byte) {
  if (dsp.direct_pending) {
    dsp.direct_pending = false;
    dsp.level = byte;
    dsp_send_level();
    return;
  }
  switch (byte) {
    case 0x10:
      dsp.direct_pending = true;
      break;
    case 0xD1:
      dsp.speaker = true;
      dsp_send_level();
      break;
    case 0xD3:
      dsp.speaker = false;
      dsp_send_level();
      break;
    case 0xE1:
      dsp_queue(VERSION_MAJOR, clock_time);
      dsp_queue(VERSION_MINOR, clock_time);
      break;
  }
}

// Each port has its own reader and writer: a status poll and a command
// write, several per sample, go straight to their code.
uint8_t dsp_read_data(uint16_t) {
  if (dsp_data_waiting()) {
    dsp.data_latch = dsp.queue[0];
    for (uint8_t i = 1; i < dsp.queued; i++) dsp.queue[i - 1] = dsp.queue[i];
    dsp.queued--;
  }
  return dsp.data_latch;
}

uint8_t dsp_read_write_status(uint16_t) {
  // A port access takes longer than what is left of the busy time after
  // the first access: the access after a busy one finds the flag clear,
  // so the end of the busy time need not be an event.
  return clock_time >= dsp.busy_until ? 0x7F : 0xFF;
}

uint8_t dsp_read_data_status(uint16_t) { return dsp_data_waiting() ? 0xFF : 0x7F; }

void dsp_write_reset(uint16_t, uint8_t value) {
  if (value & 1) {
    if (!dsp.reset_line) dsp.reset_raised_at = clock_time;
    dsp.reset_line = true;
  } else if (dsp.reset_line) {
    dsp.reset_line = false;
    if (clock_time - dsp.reset_raised_at >= RESET_PULSE_MIN) {
      dsp_reset();
      dsp_queue(0xAA, clock_time + RESET_START_UP);
    }
  }
}

void dsp_write_command(uint16_t, uint8_t value) {
  if (dsp.reset_line) return;
  dsp.busy_until = clock_time + WRITE_BUSY;
  dsp_command(value);
}

// The moments the DSP's answers change on their own: the end of the busy
// flag and a byte becoming readable, so that a poll waiting on either ends.
uint64_t dsp_next_event() {
  uint64_t now = clock_time;
  uint64_t next = NEVER;
  if (dsp.busy_until > now) next = dsp.busy_until;
  if (dsp.queued != 0 && dsp.queue_ready_at > now && dsp.queue_ready_at < next) next = dsp.queue_ready_at;
  return next;
}

void dsp_advance(uint64_t) {}

void dsp_map_port(uint16_t offset, port_reader read, port_writer write) {
  uint16_t port = static_cast<uint16_t>(dsp.base + offset);
  bus_map_ports(port, port, read, write);
}

}  // namespace

void sound_blaster_init() {
  dsp = dsp_state{};
  const pc_config& config = pc_configuration();
  if (!config.sound_blaster) return;
  dsp.base = config.sound_blaster_base;
  dsp.data_latch = 0xFF;
  dsp.level = 128;
  // The block's other ports read FFh and ignore writes.
  bus_map_ports(dsp.base, static_cast<uint16_t>(dsp.base + 0xF), nullptr, nullptr);
  dsp_map_port(0x6, nullptr, dsp_write_reset);
  dsp_map_port(0xA, dsp_read_data, nullptr);
  dsp_map_port(0xC, dsp_read_write_status, dsp_write_command);
  dsp_map_port(0xE, dsp_read_data_status, nullptr);
  clock_add_device(dsp_next_event, dsp_advance);
}
