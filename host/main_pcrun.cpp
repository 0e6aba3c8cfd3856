// pcrun: the headless runner with both programs installed.
#include "files/safe_file.h"
#include "host/frontend.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  safe_standard_descriptors();
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  return pcrun_main(argc, argv, programs, 2);
}
