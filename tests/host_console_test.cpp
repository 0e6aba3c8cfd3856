// The console's translation both ways, the runner's event language and the
// keyboard map, in-process; the terminal itself through a pipe and a pty.
#include <SDL2/SDL_scancode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/console.h"
#include "host/keymap.h"
#include "host/script.h"
#include "host/terminal.h"

namespace {

// Three bytes per character is the most a code page 437 glyph needs in UTF-8. The extra byte is
// for a final CR, which the translation holds back until it sees what follows and
// console_output_finish then releases.
std::string to_utf8(const std::string& cp437) {
  console_output state{};
  std::string out(cp437.size() * 3 + 1, '\0');
  size_t n = console_output_translate(&state, cp437.data(), cp437.size(), out.data());
  n += console_output_finish(&state, out.data() + n);
  out.resize(n);
  return out;
}

// Feeds terminal bytes; a flush stands for the Esc timeout at the end.
std::string from_terminal(const std::string& bytes, bool terminal = true) {
  console_input in;
  // The flag says whether the bytes come from a terminal; the backspace test shows what depends on
  // it.
  console_input_reset(&in, terminal);
  std::string out;
  uint8_t buffer[CONSOLE_DECODE_MAX];
  for (char c : bytes) {
    // A byte inside an unfinished sequence may give nothing, and one that breaks a sequence off
    // may give several bytes at once, hence the buffer and the bound.
    int n = console_input_byte(&in, static_cast<uint8_t>(c), buffer);
    EXPECT_LE(n, CONSOLE_DECODE_MAX);
    out.append(reinterpret_cast<char*>(buffer), n);
  }
  int n = console_input_flush(&in, buffer);
  out.append(reinterpret_cast<char*>(buffer), n);
  return out;
}

// A DOS extended key is a zero byte followed by a scan code. The zero is built with a count
// because a string made from a literal "\0" would be empty.
std::string ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

TEST(ConsoleOutput, CodePage437BecomesUtf8) {
  // A hex escape in a literal takes in every hex digit after it; in the word with \x84 the h ends
  // it.
  struct {
    std::string cp437, utf8;
  } cases[] = {
      {"\xC4\xC4 Lurpafi #1 \xC4\xC4\n", "── Lurpafi #1 ──\n"},
      {"n\x84hd\x84", "nähdä"},
      {"\x94\x8E\x99", "öÄÖ"},
      {"\xB0\xDB\xFE\xFF", "░█■\u00A0"},
      {"\x01\x1B\x7F", "☺←⌂"},  // controls without a DOS meaning are glyphs
      {std::string("\x00", 1), " "},
      {"\a\b\t", "\a\b\t"},    // bell, backspace and tab stay controls
      {"Moi.\r\n", "Moi.\n"},  // a DOS line end is the host's
      {"50%\rok", "50%\rok"},  // a lone CR still returns the cursor
      {"end\r", "end\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8(c.cp437), c.utf8) << c.utf8;
}

TEST(ConsoleOutput, CrLfSplitAcrossWritesIsOneLineEnd) {
  console_output state{};
  char out[8];
  // Only the "a" comes out. The CR waits in the state, so that the LF of the next call can join it
  // into one line end.
  EXPECT_EQ(console_output_translate(&state, "a\r", 2, out), 1u);
  size_t n = console_output_translate(&state, "\n", 1, out);
  EXPECT_EQ(std::string(out, n), "\n");
}

TEST(ConsoleInput, KeySequencesBecomeExtendedKeys) {
  // Several encodings of a key give one code, as both forms of Home give 0x47, and the Ctrl
  // modifier is dropped. A complete but unknown or overlong sequence vanishes up to its final "~",
  // and the character after it must survive.
  struct {
    const char* name;
    std::string bytes, dos;
  } cases[] = {
      {"left", "\x1b[D", ext(0x4B)},
      {"up", "\x1b[A", ext(0x48)},
      {"down, application mode", "\x1bOB", ext(0x50)},
      {"right with Ctrl", "\x1b[1;5C", ext(0x4D)},
      {"home", "\x1b[H", ext(0x47)},
      {"home vt220", "\x1b[1~", ext(0x47)},
      {"end", "\x1bOF", ext(0x4F)},
      {"page up", "\x1b[5~", ext(0x49)},
      {"page down", "\x1b[6~", ext(0x51)},
      {"insert", "\x1b[2~", ext(0x52)},
      {"delete", "\x1b[3~", ext(0x53)},
      {"F1", "\x1bOP", ext(0x3B)},
      {"F1 linux console", "\x1b[[A", ext(0x3B)},
      {"F5", "\x1b[15~", ext(0x3F)},
      {"F6", "\x1b[17~", ext(0x40)},
      {"F10", "\x1b[21~", ext(0x44)},
      {"F12", "\x1b[24~", ext(0x86)},
      {"shift tab", "\x1b[Z", ext(0x0F)},
      {"keypad enter", "\x1bOM", "\r"},
      {"keypad 7", "\x1bOw", "7"},
      {"two keys in one read", "\x1b[D\x1b[C", ext(0x4B) + ext(0x4D)},
      {"unknown sequence is dropped", "\x1b[99~x", "x"},
      {"overlong sequence is dropped", "\x1b[" + std::string(40, '1') + "~y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_terminal(c.bytes), c.dos) << c.name;
}

TEST(ConsoleInput, LoneEscapeIsEsc) {
  // An Esc byte may be the key or the start of a sequence, and only the next byte or the flush
  // decides. Unlike an unknown but complete sequence, one cut short is handed on byte by byte.
  struct {
    const char* name;
    std::string bytes, dos;
  } cases[] = {
      {"timeout", "\x1b", "\x1b"},
      {"twice", "\x1b\x1b", "\x1b\x1b"},
      {"then a key", "\x1bk", "\x1bk"},
      {"then a bracket and the timeout", "\x1b[", "\x1b["},
      {"then O and the timeout", "\x1bO", "\x1bO"},
      {"before a sequence", "\x1b\x1b[D", "\x1b" + ext(0x4B)},
      {"cut by a control", "\x1b[1\r", "\x1b[1\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_terminal(c.bytes), c.dos) << c.name;
}

TEST(ConsoleInput, Utf8BecomesCodePage437) {
  // There are three outcomes: a character in code page 437 becomes its byte, a valid one outside
  // it is dropped, and bytes that are not valid UTF-8 pass unchanged. The cut character is written
  // as two literals because "a" is a hex digit and would join the escape.
  struct {
    const char* name;
    std::string bytes, dos;
  } cases[] = {
      {"finnish", "äöÄÖ", "\x84\x94\x8E\x99"},
      {"box drawing", "─", "\xC4"},
      {"no such character", "a€b", "ab"},
      {"emoji", "k\xF0\x9F\x98\x80", "k"},
      {"a raw code page byte", "\x84", "\x84"},
      {"cut character",
       "\xC3"
       "a",
       "\xC3"
       "a"},
      {"overlong form", "\xC0\x80", "\xC0\x80"},
      {"surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"cut at the end", "\xE2\x94", "\xE2\x94"},
      {"enter from a terminal", "\r", "\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_terminal(c.bytes), c.dos) << c.name;
}

// A terminal's Backspace key commonly sends DEL (0x7F), which becomes the DOS backspace. From
// other input the byte is kept as data.
TEST(ConsoleInput, BackspaceFromATerminalOnly) {
  EXPECT_EQ(from_terminal("a\x7f", true), "a\b");
  EXPECT_EQ(from_terminal("a\x7f", false), "a\x7f");
}

TEST(ConsoleInput, EveryPrintableCharacterRoundTrips) {
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and never reach the limit.
  for (int byte = 0x20; byte < 0x100; byte++) {
    if (byte == 0x7F) continue;
    std::string cp437(1, static_cast<char>(byte));
    EXPECT_EQ(from_terminal(to_utf8(cp437)), cp437) << "byte " << byte;
  }
}

// Any byte stream, cut by timeouts anywhere, decodes within the output bound
// (the sanitizer build also watches the decoder's own buffer).
TEST(ConsoleInput, ArbitraryBytesStayWithinBounds) {
  console_input in;
  console_input_reset(&in, true);
  // The fixed seed gives the same stream on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  uint8_t out[CONSOLE_DECODE_MAX];
  for (int i = 0; i < 200000; i++) {
    seed = seed * 1103515245u + 12345u;
    // The byte is taken from the middle of the seed, since the low bits of this kind of generator
    // repeat after short periods.
    uint8_t byte = static_cast<uint8_t>(seed >> 16);
    // Bias towards the bytes that start and continue sequences.
    if ((seed >> 8) % 4 == 0) byte = "\x1b[O;1~\xC3\xE2\x94"[(seed >> 24) % 9];
    // About one step in 64 flushes instead of feeding its byte, which puts timeouts in the middle
    // of sequences.
    int n =
        (seed >> 12) % 64 == 0 ? console_input_flush(&in, out) : console_input_byte(&in, byte, out);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, CONSOLE_DECODE_MAX);
  }
  EXPECT_LE(console_input_flush(&in, out), CONSOLE_DECODE_MAX);
}

TEST(ScriptText, EscapesAndText) {
  // Plain text passes through the terminal's decoding, so the two UTF-8 bytes of "ä" become 0x84,
  // while an escape such as \x84 gives its byte directly.
  struct {
    std::string text, bytes;
  } cases[] = {
      {"1", "1"},        {"\\e", "\x1b"},    {"14k\\e", "14k\x1b"}, {"\\x00\\x4b", ext(0x4B)},
      {"\\x84", "\x84"},                                             // a byte as it is, not UTF-8
      {"ä", "\x84"},     {"a\\\\b", "a\\b"}, {"\x1b[D", ext(0x4B)},  // a sequence as a terminal
                                                                     // sends it
  };
  for (const auto& c : cases) {
    std::string bytes, error;
    ASSERT_TRUE(script_console_bytes(c.text, &bytes, &error)) << c.text << ": " << error;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
  // In turn: an unknown letter, a single hex digit, digits that are not hex, and a backslash with
  // nothing after it.
  for (const char* bad : {"\\q", "\\x4", "\\xZZ", "abc\\"}) {
    std::string bytes, error;
    EXPECT_FALSE(script_console_bytes(bad, &bytes, &error)) << bad;
    EXPECT_NE(error.find("escape"), std::string::npos) << error;
  }
}

TEST(ScriptEvent, ParsesEveryKind) {
  // One event is reused for all the lines, so each parse must also reset what an earlier one set:
  // extended is true after "up" and has to be false again for 0x2a.
  script_event e;
  std::string error;
  ASSERT_TRUE(script_parse_event("120f key up press", &e, &error)) << error;
  EXPECT_TRUE(e.at_frame);
  EXPECT_EQ(e.at, 120u);
  EXPECT_EQ(e.kind, EVENT_KEY);
  EXPECT_EQ(e.make_code, 0x48);
  EXPECT_TRUE(e.extended);
  EXPECT_EQ(e.action, KEY_PRESS);

  ASSERT_TRUE(script_parse_event("2500ms key 0x2a down", &e, &error)) << error;
  EXPECT_FALSE(e.at_frame);
  EXPECT_EQ(e.at, 2500u);
  EXPECT_EQ(e.make_code, 0x2A);
  EXPECT_FALSE(e.extended);

  ASSERT_TRUE(script_parse_event("0ms key k up", &e, &error)) << error;
  EXPECT_EQ(e.make_code, 0x25);
  EXPECT_EQ(e.action, KEY_UP);

  ASSERT_TRUE(script_parse_event("10f mouse 637 -4", &e, &error)) << error;
  EXPECT_EQ(e.kind, EVENT_MOUSE);
  EXPECT_EQ(e.x, 637);
  EXPECT_EQ(e.y, -4);

  ASSERT_TRUE(script_parse_event("10f button right down", &e, &error)) << error;
  EXPECT_EQ(e.kind, EVENT_BUTTON);
  EXPECT_TRUE(e.right_button);
  EXPECT_TRUE(e.button_down);

  ASSERT_TRUE(script_parse_event("3f click 10 20", &e, &error)) << error;
  EXPECT_EQ(e.kind, EVENT_CLICK);

  // The text is the rest of the line with its spaces, and its escapes are already expanded in the
  // parsed event.
  ASSERT_TRUE(script_parse_event("5ms console 2 \\e", &e, &error)) << error;
  EXPECT_EQ(e.kind, EVENT_CONSOLE);
  EXPECT_EQ(e.text, "2 \x1b");

  // A file name may contain spaces, so here too everything after the keyword belongs to it.
  ASSERT_TRUE(script_parse_event("5ms shot out dir/a b.png", &e, &error)) << error;
  EXPECT_EQ(e.kind, EVENT_SHOT);
  EXPECT_EQ(e.text, "out dir/a b.png");
}

TEST(ScriptEvent, RejectsBadLines) {
  // Besides missing or extra words, these cover a time without a known unit, names in the wrong
  // case, numbers out of range, and key codes outside 0x01 to 0x7F: in set 1, bit 7 marks a
  // release.
  const char* bad[] = {
      "key a down",       "5 key a down",      "5s key a down",
      "f key a down",     "-5ms key a down",   "5f key A down",
      "5f key 0x80 down", "5f key 0x00 down",  "5f key f1 down",
      "5f key a hold",    "5f key a",          "5f mouse 1",
      "5f mouse 1 40000", "5f mouse x 1",      "5f button middle down",
      "5f button left",   "5f shot",           "5f console \\q",
      "5f jump",          "5f key a down now", "99999999999999999999f key a down",
  };
  for (const char* line : bad) {
    script_event e;
    std::string error;
    EXPECT_FALSE(script_parse_event(line, &e, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(Keymap, Set1CodesOfA101KeyKeyboard) {
  // A release is the press code with bit 7 set: 0x01 becomes 0x81, and after an 0xE0 prefix 0x48
  // becomes 0xC8. Print Screen releases its two codes in reverse order. Pause sends its press and
  // release together when pressed, so its own release gives nothing, like a key without a code.
  struct {
    SDL_Scancode key;
    bool release;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, false, {0x01}},
      {SDL_SCANCODE_ESCAPE, true, {0x81}},
      {SDL_SCANCODE_A, false, {0x1E}},
      {SDL_SCANCODE_K, false, {0x25}},
      {SDL_SCANCODE_1, false, {0x02}},
      {SDL_SCANCODE_0, false, {0x0B}},
      {SDL_SCANCODE_RETURN, false, {0x1C}},
      {SDL_SCANCODE_F12, false, {0x58}},
      {SDL_SCANCODE_UP, false, {0xE0, 0x48}},
      {SDL_SCANCODE_UP, true, {0xE0, 0xC8}},
      {SDL_SCANCODE_PAGEDOWN, false, {0xE0, 0x51}},
      {SDL_SCANCODE_DELETE, true, {0xE0, 0xD3}},
      {SDL_SCANCODE_KP_8, false, {0x48}},  // the keypad's own arrow: no prefix
      {SDL_SCANCODE_KP_ENTER, false, {0xE0, 0x1C}},
      {SDL_SCANCODE_RCTRL, true, {0xE0, 0x9D}},
      {SDL_SCANCODE_PRINTSCREEN, false, {0xE0, 0x2A, 0xE0, 0x37}},
      {SDL_SCANCODE_PRINTSCREEN, true, {0xE0, 0xB7, 0xE0, 0xAA}},
      {SDL_SCANCODE_PAUSE, false, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {SDL_SCANCODE_PAUSE, true, {}},
      {SDL_SCANCODE_F13, false, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[KEYMAP_SEQUENCE_MAX];
    int n = keymap_set1(c.key, c.release, out);
    // Building a vector from the n bytes compares the length along with the contents.
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes)
        << "scancode " << static_cast<int>(c.key) << (c.release ? " release" : "");
  }
}

// The page names keys as browsers do; each name reaches the same usage, and
// so the same bytes, as the window's key.
TEST(Keymap, BrowserNamesReachTheWindowsKeys) {
  struct {
    const char* name;
    SDL_Scancode key;
  } cases[] = {
      {"KeyA", SDL_SCANCODE_A},         {"KeyZ", SDL_SCANCODE_Z},
      {"Digit1", SDL_SCANCODE_1},       {"Digit0", SDL_SCANCODE_0},
      {"F1", SDL_SCANCODE_F1},          {"F10", SDL_SCANCODE_F10},
      {"F12", SDL_SCANCODE_F12},        {"Escape", SDL_SCANCODE_ESCAPE},
      {"Enter", SDL_SCANCODE_RETURN},   {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
      {"ArrowUp", SDL_SCANCODE_UP},     {"PageDown", SDL_SCANCODE_PAGEDOWN},
      {"Home", SDL_SCANCODE_HOME},      {"Numpad8", SDL_SCANCODE_KP_8},
      {"Backslash", SDL_SCANCODE_BACKSLASH}, {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
      {"PrintScreen", SDL_SCANCODE_PRINTSCREEN}, {"Pause", SDL_SCANCODE_PAUSE},
  };
  for (const auto& c : cases) {
    // SDL numbers its scancodes by USB keyboard usage, so the two can be compared directly.
    EXPECT_EQ(keymap_usage_of_name(c.name), static_cast<int>(c.key)) << c.name;
  }
  // Zero means no such key. The match is exact: one capital letter after "Key", no leading zero in
  // a function key's number, and nothing past F12.
  for (const char* unknown : {"", "Key", "KeyAA", "Keya", "Digit", "F0", "F01", "F13", "Fn", "Lang1"}) {
    EXPECT_EQ(keymap_usage_of_name(unknown), 0) << unknown;
  }
}

// ---- the terminal -------------------------------------------------------------------

// Standard input replaced by a descriptor for the length of a test.
class StdinFrom {
 public:
  // The initialiser saves the old standard input before the body replaces it. The descriptor is
  // duplicated, so the caller may close its own.
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  // terminal_close has to come first, while standard input is still the test's descriptor; after
  // the dup2 it would act on the wrong one.
  ~StdinFrom() {
    terminal_close();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::vector<int> read_bytes(int count) {
  std::vector<int> bytes;
  for (int i = 0; i < count; i++) bytes.push_back(terminal_read());
  return bytes;
}

TEST(Terminal, PipedInputEndsAsEscForever) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "1\x1b[D\xC3\xA4";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  // With the write end closed the reader sees the end of input after the text, instead of waiting
  // for more.
  close(fds[1]);
  StdinFrom in(fds[0]);
  close(fds[0]);
  terminal_open();
  // The six input bytes give four values: the arrow sequence shrinks to two and the UTF-8 "ä" to
  // one. Every read after them gives Esc (27).
  EXPECT_EQ(read_bytes(7), (std::vector<int>{'1', 0, 0x4B, 0x84, 27, 27, 27}));
}

TEST(Terminal, InterruptEndsABlockedRead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StdinFrom in(fds[0]);
  terminal_open();
  // The write end is still open and nothing was written, so only the interrupt can end the read.
  // It comes before the read and must therefore be remembered.
  terminal_interrupt();
  EXPECT_EQ(terminal_read(), 27);
  close(fds[0]);
  close(fds[1]);
}

// A pseudo-terminal pair: the slave side acts as the terminal under test, and the test types and
// reads on the master side.
class TerminalPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &before_);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  int master_ = -1, slave_ = -1;
  struct termios before_;
};

TEST_F(TerminalPty, RawWhileOpenRestoredAfter) {
  {
    // The inner block ends this object's life, and with it closes the terminal, before the
    // settings are read again below.
    StdinFrom in(slave_);
    terminal_open();
    struct termios raw;
    tcgetattr(slave_, &raw);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C still ends the run

    // Enter arrives as CR, a whole sequence as one key, a lone Esc after
    // the timeout.
    ASSERT_EQ(write(master_, "\r\x1b[B\x1b", 5), 5);
    EXPECT_EQ(read_bytes(4), (std::vector<int>{'\r', 0, 0x50, 27}));
  }
  struct termios after;
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

TEST_F(TerminalPty, RestoredWhenASignalEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child replaces its input directly, since no destructor runs when a signal ends it: the
    // settings must be restored on the signal's own path.
    if (child == 0) {
      dup2(slave_, STDIN_FILENO);
      terminal_open();
      raise(sig);
      // Reached only if the signal did not end the process; the parent then sees a normal exit and
      // the check fails.
      _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
    struct termios after;
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, before_.c_lflag) << "signal " << sig;
  }
}

// Everything the pty's other side has to read now.
std::string drain(int master) {
  std::string got;
  char buffer[256];
  struct pollfd p = {master, POLLIN, 0};
  // The loop ends once nothing has arrived for 100 ms, so it also works while the other side stays
  // open.
  while (poll(&p, 1, 100) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, n);
  }
  return got;
}

TEST_F(TerminalPty, TextModeClearsATerminalOnly) {
  // The test framework reports on standard output too, so the original is kept and put back before
  // each comparison.
  int saved = dup(STDOUT_FILENO);
  dup2(slave_, STDOUT_FILENO);
  terminal_open_output();
  terminal_mode_set(0x12);
  terminal_write("Moi\x84\r\n", 6);
  terminal_mode_set(0x03);
  terminal_flush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Nothing precedes the text, so setting mode 12h wrote nothing, while mode 3 adds cursor home
  // and clear. The translation reduces CR LF to LF, and the pty's own output processing puts the
  // CR back.
  EXPECT_EQ(drain(master_), "Moiä\r\n\x1b[H\x1b[2J");

  // Not a terminal: the mode set writes nothing.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  terminal_open_output();
  terminal_write("a", 1);
  terminal_mode_set(0x03);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "a");
  close(fds[0]);
}

}  // namespace
