// The options shared by the host binaries.
#include "host/options.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "host/script.h"

const char host_machine_usage[] =
    "  --dir DIR          the DOS current directory (default: the current directory, or the\n"
    "                     installed data folder when that has no lurpafi.d1)\n"
    "  --keys TEXT        console input; \\e is Esc, \\xHH a byte\n"
    "  --time 'YYYY-MM-DD HH:MM:SS'   the machine's clock at start (default: the host's)\n"
    "  --without NAME     remove a fitting: sb, gus, lpt, mouse, vga, intro (repeatable)\n"
    "  --memory KIB       conventional memory free for programs\n";

bool host_machine_option_known(const std::string& option) {
  static const char* const known[] = {"--dir", "--keys", "--time", "--without", "--memory"};
  // The comparison is by content, since one side is a std::string. This list and the branches of
  // host_machine_option must agree: pcrun refuses a name missing here before its branch is
  // reached.
  return std::find(std::begin(known), std::end(known), option) != std::end(known);
}

bool host_machine_option(const std::string& option, const std::string& value,
                         host_machine_options* options, std::string* error) {
  pc_config& config = options->config;
  if (option == "--dir") {
    options->dir = value;
  } else if (option == "--keys") {
    // Decoded into a local string first, so a bad value adds nothing to the input gathered so far;
    // repeated --keys texts join in order.
    std::string bytes;
    if (!script_console_bytes(value, &bytes, error)) {
      *error = "--keys: " + *error;
      return false;
    }
    options->console_bytes += bytes;
  } else if (option == "--time") {
    if (!host_parse_time(value, &config.start_time)) {
      *error = "--time needs 'YYYY-MM-DD HH:MM:SS' (years 1980 to 2099), not \"" + value + "\"";
      return false;
    }
  } else if (option == "--without") {
    if (value == "sb") {
      config.sound_blaster = false;
    } else if (value == "gus") {
      config.ultrasound = false;
    } else if (value == "lpt") {
      config.lpt_dac = false;
    } else if (value == "mouse") {
      config.mouse = false;
    } else if (value == "vga") {
      config.vga = false;
    } else if (value == "intro") {
      options->without_intro = true;
    } else {
      *error = "--without takes sb, gus, lpt, mouse, vga or intro, not \"" + value + "\"";
      return false;
    }
  } else if (option == "--memory") {
    uint64_t kib;
    if (!script_parse_unsigned(value, 640, &kib)) {
      *error = "--memory needs KiB from 0 to 640";
      return false;
    }
    config.memory_kib = static_cast<uint32_t>(kib);
  } else {
    *error = "unknown option " + option;
    return false;
  }
  return true;
}

int host_installed_programs(const host_machine_options& options, const host_program* programs,
                            int count, host_program* installed) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    // The match ignores case. n advances only for kept entries, so the result has no gaps: LURPAFI
    // and LPINTRO become LURPAFI alone, count 1.
    if (options.without_intro && strcasecmp(programs[i].name, "LPINTRO") == 0) continue;
    installed[n++] = programs[i];
  }
  return n;
}

bool host_parse_time(const std::string& text, int64_t* seconds) {
  // Every character in its place: digits where the pattern has them, and
  // exactly these separators between.
  static const char pattern[] = "dddd-dd-dd dd:dd:dd";
  // Must come first: the fixed 19 characters keep the pattern index and the field offsets below
  // within bounds.
  if (text.size() != sizeof pattern - 1) return false;
  for (size_t i = 0; i < text.size(); i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  auto field = [&](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = at; i < at + digits; i++) value = value * 10 + (text[i] - '0');
    return value;
  };
  int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The real-time clock and DOS hold dates from 1980 to 2099.
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > month_days[month - 1] + (month == 2 && leap) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  // Days from 1970-01-01 to the date (the proleptic Gregorian count).
  int y = year - (month <= 2);
  // The year is counted from March, which puts the leap day last; January and February belong to
  // the year before.
  int era = y / 400;
  int year_of_era = y - era * 400;
  // March is month 0 and February 11. For 2024-02-29, y is 2023, era 5, year_of_era 23 and
  // day_of_year 337 + 28 = 365.
  int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years, 146097 days. The same date gives day_of_era 8765, so 730485 + 8765 -
  // 719468 = 19782 days.
  int64_t days = int64_t(era) * 146097 + day_of_era - 719468;
  *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}
