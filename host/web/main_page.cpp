// lurpafi in a web page: both programs installed, the reader started. The
// page's script passes its choices as arguments: the host options every host
// binary takes (--without NAME, --time 'YYYY-MM-DD HH:MM:SS', ...), and the
// page's own --deterministic (the deterministic clock) and --stop N (freeze
// the picture at retrace N). A bad argument is said on the console and the
// run does not start.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/options.h"
#include "host/web/page.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  page_options options;
  options.machine.config.deterministic = false;
  options.stop_at_retrace = -1;
  for (int i = 1; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--deterministic") {
      options.machine.config.deterministic = true;
      continue;
    }
    std::string value = i + 1 < argc ? argv[++i] : "";
    std::string error;
    if (option == "--stop") {
      options.stop_at_retrace = std::strtoll(value.c_str(), nullptr, 10);
    } else if (!host_machine_option_known(option)) {
      std::fprintf(stderr, "lurpafi: unknown option %s\n", option.c_str());
      return 2;
    } else if (!host_machine_option(option, value, &options.machine, &error)) {
      std::fprintf(stderr, "lurpafi: %s\n", error.c_str());
      return 2;
    }
  }
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  static char name[] = "LURPAFI";
  char* run_argv[] = {name, nullptr};
  return page_main(programs, 2, options, 1, run_argv);
}
