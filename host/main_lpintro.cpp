// lpintro: the intro alone in a window, its arguments passed on.
#include "host/frontend.h"
#include "intro/intro.h"

int main(int argc, char** argv) {
  static const host_program programs[] = {{"LPINTRO", intro::main}};
  static char name[] = "LPINTRO";
  argv[0] = name;
  return window_main(programs, 1, argc, argv);
}
