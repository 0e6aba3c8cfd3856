// lpintro: the intro alone in a window; the arguments after the host options
// are the intro's.
#include "files/safe_file.h"
#include "host/frontend.h"
#include "intro/intro.h"

int main(int argc, char** argv) {
  safe_standard_descriptors();
  static const host_program programs[] = {{"LPINTRO", intro::main}};
  return window_main(programs, 1, "LPINTRO", argc, argv);
}
