// Parsing of the headless runner's console text and timed events.
#include "host/script.h"

#include <cstdlib>
#include <cstring>

#include "host/console.h"

// Turns console text and timed event lines into bytes and script_event records. script_parse_event
// takes a line apart from the left: the time word, the kind, then that kind's arguments, with one
// position passed through the word splitter. Key names go to script_key and console text to
// script_console_bytes, which callers can also use by themselves. Nothing here keeps state between
// calls; failures return false, and outputs may be partly filled by then, so callers must look at
// the result first.
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plain characters run through the console input translation, while escaped bytes are appended
// directly and so are never translated. On a bad escape, bytes keeps what was decoded before it.
bool script_console_bytes(const std::string& text, std::string* bytes, std::string* error) {
  console_input input;
  console_input_reset(&input, false);
  uint8_t out[CONSOLE_DECODE_MAX];
  bytes->clear();
  auto take = [&](int n) { bytes->append(reinterpret_cast<const char*>(out), n); };
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      take(console_input_byte(&input, static_cast<uint8_t>(text[i]), out));
      continue;
    }
    // An escape is a byte of its own: what the text held so far is complete.
    take(console_input_flush(&input, out));
    // A backslash at the very end yields a zero kind, which matches no escape and ends in the
    // error below.
    char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    if (kind == 'e') {
      bytes->push_back(static_cast<char>(CONSOLE_ESC));
      i += 1;
    } else if (kind == '\\') {
      bytes->push_back('\\');
      i += 1;
    } else if (kind == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 &&
               hex_digit(text[i + 3]) >= 0) {
      // Exactly two digits are taken: \x414 gives 4 * 16 + 1 = 65, then a plain 4.
      bytes->push_back(static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
      i += 3;
    } else {
      *error = "bad escape in console text (\\e, \\xHH and \\\\ are known): " + text.substr(i, 4);
      return false;
    }
  }
  // A sequence still incomplete when the text ends is flushed out here instead of being dropped.
  take(console_input_flush(&input, out));
  return true;
}

// Names are matched in lower case only. Only keys from the table can be extended, and make_code is
// left alone on failure.
bool script_key(const std::string& name, uint8_t* make_code, bool* extended) {
  static const struct {
    const char* name;
    uint8_t code;
    bool extended;
  } named[] = {
      {"esc", 0x01, false}, {"enter", 0x1C, false}, {"space", 0x39, false}, {"up", 0x48, true},
      {"down", 0x50, true}, {"left", 0x4B, true},   {"right", 0x4D, true},  {"home", 0x47, true},
      {"end", 0x4F, true},  {"pgup", 0x49, true},   {"pgdn", 0x51, true},
  };
  for (const auto& key : named) {
    if (name == key.name) {
      *make_code = key.code;
      *extended = key.extended;
      return true;
    }
  }
  *extended = false;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    // Set-1 make codes of the letter keys, a to z.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    *make_code = letters[name[0] - 'a'];
    return true;
  }
  // The 0 key sits after 9 on the keyboard, so it has its own code; the others count up from 1, as
  // 7 gives 0x02 + 6 = 0x08.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    *make_code = name[0] == '0' ? 0x0B : static_cast<uint8_t>(0x02 + name[0] - '1');
    return true;
  }
  if (name.size() == 4 && name[0] == '0' && name[1] == 'x' && hex_digit(name[2]) >= 0 &&
      hex_digit(name[3]) >= 0) {
    int code = hex_digit(name[2]) * 16 + hex_digit(name[3]);
    // In set 1 the top bit marks a release, so a make code stays below 0x80. A code given this way
    // is never extended: 0x48 is sent without the prefix that "up" carries.
    if (code < 0x01 || code > 0x7F) return false;
    *make_code = static_cast<uint8_t>(code);
    return true;
  }
  return false;
}

// Splits off the next word of line at *pos (words are separated by blanks).
static std::string next_word(const std::string& line, size_t* pos) {
  while (*pos < line.size() && (line[*pos] == ' ' || line[*pos] == '\t')) ++*pos;
  // At the end of the line start equals the size and the word comes back empty, which callers
  // treat as a missing argument.
  size_t start = *pos;
  while (*pos < line.size() && line[*pos] != ' ' && line[*pos] != '\t') ++*pos;
  return line.substr(start, *pos - start);
}

