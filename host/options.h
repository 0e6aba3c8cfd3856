// The options every host binary takes in the same sense: where the program
// runs, its console input typed ahead, the machine's clock, memory and
// fittings. pcrun and the window programs read them with the same parser.
#pragma once

#include <string>

#include "host/frontend.h"
#include "pc/machine.h"

struct host_machine_options {
  pc_config config;
  std::string dir;             // --dir: the DOS current directory, empty = as started
  std::string console_bytes;   // --keys: console input, read before the terminal's
  bool without_intro = false;  // --without intro: LPINTRO is not installed
};

// The usage lines of the shared options.
extern const char host_machine_usage[];

// True when the option (its name, "--" included) is one of the shared ones;
// each takes a value.
bool host_machine_option_known(const std::string& option);
// Applies a shared option and its value; false with *error saying why the
// value is bad.
bool host_machine_option(const std::string& option, const std::string& value,
                         host_machine_options* options, std::string* error);

// The program table as the options leave it (without LPINTRO for --without
// intro), into installed (room for count); returns how many.
int host_installed_programs(const host_machine_options& options, const host_program* programs,
                            int count, host_program* installed);

// 'YYYY-MM-DD HH:MM:SS' as seconds since 1970, the fields read as UTC; the
// years 1980 to 2099 the real-time clock and DOS hold.
bool host_parse_time(const std::string& text, int64_t* seconds);
