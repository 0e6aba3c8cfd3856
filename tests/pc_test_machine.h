// A test's own machine: boots a deterministic PC at a fixed time of day with a
// host that records console output and answers console input from a script.
#pragma once

#include <string>

#include "pc/machine.h"

namespace test_machine {

inline std::string console_output;
inline std::string console_script;
inline size_t console_script_position;

inline void record_console(const char* bytes, size_t count) { console_output.append(bytes, count); }

inline int read_console() {
  if (console_script_position >= console_script.size()) return -1;
  return uint8_t(console_script[console_script_position++]);
}

// 2026-12-24 12:00:00, as local time fields.
constexpr int64_t NOON = 1798113600;

inline pc_config config() {
  pc_config config;
  config.start_time = NOON;
  return config;
}

inline pc_host host() {
  pc_host host{};
  host.console_write = record_console;
  host.console_read = read_console;
  return host;
}

// Boots a fresh machine with empty console output and the given console input.
inline void boot(const pc_config& config = test_machine::config(), const std::string& input = "") {
  console_output.clear();
  console_script = input;
  console_script_position = 0;
  pc_boot(config, host());
}

}  // namespace test_machine
