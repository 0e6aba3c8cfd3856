// The DOS console's character translation, between the bytes a terminal
// exchanges (UTF-8 text, escape sequences for the cursor and function keys)
// and the bytes a DOS program exchanges (code page 437; an extended key as 0
// followed by its scan code).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t CONSOLE_ESC = 27;

// ---- output: code page 437 to UTF-8 ----------------------------------------------
// Translates one byte of program output into out (up to 3 bytes) and returns
// the count. Bell, backspace, tab, line feed and carriage return stay controls;
// every other byte is the glyph the display shows for it.
int console_cp437_to_utf8(uint8_t byte, char out[3]);
// The character code page 437 shows for a byte (controls included).
uint32_t console_cp437_unicode(uint8_t byte);

// Program output as the host sees it: code page 437 bytes become UTF-8 and a
// DOS line end (CR LF) becomes the host's (LF). A CR is held until the next
// byte shows whether a line end follows. mid_line tells whether what has
// gone out so far ends inside a line (the cursor after a question) rather
// than at a line's start.
struct console_output {
  bool held_cr;
  bool mid_line;
};
// Appends the translation of count bytes to out (room for 3 * count + 1 bytes)
// and returns the number of bytes written.
size_t console_output_translate(console_output* state, const char* bytes, size_t count, char* out);
// The held CR, if any, once no more output comes.
size_t console_output_finish(console_output* state, char* out);

// ---- input: terminal bytes to DOS console bytes -------------------------------------
// The code page 437 byte for a character, or -1 when the code page has none.
// Only printable characters map (ASCII 20h-7Eh and 80h-FFh).
int console_unicode_to_cp437(uint32_t code_point);

enum console_input_state : uint8_t {
  CONSOLE_GROUND,
  CONSOLE_ESCAPE,      // after Esc: a sequence or a lone Esc
  CONSOLE_CSI,         // after Esc [
  CONSOLE_SS3,         // after Esc O
  CONSOLE_LINUX_FKEY,  // after Esc [ [ (the Linux console's F1-F5)
  CONSOLE_UTF8,        // inside a multi-byte character
};

constexpr int CONSOLE_SEQUENCE_MAX = 16;

// Decodes terminal input. Escape sequences of the cursor, editing and function
// keys become 0 and the scan code; a lone Esc is 27, told apart from the start
// of a sequence by the caller's timeout (console_input_flush); UTF-8 becomes
// code page 437; bytes that are not UTF-8 are taken as code page 437 bytes.
struct console_input {
  console_input_state state;
  uint8_t length;  // bytes held in sequence
  uint8_t need;    // continuation bytes still due
  uint32_t code_point;
  uint8_t sequence[CONSOLE_SEQUENCE_MAX];  // the bytes of a pending sequence
  bool terminal;                           // a terminal sends DEL for Backspace
};

void console_input_reset(console_input* in, bool terminal);
// Feeds one byte; writes the DOS bytes it completes into out and returns their
// count (at most CONSOLE_SEQUENCE_MAX + 1).
int console_input_byte(console_input* in, uint8_t byte, uint8_t* out);
// No more bytes came in time (or input ended): what is pending is taken as
// typed, a lone Esc as 27. Returns the count written to out.
int console_input_flush(console_input* in, uint8_t* out);
// True while bytes are held waiting for the rest of a sequence.
bool console_input_pending(const console_input* in);

constexpr int CONSOLE_DECODE_MAX = CONSOLE_SEQUENCE_MAX + 2;
