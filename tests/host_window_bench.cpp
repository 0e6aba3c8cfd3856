// What the window frontend costs the host while a program waits: the CPU
// time of the whole process (machine thread, SDL, audio) in % of one core
// over five seconds of a program spinning at a static 640 x 480 screen, with
// and without music, and how far the sound plays behind the machine. Then
// the reader's intro as a whole process, CPU, threads and resident memory,
// with the renderer the window picks against OpenGL (under Xvfb, Mesa's
// software rasterizer), and by thread against another build's reader on a
// 1920 x 1080 screen. Runs under a private Xvfb with SDL's dummy audio
// driver (or the one SDL_AUDIODRIVER names), which consumes sound in real
// time like a device (the dummy some 7 % fast: it sleeps whole milliseconds
// per buffer).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/frontend.h"
#include "host/window.h"
#include "host_window_xvfb.h"
#include "intro/intro.h"
#include "intro/launch_token.h"
#include "pc/mixdown.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

enum wait_kind { POLL_RETRACE_AND_MOUSE, POLL_MOUSE, HALT };

wait_kind scenario_wait;
bool scenario_music;
double measured_cpu_percent;
int measured_seconds = 5;
bool music_started;

// CPU seconds and wake-ups (context switches) of each thread of the
// process, by thread name.
struct thread_use {
  double seconds = 0;
  double wakeups = 0;
};

std::map<std::string, thread_use> thread_uses() {
  std::map<std::string, thread_use> uses;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // On-CPU nanoseconds, the first figure of schedstat.
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    std::string line;
    thread_use& use = uses[name];
    use.seconds += nanoseconds / 1e9;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        use.wakeups += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return uses;
}
std::string measured_threads;

double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void wait_once() {
  REGS r;
  switch (scenario_wait) {
    case POLL_RETRACE_AND_MOUSE:
      inp(0x3DA);
      r.x.ax = 3;
      int86(0x33, &r, &r);
      break;
    case POLL_MOUSE:
      r.x.ax = 3;
      int86(0x33, &r, &r);
      break;
    case HALT:
      hlt();
      break;
  }
}

// The program's loop until a host time, which it looks at every 16 waits
// only: the reader's own loop never reads the host clock, and a read costs
// about as much as the poll it would sit beside.
void wait_until(std::chrono::steady_clock::time_point end) {
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 16; i++) wait_once();
  }
}

// The main screen's situation: mode 12h drawn once, music playing from the
// timer interrupt, the program waiting; one second to settle, five measured.
int spinner_main(int, char**) {
  if (scenario_music) {
    music_started = player_init_device(PLAYER_SOUND_BLASTER, 0x220) &&
                    player_load_module(MAGAZINE_DIR "/lurpafi.d1") && player_start(21000);
  }
  REGS r;
  r.x.ax = 0x12;
  int86(0x10, &r, &r);
  for (uint16_t offset = 0; offset < 38400; offset++) pokeb(0xA000, offset, uint8_t(offset));
  r.x.ax = 0;
  int86(0x33, &r, &r);

  using clock = std::chrono::steady_clock;
  auto settle = clock::now() + std::chrono::seconds(1);
  wait_until(settle);
  double cpu_start = cpu_seconds();
  std::map<std::string, thread_use> threads_start = thread_uses();
  auto start = clock::now();
  auto end = start + std::chrono::seconds(measured_seconds);
  wait_until(end);
  double wall = std::chrono::duration<double>(clock::now() - start).count();
  measured_cpu_percent = 100.0 * (cpu_seconds() - cpu_start) / wall;
  for (const auto& [name, use] : thread_uses()) {
    double percent = 100.0 * (use.seconds - threads_start[name].seconds) / wall;
    double wakeups = (use.wakeups - threads_start[name].wakeups) / wall;
    if (percent < 0.05 && wakeups < 1) continue;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f%% %.0f/s", measured_threads.empty() ? "" : ", ",
                  name.c_str(), percent, wakeups);
    measured_threads += part;
  }
  if (music_started) player_stop();
  r.x.ax = 0x03;
  int86(0x10, &r, &r);
  return 0;
}

const host_program programs[] = {{"SPINNER", spinner_main}};

