// The headless runner: one run of a program on the deterministic clock, fed
// by console text and timed keyboard and mouse events, with its frames written
// as PNG files, its sound as a WAV file and its console output on stdout. The
// same inputs give the same bytes out.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "files/message_text.h"
#include "host/capture.h"
#include "host/frontend.h"
#include "host/options.h"
#include "host/paths.h"
#include "host/script.h"
#include "host/shots.h"
#include "host/terminal.h"
#include "host/video.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

static const char usage_text[] =
    "usage: pcrun [OPTIONS] PROGRAM [ARG...]        PROGRAM: lurpafi or lpintro\n"
    "  --dir DIR          the DOS current directory (default: the current directory, or the\n"
    "                     installed data folder when that has no lurpafi.d1)\n"
    "  --keys TEXT        console input; \\e is Esc, \\xHH a byte\n"
    "  --script FILE      timed events, one a line: AT EVENT (- for standard input)\n"
    "  --event 'AT EVENT' one timed event inline (repeatable)\n"
    "  --shot N:FILE      PNG of the frame shown at vertical retrace N (repeatable)\n"
    "  --shots DIR        every displayed frame as DIR/NNNNNN.png (a folder without frames)\n"
    "  --wav FILE         the sound mixdown as 16-bit stereo 48 kHz WAV\n"
    "  --video FILE       picture and sound as .mp4 (H.264, AAC) or .webm (VP9, Opus)\n"
    "  --video-size WxH   the video's frame size (default 640x480)\n"
    "  --fps N            the video's frame rate (default 60)\n"
    "  --until SECONDS    end the run after that much virtual time; exit status 124\n"
    "  --time 'YYYY-MM-DD HH:MM:SS'   the machine's clock at start (default: the host's)\n"
    "  --without NAME     remove a fitting: sb, gus, lpt, mouse, vga, intro (repeatable)\n"
    "  --memory KIB       conventional memory free for programs\n"
    "  --version          the version, and nothing run\n"
    "AT:    <n>f (vertical retrace n, counted from 0 at start) or <n>ms (virtual time)\n"
    "EVENT: key NAME down|up|press · mouse X Y · button left|right down|up · click X Y ·\n"
    "       console TEXT · shot FILE\n"
    "X Y:   0 to 639, 0 to 479 (the mouse driver's screen)\n"
    "NAME:  esc enter space up down left right home end pgup pgdn, a-z, 0-9, or a scan code "
    "0x01 to 0x7F\n";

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

// Events at a virtual time, picoseconds: a multimap keeps equal times in order
// of arrival, and taking from its front costs the same however long it is.
static std::multimap<uint64_t, script_event> time_queue;
static std::vector<timed_event> frame_queue;  // in order of retrace, then of arrival
static size_t frame_next;
// Console events apart from the rest: each is taken once, either at its time
// or earlier, when the program waits for a key with no input left.
static std::vector<timed_event> console_timed;   // picoseconds
static std::vector<timed_event> console_framed;  // retrace numbers
static size_t console_timed_next, console_framed_next;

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

static bool video_wanted;
static bool video_reported;   // its failure is told once
static uint64_t sound_frames;  // delivered so far, on the sound's thread

// The progress line on a terminal: how far the run is and how fast.
static constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(250);
static bool progress_wanted;
static bool progress_shown;
static std::chrono::steady_clock::time_point progress_started, progress_next;

static bool output_failed;
static bool shots_failed;  // the --shots folder took no more frames

// A signal that ends the run: a WAV's temporary file is removed (its target
// stays as it was), a video is left as a failed write leaves it.
static void end_outputs_at_signal() {
  if (wav_wanted) capture_wav_finish_at_signal(&wav);
  video_end_at_signal();
}

static void report(const std::string& message) {
  // A progress line on the terminal is wiped first; the next comes below.
  std::string line = std::string(progress_shown ? "\r\033[K" : "") + "pcrun: " +
                     message_text(message) + "\n";
  progress_shown = false;
  terminal_write_all(STDERR_FILENO, line.data(), line.size());
}

// ---- outputs ----------------------------------------------------------------------

static void write_shot(const std::string& path, const vga_frame& frame) {
  if (frame.width == 0) {
    report("no frame had been shown yet; " + path + " not written");
    output_failed = true;
  } else if (std::string why; !capture_write_png(path.c_str(), frame, &why)) {
    report("cannot write " + path + ": " + why);
    output_failed = true;
  }
}

