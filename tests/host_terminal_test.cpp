// The terminal as the console, on a pseudo-terminal: what is typed while the
// program runs and never read is gone when it leaves raw mode at exit, so
// that the shell does not run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/terminal.h"

namespace {

// One byte from fd within a few seconds, or -1.
int read_byte(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return -1;
  char c;
  return read(fd, &c, 1) == 1 ? static_cast<uint8_t>(c) : -1;
}

TEST(Terminal, KeysTypedAheadAreDiscardedAtExit) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    terminal_open();
    // In raw mode: the parent types now.
    if (write(report[1], "r", 1) != 1) _exit(2);
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(3);
    terminal_close();
    // What the shell would read next.
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    char left[64];
    ssize_t n = read(STDIN_FILENO, left, sizeof left);
    char verdict = n > 0 ? 'k' : 'e';  // kept, or empty
    if (write(report[1], &verdict, 1) != 1) _exit(4);
    _exit(0);
  }
  close(report[1]);
  ASSERT_EQ(read_byte(report[0]), 'r');
  const char typed[] = "touch FILE\n";
  ASSERT_EQ(write(master, typed, std::strlen(typed)), static_cast<ssize_t>(std::strlen(typed)));
  int verdict = read_byte(report[0]);
  EXPECT_EQ(verdict, 'e') << "the typed line was left for the shell";
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
