// The headless runner with small programs of its own: option errors, console
// input and output, timed keyboard and mouse events, frames, sound, exit
// statuses, byte-for-byte determinism, and outputs that fail without harm.
// Each run is a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/capture.h"
#include "host/frontend.h"
#include "pc/pc.h"
#include "tests/pcrun_child.h"

namespace fs = std::filesystem;

namespace {

// ---- the programs -----------------------------------------------------------------

uint8_t read_key() {
  REGS r;
  r.h.ah = 0x07;
  int86(0x21, &r, &r);
  return r.h.al;
}

void wait_retrace() {
  while (inp(0x3DA) & 0x08) {
  }
  while (!(inp(0x3DA) & 0x08)) {
  }
}

// Prints its words, the DOS date, whether probe.txt is in its directory and
// the result of running the intro, then every console byte up to Esc.
int echo_main(int argc, char** argv) {
  for (int i = 0; i < argc; i++) dos_printf("[%s]", argv[i]);
  REGS r;
  r.h.ah = 0x2A;
  int86(0x21, &r, &r);
  dos_printf("\n%04u-%02u-%02u\n", r.x.cx, r.h.dh, r.h.dl);
  FILE* probe = std::fopen("probe.txt", "rb");
  dos_printf(probe ? "probe\n" : "no probe\n");
  if (probe) std::fclose(probe);
  dos_printf("intro %d\n", dos_system("lpintro word"));
  for (;;) {
    uint8_t key = read_key();
    dos_printf("%02X ", key);
    if (key == 27) break;
  }
  dos_printf("\n\xC4\x84\xC4\r\n");
  return 7;
}

// Reads the console and never ends by itself, whatever it is given.
int forever_main(int, char**) {
  for (;;) read_key();
}

int intro_stand_in(int argc, char** argv) {
  dos_printf("intro [%s]\n", argc > 1 ? argv[1] : "");
  return 3;
}

// Mode 13h, a moving column and a square wave on the parallel-port DAC, one
// step a frame, until the run is ended.
int picture_main(int, char**) {
  REGS r;
  r.x.ax = 0x0013;
  int86(0x10, &r, &r);
  for (uint16_t frame = 0;; frame++) {
    wait_retrace();
    for (uint16_t y = 0; y < 200; y++) {
      pokeb(0xA000, static_cast<uint16_t>(y * 320 + frame % 320), static_cast<uint8_t>(frame + y));
    }
    outp(0x378, (frame & 1) ? 0xC0 : 0x40);
  }
}

uint8_t key_codes[256];
int key_count;
void record_key() {
  uint8_t code = inp(0x60);
  if (key_count < 256) key_codes[key_count++] = code;
  uint8_t control = inp(0x61);
  outp(0x61, control | 0x80);
  outp(0x61, control);
  outp(0x20, 0x20);
}

// Records every keyboard byte and reports each change of the mouse for 100
// frames, then lists the bytes.
int input_main(int, char**) {
  interrupt_handler saved = _dos_getvect(9);
  _dos_setvect(9, record_key);
  REGS r;
  r.x.ax = 0;
  int86(0x33, &r, &r);
  int32_t last = -1;
  for (int frame = 0; frame < 100; frame++) {
    wait_retrace();
    r.x.ax = 3;
    int86(0x33, &r, &r);
    int32_t now = r.x.cx * 65536 * 4 + r.x.dx * 4 + r.x.bx;
    if (now != last) dos_printf("mouse %u %u %u at %d\n", r.x.cx, r.x.dx, r.x.bx, frame);
    last = now;
  }
  _dos_setvect(9, saved);
  dos_printf("keys");
  for (int i = 0; i < key_count; i++) dos_printf(" %02X", key_codes[i]);
  dos_printf("\n");
  return 0;
}

const host_program programs[] = {
    {"ECHO", echo_main},
    {"PICTURE", picture_main},
    {"INPUT", input_main},
    {"FOREVER", forever_main},
    {"LPINTRO", intro_stand_in},
};

// ---- running ----------------------------------------------------------------------

class Pcrun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("host_pcrun_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // pcrun with these words, run from the test's directory, with input on
  // its standard input.
  run_result run(std::vector<std::string> words, const std::string& input = "") {
    std::string in = path("stdin");
    std::ofstream(in, std::ios::binary) << input;
    return run_pcrun_main(programs, sizeof programs / sizeof programs[0], dir_.string(), words, in);
  }

  // The pcrun binary started on the magazine with these words, its standard
  // descriptors on /dev/null and then those in `closed` closed; the caller
  // waits for it.
  static pid_t spawn_pcrun(std::vector<std::string> words, const std::vector<int>& closed = {}) {
    pid_t child = fork();
    if (child == 0) {
      alarm(120);
      if (chdir(MAGAZINE_DIR) != 0) _exit(99);
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; fd++) dup2(null, fd);
      for (int fd : closed) close(fd);
      words.insert(words.begin(), "pcrun");
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(BIN_DIR "/pcrun", argv.data());
      _exit(98);
    }
    return child;
  }

