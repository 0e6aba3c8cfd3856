// lurpafi in a web page: both programs installed, the reader started. The
// page's script passes its choices as arguments: --without NAME (sb, gus,
// lpt, mouse, intro), --deterministic, --time SECONDS (the boot's local time,
// seconds since 1970) and --stop N (freeze the picture at retrace N).
#include <cstdlib>
#include <cstring>

#include "host/web/page.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  page_options options;
  options.config.deterministic = false;
  options.without_intro = false;
  options.stop_at_retrace = -1;
  for (int i = 1; i < argc; i++) {
    const char* option = argv[i];
    if (std::strcmp(option, "--deterministic") == 0) {
      options.config.deterministic = true;
      continue;
    }
    if (i + 1 == argc) break;
    const char* value = argv[++i];
    if (std::strcmp(option, "--without") == 0) {
      if (std::strcmp(value, "sb") == 0) options.config.sound_blaster = false;
      if (std::strcmp(value, "gus") == 0) options.config.ultrasound = false;
      if (std::strcmp(value, "lpt") == 0) options.config.lpt_dac = false;
      if (std::strcmp(value, "mouse") == 0) options.config.mouse = false;
      if (std::strcmp(value, "intro") == 0) options.without_intro = true;
    } else if (std::strcmp(option, "--time") == 0) {
      options.config.start_time = std::strtoll(value, nullptr, 10);
    } else if (std::strcmp(option, "--stop") == 0) {
      options.stop_at_retrace = std::strtoll(value, nullptr, 10);
    }
  }
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  static char name[] = "LURPAFI";
  char* run_argv[] = {name, nullptr};
  return page_main(programs, 2, options, 1, run_argv);
}
