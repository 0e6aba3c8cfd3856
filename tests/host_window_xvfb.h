// A private X server for window tests and measurements: Xvfb on a display
// number of its own choosing, ended with the fixture.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

class xvfb_server {
 public:
  // Starts Xvfb with one screen of width x height pixels; on failure
  // reason() says why and display() is empty.
  explicit xvfb_server(int width = 1400, int height = 1050) {
    int fds[2];
    if (pipe(fds) != 0) {
      reason_ = "no pipe for Xvfb";
      return;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with its test even when the test is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      int status = 0;
      bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        reason_ = "Xvfb is not installed (Debian's package xvfb)";
      } else {
        reason_ = "Xvfb did not start a display";
      }
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~xvfb_server() { stop(); }

  const std::string& display() const { return display_; }
  const std::string& reason() const { return reason_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::string display_;
  std::string reason_;
};
