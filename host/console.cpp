// The DOS console's character translation: code page 437 to UTF-8 for what a
// program writes, terminal key sequences and UTF-8 to DOS console bytes for
// what the user types.
#include "host/console.h"

#include "pc/cp437.h"

// What the console shows for each byte: code 0 is a blank cell.
static uint32_t shown_glyph(uint8_t byte) { return byte == 0 ? 0x20 : cp437_unicode[byte]; }

uint32_t console_cp437_unicode(uint8_t byte) { return shown_glyph(byte); }

static int utf8_encode(uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 3;
}

int console_cp437_to_utf8(uint8_t byte, char out[3]) {
  switch (byte) {
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0D:
      out[0] = static_cast<char>(byte);
      return 1;
    default:
      return utf8_encode(shown_glyph(byte), out);
  }
}

size_t console_output_translate(console_output* state, const char* bytes, size_t count, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; i++) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (state->held_cr) {
      state->held_cr = false;
      if (byte == 0x0A) {
        out[n++] = '\n';
        continue;
      }
      out[n++] = '\r';
    }
    if (byte == 0x0D) {
      state->held_cr = true;
      continue;
    }
    n += console_cp437_to_utf8(byte, out + n);
  }
  if (n > 0) state->mid_line = out[n - 1] != '\n' && out[n - 1] != '\r';
  return n;
}

size_t console_output_finish(console_output* state, char* out) {
  if (!state->held_cr) return 0;
  state->held_cr = false;
  state->mid_line = false;
  out[0] = '\r';
  return 1;
}

int console_unicode_to_cp437(uint32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7E) return static_cast<int>(code_point);
  if (code_point < 0x80) return -1;
  for (int byte = 0x80; byte < 0x100; byte++) {
    if (cp437_unicode[byte] == code_point) return byte;
  }
  return -1;
}

// ---- input ------------------------------------------------------------------------

// Scan codes DOS reports after a 0 byte.
enum : uint8_t {
  SCAN_SHIFT_TAB = 0x0F,
  SCAN_F1 = 0x3B,  // F1-F10 are 3Bh-44h
  SCAN_HOME = 0x47,
  SCAN_UP = 0x48,
  SCAN_PGUP = 0x49,
  SCAN_LEFT = 0x4B,
  SCAN_RIGHT = 0x4D,
  SCAN_END = 0x4F,
  SCAN_DOWN = 0x50,
  SCAN_PGDN = 0x51,
  SCAN_INSERT = 0x52,
  SCAN_DELETE = 0x53,
  SCAN_F11 = 0x85,
  SCAN_F12 = 0x86,
};

void console_input_reset(console_input* in, bool terminal) {
  *in = console_input{};
  in->terminal = terminal;
}

bool console_input_pending(const console_input* in) { return in->state != CONSOLE_GROUND; }

static int emit_extended(uint8_t scan, uint8_t* out) {
  out[0] = 0;
  out[1] = scan;
  return 2;
}

// The key of a final letter shared by CSI and SS3 sequences (cursor keys,
// Home, End, F1-F4); 0 when the letter names none.
static uint8_t letter_key(uint8_t final) {
  switch (final) {
    case 'A':
      return SCAN_UP;
    case 'B':
      return SCAN_DOWN;
    case 'C':
      return SCAN_RIGHT;
    case 'D':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'F':
      return SCAN_END;
    case 'P':
      return SCAN_F1;
    case 'Q':
      return SCAN_F1 + 1;
    case 'R':
      return SCAN_F1 + 2;
    case 'S':
      return SCAN_F1 + 3;
    default:
      return 0;
  }
}

// The key of "Esc [ n ~" (the VT220 editing and function keys); 0 if none.
static uint8_t tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INSERT;
    case 3:
      return SCAN_DELETE;
    case 4:
    case 8:
      return SCAN_END;
    case 5:
      return SCAN_PGUP;
    case 6:
      return SCAN_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(SCAN_F1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(SCAN_F1 + n - 12);
    case 23:
      return SCAN_F11;
    case 24:
      return SCAN_F12;
    default:
      return 0;
  }
}

// A complete CSI sequence (sequence holds "[" and the parameters); modifier
// parameters after a ';' are not told apart.
static int finish_csi(console_input* in, uint8_t final, uint8_t* out) {
  bool overflowed = in->length >= CONSOLE_SEQUENCE_MAX;
  int first = 0;
  for (int i = 1; i < in->length && in->sequence[i] >= '0' && in->sequence[i] <= '9'; i++) {
    first = first * 10 + (in->sequence[i] - '0');
    if (first > 1000) first = 1000;
  }
  in->state = CONSOLE_GROUND;
  in->length = 0;
  if (overflowed) return 0;
  uint8_t scan = 0;
  if (final == '~') {
    scan = tilde_key(first);
  } else if (final == 'Z') {
    scan = SCAN_SHIFT_TAB;
  } else {
    scan = letter_key(final);
  }
  return scan ? emit_extended(scan, out) : 0;
}

// Keypad keys in application mode, "Esc O j" to "Esc O y", and Enter "Esc O M".
static int ss3_keypad(uint8_t final, uint8_t* out) {
  static const char keypad[] = "*+,-./0123456789";
  if (final == 'M') {
    out[0] = 0x0D;
    return 1;
  }
  if (final >= 'j' && final <= 'y') {
    out[0] = static_cast<uint8_t>(keypad[final - 'j']);
    return 1;
  }
  return 0;
}

