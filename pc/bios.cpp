// The system BIOS: its data area at segment 40h, the timer tick (interrupt 8),
// the keyboard interrupt (interrupt 9) filling the type-ahead buffer, and the
// real-time clock service (interrupt 1Ah, functions 02h and 04h).
//
// The real-time clock is a free-running clock read from virtual time since the
// boot time of day; the BIOS tick count at 0040:006C starts at the same time of
// day and then advances only when the BIOS interrupt 8 handler runs.
#include <ctime>

#include "pc/core.h"

namespace {

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;  // 24 h at 1193182 / 65536 Hz
constexpr uint16_t BUFFER_START = 0x1E, BUFFER_END = 0x3E;

// BDA offsets.
constexpr uint16_t BDA_LPT1 = 0x08, BDA_SHIFT = 0x17, BDA_HEAD = 0x1A, BDA_TAIL = 0x1C;
constexpr uint16_t BDA_MEMORY_KIB = 0x13, BDA_VIDEO_MODE = 0x49, BDA_TICKS = 0x6C;
constexpr uint16_t BDA_MIDNIGHT = 0x70, BDA_BUFFER_START = 0x80, BDA_BUFFER_END = 0x82;

// Shift flag bits at 0040:0017.
constexpr uint8_t RIGHT_SHIFT = 0x01, LEFT_SHIFT = 0x02, CTRL = 0x04, ALT = 0x08;
constexpr uint8_t CAPS_LOCK = 0x40;

uint8_t bda[256];
int64_t boot_seconds;  // local time of day at boot, seconds since 1970 as UTC fields
bool extended_prefix;  // E0 came before this byte

// Set-1 make codes 00h-39h to ASCII, unshifted and shifted (0 = no character).
const char plain_keys[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
const char shifted_keys[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";

uint16_t word_at(uint16_t offset) { return uint16_t(bda[offset] | bda[offset + 1] << 8); }
void set_word(uint16_t offset, uint16_t value) {
  bda[offset] = uint8_t(value);
  bda[offset + 1] = uint8_t(value >> 8);
}
uint32_t ticks() { return word_at(BDA_TICKS) | uint32_t(word_at(BDA_TICKS + 2)) << 16; }
void set_ticks(uint32_t value) {
  set_word(BDA_TICKS, uint16_t(value));
  set_word(BDA_TICKS + 2, uint16_t(value >> 16));
}

// Puts a key word into the type-ahead buffer; a full buffer drops it.
void buffer_key(uint16_t key) {
  uint16_t tail = word_at(BDA_TAIL);
  uint16_t next = uint16_t(tail + 2);
  if (next >= BUFFER_END) next = BUFFER_START;
  if (next == word_at(BDA_HEAD)) return;
  if (tail < BUFFER_START || tail >= BUFFER_END) return;  // a program broke the pointers
  set_word(tail, key);
  set_word(BDA_TAIL, next);
}

void set_shift(uint8_t bit, bool down) {
  bda[BDA_SHIFT] = down ? uint8_t(bda[BDA_SHIFT] | bit) : uint8_t(bda[BDA_SHIFT] & ~bit);
}

void keyboard_byte(uint8_t code) {
  if (code == 0xE0 || code == 0xE1) {
    extended_prefix = true;
    return;
  }
  bool extended = extended_prefix;
  extended_prefix = false;
  bool release = code & 0x80;
  uint8_t scan = code & 0x7F;
  if (extended && (scan == 0x2A || scan == 0x36)) return;  // the grey keys' fake shifts
  switch (scan) {
    case 0x2A:
      set_shift(LEFT_SHIFT, !release);
      return;
    case 0x36:
      set_shift(RIGHT_SHIFT, !release);
      return;
    case 0x1D:
      set_shift(CTRL, !release);
      return;
    case 0x38:
      set_shift(ALT, !release);
      return;
    case 0x3A:
      if (!release) bda[BDA_SHIFT] ^= CAPS_LOCK;
      return;
  }
  if (release) return;
  uint8_t shift = bda[BDA_SHIFT];
  if (extended) {
    if (scan == 0x1C)
      buffer_key(0xE00D);  // grey Enter
    else if (scan == 0x35)
      buffer_key(0xE02F);  // grey slash
    else if (scan >= 0x47 && scan <= 0x53)
      buffer_key(uint16_t(scan << 8 | 0xE0));
    return;
  }
  if (scan >= 0x3B && scan <= 0x44) {  // F1-F10
    buffer_key(uint16_t(scan << 8));
    return;
  }
  if (scan >= 0x47 && scan <= 0x53) {  // keypad as cursor keys
    buffer_key(uint16_t(scan << 8));
    return;
  }
  if (scan >= sizeof(plain_keys) - 1) return;
  bool shifted = shift & (LEFT_SHIFT | RIGHT_SHIFT);
  char c = plain_keys[scan];
  if (c >= 'a' && c <= 'z') {
    if (shift & CAPS_LOCK) shifted = !shifted;
    if (shift & ALT) {
      buffer_key(uint16_t(scan << 8));
      return;
    }
    if (shift & CTRL) {
      buffer_key(uint16_t(scan << 8 | (c - 'a' + 1)));
      return;
    }
  }
  if (shifted) c = shifted_keys[scan];
  if (c == 0) return;
  buffer_key(uint16_t(scan << 8 | uint8_t(c)));
}

uint8_t bcd(int value) { return uint8_t((value / 10) << 4 | value % 10); }

void rtc_service(REGS* regs) {
  rtc_fields now = rtc_now();
  switch (regs->h.ah) {
    case 0x02:
      regs->h.ch = bcd(now.hour);
      regs->h.cl = bcd(now.minute);
      regs->h.dh = bcd(now.second);
      regs->h.dl = 0;
      regs->x.cflag = 0;
      break;
    case 0x04:
      regs->h.ch = bcd(now.year / 100);
      regs->h.cl = bcd(now.year % 100);
      regs->h.dh = bcd(now.month);
      regs->h.dl = bcd(now.day);
      regs->x.cflag = 0;
      break;
  }
}

}  // namespace

uint8_t bda_read(uint16_t offset) { return offset < sizeof bda ? bda[offset] : 0xFF; }

void bda_write(uint16_t offset, uint8_t value) {
  if (offset < sizeof bda) bda[offset] = value;
}

// Rounded up, so that the time DOS reads back from the count has the seconds
// it was set from.
uint32_t bios_ticks_of_hundredths(uint32_t hundredths) {
  return uint32_t((uint64_t(hundredths) * PIT_HZ + 6553599) / 6553600);
}

rtc_fields rtc_now() {
  time_t seconds = time_t(boot_seconds + int64_t(clock_now() / PS_PER_SECOND));
  struct tm fields;
  gmtime_r(&seconds, &fields);
  return {uint16_t(fields.tm_year + 1900), uint8_t(fields.tm_mon + 1), uint8_t(fields.tm_mday),
          uint8_t(fields.tm_hour),         uint8_t(fields.tm_min),     uint8_t(fields.tm_sec),
          uint8_t(fields.tm_wday)};
}

void bios_int8() {
  uint32_t count = ticks() + 1;
  if (count >= TICKS_PER_DAY) {
    count = 0;
    bda[BDA_MIDNIGHT] = 1;
  }
  set_ticks(count);
  outp(0x20, 0x20);
}

void bios_int9() {
  uint8_t code = inp(0x60);
  keyboard_byte(code);
  uint8_t control = inp(0x61);
  outp(0x61, control | 0x80);
  outp(0x61, control);
  outp(0x20, 0x20);
}

void bios_init() {
  const pc_config& config = pc_configuration();
  for (uint8_t& byte : bda) byte = 0;
  if (config.lpt_dac) set_word(BDA_LPT1, 0x378);
  set_word(BDA_MEMORY_KIB, 640);
  set_word(BDA_HEAD, BUFFER_START);
  set_word(BDA_TAIL, BUFFER_START);
  set_word(BDA_BUFFER_START, BUFFER_START);
  set_word(BDA_BUFFER_END, BUFFER_END);
  bda[BDA_VIDEO_MODE] = 3;
  extended_prefix = false;

  if (config.start_time >= 0) {
    boot_seconds = config.start_time;
  } else {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    boot_seconds = int64_t(timegm(&local));
  }
  int64_t second_of_day = boot_seconds % 86400;
  if (second_of_day < 0) second_of_day += 86400;
  set_ticks(bios_ticks_of_hundredths(uint32_t(second_of_day) * 100));

  cpu_set_vector(8, bios_int8);
  cpu_set_vector(9, bios_int9);
  cpu_set_service(0x1A, rtc_service);
}
