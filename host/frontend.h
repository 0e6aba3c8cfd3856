// The frontends as the host binaries start them: each takes the programs to
// install in the machine's program table and runs one of them.
#pragma once

#include "pc/pc.h"

struct host_program {
  const char* name;  // as COMMAND.COM finds it: "LURPAFI", "LPINTRO"
  program_main entry;
};

// The headless runner: pcrun [OPTIONS] PROGRAM [ARG...]. Returns the exit
// status (the program's; 124 after --until; 2 for bad options or an output
// that could not be written).
int pcrun_main(int argc, char** argv, const host_program* programs, int count);

// The window frontend on the real-time clock, for a command line "NAME
// [OPTIONS] [ARG...]": reads the host options (--help lists them), runs
// program (its name as COMMAND.COM finds it) with the arguments after them
// and returns its exit status; 0 after --help or --version, 2 for bad
// options, 1 when there is no display to open a window on.
int window_main(const host_program* programs, int count, const char* program, int argc,
                char** argv);