static int ground_byte(console_input* in, uint8_t byte, uint8_t* out);

// Esc and the bytes after it, taken as typed keys.
static int flush_sequence(console_input* in, uint8_t* out) {
  int n = 0;
  uint8_t held[CONSOLE_SEQUENCE_MAX];
  int count = in->length;
  for (int i = 0; i < count; i++) held[i] = in->sequence[i];
  in->state = CONSOLE_GROUND;
  in->length = 0;
  out[n++] = CONSOLE_ESC;
  for (int i = 0; i < count; i++) n += ground_byte(in, held[i], out + n);
  return n;
}

// Bytes of a broken UTF-8 character are code page 437 bytes of their own.
static int flush_utf8(console_input* in, uint8_t* out) {
  int n = in->length;
  for (int i = 0; i < n; i++) out[i] = in->sequence[i];
  in->state = CONSOLE_GROUND;
  in->length = 0;
  return n;
}

static int ground_byte(console_input* in, uint8_t byte, uint8_t* out) {
  if (byte == CONSOLE_ESC) {
    in->state = CONSOLE_ESCAPE;
    in->length = 0;
    return 0;
  }
  if (byte == 0x7F && in->terminal) {
    out[0] = 0x08;  // the Backspace key
    return 1;
  }
  if (byte < 0x80) {
    out[0] = byte;
    return 1;
  }
  // UTF-8 lead bytes; the second byte's range excludes overlong forms and
  // surrogates.
  if (byte >= 0xC2 && byte <= 0xF4) {
    in->state = CONSOLE_UTF8;
    in->sequence[0] = byte;
    in->length = 1;
    in->need = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    in->code_point = byte & (byte < 0xE0 ? 0x1F : byte < 0xF0 ? 0x0F : 0x07);
    return 0;
  }
  out[0] = byte;
  return 1;
}

static bool utf8_second_byte_valid(uint8_t lead, uint8_t byte) {
  if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
  if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
  if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  return byte >= 0x80 && byte <= 0xBF;
}

int console_input_byte(console_input* in, uint8_t byte, uint8_t* out) {
  switch (in->state) {
    case CONSOLE_GROUND:
      return ground_byte(in, byte, out);

    case CONSOLE_ESCAPE:
      if (byte == '[') {
        in->state = CONSOLE_CSI;
        in->sequence[0] = byte;
        in->length = 1;
        return 0;
      }
      if (byte == 'O') {
        in->state = CONSOLE_SS3;
        in->sequence[0] = byte;
        in->length = 1;
        return 0;
      }
      {
        // Esc then another key (Alt+key, or Esc typed twice): the Esc alone,
        // then the key as it comes.
        in->state = CONSOLE_GROUND;
        out[0] = CONSOLE_ESC;
        return 1 + ground_byte(in, byte, out + 1);
      }

    case CONSOLE_CSI:
      if (in->length == 1 && byte == '[') {
        in->state = CONSOLE_LINUX_FKEY;
        in->sequence[in->length++] = byte;
        return 0;
      }
      if (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
        if (in->length < CONSOLE_SEQUENCE_MAX) in->sequence[in->length++] = byte;
        return 0;
      }
      if (byte >= 0x40 && byte <= 0x7E) return finish_csi(in, byte, out);
      // Not part of a sequence: what came so far was typed.
      {
        int n = flush_sequence(in, out);
        return n + console_input_byte(in, byte, out + n);
      }

    case CONSOLE_SS3:
      if (byte >= '0' && byte <= '9') {  // a modifier some terminals put here
        if (in->length < CONSOLE_SEQUENCE_MAX) in->sequence[in->length++] = byte;
        return 0;
      }
      in->state = CONSOLE_GROUND;
      in->length = 0;
      if (uint8_t scan = letter_key(byte)) return emit_extended(scan, out);
      return ss3_keypad(byte, out);

    case CONSOLE_LINUX_FKEY:
      in->state = CONSOLE_GROUND;
      in->length = 0;
      if (byte >= 'A' && byte <= 'E')
        return emit_extended(static_cast<uint8_t>(SCAN_F1 + byte - 'A'), out);
      return 0;

    case CONSOLE_UTF8:
      if (!(in->length == 1 ? utf8_second_byte_valid(in->sequence[0], byte)
                            : byte >= 0x80 && byte <= 0xBF)) {
        int n = flush_utf8(in, out);
        return n + console_input_byte(in, byte, out + n);
      }
      in->sequence[in->length++] = byte;
      in->code_point = (in->code_point << 6) | (byte & 0x3F);
      if (--in->need > 0) return 0;
      in->state = CONSOLE_GROUND;
      in->length = 0;
      {
        int cp437 = console_unicode_to_cp437(in->code_point);
        if (cp437 < 0) return 0;  // no such key on a DOS keyboard: nothing typed
        out[0] = static_cast<uint8_t>(cp437);
        return 1;
      }
  }
  return 0;
}

int console_input_flush(console_input* in, uint8_t* out) {
  switch (in->state) {
    case CONSOLE_GROUND:
      return 0;
    case CONSOLE_UTF8:
      return flush_utf8(in, out);
    default:
      return flush_sequence(in, out);
  }
}
