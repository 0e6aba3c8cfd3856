// The window's sound through a real audio server, as a listener hears it: a
// private server (its own runtime folder; for PipeWire its own session bus
// too) with a null sink, the reader at its main screen with music (Sound
// Blaster, 21000 Hz), the sink's monitor recorded, and the breaks counted:
// runs of zeros of half a millisecond or more in the recording beyond those
// in pcrun's WAV of the same run over the same length of music. Five
// conditions of SECONDS of music each (default 60):
//   1 quiet: the main screen, nothing else running;
//   2 clicking: an article clicked every second, the mouse wheel turned
//     three notches half a second later;
//   3 moving: the window moved and resized every second;
//   4 hogs: 14 busy loops on the window's cores;
//   5 mute: "Hiljaa" clicked every five seconds and "Ääntä" two and a half
//     seconds after it. Here a break is a run of zeros with sound on both
//     sides (the held level's decay to silence is none), and the click's
//     delay to the silence (the last frame that changes as music does) and
//     to the sound (the first) is measured against the monotonic clock: the
//     recorder stamps what it reads, and a frame played at the sink came at
//     the earliest of those stamps less the frames after it.
// An older reader's magazine folder given as an argument is measured in the
// same rounds, build by build within each condition.
//
//   host_sound_server_bench [SECONDS [OLDER_MAGAZINE_DIR|- [SERVERS [CONDITIONS]]]]
//
// SERVERS: pulseaudio, pipewire or both (default: both, those installed);
// CONDITIONS: their numbers, such as 145 (default all). Cores: the reader on
// 10 and 11 with the busy loops, this benchmark, the X server, the audio
// server and the recorder on 12.
#include <X11/Xlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "host_window_xvfb.h"
#include "x11_find_window.h"

