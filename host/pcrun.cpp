// The headless runner: one run of a program on the deterministic clock, fed
// by console text and timed keyboard and mouse events, with its frames written
// as PNG files, its sound as a WAV file and its console output on stdout. The
// same inputs give the same bytes out.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/script.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

static const char usage_text[] =
    "usage: pcrun [OPTIONS] PROGRAM [ARG...]        PROGRAM: lurpafi or lpintro\n"
    "  --dir DIR          the DOS current directory (default: the current directory)\n"
    "  --keys TEXT        console input; \\e is Esc, \\xHH a byte\n"
    "  --script FILE      timed events, one a line: AT EVENT\n"
    "  --event 'AT EVENT' one timed event inline (repeatable)\n"
    "  --shot N:FILE      PNG of the frame shown at vertical retrace N (repeatable)\n"
    "  --shots DIR        every displayed frame as DIR/NNNNNN.png\n"
    "  --wav FILE         the sound mixdown as 16-bit stereo 48 kHz WAV\n"
    "  --until SECONDS    end the run after that much virtual time; exit status 124\n"
    "  --time 'YYYY-MM-DD HH:MM:SS'   the machine's clock at start (default: the host's)\n"
    "  --without NAME     remove a fitting: sb, gus, lpt, mouse, vga, intro (repeatable)\n"
    "  --memory KIB       conventional memory free for programs\n"
    "AT:    <n>f (vertical retrace n, counted from 0 at start) or <n>ms (virtual time)\n"
    "EVENT: key NAME down|up|press · mouse X Y · button left|right down|up · click X Y ·\n"
    "       console TEXT · shot FILE\n"
    "NAME:  esc enter space up down left right home end pgup pgdn, a-z, 0-9, or a scan code "
    "0xHH\n";

static constexpr int STATUS_BAD_OPTIONS = 2;
static constexpr int STATUS_UNTIL = 124;

static constexpr uint64_t PS_PER_MS = PS_PER_SECOND / 1000;
// How long "key NAME press" and "click X Y" hold the key or the button: long
// enough for a program that polls once a frame to see it.
static constexpr uint64_t PRESS_HOLD = 100 * PS_PER_MS;
// The keyboard's typematic: the held key's make code again after 500 ms, then
// at 10.9 per second.
static constexpr uint64_t TYPEMATIC_DELAY = 500 * PS_PER_MS;
// While no retrace comes (no VGA fitted) the sound is collected this often.
static constexpr uint64_t SOUND_TAKE_PERIOD = 100 * PS_PER_MS;

// ---- the run's state ------------------------------------------------------------

struct timed_event {
  uint64_t when;  // picoseconds for the time queue, a retrace number for the frame queue
  script_event event;
};

static std::vector<timed_event> time_queue;   // in order of time, then of arrival
static std::vector<timed_event> frame_queue;  // in order of retrace, then of arrival
static size_t frame_next;

static std::string console_bytes;  // console input, what is not read yet
static size_t console_position;

static uint64_t until_time = NEVER;
static bool until_fired;

static uint8_t typematic_code;
static bool typematic_extended;
static uint64_t typematic_first = NEVER;  // time of the first repeat
static uint64_t typematic_count;          // repeats sent so far

static bool button_left, button_right;

static std::string shots_dir;
static vga_frame shown;  // the frame of the last retrace captured
static bool shown_valid;
static uint64_t shown_changes;
static int time_shots_pending;

static bool wav_wanted;
static capture_wav wav;
static uint64_t next_sound_take = NEVER;

static bool output_failed;

static void report(const std::string& message) {
  std::string line = "pcrun: " + message + "\n";
  terminal_write_all(STDERR_FILENO, line.data(), line.size());
}

// ---- outputs ----------------------------------------------------------------------

static void write_shot(const std::string& path, const vga_frame& frame) {
  if (frame.width == 0) {
    report("no frame had been shown yet; " + path + " not written");
    output_failed = true;
  } else if (!capture_write_png(path.c_str(), frame)) {
    report("cannot write " + path);
    output_failed = true;
  }
}

static void take_sound() {
  static int16_t stereo[2 * 4096];
  for (;;) {
    size_t frames = mixdown_take(stereo, 4096);
    if (frames == 0) return;
    capture_wav_append(&wav, stereo, frames);
    if (frames < 4096) return;
  }
}

// ---- input events ----------------------------------------------------------------

static void send_key(uint8_t code, bool extended) {
  if (extended) keyboard_host_scancode(0xE0);
  keyboard_host_scancode(code);
}

