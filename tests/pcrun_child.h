// pcrun's main with a test's own stand-in programs, run in a child process
// from a folder of the test's, its output caught in files (or standard error
// on a terminal the test reads), so that a test sees what a user would.
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/frontend.h"

struct run_result {
  int status;  // the exit status, or -1000 - the signal that ended it
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// pcrun WORDS from `folder`, standard input from the file `input` (empty:
// none), standard output and error into folder/stdout and folder/stderr, or
// standard error on a pseudo-terminal when `terminal`.
inline run_result run_pcrun_main(const host_program* programs, int count, const std::string& folder,
                                 std::vector<std::string> words, const std::string& input = "",
                                 bool terminal = false) {
  std::string out = folder + "/stdout", err = folder + "/stderr";
  int master = -1, slave = -1;
  if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, "", ""};
  pid_t child = fork();
  if (child == 0) {
    alarm(120);  // a run that hangs fails the test instead of holding it
    if (!input.empty()) std::freopen(input.c_str(), "r", stdin);
    std::freopen(out.c_str(), "w", stdout);
    if (terminal) {
      dup2(slave, STDERR_FILENO);
    } else {
      std::freopen(err.c_str(), "w", stderr);
    }
    if (chdir(folder.c_str()) != 0) _exit(99);
    words.insert(words.begin(), "pcrun");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = pcrun_main(static_cast<int>(words.size()), argv.data(), programs, count);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  run_result result;
  if (terminal) {
    close(slave);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
    close(master);
  }
  int status = -1;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  result.out = slurp(out);
  if (!terminal) result.err = slurp(err);
  return result;
}
