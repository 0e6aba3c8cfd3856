// The host terminal as the DOS console: standard input in raw mode when it is
// a terminal, standard output in UTF-8, the terminal restored on every exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Puts standard input in raw mode (no echo, no line editing) when it is a
// terminal and arranges for the terminal to be restored at exit and on the
// signals that end or stop the process.
void terminal_open();
// A function the handler of an ending signal calls first (only calls safe in
// a signal handler), such as one that finishes a capture. The ending signals
// are caught from here on, with or without terminal_open.
void terminal_on_ending_signal(void (*hook)());
// Prepares standard output alone (a run that takes no input from the terminal).
void terminal_open_output();
// Restores the terminal as it was found, discarding what was typed into it
// meanwhile and not read (it would reach the shell); safe to call more than
// once.
void terminal_close();

// One byte of DOS console input, blocking: extended keys as 0 and the scan
// code; end of input reads as Esc, again and again. Returns 27 at once while
// terminal_interrupt has been called.
int terminal_read();
// Console input typed ahead (DOS bytes): read before anything from the
// terminal.
void terminal_type_ahead(const std::string& bytes);
// Makes a blocked or later terminal_read return (the run is ending).
void terminal_interrupt();

// Program output (code page 437) to standard output as UTF-8.
void terminal_write(const char* bytes, size_t count);
// A BIOS mode set: text mode 3 clears the terminal when standard output is
// one, as the mode set clears the DOS screen.
void terminal_mode_set(uint8_t mode);
// Writes out any output still held.
void terminal_flush();
// Before a message of the host's own (or the shell's prompt, at exit): a
// line end on standard output when it is a terminal and the program's
// output there stands inside a line, so that the message starts on a line
// of its own. Safe to call from any thread.
void terminal_fresh_line();

// Writes all of count bytes to a file descriptor, retrying short writes.
bool terminal_write_all(int fd, const char* bytes, size_t count);