static void queue_at(uint64_t when, const script_event& event) {
  auto at = std::upper_bound(time_queue.begin(), time_queue.end(), when,
                             [](uint64_t t, const timed_event& e) { return t < e.when; });
  time_queue.insert(at, timed_event{when, event});
}

static void key_down(uint8_t code, bool extended, uint64_t now) {
  send_key(code, extended);
  typematic_code = code;
  typematic_extended = extended;
  typematic_first = now + TYPEMATIC_DELAY;
  typematic_count = 0;
}

static void key_up(uint8_t code, bool extended) {
  send_key(static_cast<uint8_t>(code | 0x80), extended);
  if (typematic_first != NEVER && typematic_code == code && typematic_extended == extended) {
    typematic_first = NEVER;
  }
}

static uint64_t typematic_next() {
  if (typematic_first == NEVER) return NEVER;
  return clock_at(typematic_first, typematic_count, 10, 109);
}

static void fire(const script_event& event, uint64_t now) {
  script_event release = event;
  switch (event.kind) {
    case EVENT_KEY:
      if (event.action == KEY_UP) {
        key_up(event.make_code, event.extended);
      } else {
        key_down(event.make_code, event.extended, now);
        if (event.action == KEY_PRESS) {
          release.action = KEY_UP;
          queue_at(now + PRESS_HOLD, release);
        }
      }
      break;
    case EVENT_MOUSE:
      mouse_host_position(event.x, event.y);
      break;
    case EVENT_BUTTON:
      (event.right_button ? button_right : button_left) = event.button_down;
      mouse_host_buttons(button_left, button_right);
      break;
    case EVENT_CLICK:
      mouse_host_position(event.x, event.y);
      button_left = true;
      mouse_host_buttons(button_left, button_right);
      release.kind = EVENT_BUTTON;
      release.right_button = false;
      release.button_down = false;
      queue_at(now + PRESS_HOLD, release);
      break;
    case EVENT_CONSOLE:
      console_bytes.erase(0, console_position);
      console_position = 0;
      console_bytes += event.text;
      break;
    case EVENT_SHOT:
      write_shot(event.text, shown);
      break;
  }
}

static void schedule_wake() {
  uint64_t next = until_fired ? NEVER : until_time;
  if (!time_queue.empty()) next = std::min(next, time_queue.front().when);
  next = std::min(next, typematic_next());
  next = std::min(next, next_sound_take);
  pc_wake_host_at(next);
}

// ---- machine callbacks ------------------------------------------------------------

static void on_console_write(const char* bytes, size_t count) { terminal_write(bytes, count); }

// Console input: the text given so far; while the program waits for a key
// with none left, the next console event's text comes at once, since the
// machine's clock does not run while DOS waits for a key. End of input is Esc.
static int on_console_read() {
  for (;;) {
    if (console_position < console_bytes.size()) {
      return static_cast<uint8_t>(console_bytes[console_position++]);
    }
    auto is_console = [](const timed_event& e) { return e.event.kind == EVENT_CONSOLE; };
    auto timed = std::find_if(time_queue.begin(), time_queue.end(), is_console);
    auto framed = std::find_if(frame_queue.begin() + static_cast<long>(frame_next),
                               frame_queue.end(), is_console);
    if (timed != time_queue.end()) {
      console_bytes = timed->event.text;
      time_queue.erase(timed);
    } else if (framed != frame_queue.end()) {
      console_bytes = framed->event.text;
      framed->event.text.clear();  // taken: firing it later adds nothing
    } else {
      return 27;
    }
    console_position = 0;
  }
}

static void on_mode_set(uint8_t mode) { terminal_mode_set(mode); }

static void on_retrace(uint64_t n) {
  bool frame_shot_due = false;
  for (size_t i = frame_next; i < frame_queue.size() && frame_queue[i].when <= n; i++) {
    if (frame_queue[i].event.kind == EVENT_SHOT) frame_shot_due = true;
  }
  if (!shots_dir.empty() || frame_shot_due || time_shots_pending > 0) {
    if (!shown_valid || vga_change_count() != shown_changes) {
      vga_scanout(&shown);
      shown_changes = vga_change_count();
      shown_valid = true;
    }
  }
  if (!shots_dir.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(n));
    write_shot(shots_dir + name, shown);
  }
  uint64_t now = clock_now();
  while (frame_next < frame_queue.size() && frame_queue[frame_next].when <= n) {
    fire(frame_queue[frame_next++].event, now);
  }
  if (wav_wanted) take_sound();
  schedule_wake();
}

