// What a long script costs the headless runner: whole runs of pcrun, each a
// child process, with N timed events all due at one time (key presses, whose
// releases join the queue as they fire, and pointer moves), for a program
// that waits half a second. Rounds of the sizes interleave; the figures are
// medians, and each size is shown as a ratio to the smallest: a queue that
// stays linear costs ten times as much for ten times the events.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/frontend.h"
#include "pc/pc.h"

namespace {

int waiting_main(int, char**) {
  delay(500);
  return 0;
}

const host_program programs[] = {{"WAIT", waiting_main}};

// Seconds of wall time for one pcrun run of the script, in a child process.
double run_script(const std::string& script) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    std::string words[] = {"pcrun", "--script", script, "wait"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
    _exit(pcrun_main(4, argv, programs, 1));
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a run failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const int sizes[] = {10000, 100000, 300000};
  std::vector<std::string> scripts;
  for (int n : sizes) {
    std::string path = "/tmp/host_pcrun_bench_" + std::to_string(getpid()) + "_" +
                       std::to_string(n) + ".script";
    std::ofstream out(path);
    for (int i = 0; i < n; i++) out << (i % 2 ? "10ms key a press\n" : "10ms mouse 5 5\n");
    scripts.push_back(path);
  }
  constexpr int ROUNDS = 5;
  std::vector<std::vector<double>> seconds(scripts.size());
  for (int round = 0; round < ROUNDS; round++) {
    for (size_t s = 0; s < scripts.size(); s++) seconds[s].push_back(run_script(scripts[s]));
  }
  std::printf("pcrun, N events at one time, median of %d runs\n", ROUNDS);
  std::printf("%10s %10s %14s %12s\n", "events", "seconds", "us per event", "ratio");
  double base = 0;
  for (size_t s = 0; s < scripts.size(); s++) {
    std::sort(seconds[s].begin(), seconds[s].end());
    double median = seconds[s][ROUNDS / 2];
    if (s == 0) base = median;
    std::printf("%10d %10.3f %14.2f %12.2f\n", sizes[s], median, median * 1e6 / sizes[s],
                median / base);
    std::remove(scripts[s].c_str());
  }
  return 0;
}