// The rest of the line after one separating blank.
static std::string rest_of_line(const std::string& line, size_t pos) {
  // Only one blank is dropped, so further leading blanks belong to the text.
  if (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
  return line.substr(pos);
}

bool script_parse_unsigned(const std::string& text, uint64_t limit, uint64_t* value) {
  // Nineteen digits stay below 2^64, so the sum cannot wrap before it is compared with limit.
  // Leading zeros count towards the nineteen.
  if (text.empty() || text.size() > 19) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > limit) return false;
  *value = n;
  return true;
}

// The negative side reaches one further, so -32768 is accepted and 32768 is not. A lone minus
// leaves no digits and fails, as does a plus sign.
static bool parse_coordinate(const std::string& text, int16_t* value) {
  bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude;
  if (!script_parse_unsigned(negative ? text.substr(1) : text, negative ? 32768 : 32767,
                             &magnitude)) {
    return false;
  }
  *value = static_cast<int16_t>(negative ? -static_cast<int32_t>(magnitude)
                                         : static_cast<int32_t>(magnitude));
  return true;
}

// The longest time an event may name: a year of virtual time, or as many
// retraces, which keeps every later computation far from overflow.
static constexpr uint64_t AT_MAX_MS = 366ull * 24 * 3600 * 1000;

bool script_parse_event(const std::string& line, script_event* event, std::string* error) {
  *event = script_event{};
  size_t pos = 0;
  std::string at = next_word(line, &pos);
  std::string count;
  // The unit must follow at least one character: "250ms" leaves "250", while "ms" alone leaves
  // count empty and is refused below.
  if (at.size() > 2 && at.compare(at.size() - 2, 2, "ms") == 0) {
    count = at.substr(0, at.size() - 2);
  } else if (at.size() > 1 && at.back() == 'f') {
    count = at.substr(0, at.size() - 1);
    event->at_frame = true;
  }
  if (count.empty() || !script_parse_unsigned(count, AT_MAX_MS, &event->at)) {
    *error = "bad time \"" + at + "\" (<n>f or <n>ms)";
    return false;
  }

  std::string kind = next_word(line, &pos);
  if (kind == "key") {
    event->kind = EVENT_KEY;
    // The key comes before the action, so "key up down" presses the cursor key named up.
    std::string name = next_word(line, &pos);
    std::string action = next_word(line, &pos);
    if (!script_key(name, &event->make_code, &event->extended)) {
      *error = "unknown key \"" + name +
               "\" (esc enter space up down left right home end pgup pgdn, a-z, 0-9, "
               "or a scan code 0x01 to 0x7F)";
      return false;
    }
    if (action == "down") {
      event->action = KEY_DOWN;
    } else if (action == "up") {
      event->action = KEY_UP;
    } else if (action == "press") {
      event->action = KEY_PRESS;
    } else {
      *error = "key action must be down, up or press, not \"" + action + "\"";
      return false;
    }
  } else if (kind == "mouse" || kind == "click") {
    event->kind = kind == "mouse" ? EVENT_MOUSE : EVENT_CLICK;
    std::string x = next_word(line, &pos);
    std::string y = next_word(line, &pos);
    if (!parse_coordinate(x, &event->x) || !parse_coordinate(y, &event->y)) {
      *error = kind + " needs X Y as 16-bit numbers";
      return false;
    }
  } else if (kind == "button") {
    event->kind = EVENT_BUTTON;
    std::string which = next_word(line, &pos);
    std::string state = next_word(line, &pos);
    if ((which != "left" && which != "right") || (state != "down" && state != "up")) {
      *error = "button needs left|right down|up";
      return false;
    }
    event->right_button = which == "right";
    event->button_down = state == "down";
  } else if (kind == "console") {
    event->kind = EVENT_CONSOLE;
    // The whole remainder is the text, so this returns before the check for extra words. Empty
    // text is accepted.
    return script_console_bytes(rest_of_line(line, pos), &event->text, error);
  } else if (kind == "shot") {
    event->kind = EVENT_SHOT;
    // The file name may contain blanks, and trailing ones are kept.
    event->text = rest_of_line(line, pos);
    if (event->text.empty()) {
      *error = "shot needs a file name";
      return false;
    }
    return true;
  } else {
    *error = "unknown event \"" + kind + "\" (key, mouse, button, click, console, shot)";
    return false;
  }
  // Key, mouse, click and button events end here; trailing blanks give an empty word and pass.
  std::string extra = next_word(line, &pos);
  if (!extra.empty()) {
    *error = "unexpected \"" + extra + "\" after the event";
    return false;
  }
  return true;
}
