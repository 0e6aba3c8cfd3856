// DOS: console input and output, date and time, the far heap, child programs
// through the command interpreter, exit, exit requests from the host, and
// data files opened by name without regard to case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/pc_test_machine.h"

namespace {

// The tests call DOS the way a program does, through int86 or the dos_ and far heap functions, on
// a machine booted for the purpose. Programs are plain functions registered under a name after the
// boot and started by pc_run_program or, nested, by dos_system. As they cannot capture anything,
// they report through file-level or static variables, which are reset before a run where an old
// value could mislead. Heap tests shrink memory_kib until a single lost block shows; sizes count
// in 16-byte paragraphs, with one more for each block's header.
uint8_t read_key() {
  REGS regs{};
  regs.h.ah = 0x07;
  int86(0x21, &regs, &regs);
  return regs.h.al;
}

TEST(DosConsole, DirectInputTable) {
  struct Case {
    std::string script;
    std::vector<uint8_t> keys;
  } cases[] = {
      {"j", {'j'}},
      {std::string("\0H\0P", 4), {0, 0x48, 0, 0x50}},  // up and down as 0, scan code
      {"\x1b", {27}},
      {"", {27, 27}},  // end of input reads as Esc, again and again
      {"\x84", {0x84}},
  };
  for (const Case& c : cases) {
    test_machine::boot(test_machine::config(), c.script);
    std::vector<uint8_t> keys;
    // Reads exactly as many bytes as the case expects, so the empty script asks twice past its
    // end.
    for (size_t i = 0; i < c.keys.size(); i++) keys.push_back(read_key());
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(DosConsole, NoConsoleReadsEsc) {
  // A host without callbacks: the read has to return Esc, not wait for input that cannot come.
  pc_host host{};
  pc_boot(test_machine::config(), host);
  EXPECT_EQ(read_key(), 27);
  dos_printf("nowhere\n");  // no console_write: dropped quietly
}

TEST(DosConsole, OutputGoesToTheHost) {
  test_machine::boot();
  dos_printf("%c\n", 'k');
  // The length, not a terminator, ends the output: the zero byte is the fifth and goes out, the x
  // after it does not.
  dos_puts_raw("Moi\x84\0x", 5);
  std::string long_line(1000, 'x');
  EXPECT_EQ(dos_printf("%s!", long_line.c_str()), 1001);
  EXPECT_EQ(test_machine::console_output, "k\nMoi\x84" + std::string(1, '\0') + long_line + "!");
}

// Runs one int 21h function on otherwise zeroed registers and returns them all. CX and DX carry
// packed pairs: DX = 0C1Fh is month 12, day 31, and CX = 1737h is 23:55.
REGS dos(uint8_t ah, uint16_t cx = 0, uint16_t dx = 0) {
  REGS regs{};
  regs.h.ah = ah;
  regs.x.cx = cx;
  regs.x.dx = dx;
  int86(0x21, &regs, &regs);
  return regs;
}

TEST(DosClock, DateAndTimeAtBoot) {
  test_machine::boot();
  REGS date = dos(0x2A);
  EXPECT_EQ(date.x.cx, 2026);
  EXPECT_EQ(date.h.dh, 12);
  EXPECT_EQ(date.h.dl, 24);
  EXPECT_EQ(date.h.al, 4) << "Thursday";
  REGS time = dos(0x2C);
  EXPECT_EQ(time.h.ch, 12);
  EXPECT_EQ(time.h.cl, 0);
  EXPECT_EQ(time.h.dh, 0);
  // The boot count is rounded up from 786521.3 to 786522, so DOS time starts about 0.7 of a tick,
  // under 4 hundredths, past noon.
  EXPECT_LT(time.h.dl, 6) << "hundredths within one tick";
}

TEST(DosClock, SetDateAndTimeReadBackAndLeaveTheHostAndTheRtcAlone) {
  test_machine::boot();
  time_t host_before = time(nullptr);
  EXPECT_EQ(dos(0x2B, 1999, 0x0C1F).h.al, 0);    // 1999-12-31
  EXPECT_EQ(dos(0x2D, 0x1737, 0x3B00).h.al, 0);  // 23:55:59.00
  REGS date = dos(0x2A);
  EXPECT_EQ(date.x.cx, 1999);
  EXPECT_EQ(date.h.dh, 12);
  EXPECT_EQ(date.h.dl, 31);
  EXPECT_EQ(date.h.al, 5) << "Friday";
  REGS now = dos(0x2C);
  EXPECT_EQ(now.h.ch, 23);
  EXPECT_EQ(now.h.cl, 55);
  EXPECT_EQ(now.h.dh, 59);
  // The host's clock is untouched.
  time_t host_after = time(nullptr);
  EXPECT_GE(host_after, host_before);
  EXPECT_LT(host_after - host_before, 60);
  // The real-time clock keeps its own time.
  REGS rtc{};
  rtc.h.ah = 0x04;
  int86(0x1A, &rtc, &rtc);
  EXPECT_EQ(rtc.h.cl, 0x26);
  rtc.h.ah = 0x02;
  int86(0x1A, &rtc, &rtc);
  EXPECT_EQ(rtc.h.ch, 0x12);
}

TEST(DosClock, InvalidDatesAndTimesAreRefused) {
  // Values lie beyond what DOS accepts: years 1979 and 2100, months 0 and 13, day 0, 31 November,
  // hour 24, minute 60, second 60 and hundredth 100.
  struct Case {
    uint8_t function;
    uint16_t cx, dx;
  } cases[] = {
      {0x2B, 1979, 0x0101},   {0x2B, 2100, 0x0101},   {0x2B, 2026, 0x0D01},
      {0x2B, 2026, 0x0001},   {0x2B, 2026, 0x0229},   {0x2B, 2026, 0x0100},
      {0x2B, 2026, 0x0B1F},   {0x2D, 0x1800, 0x0000}, {0x2D, 0x003C, 0x0000},
      {0x2D, 0x0000, 0x3C00}, {0x2D, 0x0000, 0x0064},
  };
  for (const Case& c : cases) {
    test_machine::boot();
    EXPECT_EQ(dos(c.function, c.cx, c.dx).h.al, 0xFF)
        << int(c.function) << " " << c.cx << " " << c.dx;
    EXPECT_EQ(dos(0x2A).h.dl, 24) << "date unchanged";
    EXPECT_EQ(dos(0x2C).h.ch, 12) << "time unchanged";
  }
  test_machine::boot();
  EXPECT_EQ(dos(0x2B, 2024, 0x021D).h.al, 0) << "29 February of a leap year";
}

TEST(DosClock, StandsStillWithoutTheBiosTimerAndFollowsItWith) {
  test_machine::boot();
  interrupt_handler bios_timer = _dos_getvect(8);
  _dos_setvect(8, [] { outp(0x20, 0x20); });
  delay(5000);
  EXPECT_EQ(dos(0x2C).h.dh, 0);
  _dos_setvect(8, bios_timer);
  delay(5000);
  // Five, not ten: the seconds under the other handler are lost. The 5000 ms hold 91 ticks, or
  // 4.998 s, and the fraction already counted at boot carries the time past 5 s.
  EXPECT_EQ(dos(0x2C).h.dh, 5);
}

// ---- far heap -------------------------------------------------------------------

TEST(FarHeap, FailsAtItsLimitAndFreeGivesBack) {
  pc_config config = test_machine::config();
  config.memory_kib = 1;  // 64 paragraphs
  test_machine::boot(config);
  void* big = farmalloc(62 * 16);  // 62 paragraphs and a header: 63
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(farmalloc(1), nullptr) << "2 paragraphs do not fit in the one left";
  EXPECT_EQ(farmalloc(0), nullptr);
  farfree(big);
  // 63 paragraphs and the header use all 64, so 1008 bytes is the largest block here; one byte
  // more needs 65. Filling it to the end also shows that the whole size is usable.
  void* all = farmalloc(63 * 16);
  ASSERT_NE(all, nullptr);
  std::memset(all, 0xAA, 63 * 16);
  farfree(all);
  EXPECT_EQ(farmalloc(63 * 16 + 1), nullptr);
  // Rounding up by adding 15 in 32 bits would wrap to 14, which is 0 paragraphs and would seem to
  // fit.
  EXPECT_EQ(farmalloc(0xFFFFFFFFu), nullptr) << "no wrap in the paragraph count";
  farfree(nullptr);
  int not_ours;
  farfree(&not_ours);  // ignored
}

TEST(FarHeap, BlocksStartZeroed) {
  test_machine::boot();
  uint8_t* block = static_cast<uint8_t*>(farmalloc(64000));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64000; i++) ASSERT_EQ(block[i], 0);
  farfree(block);
}

// With its header a 1008-byte block takes exactly 1 KiB, so nothing is left over. The argument
// count picks the way out, as both a return and dos_exit must release the blocks.
int hog(int argc, char** argv) {
  // Takes everything in 1 KiB blocks and never frees it.
  while (farmalloc(1008)) {
  }
  if (argc > 1) dos_exit(3);
  return 0;
}

TEST(FarHeap, ReleasedWhenItsProgramEnds) {
  pc_config config = test_machine::config();
  config.memory_kib = 64;
  for (const char* how : {"return", "exit"}) {
    test_machine::boot(config);
    pc_install_program("hog", hog);
    const char* argv[] = {"hog", how};
    pc_run_program("hog", std::string(how) == "exit" ? 2 : 1, argv);
    // This needs 64528 of the 65536 bytes, so even one 1 KiB block left behind would make it fail.
    void* after = farmalloc(63 * 1024);
    EXPECT_NE(after, nullptr) << "after " << how;
    farfree(after);
  }
}

// ---- programs ---------------------------------------------------------------------

std::vector<std::string> child_argv;

// Copies its arguments so that the test can compare them after the child has ended. The hog branch
// passes a count of 1, which makes hog return instead of calling dos_exit.
int child(int argc, char** argv) {
  child_argv.assign(argv, argv + argc);
  if (argc > 1 && std::string(argv[1]) == "exit") dos_exit(0x107);
  if (argc > 1 && std::string(argv[1]) == "hog") return hog(1, argv);
  return 5;
}

int parent_result;
void* parent_block;

// Expects the command line in argv[1]. It holds a block across the child's run and leaves it for
// the program's end to release; its own status 9 cannot be mistaken for a child's 5 or 7.
int parent(int argc, char** argv) {
  parent_block = farmalloc(1000);
  parent_result = dos_system(argv[1]);
  dos_printf("back %d\n", parent_result);
  return 9;
}

TEST(Programs, SystemRunsAnInstalledChild) {
  // Names match in any letter case and with a path or .EXE, while argv[0] stays as typed and runs
  // of spaces separate arguments once. A name that is not installed gives -1.
  struct Case {
    const char* command;
    int status;
    std::vector<std::string> argv;
  } cases[] = {
      {"lpintro abcdefghijklm", 5, {"lpintro", "abcdefghijklm"}},
      {"LPINTRO  x   y", 5, {"LPINTRO", "x", "y"}},
      {"C:\\MAG\\LpIntro.EXE z", 5, {"C:\\MAG\\LpIntro.EXE", "z"}},
      {"lpintro exit", 7, {"lpintro", "exit"}},  // DOS keeps the low byte
      {"nosuch abc", -1, {}},
      {"", -1, {}},
  };
  for (const Case& c : cases) {
    test_machine::boot();
    pc_install_program("lurpafi", parent);
    pc_install_program("lpintro", child);
    // Without this, a command that starts no child would still show the arguments of the case
    // before.
    child_argv.clear();
    const char* argv[] = {"lurpafi", c.command};
    EXPECT_EQ(pc_run_program("lurpafi", 2, argv), 9);
    EXPECT_EQ(parent_result, c.status) << c.command;
    EXPECT_EQ(child_argv, c.argv) << c.command;
    EXPECT_EQ(test_machine::console_output, "back " + std::to_string(c.status) + "\n")
        << "an unknown program prints nothing";
  }
}

TEST(Programs, ChildMemoryIsReleasedButNotTheParents) {
  pc_config config = test_machine::config();
  config.memory_kib = 64;
  test_machine::boot(config);
  pc_install_program("lurpafi", parent);
  pc_install_program("lpintro", child);
  static bool parent_could_allocate;
  pc_install_program("check", [](int, char**) {
    void* mine = farmalloc(1000);
    dos_system("lpintro hog");
    // The child's blocks are gone; this program's are still counted.
    parent_could_allocate = farmalloc(60 * 1024) != nullptr;
    // 1000 bytes and a header take 64 of the 4096 paragraphs, and the 60 KiB block 3841, leaving
    // 191. These 3 KiB need 193 and fail; had the child's end also released the first block, 255
    // would be free and they would fit.
    bool full = farmalloc(3 * 1024) == nullptr;
    farfree(mine);
    return full ? 1 : 0;
  });
  const char* argv[] = {"check"};
  EXPECT_EQ(pc_run_program("check", 1, argv), 1);
  EXPECT_TRUE(parent_could_allocate);
}

TEST(Programs, UnknownFirstProgram) {
  test_machine::boot();
  const char* argv[] = {"nothing"};
  EXPECT_EQ(pc_run_program("nothing", 1, argv), -1);
}

// As with the C library's system, a null command asks whether an interpreter exists, and nonzero
// means yes.
TEST(Programs, SystemWithNullReportsTheInterpreter) {
  test_machine::boot();
  EXPECT_NE(dos_system(nullptr), 0);
}

TEST(Programs, ExitRequestEndsEveryNestedProgram) {
  test_machine::boot();
  static bool parent_went_on;
  parent_went_on = false;
  pc_install_program("outer", [](int, char**) {
    dos_system("inner");
    parent_went_on = true;
    return 0;
  });
  pc_install_program("inner", [](int, char**) {
    farmalloc(100);
    // The request itself returns; the program ends in the hlt that follows. The same request then
    // ends outer inside its dos_system call, so the line after that call never runs.
    pc_request_exit(42);
    for (;;) hlt();
    return 1;
  });
  const char* argv[] = {"outer"};
  EXPECT_EQ(pc_run_program("outer", 1, argv), 42);
  EXPECT_FALSE(parent_went_on);
  void* everything = farmalloc(579 * 1024);
  EXPECT_NE(everything, nullptr) << "every level's memory given back";
  farfree(everything);
}

TEST(Programs, ExitRequestedBeforeTheRunEndsItAtItsFirstCall) {
  test_machine::boot();
  static int calls;
  calls = 0;
  pc_install_program("busy", [](int, char**) {
    for (;;) {
      // The pending request takes effect inside this first call into the machine, before the
      // increment, so the count stays 0.
      inp(0x61);
      calls++;
    }
    return 1;
  });
  pc_request_exit(3);
  const char* argv[] = {"busy"};
  EXPECT_EQ(pc_run_program("busy", 1, argv), 3);
  EXPECT_EQ(calls, 0);
}

TEST(Programs, ExitFromInsideAnInterruptHandler) {
  test_machine::boot();
  pc_install_program("quitter", [](int, char**) {
    // dos_exit leaves the handler before any end of interrupt, so the timer interrupt is still in
    // service when the program is gone.
    _dos_setvect(8, [] { dos_exit(4); });
    for (;;) hlt();
    return 0;
  });
  const char* argv[] = {"quitter"};
  EXPECT_EQ(pc_run_program("quitter", 1, argv), 4);
  // The machine goes on: interrupts are taken again after the program.
  EXPECT_EQ(inp(0x21) & 1, 0);
  uint32_t before = peek(0x40, 0x6C);
  outp(0x20, 0x20);  // the handler never acknowledged
  // This handler leaves a mark: the count at boot is 786522 = C005Ah, so a low byte of 77h shows
  // that the timer interrupt is delivered again.
  _dos_setvect(8, [] {
    pokeb(0x40, 0x6C, 0x77);
    outp(0x20, 0x20);
  });
  delay(100);
  EXPECT_NE(peek(0x40, 0x6C), before);
}

TEST(Services, UnknownFunctionsAndUnknownInterruptsLeaveTheRegistersAlone) {
  struct Case {
    uint8_t interrupt;
    uint16_t ax;
  } cases[] = {
      {0x21, 0x0100}, {0x21, 0x4C00}, {0x21, 0xFF00}, {0x1A, 0x0000}, {0x1A, 0x0300},
      {0x33, 0x0001}, {0x33, 0x0010}, {0x33, 0xFFFF}, {0x16, 0x0000}, {0x2F, 0x1600},
  };
  test_machine::boot();
  for (const Case& c : cases) {
    REGS in{};
    in.x.ax = c.ax;
    in.x.bx = 0x1111;
    in.x.cx = 0x2222;
    in.x.dx = 0x3333;
    in.x.si = 0x4444;
    in.x.di = 0x5555;
    in.x.cflag = 1;
    // Left uninitialised on purpose of the comparison: int86 has to write the whole structure, and
    // the carry set in the input must come back too.
    REGS out;
    EXPECT_EQ(int86(c.interrupt, &in, &out), c.ax);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << int(c.interrupt) << " " << c.ax;
  }
}

TEST(Delay, WaitsItsMillisecondsWithInterruptsRunning) {
  test_machine::boot();
  uint32_t ticks = peek(0x40, 0x6C);
  uint64_t before = clock_now();
  // Ten ticks take 549.25 ms, so the tenth falls just inside the wait and is counted only if
  // interrupts run during the delay.
  delay(550);
  uint64_t elapsed = clock_now() - before;
  EXPECT_GE(elapsed, 550 * PS_PER_SECOND / 1000);
  EXPECT_LT(elapsed, 551 * PS_PER_SECOND / 1000);
  EXPECT_EQ(uint16_t(peek(0x40, 0x6C) - ticks), 10);
}

// Names in the current directory match without regard to case: the name as
// it is first, else the one differing only in case that comes first in byte
// order, whatever order the directory lists them in. Each file holds its own
// name, so the one opened shows.
TEST(DataFiles, OpenWithoutRegardToCase) {
  namespace fs = std::filesystem;
  struct {
    std::vector<const char*> present;
    const char* asked;
    const char* opened;  // null: nothing opens
  } cases[] = {
      {{"LURPAFI.D1"}, "lurpafi.d1", "LURPAFI.D1"},
      {{"Lurpafi.D1"}, "lurpafi.d1", "Lurpafi.D1"},
      {{"lurpafi.d1", "LURPAFI.D1"}, "lurpafi.d1", "lurpafi.d1"},
      {{"LURPAFI.D1", "lurpafi.d1"}, "LURPAFI.D1", "LURPAFI.D1"},
      {{"lurpafi.D1", "Lurpafi.d1", "LURPAFI.D1"}, "lurpafi.d1", "LURPAFI.D1"},
      {{"LURPAFI.D1", "Lurpafi.d1", "lurpafi.D1"}, "lurpafi.d1", "LURPAFI.D1"},
      {{"LURPAFI.D2"}, "lurpafi.d1", nullptr},
      {{"sub/LURPAFI.D1"}, "sub/lurpafi.d1", nullptr},  // the current directory only
  };
  fs::path dir = fs::temp_directory_path() / ("pc_dos_case_" + std::to_string(getpid()));
  fs::path before = fs::current_path();
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    for (const char* name : c.present) std::ofstream(dir / name) << name;
    fs::current_path(dir);
    std::FILE* file = dos_fopen_read(c.asked);
    fs::current_path(before);
    std::string what = std::string(c.asked) + " among " + c.present.front() + "...";
    if (!c.opened) {
      EXPECT_EQ(file, nullptr) << what;
      if (file) std::fclose(file);
      continue;
    }
    ASSERT_NE(file, nullptr) << what;
    char text[32] = {};
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, file), 0u);
    std::fclose(file);
    EXPECT_STREQ(text, c.opened) << what;
  }
  // A folder whose name differs only in case is no file.
  fs::remove_all(dir);
  fs::create_directories(dir / "LURPAFI.D1");
  fs::current_path(dir);
  std::FILE* file = dos_fopen_read("lurpafi.d1");
  fs::current_path(before);
  EXPECT_EQ(file, nullptr);
  if (file) std::fclose(file);
  fs::remove_all(dir);
}

}  // namespace