// The sound's frames reach the WAV on the mixdown's second thread, which
// alone touches `wav` until the run's sound is delivered.
static void on_sound(const int16_t* stereo, size_t frames) {
  if (wav_wanted) capture_wav_append(&wav, stereo, frames);
  if (video_wanted) video_sound(stereo, frames, sound_frames);
  sound_frames += frames;
}

// One line on stderr, written over in place: the virtual time done (of
// --until), and its speed against the wall clock.
static void show_progress(uint64_t now) {
  auto wall = std::chrono::steady_clock::now();
  if (wall < progress_next) return;
  progress_next = wall + PROGRESS_PERIOD;
  double seconds = double(now) / PS_PER_SECOND;
  double spent = std::chrono::duration<double>(wall - progress_started).count();
  char line[160];
  int n;
  if (until_time != NEVER) {
    double until = double(until_time) / PS_PER_SECOND;
    n = std::snprintf(line, sizeof line, "\rpcrun: %.1f s of %.1f s (%d %%), %.1fx real time\033[K",
                      seconds, until, until > 0 ? int(100 * seconds / until) : 100,
                      spent > 0 ? seconds / spent : 0.0);
  } else {
    n = std::snprintf(line, sizeof line, "\rpcrun: %.1f s, %.1fx real time\033[K", seconds,
                      spent > 0 ? seconds / spent : 0.0);
  }
  terminal_write_all(STDERR_FILENO, line, static_cast<size_t>(n));
  progress_shown = true;
}

static void clear_progress() {
  if (!progress_shown) return;
  static const char clear[] = "\r\033[K";
  terminal_write_all(STDERR_FILENO, clear, sizeof clear - 1);
  progress_shown = false;
}

static void video_check() {
  if (video_reported || !video_failed()) return;
  video_reported = true;
  pc_request_exit(STATUS_BAD_OPTIONS);
}

// ---- input events ----------------------------------------------------------------

static void send_key(uint8_t code, bool extended) {
  if (extended) keyboard_host_scancode(0xE0);
  keyboard_host_scancode(code);
}

static void queue_at(uint64_t when, const script_event& event) { time_queue.emplace(when, event); }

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
  if (!time_queue.empty()) next = std::min(next, time_queue.begin()->first);
  if (console_timed_next < console_timed.size()) {
    next = std::min(next, console_timed[console_timed_next].when);
  }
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
    // Each pass takes one event off its queue, so an event with no text
    // cannot hold the program here.
    if (console_timed_next < console_timed.size()) {
      console_bytes = console_timed[console_timed_next++].event.text;
    } else if (console_framed_next < console_framed.size()) {
      console_bytes = console_framed[console_framed_next++].event.text;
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
  bool changed = false;
  if (!shots_dir.empty() || frame_shot_due || time_shots_pending > 0) {
    if (!shown_valid || vga_change_count() != shown_changes) {
      vga_scanout(&shown);
      shown_changes = vga_change_count();
      shown_valid = true;
      changed = true;
    }
  }
  if (video_wanted) {
    video_retrace(clock_now());
    video_check();
  }
  if (!shots_dir.empty() && !shots_failed) {
    shots_retrace(n, shown, changed);
    std::string failure = shots_failure();
    if (!failure.empty()) {
      // Every later frame would fail the same way: one message, and the run
      // ends, since what it was asked to keep is lost.
      report("cannot write " + failure + "; the run ends");
      output_failed = true;
      shots_failed = true;
      pc_request_exit(STATUS_BAD_OPTIONS);
    }
  }
  uint64_t now = clock_now();
  while (frame_next < frame_queue.size() && frame_queue[frame_next].when <= n) {
    fire(frame_queue[frame_next++].event, now);
  }
  while (console_framed_next < console_framed.size() &&
         console_framed[console_framed_next].when <= n) {
    fire(console_framed[console_framed_next++].event, now);
  }
  if (wav_wanted || video_wanted) mixdown_deliver();
  if (progress_wanted) show_progress(now);
  schedule_wake();
}

