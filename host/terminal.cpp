// The host terminal as the DOS console. Standard input is read in raw mode
// when it is a terminal (no echo, no line editing, Enter as CR, signals kept
// so that Ctrl+C still ends the run), plain bytes otherwise; the console
// translation turns it into DOS console bytes. The saved terminal state is put
// back at exit and from the handlers of the signals that end or stop us.
#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/console.h"

// How long an Esc waits for the rest of a key's sequence before it counts as
// the Esc key alone (terminals send a sequence in one piece).
static constexpr int ESCAPE_TIMEOUT_MS = 50;

static struct termios saved_termios;
static struct termios raw_termios;
static volatile sig_atomic_t raw_active;

static console_input input;
static console_output output;
static uint8_t raw_bytes[256];
static int raw_length, raw_position;
static uint8_t decoded[CONSOLE_DECODE_MAX];
static int decoded_length, decoded_position;
static bool input_ended;
static std::string typed_ahead;
static size_t typed_ahead_position;

static int interrupt_pipe[2] = {-1, -1};
static std::atomic<bool> interrupted;

static bool stdout_is_terminal;
// Whether the program's output on the terminal stands inside a line; set by
// the thread that writes it, taken by the one that writes a message.
static std::atomic<bool> output_mid_line;

static void restore_saved_termios() {
  if (raw_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    raw_active = 0;
  }
}

// Leaving raw mode for good: keys typed at the terminal and never read go,
// or the shell would run them after us.
static void leave_raw_mode() {
  if (raw_active) tcflush(STDIN_FILENO, TCIFLUSH);
  restore_saved_termios();
}

static void (*ending_hook)();

static void on_ending_signal(int sig) {
  if (ending_hook) ending_hook();
  leave_raw_mode();
  raise(sig);  // the handler was reset: the default action ends us
}

static void install_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

static void catch_ending_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    install_handler(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  }
}

// Ctrl+Z: the shell gets its terminal back while we are stopped, and raw mode
// returns when we continue.
static void on_stop_signal(int sig) {
  int saved_errno = errno;
  bool was_raw = raw_active;
  restore_saved_termios();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  install_handler(SIGTSTP, on_stop_signal, SA_NODEFER | SA_RESTART);
  if (was_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
    raw_active = 1;
  }
  errno = saved_errno;
}

void terminal_open_output() {
  output = console_output{};
  output_mid_line = false;
  stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
}

void terminal_open() {
  terminal_open_output();
  console_input_reset(&input, isatty(STDIN_FILENO) == 1);
  raw_length = raw_position = decoded_length = decoded_position = 0;
  input_ended = false;
  typed_ahead.clear();
  typed_ahead_position = 0;
  interrupted = false;
  if (interrupt_pipe[0] < 0 && pipe2(interrupt_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    interrupt_pipe[0] = interrupt_pipe[1] = -1;
  }
  char stale[16];
  while (interrupt_pipe[0] >= 0 && read(interrupt_pipe[0], stale, sizeof stale) > 0) {
  }

  // The ending signals are caught whether or not there is a terminal: the
  // hook finishes what must not be left half written.
  catch_ending_signals();
  if (raw_active || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
  raw_termios = saved_termios;
  raw_termios.c_lflag &= ~(ECHO | ICANON | IEXTEN);
  raw_termios.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw_termios.c_cc[VMIN] = 1;
  raw_termios.c_cc[VTIME] = 0;
  install_handler(SIGTSTP, on_stop_signal, SA_NODEFER | SA_RESTART);
  static bool exit_hook;
  if (!exit_hook) {
    atexit(terminal_close);
    exit_hook = true;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios) == 0) raw_active = 1;
}

void terminal_on_ending_signal(void (*hook)()) {
  ending_hook = hook;
  catch_ending_signals();
}

void terminal_close() {
  terminal_flush();
  terminal_fresh_line();
  leave_raw_mode();
}

void terminal_type_ahead(const std::string& bytes) {
  typed_ahead = bytes;
  typed_ahead_position = 0;
}

void terminal_interrupt() {
  interrupted = true;
  if (interrupt_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(interrupt_pipe[1], &byte, 1);
    (void)ignored;
  }
}

// Waits for standard input or the interrupt; false when the wait timed out
// with neither.
static bool wait_for_input(int timeout_ms) {
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
  for (;;) {
    int result = poll(fds, interrupt_pipe[0] >= 0 ? 2 : 1, timeout_ms);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) input_ended = true;
    return result != 0;
  }
}

int terminal_read() {
  terminal_flush();
  if (typed_ahead_position < typed_ahead.size() && !interrupted) {
    return static_cast<uint8_t>(typed_ahead[typed_ahead_position++]);
  }
  for (;;) {
    if (decoded_position < decoded_length) return decoded[decoded_position++];
    decoded_position = decoded_length = 0;
    if (interrupted) return CONSOLE_ESC;
    if (raw_position < raw_length) {
      decoded_length = console_input_byte(&input, raw_bytes[raw_position++], decoded);
      continue;
    }
    if (input_ended) {
      decoded_length = console_input_flush(&input, decoded);
      if (decoded_length == 0) return CONSOLE_ESC;  // end of input reads as Esc
      continue;
    }
    if (!wait_for_input(console_input_pending(&input) ? ESCAPE_TIMEOUT_MS : -1)) {
      decoded_length = console_input_flush(&input, decoded);
      continue;
    }
    if (interrupted || input_ended) continue;
    ssize_t n = read(STDIN_FILENO, raw_bytes, sizeof raw_bytes);
    if (n > 0) {
      raw_length = static_cast<int>(n);
      raw_position = 0;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended = true;
    }
  }
}

bool terminal_write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void terminal_write(const char* bytes, size_t count) {
  char utf8[3 * 256 + 1];
  while (count > 0) {
    size_t piece = count < 256 ? count : 256;
    size_t n = console_output_translate(&output, bytes, piece, utf8);
    terminal_write_all(STDOUT_FILENO, utf8, n);
    if (n) output_mid_line = output.mid_line;
    bytes += piece;
    count -= piece;
  }
}

void terminal_flush() {
  char held[1];
  size_t n = console_output_finish(&output, held);
  if (n) {
    terminal_write_all(STDOUT_FILENO, held, n);
    output_mid_line = false;
  }
}

void terminal_fresh_line() {
  if (stdout_is_terminal && output_mid_line.exchange(false)) {
    terminal_write_all(STDOUT_FILENO, "\n", 1);
  }
}

void terminal_mode_set(uint8_t mode) {
  if (mode != 3 || !stdout_is_terminal) return;
  terminal_flush();
  static const char clear[] = "\x1b[H\x1b[2J";
  terminal_write_all(STDOUT_FILENO, clear, sizeof clear - 1);
  output_mid_line = false;  // the cursor at the top left
}
