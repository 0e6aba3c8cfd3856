// lpintro: the intro alone in a window; the arguments after the host options
// are the intro's.
#include "host/frontend.h"
#include "intro/intro.h"

int main(int argc, char** argv) {
  static const host_program programs[] = {{"LPINTRO", intro::main}};
  return window_main(programs, 1, "LPINTRO", argc, argv);
}
