// pcrun: the headless runner with both programs installed.
#include "host/frontend.h"
#include "intro/intro.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  static const host_program programs[] = {{"LURPAFI", reader::main}, {"LPINTRO", intro::main}};
  return pcrun_main(argc, argv, programs, 2);
}