static void on_wake(uint64_t now) {
  while (!time_queue.empty() && time_queue.front().when <= now) {
    timed_event due = time_queue.front();
    time_queue.erase(time_queue.begin());
    if (due.event.kind == EVENT_SHOT) time_shots_pending--;
    fire(due.event, now);
  }
  while (typematic_next() <= now) {
    send_key(typematic_code, typematic_extended);
    typematic_count++;
  }
  if (next_sound_take <= now) {
    take_sound();
    next_sound_take = now + SOUND_TAKE_PERIOD;
  }
  if (!until_fired && until_time <= now) {
    until_fired = true;
    pc_request_exit(STATUS_UNTIL);
  }
  schedule_wake();
}

// ---- options ----------------------------------------------------------------------

struct pcrun_options {
  host_machine_options machine;
  std::string program;
  std::vector<std::string> arguments;
};

static bool bad(const std::string& message) {
  report(message);
  static const char usage[] =
      "usage: pcrun [OPTIONS] PROGRAM [ARG...]; pcrun --help lists the options\n";
  terminal_write_all(STDERR_FILENO, usage, sizeof usage - 1);
  return false;
}

// Output paths name places as the caller sees them, before --dir moves the
// current directory.
static std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Seconds, with up to nine decimals, as picoseconds.
static bool parse_seconds(const std::string& text, uint64_t* ps) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  uint64_t seconds, part = 0;
  if (!script_parse_unsigned(whole, 366ull * 24 * 3600, &seconds)) return false;
  if (dot != std::string::npos) {
    if (fraction.empty() || fraction.size() > 9 ||
        !script_parse_unsigned(fraction, 999999999, &part)) {
      return false;
    }
    for (size_t i = fraction.size(); i < 9; i++) part *= 10;
  }
  *ps = seconds * PS_PER_SECOND + part * 1000;
  return true;
}

static bool add_event(const std::string& line, const std::string& where) {
  script_event event;
  std::string error;
  if (!script_parse_event(line, &event, &error)) return bad(where + error);
  if (event.kind == EVENT_SHOT) event.text = absolute(event.text);
  if (event.at_frame) {
    frame_queue.push_back(timed_event{event.at, event});
  } else {
    if (event.kind == EVENT_SHOT) time_shots_pending++;
    time_queue.push_back(timed_event{event.at * PS_PER_MS, event});
  }
  return true;
}

static bool read_script(const std::string& path) {
  std::ifstream file(path);
  if (!file) return bad("cannot read the script " + path);
  std::string line;
  for (int number = 1; std::getline(file, line); number++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (!add_event(line.substr(first), path + ":" + std::to_string(number) + ": ")) return false;
  }
  return true;
}

// Reads the options; false (after a message) when they are bad. *help is set
// for --help.
static bool parse_options(int argc, char** argv, pcrun_options* options, bool* help) {
  options->machine.config.deterministic = true;
  int i = 1;
  for (; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      *help = true;
      return true;
    }
    if (option.size() < 2 || option.compare(0, 2, "--") != 0) break;
    if (option == "--") {
      i++;
      break;
    }
    std::string value;
    size_t equals = option.find('=');
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    static const char* const known[] = {"--script", "--event", "--shot",
                                        "--shots",  "--wav",   "--until"};
    bool shared = host_machine_option_known(option);
    if (!shared && std::find(std::begin(known), std::end(known), option) == std::end(known)) {
      return bad("unknown option " + option);
    }
    if (equals == std::string::npos) {
      if (i + 1 >= argc) return bad(option + " needs a value");
      value = argv[++i];
    }

    std::string error;
    if (shared) {
      if (!host_machine_option(option, value, &options->machine, &error)) return bad(error);
    } else if (option == "--script") {
      if (!read_script(value)) return false;
    } else if (option == "--event") {
      if (!add_event(value, "--event: ")) return false;
    } else if (option == "--shot") {
      size_t colon = value.find(':');
      uint64_t n;
      if (colon == std::string::npos || colon + 1 == value.size() ||
          !script_parse_unsigned(value.substr(0, colon), 366ull * 24 * 3600 * 1000, &n)) {
        return bad("--shot needs N:FILE, not \"" + value + "\"");
      }
      if (!add_event(std::to_string(n) + "f shot " + value.substr(colon + 1), "--shot: ")) {
        return false;
      }
    } else if (option == "--shots") {
      if (value.empty()) return bad("--shots needs a directory");
      if (mkdir(value.c_str(), 0777) != 0 && errno != EEXIST) {
        return bad("cannot make the directory " + value + ": " + std::strerror(errno));
      }
      struct stat info;
      if (stat(value.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return bad(value + " is not a directory");
      }
      shots_dir = absolute(value);
    } else if (option == "--wav") {
      if (wav.file) capture_wav_close(&wav);
      if (!capture_wav_open(&wav, value.c_str())) {
        return bad("cannot create " + value + ": " + std::strerror(errno));
      }
      wav_wanted = true;
    } else if (option == "--until") {
      if (!parse_seconds(value, &until_time)) {
        return bad("--until needs seconds (such as 12 or 2.5), not \"" + value + "\"");
      }
    }
  }
  if (i >= argc) return bad("no PROGRAM to run");
  options->program = argv[i];
  console_bytes = options->machine.console_bytes;
  for (i++; i < argc; i++) options->arguments.push_back(argv[i]);
  return true;
}

