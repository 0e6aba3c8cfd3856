// The headless runner's input language: console text with escapes, and timed
// events ("AT EVENT") for the keyboard, the mouse, the console and captures.
#pragma once

#include <cstdint>
#include <string>

// Console text: UTF-8 text becomes code page 437 and key sequences become DOS
// extended keys, as typed at a terminal; \e is Esc, \xHH the byte HH as it is,
// \\ a backslash. False with a message for a broken escape.
bool script_console_bytes(const std::string& text, std::string* bytes, std::string* error);

// A key by name: esc enter space up down left right home end pgup pgdn, a-z,
// 0-9, or a make code 0xHH (01h-7Fh). The grey cursor and paging keys carry
// the E0h prefix of a 101-key keyboard. False when the name is unknown.
bool script_key(const std::string& name, uint8_t* make_code, bool* extended);

enum script_event_kind : uint8_t {
  EVENT_KEY,      // key NAME down|up|press
  EVENT_MOUSE,    // mouse X Y
  EVENT_BUTTON,   // button left|right down|up
  EVENT_CLICK,    // click X Y
  EVENT_CONSOLE,  // console TEXT
  EVENT_SHOT,     // shot FILE
};

enum script_key_action : uint8_t { KEY_DOWN, KEY_UP, KEY_PRESS };

struct script_event {
  bool at_frame;  // at is a vertical retrace number, else milliseconds
  uint64_t at;
  script_event_kind kind;
  uint8_t make_code;  // EVENT_KEY
  bool extended;
  script_key_action action;
  bool right_button;  // EVENT_BUTTON
  bool button_down;
  int16_t x, y;      // EVENT_MOUSE, EVENT_CLICK: driver coordinates
  std::string text;  // EVENT_CONSOLE: DOS bytes; EVENT_SHOT: the file
};

// A decimal number of digits only, at most limit. False otherwise.
bool script_parse_unsigned(const std::string& text, uint64_t limit, uint64_t* value);

// One "AT EVENT" line. False with a message when it does not parse.
bool script_parse_event(const std::string& line, script_event* event, std::string* error);
