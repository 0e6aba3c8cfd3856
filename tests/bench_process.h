// Whole-process timing for the benchmarks: a shell command's wall time and
// the CPU time of every process it ran, and the median of interleaved rounds.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double cpu_of_children() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The wall time of a shell command, or a negative value when it failed, and
// the CPU time (user and system) of every process it ran: all of them have
// been waited for when system() returns.
inline double run_command(const std::string& command, double* cpu) {
  double cpu_before = cpu_of_children();
  auto begin = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  *cpu = cpu_of_children() - cpu_before;
  return status == 0 ? seconds : -1;
}

// One timed run of a benchmark side's command (a struct with command, times,
// cpu_times and failed): its wall and CPU time kept, or the side marked
// failed.
template <typename Side>
void run_side(Side& side) {
  double cpu = 0;
  double t = run_command(side.command, &cpu);
  if (t < 0) {
    side.failed = true;
  } else {
    side.times.push_back(t);
    side.cpu_times.push_back(cpu);
  }
}