  fs::path dir_;
};

TEST_F(Pcrun, BadOptionsExitWithTwoAndAMessage) {
  std::ofstream(path("bad.script")) << "# comment\n\n0ms key a down\n5f key nosuch press\n";
  std::ofstream(path("far.script")) << "3f mouse 639 479\n3f click 100 480\n";
  fs::create_directories(path("held"));
  std::ofstream(path("held/000012.png")) << "a frame of an earlier run";
  struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{}, "no PROGRAM"},
      {{"--keys"}, "--keys needs a value"},
      {{"--frobnicate", "1", "echo"}, "unknown option --frobnicate"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--until", "soon", "echo"}, "--until needs seconds"},
      {{"--until", "1.", "echo"}, "--until needs seconds"},
      {{"--time", "2026-02-30 10:00:00", "echo"}, "--time needs"},
      {{"--time", "1979-12-31 23:59:59", "echo"}, "--time needs"},
      {{"--time", "2026-01-01 24:00:00", "echo"}, "--time needs"},
      {{"--time", "2023-+1-28 00:00:00", "echo"}, "--time needs"},
      {{"--time", " 2023-01-28 0:00:00", "echo"}, "--time needs"},
      {{"--time", "2023-01-28T00:00:00", "echo"}, "--time needs"},
      {{"--until", "1", "--until", "2", "echo"}, "--until is given more than once"},
      {{"--wav", "a.wav", "--wav", "b.wav", "echo"}, "--wav is given more than once"},
      {{"--shots", "a", "--shots=b", "echo"}, "--shots is given more than once"},
      {{"--dir", ".", "--dir", ".", "echo"}, "--dir is given more than once"},
      {{"--event", "5f key 0x00 press", "echo"}, "a scan code 0x01 to 0x7F"},
      {{"--event", "5f key 0xE0 press", "echo"}, "a scan code 0x01 to 0x7F"},
      {{"--event", "5f key 0xFF down", "echo"}, "a scan code 0x01 to 0x7F"},
      {{"--script", ".", "echo"}, "the script . is a directory"},
      {{"--shots", "bad.script/frames", "echo"}, "--shots bad.script/frames: Not a directory"},
      {{"--shots", "bad.script", "echo"}, "--shots bad.script: it is not a directory"},
      {{"--wav", ".", "echo"}, "cannot create"},
      {{"--without", "cdrom", "echo"}, "--without takes"},
      {{"--memory", "641", "echo"}, "--memory needs"},
      {{"--memory", "-1", "echo"}, "--memory needs"},
      {{"--keys", "\\q", "echo"}, "bad escape"},
      {{"--event", "later key a down", "echo"}, "bad time"},
      {{"--event", "5f key a hold", "echo"}, "key action"},
      {{"--shot", "five:a.png", "echo"}, "--shot needs N:FILE"},
      {{"--shot", "5:", "echo"}, "--shot needs N:FILE"},
      {{"--script", "missing.script", "echo"}, "cannot read the script"},
      {{"--script", "bad.script", "echo"}, "bad.script:4: unknown key \"nosuch\""},
      {{"--wav", "no/such/dir/out.wav", "echo"}, "cannot create"},
      {{"--dir", "no/such/dir", "echo"}, "cannot enter"},
      {{"doom"}, "no program doom"},
      {{"--without", "intro", "lpintro"}, "no program lpintro"},
      // Every output is checked before the run, frames named in shots too.
      {{"--shot", "5:no/such/dir/a.png", "echo"}, "--shot: cannot create no/such/dir/a.png: no directory"},
      {{"--event", "5ms shot bad.script/a.png", "echo"}, "cannot create bad.script/a.png"},
      {{"--shot", "5:.", "echo"}, "cannot create .: it is a directory"},
      {{"--shots", "held", "echo"}, "--shots held already holds frames (000012.png)"},
      // The mouse driver's screen is 640 x 480.
      {{"--event", "5f mouse 640 10", "echo"}, "--event: 640 10 is outside the screen"},
      {{"--event", "5f click 10 -1", "echo"}, "--event: 10 -1 is outside the screen"},
      {{"--script", "far.script", "echo"}, "far.script:2: 100 480 is outside the screen"},
  };
  for (const auto& c : cases) {
    // Every refused run, asked for outputs too, leaves none behind.
    std::vector<std::string> words = c.words;
    auto has = [&](const char* option) {
      for (const std::string& w : words) {
        if (w.rfind(option, 0) == 0) return true;
      }
      return false;
    };
    if (!has("--wav")) words.insert(words.begin(), {"--wav", "made.wav"});
    if (!has("--shots")) words.insert(words.begin(), {"--shots", "made"});
    std::string shown;
    for (const std::string& w : words) shown += w + " ";
    run_result r = run(words);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find("usage: pcrun"), std::string::npos) << shown;
    EXPECT_EQ(r.out, "") << shown;
    for (const char* output : {"made.wav", "made", "a.wav", "b.wav", "a", "b"}) {
      EXPECT_FALSE(fs::exists(path(output))) << shown << ": " << output;
    }
  }
  EXPECT_EQ(slurp(path("held/000012.png")), "a frame of an earlier run");
}