// In a scenario's child: the window goes to the private display with SDL's
// dummy audio, and the child reads and prints nothing of its own.
void enter_scenario_child(int unused_pipe_end, const std::string& display) {
  close(unused_pipe_end);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::freopen("/dev/null", "r", stdin);
  std::freopen("/dev/null", "w", stdout);
}

// One scenario in a child process, so that its CPU time is its own; prints
// its report and returns its CPU in % of a core (negative: no figure).
double run(const char* name, wait_kind wait, bool music, const std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    enter_scenario_child(fds[0], display);
    scenario_wait = wait;
    scenario_music = music;
    static char program[] = "SPINNER";
    char* argv[] = {program, nullptr};
    window_main(programs, 1, "SPINNER", 1, argv);
    window_statistics stats = window_stats();
    char line[2048];
    int n = std::snprintf(line, sizeof line,
                          "%.4f\n%-34s %6.2f %% of a core  %s  audio behind: mean %5.1f ms, max %5.1f "
                          "ms  frames scanned %llu, presented %llu\n    worst parts: mixdown %.1f ms, "
                          "queue %.1f ms, device %.1f ms; audio device opened %llu "
                          "times, queue dry %llu times, %llu frames dropped\n    hand-overs at most "
                          "%.1f ms late; taken %.1f frames/s of the monotonic clock over %.0f s (%+.1f "
                          "ppm), handed over %.1f (%+.1f ppm); ratio %+.0f to %+.0f ppm\n    by thread: %s\n",
                          measured_cpu_percent, name, measured_cpu_percent,
                          music ? (music_started ? "music on " : "NO MUSIC ") : "silent   ",
                          stats.audio_latency_mean_ms, stats.audio_latency_max_ms,
                          static_cast<unsigned long long>(stats.frames_sent),
                          static_cast<unsigned long long>(stats.frames_presented),
                          stats.audio_held_back_max_ms, stats.audio_queue_max_ms, stats.audio_device_ms,
                          static_cast<unsigned long long>(stats.audio_opens),
                          static_cast<unsigned long long>(stats.audio_dry_pulls),
                          static_cast<unsigned long long>(stats.audio_dropped_frames),
                          stats.audio_late_max_ms, stats.audio_rate_frames_per_second,
                          stats.audio_rate_seconds,
                          stats.audio_rate_frames_per_second
                              ? (stats.audio_rate_frames_per_second / MIXDOWN_RATE - 1) * 1e6
                              : 0.0,
                          stats.audio_handed_frames_per_second,
                          stats.audio_handed_frames_per_second
                              ? (stats.audio_handed_frames_per_second / MIXDOWN_RATE - 1) * 1e6
                              : 0.0,
                          stats.audio_ratio_min_ppm, stats.audio_ratio_max_ppm, measured_threads.c_str());
    if (write(fds[1], line, n) != n) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  // A run that has not reported in 25 s past its length is stopped and said so.
  std::string report;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25 + measured_seconds);
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, n);
  }
  close(fds[0]);
  double cpu_percent = -1;
  size_t figure_end = report.find('\n');
  if (figure_end == std::string::npos) {
    kill(child, SIGKILL);
    report = std::string(name) + ": did not end in time\n";
  } else {
    cpu_percent = std::strtod(report.c_str(), nullptr);
    report.erase(0, figure_end + 1);
  }
  std::fputs(report.c_str(), stdout);
  waitpid(child, nullptr, 0);
  std::fflush(stdout);
  return cpu_percent;
}

// The reader's binary of a magazine folder on the display with SDL's dummy
// audio (and renderer, when one is named), its output discarded; *input is
// the pipe to its standard input, for the dialogue's answers. -1 when it
// cannot start.
pid_t start_reader_answering(const std::string& display, const std::string& magazine,
                             const char* renderer, int* input) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[0], STDIN_FILENO);
    close(pipe_ends[1]);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (*renderer) setenv("SDL_RENDER_DRIVER", renderer, 1);
    if (chdir(magazine.c_str()) != 0) _exit(127);
    execl("./lurpafi", "lurpafi", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[0]);
  *input = pipe_ends[1];
  return child;
}

struct process_figures {
  double cpu_percent, threads, rss_mb;
};

