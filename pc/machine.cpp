// The machine as a whole: its configuration and host callbacks, boot, the
// table of installed programs (what COMMAND.COM can find) and running them.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pc/core.h"

namespace {

constexpr int MAX_PROGRAMS = 16;
// Longest name without its terminator; pc_install_program checks against it before strcpy, so a
// name always fits its entry.
constexpr size_t MAX_NAME = 63;

struct program_entry {
  char name[MAX_NAME + 1];
  program_main entry;
};

pc_config configuration;
pc_host host_callbacks;
program_entry programs[MAX_PROGRAMS];
int program_count;

// Walks both names until either ends; they match only if both end together, so "play" and "PLAY2"
// differ at 0 against '2'. The uint8_t casts keep characters above 127 from reaching tolower as
// negative values.
bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (std::tolower(uint8_t(*a)) != std::tolower(uint8_t(*b))) return false;
  return *a == *b;
}

// Restores the program level however a program ends.
struct program_level {
  int level;
  program_level() : level(++dos_program_level) {
    // An exit asked for before any program ran ends this one at its first call.
    if (exit_requested.load()) clock_next_due.store(0);
  }
  ~program_level() {
    dos_release_level(level);
    dos_program_level = level - 1;
  }
};

}  // namespace

std::atomic<bool> exit_requested;
std::atomic<int> exit_request_status;

const pc_config& pc_configuration() { return configuration; }
const pc_host& pc_host_callbacks() { return host_callbacks; }

void pc_boot(const pc_config& config, const pc_host& host) {
  // Stored before the inits below, since lpt_dac_init, for one, reads it to decide whether to map
  // its port.
  configuration = config;
  host_callbacks = host;
  // Boot empties the table, so programs must be installed after it.
  program_count = 0;
  exit_requested.store(false);
  exit_request_status.store(0);
  clock_reset(config.deterministic);
  bus_reset();
  cpu_reset();
  pic_init();
  pit_init();
  keyboard_init();
  bios_init();
  dos_init();
  mouse_init();
  vga_init();
  sound_blaster_init();
  lpt_dac_init();
  ultrasound_init();
  mixdown_init();
  clock_reschedule();
}

void pc_install_program(const char* name, program_main entry) {
  for (int i = 0; i < program_count; i++) {
    if (same_name(programs[i].name, name)) {
      // Installing a known name again replaces its entry, even when the table is full.
      programs[i].entry = entry;
      return;
    }
  }
  if (program_count == MAX_PROGRAMS || std::strlen(name) > MAX_NAME) return;
  std::strcpy(programs[program_count].name, name);
  programs[program_count].entry = entry;
  program_count++;
}

program_main machine_find_program(const char* name) {
  for (int i = 0; i < program_count; i++)
    if (same_name(programs[i].name, name)) return programs[i].entry;
  return nullptr;
}

int machine_run_entry(program_main entry, int argc, char** argv) {
  program_level level;
  try {
    // Only the low byte survives, as in a DOS exit code: 256 becomes 0 and -1 becomes 255.
    return uint8_t(entry(argc, argv));
  } catch (const pc_program_exit& ended) {
    // A whole-run exit passes up through every nested program, each level being released on the
    // way, until level 1 returns its status uncut.
    if (ended.whole_run && level.level > 1) throw;
    return ended.whole_run ? ended.status : uint8_t(ended.status);
  }
}

int pc_run_program(const char* name, int argc, const char* const* argv) {
  program_main entry = machine_find_program(name);
  if (!entry) return -1;
  std::vector<std::string> words;
  words.emplace_back(name);
  for (int i = 1; i < argc; i++) words.emplace_back(argv[i]);
  std::vector<char*> pointers;
  // Pointers are taken once words is complete, as its growth could move the strings.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return machine_run_entry(entry, int(words.size()), pointers.data());
}

void pc_request_exit(int status) {
  // The status goes in before the flag, so whoever sees the flag finds it set.
  exit_request_status.store(status);
  exit_requested.store(true);
  host_input_signal();
}
