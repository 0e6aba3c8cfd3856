// lurpafi: the magazine in a window, both programs installed, the reader
// started. The reader takes no options.
#include "host/frontend.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main() {
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  static char name[] = "LURPAFI";
  char* argv[] = {name, nullptr};
  return window_main(programs, 2, 1, argv);
}