TEST_F(Pcrun, ScriptErrorsShowRawBytesEscaped) {
  std::ofstream(path("raw.script")) << "5f key \x1b[31mr\xe9" "d\x07 press\n";
  run_result r = run({"--script", "raw.script", "echo"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown key \"\\x1B[31mr\\xE9d\\x07\""), std::string::npos) << r.err;
  for (char c : r.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  // Text in UTF-8 is shown as it is.
  r = run({"--event", "5f key ä press", "echo"});
  EXPECT_NE(r.err.find("unknown key \"ä\""), std::string::npos) << r.err;
}

// A console event is taken once, by its time or by a read that finds no input
// left; the run ends by --until whatever the program waits on.
TEST_F(Pcrun, EveryRunEnds) {
  struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"--event", "10f console 4", "--until", "5", "echo"}, 7},
      {{"--event", "10f console", "--until", "5", "echo"}, 7},
      {{"--event", "10ms console", "--event", "10f console", "echo"}, 7},
      {{"--event", "10f console 4", "--until", "1", "forever"}, 124},
      {{"--keys", "abc", "--until", "0.5", "forever"}, 124},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    run_result r = run(c.words);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
  }
  run_result r = run({"--event", "10f console 4", "--event", "20f console 5", "echo"});
  EXPECT_NE(r.out.find("34 35 1B \n"), std::string::npos) << r.out;
}