static bool same_name(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

static void reset_run_state() {
  time_queue.clear();
  frame_queue.clear();
  frame_next = 0;
  console_bytes.clear();
  console_position = 0;
  until_time = NEVER;
  until_fired = false;
  typematic_first = NEVER;
  button_left = button_right = false;
  shots_dir.clear();
  shown.width = shown.height = 0;
  shown_valid = false;
  time_shots_pending = 0;
  wav = capture_wav{};
  wav_wanted = false;
  next_sound_take = NEVER;
  output_failed = false;
}

int pcrun_main(int argc, char** argv, const host_program* programs, int count) {
  reset_run_state();
  pcrun_options options;
  bool help = false;
  if (!parse_options(argc, argv, &options, &help)) {
    if (wav.file) capture_wav_close(&wav);
    return STATUS_BAD_OPTIONS;
  }
  if (help) {
    if (wav.file) capture_wav_close(&wav);
    terminal_write_all(STDOUT_FILENO, usage_text, sizeof usage_text - 1);
    return 0;
  }
  const host_program* program = nullptr;
  for (int i = 0; i < count; i++) {
    bool removed = options.machine.without_intro && same_name(programs[i].name, "LPINTRO");
    if (!removed && same_name(programs[i].name, options.program)) program = &programs[i];
  }
  if (!program) {
    if (wav.file) capture_wav_close(&wav);
    bad("no program " + options.program + " to run");
    return STATUS_BAD_OPTIONS;
  }
  if (!options.machine.dir.empty() && chdir(options.machine.dir.c_str()) != 0) {
    if (wav.file) capture_wav_close(&wav);
    bad("cannot enter " + options.machine.dir + ": " + std::strerror(errno));
    return STATUS_BAD_OPTIONS;
  }
  std::stable_sort(time_queue.begin(), time_queue.end(),
                   [](const timed_event& a, const timed_event& b) { return a.when < b.when; });
  std::stable_sort(frame_queue.begin(), frame_queue.end(),
                   [](const timed_event& a, const timed_event& b) { return a.when < b.when; });
  if (wav_wanted && !options.machine.config.vga) next_sound_take = SOUND_TAKE_PERIOD;

  terminal_open_output();
  pc_host host = {};
  host.console_write = on_console_write;
  host.console_read = on_console_read;
  host.mode_set = on_mode_set;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(options.machine.config, host);
  for (int i = 0; i < count; i++) {
    if (options.machine.without_intro && same_name(programs[i].name, "LPINTRO")) continue;
    pc_install_program(programs[i].name, programs[i].entry);
  }
  schedule_wake();

  std::vector<char*> program_argv;
  program_argv.push_back(const_cast<char*>(program->name));
  for (std::string& argument : options.arguments) program_argv.push_back(argument.data());
  program_argv.push_back(nullptr);
  int status =
      pc_run_program(program->name, static_cast<int>(program_argv.size() - 1), program_argv.data());
  terminal_flush();

  if (wav_wanted) {
    take_sound();
    if (!capture_wav_close(&wav)) {
      report("the WAV file could not be written whole");
      output_failed = true;
    }
  }
  for (size_t i = frame_next; i < frame_queue.size(); i++) {
    if (frame_queue[i].event.kind == EVENT_SHOT) {
      report("retrace " + std::to_string(frame_queue[i].when) + " was not reached; " +
             frame_queue[i].event.text + " not written");
      output_failed = true;
    }
  }
  for (const timed_event& due : time_queue) {
    if (due.event.kind == EVENT_SHOT) {
      report("the run ended before " + std::to_string(due.event.at) + " ms; " + due.event.text +
             " not written");
      output_failed = true;
    }
  }
  return output_failed ? STATUS_BAD_OPTIONS : status;
}
