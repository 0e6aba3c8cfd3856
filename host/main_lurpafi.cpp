// lurpafi: the magazine in a window, both programs installed, the reader
// started. The host options come first; the reader itself takes none.
#include "files/safe_file.h"
#include "host/frontend.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  safe_standard_descriptors();
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  return window_main(programs, 2, "LURPAFI", argc, argv);
}