namespace {

constexpr int RATE = 48000;
constexpr size_t BREAK_FRAMES = RATE / 2000;  // half a millisecond
constexpr int READER_CORES[] = {10, 11};
constexpr int OWN_CORE = 12;
constexpr int HOGS = 14;
// A frame whose second difference exceeds this, with no silent frame among
// the three, is music: the held level's decay changes by far less.
constexpr int MUSIC_CHANGE = 48;
constexpr double MUTE_PERIOD = 5, UNMUTE_AFTER = 2.5;
constexpr double EVENTS_FROM = 6;  // seconds after the first sound: the main screen is up

using steady = std::chrono::steady_clock;
std::string folder;

int sh(const std::string& command) { return std::system(("bash -c '" + command + "'").c_str()); }

double now_seconds() { return std::chrono::duration<double>(steady::now().time_since_epoch()).count(); }

void pin(std::initializer_list<int> cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void sleep_until(double when) {
  double wait = when - now_seconds();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

// ---- the servers ---------------------------------------------------------------

struct server_kind {
  const char* name;
  const char* tools;  // what must be installed
  const char* start;  // shell lines started in the benchmark's folder
};

const server_kind servers[] = {
    // Its memfd transport, with a client that comes and goes, trips an
    // assertion in some versions (16.1) and the server aborts: shared
    // memory of the older kind only.
    {"PulseAudio", "pulseaudio parec pactl",
     "pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --enable-memfd=no "
     "-L \"module-null-sink sink_name=bench rate=48000 channels=2\" -L module-native-protocol-unix "
     "--log-target=file:$F/server.log > /dev/null 2>&1 & echo $! >> $F/server.pids"},
    {"PipeWire", "pipewire wireplumber pipewire-pulse dbus-daemon parec pactl",
     "dbus-daemon --session --address=unix:path=$F/bus --nofork --nopidfile > /dev/null 2>&1 & "
     "echo $! >> $F/server.pids; sleep 0.3; "
     "pipewire > $F/server.log 2>&1 & echo $! >> $F/server.pids; sleep 0.5; "
     "wireplumber > $F/session.log 2>&1 & echo $! >> $F/server.pids; "
     "pipewire-pulse > $F/pulse.log 2>&1 & echo $! >> $F/server.pids"},
};

bool start_server(const server_kind& kind) {
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/bus").c_str(), 1);
  std::string start = kind.start;
  for (size_t at; (at = start.find("$F")) != std::string::npos;) start.replace(at, 2, folder);
  sh(start + "; for i in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done");
  if (sh("pactl info > /dev/null 2>&1") != 0) return false;
  // PipeWire's sink is made through its PulseAudio side, the same module.
  if (sh("pactl list short sinks | grep -q bench") != 0 &&
      sh("pactl load-module module-null-sink sink_name=bench rate=48000 channels=2 > /dev/null") != 0) {
    return false;
  }
  sh("pactl set-default-sink bench");
  return true;
}

void stop_server() {
  sh("for p in $(tac " + folder + "/server.pids); do kill $p; done 2> /dev/null; rm -f " + folder +
     "/server.pids; sleep 0.5");
}

// ---- the recording -----------------------------------------------------------------

struct recording {
  std::mutex lock;
  std::vector<int16_t> stereo;
  // When each read came (monotonic seconds) and the frames up to its end.
  std::vector<std::pair<double, size_t>> reads;
  std::atomic<bool> heard{false};  // a frame not silent has come
  std::atomic<double> heard_at{0};
};

// parec on the sink's monitor into `into` until it ends; its pid.
pid_t start_recorder(recording* into, std::thread* reader) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp("parec", "parec", "-d", "bench.monitor", "--format=s16le", "--rate=48000", "--channels=2",
           "--latency-msec=5", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *reader = std::thread([into, fd = fds[0]] {
    std::vector<char> buffer(1 << 16);
    size_t carry = 0;
    for (;;) {
      ssize_t n = read(fd, buffer.data() + carry, buffer.size() - carry);
      if (n <= 0) break;
      double at = now_seconds();
      size_t bytes = carry + size_t(n), frames = bytes / 4;
      std::lock_guard<std::mutex> hold(into->lock);
      size_t first = into->stereo.size() / 2;
      into->stereo.resize(2 * (first + frames));
      std::memcpy(into->stereo.data() + 2 * first, buffer.data(), frames * 4);
      into->reads.push_back({at, first + frames});
      if (!into->heard) {
        for (size_t i = 2 * first; i < into->stereo.size(); i++) {
          if (into->stereo[i] != 0) {
            into->heard_at = at;
            into->heard = true;
            break;
          }
        }
      }
      carry = bytes - frames * 4;
      std::memmove(buffer.data(), buffer.data() + frames * 4, carry);
    }
    close(fd);
  });
  return pid;
}

// The monotonic time frame `frame` of the recording played at the sink.
double played_at(const recording& r, size_t frame) {
  double earliest = 1e300;
  for (const auto& [at, frames] : r.reads) {
    if (frames + size_t(RATE) < frame || frames > frame + size_t(2 * RATE)) continue;
    if (frames < frame) continue;
    earliest = std::min(earliest, at - double(frames - frame) / RATE);
  }
  return earliest;
}

size_t frame_played_at(const recording& r, double when) {
  // The reads' frames against their stamps: the latest read before `when`,
  // then forward at the rate.
  size_t frame = 0;
  for (const auto& [at, frames] : r.reads) {
    if (at > when) break;
    frame = frames;
  }
  while (frame < r.stereo.size() / 2 && played_at(r, frame) < when) frame += RATE / 1000;
  return frame;
}

// ---- what is counted -------------------------------------------------------------

// A 16-bit stereo WAV's samples after its 44-byte header (pcrun's kind).
std::vector<int16_t> read_wav_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  if (bytes.size() <= 44) return samples;
  samples.resize((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

struct breaks {
  int count = 0;
  double longest_ms = 0;
  double music_seconds = 0;
};

bool silent_frame(const std::vector<int16_t>& stereo, size_t i) { return stereo[2 * i] == 0 && stereo[2 * i + 1] == 0; }

size_t first_sound(const std::vector<int16_t>& stereo) {
  size_t start = 0;
  while (start < stereo.size() / 2 && silent_frame(stereo, start)) start++;
  return start;
}

// Runs of silent frames from the first sound on, over `seconds` of it; with
// `bounded`, only those with sound on both sides, not the way into or out of
// a silence.
breaks count_breaks(const std::vector<int16_t>& stereo, double seconds, bool bounded) {
  breaks found;
  size_t frames = stereo.size() / 2, start = first_sound(stereo);
  size_t end = std::min(frames, start + size_t(seconds * RATE));
  found.music_seconds = double(end - start) / RATE;
  auto loud = [&](size_t i) { return std::abs(stereo[2 * i]) + std::abs(stereo[2 * i + 1]) >= 64; };
  size_t run = 0;
  for (size_t i = start; i <= end; i++) {
    if (i < end && silent_frame(stereo, i)) {
      run++;
      continue;
    }
    bool counted = run >= BREAK_FRAMES;
    if (counted && bounded) counted = i < end && i - run > 0 && loud(i) && loud(i - run - 1);
    if (counted) {
      found.count++;
      found.longest_ms = std::max(found.longest_ms, 1000.0 * run / RATE);
    }
    run = 0;
  }
  return found;
}

// A frame that changes as music does (see MUSIC_CHANGE).
bool music_at(const std::vector<int16_t>& s, size_t i) {
  if (i < 2 || silent_frame(s, i) || silent_frame(s, i - 1) || silent_frame(s, i - 2)) return false;
  for (int c = 0; c < 2; c++) {
    int change = s[2 * i + c] - 2 * s[2 * (i - 1) + c] + s[2 * (i - 2) + c];
    if (std::abs(change) > MUSIC_CHANGE) return true;
  }
  return false;
}

// After frame `from`: the frame after the last music that 200 ms without
// any follow, or the first music; SIZE_MAX when there is none within 2 s.
size_t music_stops(const std::vector<int16_t>& s, size_t from) {
  size_t last = from, end = std::min(s.size() / 2, from + size_t(2 * RATE));
  for (size_t i = from; i < end; i++) {
    if (music_at(s, i)) last = i;
    if (i - last >= size_t(RATE / 5)) return last + 1;
  }
  return SIZE_MAX;
}

size_t music_starts(const std::vector<int16_t>& s, size_t from) {
  size_t end = std::min(s.size() / 2, from + size_t(2 * RATE));
  for (size_t i = from; i < end; i++) {
    if (music_at(s, i)) return i;
  }
  return SIZE_MAX;
}

// ---- the window ----------------------------------------------------------------

void send_button(Display* display, Window window, unsigned button, bool down) {
  XEvent event = {};
  event.xbutton.type = down ? ButtonPress : ButtonRelease;
  event.xbutton.display = display;
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.button = button;
  event.xbutton.same_screen = True;
  XSendEvent(display, window, True, down ? ButtonPressMask : ButtonReleaseMask, &event);
  XFlush(display);
}

// The pointer to the mouse driver's (x, y) of the window as it is sized now.
void point_at(Display* display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  XWarpPointer(display, 0, window, 0, 0, 0, 0, x * attributes.width / 640, y * attributes.height / 480);
  XFlush(display);
}

// A left click at the driver's (x, y); the monotonic time of its release.
double click(Display* display, Window window, int x, int y) {
  point_at(display, window, x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  send_button(display, window, Button1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  send_button(display, window, Button1, false);
  return now_seconds();
}

enum condition { QUIET = 1, CLICKING, MOVING, HOGGED, MUTING };
const char* condition_names[] = {"", "main screen, quiet", "clicking articles, scrolling",
                                 "moving/resizing every second", "14 busy loops on its cores",
                                 "Hiljaa/Ääntä every 5 s"};

// The CPU seconds (user and system) a process has used.
double process_cpu_seconds(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t fields = line.rfind(')');
  if (fields == std::string::npos) return 0;
  std::vector<std::string> values;
  std::string value;
  for (char c : line.substr(fields + 2) + " ") {
    if (c != ' ') {
      value += c;
    } else {
      values.push_back(value);
      value.clear();
    }
  }
  // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
  if (values.size() < 13) return 0;
  return (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK));
}

// What the server says of the latencies of the reader's stream and of the
// sink, on one line.
std::string server_latencies() {
  std::string said;
  FILE* pactl = popen("(pactl list sink-inputs; pactl list sinks) 2> /dev/null | grep -i -E \"latency:|latency =\"",
                      "r");
  if (!pactl) return said;
  char line[256];
  while (std::fgets(line, sizeof line, pactl)) {
    std::string text = line;
    size_t from = text.find_first_not_of(" \t");
    text = text.substr(from == std::string::npos ? 0 : from);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    said += (said.empty() ? "" : "; ") + text;
  }
  pclose(pactl);
  return said;
}

struct run_result {
  std::string latencies;   // the server's account, while the music plays
  double cpu_percent = 0;  // the reader's, from the events' start to the end
  breaks got;
  std::vector<double> to_silence_ms, to_sound_ms;
  breaks muted;  // within the muted stretches
};

// One run of the reader in `magazine` through the server, recorded.
run_result run_window(const std::string& magazine, const std::string& display_name, double seconds,
                      condition kind, const breaks& reference) {
  run_result result;
  recording rec;
  std::thread recorder_thread;
  pid_t recorder = start_recorder(&rec, &recorder_thread);
  std::vector<pid_t> hogs;
  if (kind == HOGGED) {
    for (int i = 0; i < HOGS; i++) {
      pid_t hog = fork();
      if (hog == 0) {
        pin({READER_CORES[0], READER_CORES[1]});
        for (;;) asm volatile("");
      }
      hogs.push_back(hog);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pid_t reader = fork();
  if (reader == 0) {
    pin({READER_CORES[0], READER_CORES[1]});
    if (chdir(magazine.c_str()) != 0) _exit(127);
    setenv("DISPLAY", display_name.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl("./lurpafi", "lurpafi", "--keys", "122e", "--time", "2026-12-22 12:00:00", static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = XOpenDisplay(display_name.c_str());
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  double begun = now_seconds();
  while (!rec.heard && now_seconds() < begun + 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double sound = rec.heard_at;
  Window window = 0;
  while (display && !(window = find_window(display, "lurpafi")) && now_seconds() < begun + 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::pair<double, double>> mutes;  // the two clicks' releases
  double end = sound + seconds + 1;
  if (rec.heard && window) {
    sleep_until(sound + EVENTS_FROM);
    result.latencies = server_latencies();
    double cpu_from = process_cpu_seconds(reader), cpu_at = now_seconds();
    int step = 0;
    for (double at = sound + EVENTS_FROM; at < end - 1; step++) {
      sleep_until(at);
      if (kind == CLICKING) {
        click(display, window, 80, (16 + 2 * (step % 6)) * 8 + 4);
        sleep_until(at + 0.5);
        point_at(display, window, 400, 300);
        for (int notch = 0; notch < 3; notch++) {
          send_button(display, window, step % 2 ? Button4 : Button5, true);
          send_button(display, window, step % 2 ? Button4 : Button5, false);
        }
        at += 1;
      } else if (kind == MOVING) {
        if (step % 2) {
          XMoveResizeWindow(display, window, 0, 0, 1280, 960);
        } else {
          XMoveResizeWindow(display, window, 60, 40, 1000, 750);
        }
        XFlush(display);
        at += 1;
      } else if (kind == MUTING) {
        if (at + MUTE_PERIOD > end - 1) break;
        double silence = click(display, window, 122, 58);
        sleep_until(at + UNMUTE_AFTER);
        double sound_again = click(display, window, 42, 58);
        mutes.push_back({silence, sound_again});
        at += MUTE_PERIOD;
      } else {
        at = end;
      }
    }
    sleep_until(end);
    result.cpu_percent = 100 * (process_cpu_seconds(reader) - cpu_from) / (now_seconds() - cpu_at);
  }
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
  for (pid_t hog : hogs) kill(hog, SIGKILL);
  for (pid_t hog : hogs) waitpid(hog, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(recorder, SIGTERM);
  waitpid(recorder, nullptr, 0);
  recorder_thread.join();
  if (display) XCloseDisplay(display);
  if (kind != MUTING) {
    result.got = count_breaks(rec.stereo, seconds, false);
    result.got.count = std::max(0, result.got.count - reference.count);
    return result;
  }
  result.got = count_breaks(rec.stereo, seconds, true);
  for (const auto& [silence, sound_again] : mutes) {
    size_t from = frame_played_at(rec, silence), back = frame_played_at(rec, sound_again);
    size_t stops = music_stops(rec.stereo, from);
    size_t starts = music_starts(rec.stereo, back);
    if (stops != SIZE_MAX) result.to_silence_ms.push_back(1000 * (played_at(rec, stops) - silence));
    if (starts != SIZE_MAX) result.to_sound_ms.push_back(1000 * (played_at(rec, starts) - sound_again));
    // Breaks between the silence and the sound again: the held level's.
    if (stops != SIZE_MAX && starts != SIZE_MAX && starts > stops) {
      std::vector<int16_t> stretch(rec.stereo.begin() + 2 * long(stops), rec.stereo.begin() + 2 * long(starts));
      breaks held = count_breaks(stretch, 1e9, true);
      result.muted.count += held.count;
      result.muted.longest_ms = std::max(result.muted.longest_ms, held.longest_ms);
    }
  }
  return result;
}

std::string spread(std::vector<double> values) {
  if (values.empty()) return "none measured";
  char text[96];
  std::sort(values.begin(), values.end());
  std::snprintf(text, sizeof text, "median %.0f ms (%.0f to %.0f, %zu clicks)", median(values), values.front(),
                values.back(), values.size());
  return text;
}

// pcrun's delay from a click's release to the music's stop and start in its
// WAV: the program's own share, on the virtual clock.
void pcrun_reaction() {
  std::string wav = folder + "/mute.wav";
  sh("cd " MAGAZINE_DIR " && " BIN_DIR "/pcrun --keys 122e --time \"2026-12-22 12:00:00\" --event \"10000ms click "
     "122 58\" --event \"14000ms click 42 58\" --wav " + wav + " --until 16 lurpafi > /dev/null");
  std::vector<int16_t> s = read_wav_samples(wav);
  // The click of a script event releases a tenth of a second after it.
  size_t stops = music_stops(s, size_t(10.1 * RATE)), starts = music_starts(s, size_t(14.1 * RATE));
  std::printf("pcrun, the same clicks on the virtual clock: music stops %.1f ms after the release of "
              "Hiljaa, starts %.1f ms after the release of Ääntä\n",
              stops == SIZE_MAX ? -1.0 : 1000.0 * (double(stops) / RATE - 10.1),
              starts == SIZE_MAX ? -1.0 : 1000.0 * (double(starts) / RATE - 14.1));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (seconds < 5) seconds = 5;
  std::string older = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  std::string which_servers = argc > 3 ? argv[3] : "both";
  std::string conditions = argc > 4 ? argv[4] : "12345";
  pin({OWN_CORE});
  char pattern[] = "/tmp/lurpafi_sound_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("HOME", folder.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (folder + "/pulse").c_str(), 1);
  setenv("PULSE_STATE_PATH", (folder + "/state").c_str(), 1);
  xvfb_server screen;
  if (screen.display().empty()) {
    std::printf("host_sound_server_bench: needs Xvfb: %s\n", screen.reason().c_str());
    return 1;
  }
  // The same run on the deterministic clock: its silences are the music's own.
  std::string wav = folder + "/pcrun.wav";
  sh("cd " MAGAZINE_DIR " && " BIN_DIR "/pcrun --keys 122e --time \"2026-12-22 12:00:00\" --wav " + wav +
     " --until " + std::to_string(int(seconds) + 10) + " lurpafi > /dev/null");
  breaks reference = count_breaks(read_wav_samples(wav), seconds, false);
  pcrun_reaction();
  int measured = 0;
  for (const server_kind& kind : servers) {
    std::string lower = kind.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (which_servers != "both" && which_servers != lower) continue;
    std::string check = "for t in " + std::string(kind.tools) + "; do command -v $t > /dev/null || exit 1; done";
    if (sh(check) != 0) {
      std::printf("%s: not measured, needs %s\n", kind.name, kind.tools);
      continue;
    }
    measured++;
    std::printf("%.0f s of music through %s's null sink; runs of zeros of 0.5 ms or more (pcrun's WAV of "
                "the same run has %d):\n",
                seconds, kind.name, reference.count);
    for (char c : conditions) {
      if (c < '1' || c > '5') continue;
      condition which = condition(c - '0');
      for (int build = 0; build < (older.empty() ? 1 : 2); build++) {
        // A server of its own for each run: what one run leaves in it
        // cannot change the next.
        if (!start_server(kind)) {
          std::printf("%s: the server did not start (see %s)\n", kind.name, folder.c_str());
          stop_server();
          continue;
        }
        run_result r = run_window(build == 0 ? MAGAZINE_DIR : older, screen.display(), seconds, which, reference);
        std::printf("  %-30s %-5s %4d breaks (%5.1f a minute), longest %5.1f ms, over %.0f s; the reader "
                    "%.2f %% of a core\n",
                    condition_names[which], build == 0 ? "this" : "older", r.got.count,
                    r.got.music_seconds > 0 ? r.got.count * 60 / r.got.music_seconds : 0.0, r.got.longest_ms,
                    r.got.music_seconds, r.cpu_percent);
        if (which == QUIET) std::printf("      the server: %s\n", r.latencies.c_str());
        if (r.got.music_seconds < seconds - 1) {
          std::printf("      (short: the server, the recorder or the reader ended early)\n");
        }
        if (which == MUTING) {
          std::printf("      click to silence %s\n      click to sound   %s\n"
                      "      while silent: %d breaks of the held level, longest %.1f ms\n",
                      spread(r.to_silence_ms).c_str(), spread(r.to_sound_ms).c_str(), r.muted.count,
                      r.muted.longest_ms);
        }
        std::fflush(stdout);
        stop_server();
      }
    }
  }
  sh("rm -rf " + folder);
  return measured > 0 ? 0 : 1;
}