static void on_wake(uint64_t now) {
  while (!time_queue.empty() && time_queue.begin()->first <= now) {
    script_event due = std::move(time_queue.begin()->second);
    time_queue.erase(time_queue.begin());
    if (due.kind == EVENT_SHOT) time_shots_pending--;
    fire(due, now);
  }
  while (console_timed_next < console_timed.size() &&
         console_timed[console_timed_next].when <= now) {
    fire(console_timed[console_timed_next++].event, now);
  }
  while (typematic_next() <= now) {
    send_key(typematic_code, typematic_extended);
    typematic_count++;
  }
  if (next_sound_take <= now) {
    mixdown_deliver();
    next_sound_take = now + SOUND_TAKE_PERIOD;
  }
  if (!until_fired && until_time <= now) {
    until_fired = true;
    if (video_wanted) video_sound_until(until_time);
    pc_request_exit(STATUS_UNTIL);
  }
  if (progress_wanted) show_progress(now);
  schedule_wake();
}

// ---- options ----------------------------------------------------------------------

struct pcrun_options {
  host_machine_options machine;
  std::string program;
  std::vector<std::string> arguments;
  std::string wav_path;    // absolute; empty without --wav
  std::string shots_path;  // absolute; empty without --shots
  std::string video_path;  // absolute; empty without --video
  video_settings video;
  bool video_shaped = false;  // --video-size or --fps given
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

// The mouse driver's screen: positions outside it would be clamped, so an
// event that names one is a mistake in the script.
static constexpr int16_t MOUSE_X_LAST = 639, MOUSE_Y_LAST = 479;

static bool output_can_be_made(const std::string& path, bool folder, std::string* why);

static bool add_event(const std::string& line, const std::string& where) {
  script_event event;
  std::string error;
  if (!script_parse_event(line, &event, &error)) return bad(where + error);
  if ((event.kind == EVENT_MOUSE || event.kind == EVENT_CLICK) &&
      (event.x < 0 || event.x > MOUSE_X_LAST || event.y < 0 || event.y > MOUSE_Y_LAST)) {
    return bad(where + std::to_string(event.x) + " " + std::to_string(event.y) +
               " is outside the screen (X 0 to 639, Y 0 to 479)");
  }
  if (event.kind == EVENT_SHOT) {
    std::string why;
    if (!output_can_be_made(event.text, false, &why)) {
      return bad(where + "cannot create " + event.text + ": " + why);
    }
    event.text = absolute(event.text);
  }
  if (event.kind == EVENT_CONSOLE) {
    (event.at_frame ? console_framed : console_timed)
        .push_back(timed_event{event.at_frame ? event.at : event.at * PS_PER_MS, event});
  } else if (event.at_frame) {
    frame_queue.push_back(timed_event{event.at, event});
  } else {
    if (event.kind == EVENT_SHOT) time_shots_pending++;
    queue_at(event.at * PS_PER_MS, event);
  }
  return true;
}

static bool read_script(const std::string& path) {
  // A folder opens as an empty stream; it is no script. Pipes are welcome.
  struct stat info;
  if (path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return bad("the script " + path + " is a directory");
  }
  std::ifstream file;
  if (path != "-") {
    file.open(path);
    if (!file) return bad("cannot read the script " + path);
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string name = path == "-" ? std::string("standard input") : path;
    if (!add_event(line.substr(first), name + ":" + std::to_string(number) + ": ")) return false;
  }
  return true;
}

// Whether an output could be made at path: an existing one of the right kind
// that may be written, or a new one in a folder that may be written. The
// checks come before any output is made, so a refused run leaves nothing.
static bool output_can_be_made(const std::string& path, bool folder, std::string* why) {
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (folder && !S_ISDIR(info.st_mode)) {
      *why = "it is not a directory";
      return false;
    }
    if (!folder && S_ISDIR(info.st_mode)) {
      *why = "it is a directory";
      return false;
    }
    if (access(path.c_str(), folder ? W_OK | X_OK : W_OK) != 0) {
      *why = std::string("it cannot be written: ") + std::strerror(errno);
      return false;
    }
    // A file is replaced by a new one made beside it.
    if (!folder && S_ISREG(info.st_mode) && access(parent.c_str(), W_OK | X_OK) != 0) {
      *why = parent + " cannot be written: " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *why = "no directory " + parent;
    return false;
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    *why = parent + " cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// A frame's name in a --shots folder: six digits and .png.
static bool frame_name(const char* name) {
  for (int i = 0; i < 6; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return std::strcmp(name + 6, ".png") == 0;
}

// The first frame a --shots folder already holds, empty when none: frames of
// two runs would mix there.
static std::string frame_held(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "";
  std::string held;
  while (dirent* entry = readdir(dir)) {
    if (frame_name(entry->d_name) && (held.empty() || held > entry->d_name)) held = entry->d_name;
  }
  closedir(dir);
  return held;
}

// Reads the options; false (after a message) when they are bad. *help is set
// for --help, *version for --version. Nothing is created here.
static bool parse_options(int argc, char** argv, pcrun_options* options, bool* help,
                          bool* version) {
  options->machine.config.deterministic = true;
  std::vector<std::string> given;
  int i = 1;
  for (; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      *help = true;
      return true;
    }
    if (option == "--version") {
      *version = true;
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
    static const char* const known[] = {"--script", "--event", "--shot",      "--shots", "--wav",
                                        "--until",  "--video", "--video-size", "--fps"};
    bool shared = host_machine_option_known(option);
    if (!shared && std::find(std::begin(known), std::end(known), option) == std::end(known)) {
      return bad("unknown option " + option);
    }
    if (equals == std::string::npos) {
      if (i + 1 >= argc) return bad(option + " needs a value");
      value = argv[++i];
    }
    // An option with one value takes it once: a second would silently win.
    static const char* const single[] = {"--dir",  "--shots",  "--wav",        "--until", "--time",
                                         "--memory", "--video", "--video-size", "--fps"};
    if (std::find(std::begin(single), std::end(single), option) != std::end(single)) {
      if (std::find(given.begin(), given.end(), option) != given.end()) {
        return bad(option + " is given more than once");
      }
      given.push_back(option);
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
      std::string why;
      if (!output_can_be_made(value, true, &why)) {
        return bad("--shots " + value + ": " + why);
      }
      std::string held = frame_held(value);
      if (!held.empty()) {
        return bad("--shots " + value + " already holds frames (" + held +
                   "); frames of two runs would mix: give a new or empty folder");
      }
      options->shots_path = absolute(value);
    } else if (option == "--wav") {
      std::string why;
      if (value.empty() || !output_can_be_made(value, false, &why)) {
        return bad("cannot create " + value + ": " + why);
      }
      options->wav_path = absolute(value);
    } else if (option == "--video") {
      std::string why;
      if (value.empty() || !output_can_be_made(value, false, &why) ||
          !video_format_usable(value, &why)) {
        return bad("cannot create " + value + ": " + why);
      }
      options->video_path = absolute(value);
    } else if (option == "--video-size") {
      size_t x = value.find('x');
      uint64_t w, h;
      if (x == std::string::npos || !script_parse_unsigned(value.substr(0, x), 4096, &w) ||
          !script_parse_unsigned(value.substr(x + 1), 4096, &h) || w < 16 || h < 16 || (w & 1) ||
          (h & 1)) {
        return bad("--video-size needs WxH, even, from 16x16 to 4096x4096, not \"" + value + "\"");
      }
      options->video.width = static_cast<int>(w);
      options->video.height = static_cast<int>(h);
      options->video_shaped = true;
    } else if (option == "--fps") {
      uint64_t fps;
      if (!script_parse_unsigned(value, 240, &fps) || fps == 0) {
        return bad("--fps needs a frame rate from 1 to 240, not \"" + value + "\"");
      }
      options->video.fps = static_cast<int>(fps);
      options->video_shaped = true;
    } else if (option == "--until") {
      if (!parse_seconds(value, &until_time)) {
        return bad("--until needs seconds (such as 12 or 2.5), not \"" + value + "\"");
      }
    }
  }
  if (options->video_shaped && options->video_path.empty()) {
    return bad("--video-size and --fps shape a --video; no --video given");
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
  console_timed.clear();
  console_framed.clear();
  console_timed_next = console_framed_next = 0;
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
  shots_failed = false;
  video_wanted = false;
  video_reported = false;
  sound_frames = 0;
  progress_wanted = false;
  progress_shown = false;
}

int pcrun_main(int argc, char** argv, const host_program* programs, int count) {
  reset_run_state();
  pcrun_options options;
  bool help = false, version = false;
  if (!parse_options(argc, argv, &options, &help, &version)) return STATUS_BAD_OPTIONS;
  if (help) {
    terminal_write_all(STDOUT_FILENO, usage_text, sizeof usage_text - 1);
    return 0;
  }
  if (version) {
    static const char line[] = "pcrun " LURPAFI_VERSION "\n";
    terminal_write_all(STDOUT_FILENO, line, sizeof line - 1);
    return 0;
  }
  host_program installed[16];
  int installed_count = host_installed_programs(options.machine, programs, std::min(count, 16),
                                                installed);
  const host_program* program = nullptr;
  for (int i = 0; i < installed_count; i++) {
    if (same_name(installed[i].name, options.program)) program = &installed[i];
  }
  if (!program) {
    bad("no program " + options.program + " to run");
    return STATUS_BAD_OPTIONS;
  }
  std::string error, notice;
  if (!paths_enter_dir(options.machine, program->name, &error, &notice)) {
    bad(error);
    return STATUS_BAD_OPTIONS;
  }
  if (!notice.empty()) report(notice);
  // Every option is good: now the outputs are made.
  if (!options.shots_path.empty()) {
    if (mkdir(options.shots_path.c_str(), 0777) != 0 && errno != EEXIST) {
      report("cannot make the directory " + options.shots_path + ": " + std::strerror(errno));
      return STATUS_BAD_OPTIONS;
    }
    shots_dir = options.shots_path;
    shots_start(shots_dir);
  }
  if (!options.wav_path.empty()) {
    if (std::string why; !capture_wav_open(&wav, options.wav_path.c_str(), &why)) {
      report("cannot create " + options.wav_path + ": " + why);
      return STATUS_BAD_OPTIONS;
    }
    wav_wanted = true;
  }
  if (!options.video_path.empty()) {
    std::string why;
    if (!video_open(options.video_path, options.video, 0, &why)) {
      report(why);
      // The run does not start: the WAV's target stays as it was.
      if (wav_wanted) safe_file_discard(&wav.out);
      return STATUS_BAD_OPTIONS;
    }
    video_wanted = true;
  }
  terminal_on_ending_signal(end_outputs_at_signal);
  progress_wanted = isatty(STDERR_FILENO) == 1;
  progress_started = progress_next = std::chrono::steady_clock::now();
  auto by_time = [](const timed_event& a, const timed_event& b) { return a.when < b.when; };
  std::stable_sort(frame_queue.begin(), frame_queue.end(), by_time);
  std::stable_sort(console_timed.begin(), console_timed.end(), by_time);
  std::stable_sort(console_framed.begin(), console_framed.end(), by_time);
  bool sound_wanted = wav_wanted || video_wanted;
  if (sound_wanted && !options.machine.config.vga) next_sound_take = SOUND_TAKE_PERIOD;

  terminal_open_output();
  pc_host host = {};
  host.console_write = on_console_write;
  host.console_read = on_console_read;
  host.mode_set = on_mode_set;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(options.machine.config, host);
  if (sound_wanted) mixdown_deliver_start(on_sound);
  for (int i = 0; i < installed_count; i++) pc_install_program(installed[i].name, installed[i].entry);
  schedule_wake();

  std::vector<char*> program_argv;
  program_argv.push_back(const_cast<char*>(program->name));
  for (std::string& argument : options.arguments) program_argv.push_back(argument.data());
  program_argv.push_back(nullptr);
  int status =
      pc_run_program(program->name, static_cast<int>(program_argv.size() - 1), program_argv.data());
  terminal_flush();
  clear_progress();
  if (!shots_dir.empty() && !shots_finish() && !shots_failed) {
    report("cannot write " + shots_failure());
    output_failed = true;
  }

  // The run ends where --until ended it, or where the program ended.
  uint64_t end = until_fired ? until_time : clock_now();
  if (sound_wanted) {
    mixdown_finish();
    mixdown_deliver();
    mixdown_deliver_end();
  }
  if (std::string why; wav_wanted && !capture_wav_close(&wav, &why)) {
    report("the WAV file could not be written whole (" + why + "); " + options.wav_path +
           " is left as it was");
    output_failed = true;
  }
  if (video_wanted) {
    video_stop(end);
    video_result video = video_close();
    if (!video.ok) {
      report(video.message + "; the video ends there");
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
  for (const auto& [when, due] : time_queue) {
    if (due.kind == EVENT_SHOT) {
      report("the run ended before " + std::to_string(due.at) + " ms; " + due.text +
             " not written");
      output_failed = true;
    }
  }
  return output_failed ? STATUS_BAD_OPTIONS : status;
}