// The reader's binary answering "4k" (no music, the intro), seconds 4 to 9
// of the run measured from outside; renderer empty: the window's own pick.
process_figures intro_round(const std::string& display, const char* renderer) {
  process_figures figures = {0, 0, 0};
  int input = -1;
  pid_t child = start_reader_answering(display, MAGAZINE_DIR, renderer, &input);
  if (child < 0) return figures;
  if (write(input, "4k", 2) != 2) return figures;
  auto cpu_ticks = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / sysconf(_SC_CLK_TCK);
  };
  std::this_thread::sleep_for(std::chrono::seconds(4));
  double start = cpu_ticks();
  auto wall_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double used = cpu_ticks() - start;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  figures.cpu_percent = 100.0 * used / wall;
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::stod(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_mb = std::stod(line.substr(6)) / 1024;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(input);
  return figures;
}

// On-CPU seconds of each thread of a process by thread name, and the sum
// under "all".
std::map<std::string, double> process_thread_seconds(pid_t process) {
  std::map<std::string, double> seconds;
  std::error_code error;
  std::string tasks = "/proc/" + std::to_string(process) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    seconds[name] += nanoseconds / 1e9;
    seconds["all"] += nanoseconds / 1e9;
  }
  return seconds;
}

// The reader of a magazine folder answering "4k" (no music, the intro),
// seconds 3 to 9 of the run (the intro lasts some 13): % of a core by
// thread, "all" their sum. A thread that ended meanwhile is not counted.
std::map<std::string, double> intro_thread_round(const std::string& display,
                                                 const std::string& magazine) {
  std::map<std::string, double> percent;
  int input = -1;
  pid_t child = start_reader_answering(display, magazine, "", &input);
  if (child < 0) return percent;
  if (write(input, "4k", 2) == 2) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::map<std::string, double> start = process_thread_seconds(child);
    auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::map<std::string, double> end = process_thread_seconds(child);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    for (const auto& [name, seconds] : end) {
      percent[name] = 100.0 * (seconds - (start.count(name) ? start[name] : 0.0)) / wall;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(input);
  return percent;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The intro in the window: of its 900 ticks, how many frames the machine
// scanned out (one per tick drawn: a skipped tick leaves its retrace
// unchanged) and how many the window presented.
void intro_frames(const std::string& display) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    enter_scenario_child(fds[0], display);
    static const host_program intro_program[] = {{"LPINTRO", intro::main}};
    static char name[] = "LPINTRO";
    static char token[sizeof launch_token];
    std::memcpy(token, launch_token, sizeof launch_token);
    char* argv[] = {name, token, nullptr};
    window_main(intro_program, 1, "LPINTRO", 2, argv);
    window_statistics stats = window_stats();
    char line[256];
    int n = std::snprintf(line, sizeof line,
                          "the intro in the window, 900 ticks: %llu frames scanned, %llu presented\n",
                          static_cast<unsigned long long>(stats.frames_sent),
                          static_cast<unsigned long long>(stats.frames_presented));
    if (write(fds[1], line, n) != n) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  char buffer[256];
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  if (n > 0) {
    buffer[n] = 0;
    std::fputs(buffer, stdout);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}

// Interleaved rounds of the window's renderer and OpenGL; medians.
void intro_comparison(const std::string& display) {
  std::printf("the reader's intro, whole process, seconds 4-9, median of 3 interleaved rounds:\n");
  const char* renderers[2] = {"", "opengl"};
  std::vector<double> cpu[2], threads[2], rss[2];
  for (int round = 0; round < 3; round++) {
    for (int r = 0; r < 2; r++) {
      process_figures f = intro_round(display, renderers[r]);
      cpu[r].push_back(f.cpu_percent);
      threads[r].push_back(f.threads);
      rss[r].push_back(f.rss_mb);
    }
  }
  for (int r = 0; r < 2; r++) {
    std::printf("  %-18s %6.1f %% of a core (x%.2f)  %3.0f threads (x%.2f)  %5.1f MB (x%.2f)\n",
                r == 0 ? "window's renderer" : "OpenGL", median(cpu[r]),
                median(cpu[r]) / median(cpu[1]), median(threads[r]),
                median(threads[r]) / median(threads[1]), median(rss[r]),
                median(rss[r]) / median(rss[1]));
  }
}

// This build's intro in the window against another build's (its magazine
// folder), interleaved rounds on a 1920 x 1080 screen; medians by thread and
// the ratio to the other build.
void intro_threads(const std::string& peer, int rounds) {
  xvfb_server screen(1920, 1080);
  if (screen.display().empty()) {
    std::printf("intro by thread: needs Xvfb: %s\n", screen.reason().c_str());
    return;
  }
  std::vector<std::string> folders = {MAGAZINE_DIR};
  if (!peer.empty()) folders.push_back(peer);
  std::vector<std::map<std::string, std::vector<double>>> figures(folders.size());
  for (int round = 0; round < rounds; round++) {
    for (size_t f = 0; f < folders.size(); f++) {
      for (const auto& [name, percent] : intro_thread_round(screen.display(), folders[f])) {
        figures[f][name].push_back(percent);
      }
    }
  }
  std::printf("the reader's intro in the window on a 1920 x 1080 screen, seconds 3-9, %% of a core, "
              "median of %d interleaved rounds:\n", rounds);
  for (size_t f = 0; f < folders.size(); f++) {
    std::printf("  %s:\n", f == 0 ? "this build" : folders[f].c_str());
    for (const auto& [name, values] : figures[f]) {
      double ours = median(values);
      if (ours < 0.05 && name != "all") continue;
      std::printf("    %-16s %6.1f %%", name.c_str(), ours);
      if (f == 0 && figures.size() > 1 && figures[1].count(name)) {
        std::printf("  (x%.2f of the other build's %.1f %%)", ours / median(figures[1][name]),
                    median(figures[1][name]));
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Optional: the numbers of the scenarios to run, such as 2,5 (1-6; 7 the
  // intro's cost, 8 its frames, 9 its cost by thread against the build whose
  // magazine folder is the third argument, if any), and how many interleaved
  // rounds of the scenarios 1-6 and 9 to run (with more than one, the
  // medians of 1-6 follow).
  bool chosen[10] = {};
  bool all = argc < 2 || std::atoi(argv[1]) == 0;
  if (!all) {
    for (const char* p = argv[1]; *p; p++) {
      if (*p >= '1' && *p <= '9') chosen[*p - '0'] = true;
    }
  }
  auto wanted = [&](int scenario) { return all || chosen[scenario]; };
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  // And how many seconds each of them measures (5 unless given).
  if (argc > 3) measured_seconds = std::max(1, std::atoi(argv[3]));
  xvfb_server server;
  if (server.display().empty()) {
    std::printf("host_window_bench: needs Xvfb: %s\n", server.reason().c_str());
    return 1;
  }
  bool main_screen = false;
  for (int i = 1; i <= 6; i++) main_screen = main_screen || wanted(i);
  if (main_screen) std::printf("window frontend at a static 640 x 480 screen, %d s each:\n", measured_seconds);
  static const struct {
    const char* name;
    wait_kind wait;
    bool music;
  } scenarios[] = {
      {"poll 3DAh and the mouse", POLL_RETRACE_AND_MOUSE, false},
      {"poll the mouse", POLL_MOUSE, false},
      {"hlt", HALT, false},
      {"poll 3DAh and the mouse, music", POLL_RETRACE_AND_MOUSE, true},
      {"poll the mouse, music", POLL_MOUSE, true},
      {"hlt, music", HALT, true},
  };
  std::vector<double> cpu[6];
  for (int round = 0; round < rounds; round++) {
    if (rounds > 1 && main_screen) std::printf("round %d:\n", round + 1);
    for (int i = 0; i < 6; i++) {
      if (!wanted(i + 1)) continue;
      double percent = run(scenarios[i].name, scenarios[i].wait, scenarios[i].music,
                           server.display());
      if (percent >= 0) cpu[i].push_back(percent);
    }
  }
  if (rounds > 1 && main_screen) {
    std::printf("medians of %d interleaved rounds:\n", rounds);
    for (int i = 0; i < 6; i++) {
      if (!cpu[i].empty()) {
        std::printf("  %-34s %6.2f %% of a core\n", scenarios[i].name, median(cpu[i]));
      }
    }
  }
  if (wanted(7)) intro_comparison(server.display());
  if (wanted(8)) intro_frames(server.display());
  if (wanted(9)) intro_threads(argc > 3 ? argv[3] : "", rounds);
  return 0;
}
