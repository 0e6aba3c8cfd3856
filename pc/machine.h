// The emulated PC as the frontends and the devices see it.
//
// One machine per process, its state in plain globals. A frontend fills a
// pc_config (the fittings) and a pc_host (where frames, console bytes and
// sound go), boots, installs the programs and runs one. Devices use the
// clock, the bus and the interrupt controller declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc.h"

// ---- virtual time ------------------------------------------------------------
// The clock counts picoseconds from boot. Event times are computed from a start
// and a count (clock_at), never by adding rounded periods.
constexpr uint64_t PS_PER_SECOND = 1000000000000ull;
constexpr uint32_t PIT_HZ = 1193182;

uint64_t clock_now();
// start + count * PS_PER_SECOND * num / den, with exact wide arithmetic.
uint64_t clock_at(uint64_t start, uint64_t count, uint64_t num, uint64_t den);
constexpr uint64_t NEVER = ~0ull;

// ---- configuration -----------------------------------------------------------
struct pc_config {
  bool vga = true;
  bool mouse = true;
  bool sound_blaster = true;
  uint16_t sound_blaster_base = 0x220;
  bool ultrasound = true;
  uint16_t ultrasound_base = 0x240;
  bool lpt_dac = true;                  // D/A converter on LPT1 (378h)
  uint32_t memory_kib = 580;            // conventional memory free for programs
  bool deterministic = true;            // false: the clock follows the wall clock
  int64_t start_time = -1;              // local time at boot, seconds since 1970
                                        // read as UTC fields; -1 = the host's now
};

// ---- what the frontend provides -------------------------------------------------
// Every callback may be null. They are called on the machine's thread.
struct pc_host {
  // Console output bytes of the running program (code page 437).
  void (*console_write)(const char* bytes, size_t count);
  // One byte of console input for DOS function 07h, blocking; extended keys
  // are delivered as 0 then the scan code by the frontend. -1 = end of input.
  int (*console_read)();
  // A BIOS mode set happened (3 = text: the window closes, the terminal clears).
  void (*mode_set)(uint8_t mode);
  // Vertical retrace number n (counted from boot) has begun; the frame of the
  // display period just ended can be taken with vga_scanout now.
  void (*retrace)(uint64_t n);
  // Called when virtual time reaches the time set with pc_wake_host_at.
  void (*wake)(uint64_t now);
  // For a frontend whose event loop the machine shares (a web page): where
  // the real-time clock would sleep the thread for span picoseconds, it
  // hands the thread to the host instead, which returns when the span is
  // over or input has arrived. Null: the thread sleeps.
  void (*idle)(uint64_t span);
  // Before DOS opens a file for reading: a host whose files may still be on
  // their way (a web page that fetches them) returns once this one has
  // arrived or will not come. Null: a file is there or it is not.
  void (*file_open)(const char* name);
};

void pc_boot(const pc_config& config, const pc_host& host);
const pc_config& pc_configuration();
const pc_host& pc_host_callbacks();

// Program table: case-insensitive names, as COMMAND.COM finds them.
void pc_install_program(const char* name, program_main entry);
// Runs a program as the machine's first program (argv[0] = name) and returns
// its exit status. Memory it allocated is released when it ends.
int pc_run_program(const char* name, int argc, const char* const* argv);

// Host events on the virtual clock (scripted input, --until): one pending time.
void pc_wake_host_at(uint64_t when);
// The same for a host that only needs to look now and then (the sound taken
// while nothing sounds): in real time the thread does not wake up for this
// time alone, the call comes with the first event run at or after it.
void pc_wake_host_with_events(uint64_t when);
// Asks the running program to end at once with this status (window closed,
// --until); takes effect at its next machine call.
void pc_request_exit(int status);

// ---- host input (safe to call from another thread) -------------------------------
void keyboard_host_scancode(uint8_t code);          // one set-1 byte
void mouse_host_position(int16_t x, int16_t y);     // driver coordinates
void mouse_host_buttons(bool left, bool right);

// ---- the bus, for devices ---------------------------------------------------------
typedef uint8_t (*port_reader)(uint16_t port);
typedef void (*port_writer)(uint16_t port, uint8_t value);
// Ports with no device read FFh and ignore writes.
void bus_map_ports(uint16_t first, uint16_t last, port_reader read, port_writer write);
// Called by a port reader whose read moved the device on (a data port that
// steps to the next entry, a byte flip-flop): the same read again is then no
// repeating poll, however equal the answers.
void bus_read_has_effect();

// A service behind a software interrupt (10h, 1Ah, 21h, 33h).
typedef void (*interrupt_service)(REGS* regs);
void cpu_set_service(uint8_t n, interrupt_service service);
// The service behind software interrupt n now (null when none), so that a
// frontend can watch calls and pass them on.
interrupt_service cpu_service(uint8_t n);

// Far heap paragraphs held by the programs now, arena headers included.
uint32_t dos_paragraphs_in_use();

// ---- events and interrupts, for devices ---------------------------------------------
// A device with timed behaviour registers once at its init: next_event tells
// the earliest time at which its state changes on its own (NEVER if none),
// advance brings it up to a time (raising IRQs at their due times). In real
// time a device may leave out changes nobody needs as long as every read of
// its state is right; the clock asks again before each sleep.
typedef uint64_t (*device_next_event)();
typedef void (*device_advance)(uint64_t now);
void clock_add_device(device_next_event next_event, device_advance advance);
// A device whose next event moved earlier (a new reload, a queued byte) says so.
void clock_reschedule();

void pic_raise(uint8_t irq);   // edge: sets the request bit
void pic_lower(uint8_t irq);

// Counter 0's reload in force now (1..65536; a written 0 means 65536). The
// D/A outputs are sampled at the timer interrupt's rate, PIT_HZ / reload.
uint32_t pit_reload();

// ---- BIOS data area (segment 0040h) -------------------------------------------------
uint8_t bda_read(uint16_t offset);
void bda_write(uint16_t offset, uint8_t value);

// ---- device entry points the machine calls at boot ------------------------------------
// Each device's init maps its ports, registers its events and resets its state
// for the configuration; a device that is not fitted maps nothing.
void pic_init();
void pit_init();
void keyboard_init();
void bios_init();
void dos_init();
void mouse_init();
void vga_init();
void sound_blaster_init();
void lpt_dac_init();
void ultrasound_init();
void mixdown_init();
