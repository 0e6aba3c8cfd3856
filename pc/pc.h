// The programs' one door to the emulated PC.
//
// The DOS programs reach the machine only through these calls, named after the
// DOS compilers' own library so that the programs read like the DOS programs
// they are: port I/O, memory by segment and offset, the interrupt flag and
// vectors, software interrupts with a register block, and the few C library
// services DOS provides (far heap, console, child programs, exit, delay).
// Files are read with the C standard library in the current directory, opened
// through dos_fopen_read.
//
// Every call first brings the devices up to the current virtual time and, while
// the interrupt flag is set, runs every due hardware interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- ports -------------------------------------------------------------------
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
// A 16-bit access to 8-bit registers: low byte at port, high byte at port + 1.
uint16_t inpw(uint16_t port);
void outpw(uint16_t port, uint16_t value);

// ---- memory by segment:offset (A000 = VGA, 0040 = BIOS data area) ------------
uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peek(uint16_t segment, uint16_t offset);  // little-endian word
void poke(uint16_t segment, uint16_t offset, uint16_t value);

// ---- CPU ---------------------------------------------------------------------
// An interrupt handler runs with the interrupt flag clear, sends its own end of
// interrupt, and returning from it is the IRET.
typedef void (*interrupt_handler)();

void _disable();  // CLI
void _enable();   // STI
interrupt_handler _dos_getvect(uint8_t vector);
void _dos_setvect(uint8_t vector, interrupt_handler handler);
void hlt();  // wait for the next interrupt (the flag must be set to wake)
// The interrupt flag as PUSHF would save it, so that a routine that clears
// it for a while can put back the state it found.
bool _interrupts_enabled();

// Register block for software interrupts; the byte halves overlay the words.
struct WORDREGS {
  uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
  WORDREGS x;
  BYTEREGS h;
};

// Software interrupt n (10h video BIOS, 1Ah clock, 21h DOS, 33h mouse).
// Returns the AX left in out; in and out may be the same block.
uint16_t int86(uint8_t n, const REGS* in, REGS* out);

// ---- DOS C library services ----------------------------------------------------
// Far heap: host memory counted against the machine's conventional memory in
// 16-byte paragraphs; null when exhausted; released when the program ends.
void* farmalloc(uint32_t bytes);
void farfree(void* block);

// Standard output of the running program (code page 437 bytes).
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dos_puts_raw(const char* bytes, size_t count);

// Runs a command line through the command interpreter (COMSPEC) and returns
// the child's exit status; -1 when the command interpreter could not run it.
int dos_system(const char* command);

// Opens a file of the current directory for reading, as DOS's open would:
// only a regular file opens. A folder, a pipe or a device is no file (null),
// and the open never waits on one. A name not there as it is opens one that
// differs only in case (the first of those in byte order).
std::FILE* dos_fopen_read(const char* name);

// Ends the running program with an exit status; never returns.
[[noreturn]] void dos_exit(int status);

// Waits about ms milliseconds of machine time, interrupts running meanwhile.
void delay(uint16_t ms);

// A DOS program's entry point as the machine's program table holds it.
typedef int (*program_main)(int argc, char** argv);