// A folder that takes no frames is reported once, and the run ends with 2,
// found out before the run: /proc/self takes no new files (though root may
// be told it can write there), and one holds a frame's name already (here a
// folder).
TEST_F(Pcrun, UnwritableShotsFolderIsReportedOnce) {
  fs::create_directories(path("taken/000000.png"));
  for (const char* folder : {"/proc/self", "taken"}) {
    run_result r = run({"--shots", folder, "--until", "2", "picture"});
    EXPECT_EQ(r.status, 2) << folder;
    size_t lines = 0;
    for (char c : r.err) lines += c == '\n';
    EXPECT_LE(lines, 2u) << r.err;  // the message, and the usage line when refused at once
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
  }
}
// The WAV is written in large pieces: a run several pieces long keeps every
// frame and the sizes in its header; a file that takes no bytes is reported
// and the run ends with 2.
TEST_F(Pcrun, WavOfManyWritesAndAFullDisk) {
  run_result r = run({"--until", "4", "--wav", "long.wav", "picture"});
  EXPECT_EQ(r.status, 124) << r.err;
  std::string wav = slurp(path("long.wav"));
  ASSERT_GT(wav.size(), 44u);
  uint32_t data = 0;
  for (int i = 0; i < 4; i++) data |= uint32_t(uint8_t(wav[40 + i])) << (8 * i);
  EXPECT_EQ(data, wav.size() - 44);
  EXPECT_NEAR(double(data) / 4, 4 * 48000, 480);

  r = run({"--until", "1", "--wav", "/dev/full", "picture"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("could not be written whole"), std::string::npos) << r.err;
}

// Outputs that fail while they are written leave what was there before: a
// device node is written to and kept (the test makes its own /dev/full), a
// file on a full disk (a small tmpfs) keeps its old bytes, and no temporary
// file stays behind. Mounting and making device nodes need root.
TEST_F(Pcrun, FailedOutputsLeaveWhatWasThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs and make a device node";
  fs::create_directories(path("small"));
  if (mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct unmount {
    std::string at;
    ~unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount_at_end{path("small")};
  ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
  std::ofstream(path("small/old.png")) << "the picture of an earlier run";
  std::ofstream(path("small/old.wav")) << "the sound of an earlier run";
  {
    std::ofstream filler(path("small/filler"), std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--shot", "2:full"}, "cannot write " + path("full") + ": No space left on device"},
      {{"--wav", "full"}, "the WAV file could not be written whole (No space left on device)"},
      {{"--shot", "2:small/old.png"}, "cannot write " + path("small/old.png") + ": No space left on device"},
      {{"--wav", "small/old.wav"}, "could not be written whole (No space left on device); " + path("small/old.wav") +
                                       " is left as it was"},
      {{"--shots", "small/frames"}, "/000000.png: No space left on device; the run ends"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--until", "0.5", "picture"});
    run_result r = run(words);
    std::string shown = c.words[0] + " " + c.words[1];
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    struct stat info;
    ASSERT_EQ(stat(path("full").c_str(), &info), 0) << shown << ": the device node is gone";
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << shown;
    EXPECT_EQ(slurp(path("small/old.png")), "the picture of an earlier run") << shown;
    EXPECT_EQ(slurp(path("small/old.wav")), "the sound of an earlier run") << shown;
    for (const auto& entry : fs::recursive_directory_iterator(path("small"))) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "old.png" || name == "old.wav" || name == "filler" || name == "frames")
          << shown << ": " << name << " left behind";
    }
  }
}

// Standard descriptors closed when pcrun starts are not reused for the
// outputs: the console text does not end up in the WAV.
TEST_F(Pcrun, ClosedStandardDescriptorsAreNotReused) {
  auto sound = [&](const std::string& wav, const std::vector<int>& closed) {
    pid_t child = spawn_pcrun({"--keys", "122e", "--wav", wav, "--until", "2", "lurpafi"}, closed);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << status;
    return slurp(wav);
  };
  std::string open_all = sound(path("open.wav"), {});
  ASSERT_GT(open_all.size(), 44u);
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    std::string wav = sound(path("closed.wav"), closed);
    // Compared whole, shown by the first byte that differs: a WAV is long.
    size_t differs = std::mismatch(wav.begin(), wav.end(), open_all.begin(), open_all.end()).first - wav.begin();
    EXPECT_TRUE(wav == open_all) << closed.size() << " closed: " << wav.size() << " bytes, not " << open_all.size()
                                 << ", the first differing at " << differs << ": "
                                 << wav.substr(differs, 40);
  }
}

// A run ended by a signal leaves no temporary file: the WAV's target is as
// it was, a new video keeps what was written.
TEST_F(Pcrun, AnEndingSignalLeavesTheTargetsAsAFailedWriteDoes) {
  std::ofstream(path("old.wav")) << "the sound of an earlier run";
  for (int sig : {SIGTERM, SIGINT}) {
    fs::remove(path("new.mp4"));
    pid_t child = spawn_pcrun({"--keys", "122e", "--wav", path("old.wav"), "--video", path("new.mp4"),
                               "--until", "600", "lurpafi"});
    // Long enough for the video's first fragments.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(child, sig);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_EQ(slurp(path("old.wav")), "the sound of an earlier run") << sig;
    EXPECT_TRUE(fs::exists(path("new.mp4"))) << sig;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "old.wav" || name == "new.mp4") << sig << ": " << name << " left behind";
    }
  }
}

