// The machine's own internals shared by its core files: the clock's fast path,
// the interrupt flag, spin detection, program exit and host input hand-over.
// Nothing outside pc/ includes this.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/machine.h"

// ---- clock -------------------------------------------------------------------
// Deterministic costs of the API calls in picoseconds.
constexpr uint64_t COST_PORT = 1000000;   // 1 us per port access
constexpr uint64_t COST_MEMORY = 100000;  // 100 ns per memory access
constexpr uint64_t COST_INT86 = 5000000;  // 5 us per software interrupt

extern uint64_t clock_time;                   // now, in picoseconds from boot
extern std::atomic<uint64_t> clock_next_due;  // earliest time a sync is needed

// Runs everything due up to clock_time (devices, interrupts, host wake, host
// input, exit requests).
void clock_sync();

// Every API call starts here: the cost, then a sync only when something is due.
inline void clock_tick(uint64_t cost) {
  uint64_t now = clock_time + cost;
  clock_time = now;
  if (now >= clock_next_due.load(std::memory_order_relaxed)) clock_sync();
}

// Earliest pending event of the devices and the host wake time.
uint64_t clock_earliest_event();
// The program waits for something to happen (hlt, a repeating poll): jumps or
// sleeps to the next due event, then syncs.
void clock_wait_event();
// The same, but no later than limit (in real time: a slice of at most 1 ms).
void clock_wait_until(uint64_t limit);

void clock_reset(bool deterministic);

// ---- spin detection ----------------------------------------------------------
// Kinds of repeatable reads.
enum poll_kind : uint32_t { POLL_PORT = 1, POLL_MEMORY, POLL_MOUSE };
extern uint64_t poll_last_key;  // kind << 32 | address of the last read call
extern uint64_t poll_last_value;
// Any call that is not a repeatable read forgets the last read.
inline void poll_forget() { poll_last_key = 0; }
// A read call has answered value; a repeat of the identical read with the
// identical answer waits for the next event.
inline void poll_note(poll_kind kind, uint32_t address, uint64_t value) {
  uint64_t key = uint64_t(kind) << 32 | address;
  if (key == poll_last_key && value == poll_last_value) clock_wait_event();
  poll_last_key = key;
  poll_last_value = value;
}

void bus_reset();

// ---- CPU ---------------------------------------------------------------------
extern bool cpu_interrupt_flag;
// Hardware interrupt handlers running now (nested ones counted).
extern int cpu_handler_depth;
// Requested IRQs not yet acknowledged (the PIC's request register).
extern uint8_t pic_request;
void cpu_take_interrupts();
// Delivers every deliverable IRQ while the interrupt flag is set. Every sync
// and every PIC write asks; the answer is nearly always that nothing is
// requested, which is told here without a call.
inline void cpu_deliver_interrupts() {
  if (cpu_interrupt_flag && pic_request != 0) cpu_take_interrupts();
}
void cpu_reset();
// Sets a vector at boot, without the cost of an API call.
void cpu_set_vector(uint8_t vector, interrupt_handler handler);

// ---- PIC internals -------------------------------------------------------------
// Highest-priority request that may be delivered now: marks it in service and
// returns its number, or -1.
int pic_acknowledge();
bool pic_requested(uint8_t irq);

// ---- devices' host input, drained on the machine thread ------------------------
void keyboard_drain_host();
void mouse_drain_host();
// Host threads set this (and pull clock_next_due to 0) when input is waiting.
extern std::atomic<bool> host_input_pending;
void host_input_signal();

// ---- programs ----------------------------------------------------------------
// Thrown by dos_exit and by an exit request; caught where the program started.
struct pc_program_exit {
  int status;
  bool whole_run;  // an exit request ends every nested program
};
extern std::atomic<bool> exit_requested;
extern std::atomic<int> exit_request_status;
// Far heap blocks are tagged with the program level that allocated them.
extern int dos_program_level;
void dos_release_level(int level);
int machine_run_entry(program_main entry, int argc, char** argv);
program_main machine_find_program(const char* name);

// ---- BIOS ---------------------------------------------------------------------
void bios_int8();
void bios_int9();
// BIOS ticks since midnight for a time of day in hundredths of a second.
uint32_t bios_ticks_of_hundredths(uint32_t hundredths);
// The real-time clock (runs with virtual time from the boot time).
struct rtc_fields {
  uint16_t year;
  uint8_t month, day, hour, minute, second, weekday;
};
rtc_fields rtc_now();
