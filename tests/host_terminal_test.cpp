// The terminal as the console, on a pseudo-terminal: what is typed while the
// program runs and never read is gone when it leaves raw mode at exit, so
// that the shell does not run it; the host's messages and the shell's prompt
// after exit start on a line of their own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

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

// Everything fd gives until its writer has gone.
std::string read_all(int fd) {
  std::string seen;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

// The program's output, then messages of the host's own on standard error,
// maybe the end of the run, then the shell's prompt: on a terminal (which
// shows a line end as CR LF) each message and the prompt start a line;
// output that is no terminal is the program's alone.
TEST(Terminal, MessagesAndThePromptStartOnAFreshLine) {
  struct {
    std::string output;
    int messages;
    bool close;
    bool on_terminal;
    std::string seen;
  } cases[] = {
      {"Valitse (1-4)? ", 1, false, true, "Valitse (1-4)? \r\nmsg\r\n$ "},
      {"Valitse (1-4)? ", 2, false, true, "Valitse (1-4)? \r\nmsg\r\nmsg\r\n$ "},
      {"Moi.\r\n", 1, false, true, "Moi.\r\nmsg\r\n$ "},
      {"", 1, false, true, "msg\r\n$ "},
      {"Valitse (1-4)? ", 0, true, true, "Valitse (1-4)? \r\n$ "},
      {"Moi.\r\n", 0, true, true, "Moi.\r\n$ "},
      {"Valitse (1-4)? ", 1, true, false, "Valitse (1-4)? $ "},
  };
  for (const auto& c : cases) {
    int master = -1, piped[2] = {-1, -1};
    if (!c.on_terminal) {
      ASSERT_EQ(pipe(piped), 0);
    }
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.on_terminal) {
        close(piped[0]);
        dup2(piped[1], STDOUT_FILENO);
        close(piped[1]);
      }
      terminal_open_output();
      terminal_write(c.output.data(), c.output.size());
      for (int i = 0; i < c.messages; i++) {
        terminal_fresh_line();
        if (write(STDERR_FILENO, "msg\n", 4) != 4) _exit(2);
      }
      if (c.close) terminal_close();
      if (write(STDOUT_FILENO, "$ ", 2) != 2) _exit(3);
      _exit(0);
    }
    std::string seen;
    if (c.on_terminal) {
      seen = read_all(master);
    } else {
      close(piped[1]);
      seen = read_all(piped[0]);
      close(piped[0]);
    }
    waitpid(child, nullptr, 0);
    close(master);
    EXPECT_EQ(seen, c.seen) << c.output << " " << c.messages << (c.close ? " closed" : "");
  }
}

}  // namespace