TEST_F(Pcrun, HelpListsTheInterface) {
  run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--dir", "--keys", "--script", "--event", "--shot", "--shots", "--wav",
                           "--until", "--time", "--without", "--memory", "--version", "click X Y"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  r = run({"--version", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("pcrun ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

// "--script -" takes the events from standard input; its errors name it.
TEST_F(Pcrun, ScriptFromStandardInput) {
  run_result r = run({"--script", "-", "input"}, "# typed in\n5f key up press\n20f mouse 100 50\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("keys E0 48 E0 C8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mouse 100 50 0 at 19\n"), std::string::npos) << r.out;
  r = run({"--script", "-", "input"}, "5f key up press\n6f key nosuch press\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard input:2: unknown key"), std::string::npos) << r.err;
}

TEST_F(Pcrun, ConsoleInOutAndTheProgramsStatus) {
  fs::create_directories(path("work"));
  std::ofstream(path("work/probe.txt")) << "x";
  run_result r = run({"--dir", "work", "--time", "2026-12-22 12:34:56", "--keys",
                      "1ä\\x00\\x4b\x1b[D\\e", "echo", "first", "second word"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[ECHO][first][second word]\n2026-12-22\nprobe\nintro [word]\nintro 3\n"
            "31 84 00 4B 00 4B 1B \n─ä─\n");
}

TEST_F(Pcrun, EndOfInputIsEscAndConsoleEventsComeWhenWaitedFor) {
  run_result r = run({"--without", "intro", "--event", "500ms console k\\e", "echo"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("no probe\nintro -1\n6B 1B \n"), std::string::npos) << r.out;

  r = run({"echo"});
  EXPECT_NE(r.out.find("intro 3\n1B \n"), std::string::npos) << r.out;
}

TEST_F(Pcrun, TimedKeysAndMouse) {
  run_result r =
      run({"--event", "5f key up press", "--event", "300ms key a down", "--event",
           "1200ms key a up", "--event", "20f mouse 100 50", "--event", "30f click 7 9", "--event",
           "60f button right down", "--event", "62f button right up", "input"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Up is a grey key (E0h prefix). A is held 900 ms, so the typematic repeats
  // it after 500 ms and then every 1/10.9 s: five times.
  EXPECT_NE(r.out.find("keys E0 48 E0 C8 1E 1E 1E 1E 1E 1E 9E\n"), std::string::npos) << r.out;
  // The program counts frames from the first retrace after retrace 0; the
  // click's button goes up 100 ms (seven or eight frames) after it went down.
  EXPECT_NE(r.out.find("mouse 320 100 0 at 0\n"
                       "mouse 100 50 0 at 19\n"
                       "mouse 7 9 1 at 29\n"
                       "mouse 7 9 0 at 37\n"
                       "mouse 7 9 2 at 59\n"
                       "mouse 7 9 0 at 61\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Pcrun, UntilEndsTheRunWith124) {
  run_result r = run({"--until", "0.25", "picture"});
  EXPECT_EQ(r.status, 124);
  EXPECT_EQ(r.err, "");
}

TEST_F(Pcrun, ShotsOfTheShownFrame) {
  fs::create_directories(path("elsewhere"));
  std::ofstream(path("shots.script"))
      << "# a script written on DOS\r\n\r\n  5f shot scripted.png\r\n";
  run_result r = run({"--dir", "elsewhere", "--until", "0.2", "--shot", "3:three.png", "--event",
                      "100ms shot timed.png", "--script", "shots.script", "picture"});
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_FALSE(fs::exists(path("elsewhere/three.png")));  // named from where pcrun started
  static vga_frame frame;
  ASSERT_TRUE(capture_read_png(path("three.png").c_str(), &frame));
  EXPECT_EQ(frame.width, 640);  // 320 pixels, each shown two dots wide
  EXPECT_EQ(frame.height, 400);
  bool lit = false;
  for (int i = 0; i < frame.width * frame.height; i++) lit |= frame.pixels[i] != 0;
  EXPECT_TRUE(lit);
  EXPECT_TRUE(capture_read_png(path("timed.png").c_str(), &frame));
  EXPECT_TRUE(capture_read_png(path("scripted.png").c_str(), &frame));

  // A frame never reached is an error, not a silent success.
  r = run({"--until", "0.1", "--shot", "1000:late.png", "picture"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("retrace 1000 was not reached"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("late.png")));
}

TEST_F(Pcrun, SameInputsSameBytes) {
  auto once = [&](const std::string& tag) {
    run_result r =
        run({"--until", "0.3", "--time", "2026-01-02 03:04:05", "--shots", "frames_" + tag, "--wav",
             "sound_" + tag + ".wav", "--event", "3f key esc press", "picture"});
    EXPECT_EQ(r.status, 124) << r.err;
    return r.out;
  };
  EXPECT_EQ(once("a"), once("b"));
  std::string wav_a = slurp(path("sound_a.wav"));
  ASSERT_GT(wav_a.size(), 44u + 4u * 48000u / 10u);  // at least 0.1 s of sound
  auto field = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) value |= uint32_t(uint8_t(wav_a[at + i])) << (8 * i);
    return value;
  };
  EXPECT_EQ(wav_a.substr(0, 4), "RIFF");
  EXPECT_EQ(field(4, 4), wav_a.size() - 8);
  EXPECT_EQ(wav_a.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(field(20, 2), 1u);  // PCM
  EXPECT_EQ(field(22, 2), 2u);  // stereo
  EXPECT_EQ(field(24, 4), 48000u);
  EXPECT_EQ(field(34, 2), 16u);
  EXPECT_EQ(wav_a.substr(36, 4), "data");
  EXPECT_EQ(field(40, 4), wav_a.size() - 44);
  // 0.3 s of virtual time is 0.3 s of sound, less the few milliseconds the
  // mixdown trails the clock by.
  EXPECT_NEAR(double(field(40, 4)) / 4, 0.3 * 48000, 480);
  EXPECT_EQ(wav_a, slurp(path("sound_b.wav")));
  bool sound = false;
  for (size_t i = 44; i < wav_a.size(); i++) sound |= wav_a[i] != 0;
  EXPECT_TRUE(sound);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("frames_a"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 15u);  // 70 a second
  EXPECT_EQ(names.front(), "000000.png");
  for (const std::string& name : names) {
    EXPECT_EQ(slurp(path("frames_a/" + name)), slurp(path("frames_b/" + name))) << name;
  }
}

}  // namespace
