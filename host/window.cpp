// The window frontend. The machine runs on its own thread on the real-time
// clock; SDL runs on the main thread. The window opens when a program sets a
// graphics mode and closes at text mode 3, when the terminal is the console
// again. Frames are scanned out on the machine thread at a retrace only when
// the VGA changed (the VGA calls back only then, and the retraces of a still
// screen wake nothing), and the main thread draws and presents only those, at most
// once per refresh of the display when it says its rate; keys go
// in as set-1 scan codes, the pointer as mouse driver coordinates, and the
// mixdown goes to one SDL audio device through a short queue. Ctrl+F5,
// Ctrl+F6 and Ctrl+F7 capture the picture, the sound and a video of both
// into a captures folder.
#include "host/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/capture.h"
#include "host/frontend.h"
#include "host/keymap.h"
#include "host/options.h"
#include "host/paths.h"
#include "host/rate_follow.h"
#include "host/scaling.h"
#include "host/script.h"
#include "host/settings.h"
#include "host/terminal.h"
#include "host/video.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

// How often the machine thread hands the mixdown to the audio device, the
// device's own buffer, and the queue before it. A hand-over is the machine
// thread's only wake-up while a timer interrupt plays the sound (the clock's
// sleeps gather its events as long), a hundred a second; the device's
// thread wakes once per buffer, some ninety times a second (through a
// sound server SDL halves the buffer and wakes twice as often). The device
// takes up to a whole buffer from the queue at a time, so the queue just
// before a hand-over is steered to a buffer and 10 ms to spare for a late
// hand-over (on a loaded desktop a thread of normal priority wakes up to
// 15 ms late, the machine thread at its high priority up to 5 ms); each
// time it is found empty that grows by 5 ms, up to 25 ms, and comes back
// while the hand-overs keep up. The sound plays behind the
// machine by what the mixdown still holds back (the levels' lag, the
// resampler's: under a millisecond), the queue with the hand-over on top
// and the device's buffer (a server's: twice the device buffer): some
// 50 ms, measured from a click to the silence through a server.
static constexpr uint64_t AUDIO_PULL_PERIOD = 10 * (PS_PER_SECOND / 1000);
static constexpr uint32_t AUDIO_PULL_FRAMES = MIXDOWN_RATE * 10 / 1000;
static constexpr uint16_t AUDIO_DEVICE_FRAMES = 512;
static constexpr uint32_t AUDIO_QUEUE_TARGET_FRAMES = AUDIO_DEVICE_FRAMES + MIXDOWN_RATE * 10 / 1000;
static constexpr uint32_t AUDIO_QUEUE_TARGET_MAX_FRAMES = MIXDOWN_RATE * 25 / 1000;
// What a device takes from the queue at once when its stream starts, to
// fill its own buffer: through a sound server SDL asks for twice the
// device buffer (four of its halved pulls), and the server takes it all
// before it plays the first frame.
static constexpr uint32_t AUDIO_START_TAKE_FRAMES = 2 * AUDIO_DEVICE_FRAMES;
// Past this the oldest of the new frames go, so that the delay cannot build
// up behind a device that stopped taking them.
static constexpr uint32_t AUDIO_QUEUE_MAX_FRAMES =
    AUDIO_QUEUE_TARGET_MAX_FRAMES + AUDIO_START_TAKE_FRAMES + 3 * AUDIO_PULL_FRAMES;
static constexpr int AUDIO_TAKE_FRAMES = RATE_FOLLOW_MAX_IN;
// After this much silence in a row the audio device is closed: its thread
// would otherwise wake some two hundred times a second to play zeros. While
// it is closed the mixdown is taken this often, but with the machine's own
// events only (a still screen wakes the machine thread at the BIOS tick and
// for nothing else), so that the first sound, which opens the device again
// and starts its queue, is found within a timer period or two: a sounding
// device brings its interrupts.
static constexpr uint32_t AUDIO_SILENCE_CLOSE_FRAMES = MIXDOWN_RATE;
static constexpr uint64_t AUDIO_QUIET_LOOK_PERIOD = 10 * (PS_PER_SECOND / 1000);

// How long a closed window waits for the program to take its exit.
static constexpr uint32_t EXIT_GRACE_MS = 2000;
static constexpr int STATUS_BAD_OPTIONS = 2;

// The window is sized for the reading screen, 640 x 480: the largest whole
// multiple of it that fits the desktop with room for the window manager's
// frame and title bar beside and above it; where not even twice fits, the
// largest 4:3 size that does.
static constexpr int READING_WIDTH = 640;
static constexpr int READING_HEIGHT = 480;
static constexpr int WINDOW_FRAME_WIDTH = 16;
static constexpr int WINDOW_FRAME_HEIGHT = 64;
static constexpr int SCALE_MAX = 16;
// A notch of the mouse wheel is a tap of an arrow key: held long enough for
// a program that looks at its keys once a frame or two, and the next notch's
// tap only after a gap, so that each tap is seen as one.
static constexpr uint32_t WHEEL_TAP_HOLD_MS = 30;
static constexpr uint32_t WHEEL_TAP_PERIOD_MS = 70;
static constexpr int WHEEL_NOTCHES_MAX = 8;  // notches waiting for their taps

static const char window_usage[] =
    "  --fullscreen       start in full screen (Alt+Enter switches)\n"
    "  --scale N          the window at N times the 640 x 480 reading screen (default: the\n"
    "                     largest whole multiple that fits the desktop)\n"
    "  --captures DIR     where Ctrl+F5, F6 and F7 save (default: captures/ here when that\n"
    "                     is writable and not the data folder, else the pictures folder's\n"
    "                     lurpafi/)\n"
    "  --verbose          the sound and display libraries' own messages on stderr\n"
    "  --version          print the version and exit\n"
    "  --help             print this and exit\n";
static const char window_keys[] =
    "In the window: Alt+Enter full screen; Ctrl+F5 saves the picture as PNG, Ctrl+F6\n"
    "starts and stops a WAV of the sound and Ctrl+F7 a video (MP4), into the captures\n"
    "folder.\n";

enum window_event_code {
  EVENT_OPEN,
  EVENT_CLOSE,
  EVENT_FRAME,
  EVENT_DONE,
  EVENT_VIDEO_STOPPED,
  EVENT_SOUND_CAPTURE_FAILED
};

// ---- shared between the threads ---------------------------------------------------
static Uint32 window_event_type;
// Three frame buffers passed between the threads without a lock, so that the
// machine never waits for the picture to be drawn: the machine scans into the
// one it holds, then swaps it with the middle one, marked new; the main thread
// swaps the middle one for its own when it is marked new.
static vga_frame frames[3];
constexpr int FRAME_NEW = 4;
static std::atomic<int> frame_middle;
static std::atomic<bool> frame_posted;
static std::atomic<bool> graphics_mode;
static std::atomic<uint8_t> bios_mode;
static std::atomic<bool> run_ending;
static SDL_AudioDeviceID audio_device;  // 0 while closed; the machine thread's while it runs
static SDL_AudioSpec audio_spec;        // what the device is opened with
static bool audio_available;            // the device opened at the start
static std::atomic<uint64_t> audio_pulls, audio_latency_sum_frames, audio_latency_max_frames;
static std::atomic<uint64_t> audio_dry_pulls, audio_dropped_frames;
static std::atomic<uint64_t> audio_held_back_max_frames, audio_queue_max_frames;
static std::atomic<uint64_t> frames_sent, frames_presented;
static std::atomic<uint64_t> audio_opens;
static std::atomic<uint64_t> audio_late_max_ns;   // a hand-over's worst lateness
// The mixdown's frames taken against the monotonic clock, at every
// hand-over since the first: sums for a least-squares line, whose slope is
// the production rate (the mixdown holds back a varying few milliseconds,
// which the line averages out), and the frames handed to the device (the
// follower's output) on the same line, whose slope is the device's rate.
// Written by the machine thread only.
static double audio_rate_sums[7];  // count, t, taken, t * t, t * taken, handed, t * handed
static uint64_t audio_handed_frames;
static std::atomic<uint64_t> audio_rate_span_ns;
static std::atomic<int64_t> audio_ratio_min_ppm, audio_ratio_max_ppm;
// The sound capture: started and stopped on the main thread, written on the
// machine thread as the mixdown is taken.
static std::mutex wav_mutex;
static capture_wav wav;
static bool wav_recording;
// The video capture: opened and closed on the main thread, fed and stopped
// on the machine thread, which alone may scan the picture out.
enum video_phase_code { VIDEO_IDLE, VIDEO_RECORDING, VIDEO_STOP_WANTED, VIDEO_STOPPED };
static std::atomic<int> video_phase;
static std::string video_path;
// Closes a stopped recording: the encoders may have seconds of frames to
// finish, which the window must not wait for.
static std::thread video_closer;

using host_clock_point = std::chrono::steady_clock::time_point;

// ---- the machine thread's own ---------------------------------------------------
static int frame_writing;
static uint64_t sent_changes;
static bool sent_any;
static const host_program* run_programs;
static int run_program_count;
static int run_argc;
static char** run_argv;
static int run_status;
static pc_config run_config;
static uint64_t silent_frames;  // taken in a row with nothing but zeros
static uint64_t taken_frames;   // taken from the mixdown since boot
static rate_follow audio_follow;       // the device's clock, while the device is open
static host_clock_point audio_last_pull;  // when the queue's fill was last measured
static host_clock_point audio_first_take;  // the first take, for the production rate
static uint64_t audio_first_take_frames;
static bool audio_took_any;
static bool audio_fresh;  // the device was opened and has had no hand-over yet
static bool audio_started;  // the device has taken frames since it opened
static uint32_t audio_queued_after;  // the queue just after the last hand-over
static size_t audio_last_out;        // the frames of the last hand-over

// ---- the main thread's own -------------------------------------------------------
static SDL_Window* window;
static SDL_Renderer* renderer;
static SDL_Texture* texture;   // the frame, its rows scaled sharply to the picture's height
static SDL_Texture* upscaled;  // the columns at the next whole multiple, for the smooth rest
static int texture_width, texture_height, upscaled_width, upscaled_height;
static bool texture_stale;     // a new frame has come since the texture was filled
static int frame_reading;
static bool fullscreen;
static int windowed_width, windowed_height;  // the window's size before full screen
static int wheel_notches;       // waiting: up positive, down negative
static bool wheel_key_held;     // a tap's key is down
static SDL_Scancode wheel_key;  // the key of the tap under way
static uint32_t wheel_next_ms;  // SDL ticks of the tap's next step
static bool held_keys[SDL_NUM_SCANCODES];
static bool swallow_return;  // the Enter of Alt+Enter is the window's
static bool button_left, button_right;
static bool pointer_outside;  // between the pointer leaving the window and its return
static std::string window_title;
static int window_scale;        // --scale, 0: fit the screen
static std::string captures_dir;  // where Ctrl+F5, F6 and F7 write
using host_clock = std::chrono::steady_clock;
static host_clock::duration refresh_period;  // the display's, zero when unknown
static host_clock::time_point next_present;   // no present before this

// One line on standard error, written at once: the run may end with _exit.
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
  terminal_fresh_line();
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line - 2)) n = sizeof line - 2;
  line[n++] = '\n';
  terminal_write_all(STDERR_FILENO, line, static_cast<size_t>(n));
}

static void post(window_event_code code, int value) {
  SDL_Event event;
  SDL_zero(event);
  event.type = window_event_type;
  event.user.code = code;
  event.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(value));
  SDL_PushEvent(&event);
}

// ---- machine side ------------------------------------------------------------------

static SDL_AudioDeviceID audio_open_device() {
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &audio_spec, nullptr, 0);
  if (device) {
    SDL_PauseAudioDevice(device, 0);
    audio_opens++;
    audio_fresh = true;
  }
  return device;
}

static bool all_zero(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (samples[i] != 0) return false;
  }
  return true;
}

// Frames of the mixdown's output up to virtual time `now`.
static uint64_t mixdown_frames_at(uint64_t now) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(now) * MIXDOWN_RATE / PS_PER_SECOND);
}

// Queues frames for the device; past the queue's limit the oldest go.
static void audio_queue_frames(const int16_t* stereo, size_t frames, uint32_t queued) {
  size_t drop = 0;
  if (queued + frames > AUDIO_QUEUE_MAX_FRAMES) {
    drop = std::min<size_t>(frames, queued + frames - AUDIO_QUEUE_MAX_FRAMES);
    audio_dropped_frames += drop;
  }
  SDL_QueueAudio(audio_device, stereo + 2 * drop, static_cast<Uint32>((frames - drop) * 4));
  audio_handed_frames += frames - drop;
}

// Silence before the frames of this hand-over, so that the queue's lowest
// before the next one is at the target even after the device has filled
// its own buffer from it: for a device just opened, which would otherwise
// run dry at once.
static void audio_prime(double target, size_t frames) {
  static const int16_t silence[2 * (AUDIO_QUEUE_TARGET_MAX_FRAMES + AUDIO_START_TAKE_FRAMES + AUDIO_PULL_FRAMES)] = {};
  size_t want = static_cast<size_t>(target) + AUDIO_START_TAKE_FRAMES + AUDIO_PULL_FRAMES;
  if (want > frames) SDL_QueueAudio(audio_device, silence, static_cast<Uint32>((want - frames) * 4));
}

static void note_ratio(double ratio) {
  int64_t ppm = std::llround((ratio - 1) * 1e6);
  if (ppm < audio_ratio_min_ppm) audio_ratio_min_ppm = ppm;
  if (ppm > audio_ratio_max_ppm) audio_ratio_max_ppm = ppm;
}

static void pull_audio() {
  static int16_t stereo[2 * AUDIO_TAKE_FRAMES];
  static int16_t converted[2 * RATE_FOLLOW_MAX_OUT];
  host_clock_point now = host_clock::now();
  bool measured = false;
  for (;;) {
    size_t frames = mixdown_take(stereo, AUDIO_TAKE_FRAMES);
    taken_frames += frames;
    if (frames > 0 && video_phase == VIDEO_RECORDING) video_sound(stereo, frames, taken_frames - frames);
    if (frames > 0) {
      std::lock_guard<std::mutex> lock(wav_mutex);
      if (wav_recording && !wav.failed) {
        capture_wav_append(&wav, stereo, frames);
        // Ended on the main side at once, with its message.
        if (wav.failed) post(EVENT_SOUND_CAPTURE_FAILED, 0);
      }
    }
    if (!audio_took_any) {
      audio_took_any = true;
      audio_first_take = now;
      audio_first_take_frames = taken_frames;
    }
    if (!measured) {
      double t = std::chrono::duration<double>(now - audio_first_take).count();
      double f = static_cast<double>(taken_frames - audio_first_take_frames);
      audio_rate_sums[0] += 1;
      audio_rate_sums[1] += t;
      audio_rate_sums[2] += f;
      audio_rate_sums[3] += t * t;
      audio_rate_sums[4] += t * f;
      audio_rate_sums[5] += static_cast<double>(audio_handed_frames);
      audio_rate_sums[6] += t * static_cast<double>(audio_handed_frames);
      audio_rate_span_ns = static_cast<uint64_t>(t * 1e9);
    }
    if (frames == 0 || !audio_available) return;
    if (all_zero(stereo, 2 * frames)) {
      silent_frames += frames;
    } else {
      silent_frames = 0;
      // A device that cannot be opened again now is tried at the next sound.
      if (!audio_device) {
        audio_device = audio_open_device();
        if (audio_device) rate_follow_reopen(&audio_follow);
      }
    }
    if (audio_device && silent_frames >= AUDIO_SILENCE_CLOSE_FRAMES) {
      // What is still queued is silence too.
      SDL_CloseAudioDevice(audio_device);
      audio_device = 0;
    }
    if (audio_device) {
      uint32_t queued = SDL_GetQueuedAudioSize(audio_device) / 4;
      bool opened = audio_fresh;
      audio_fresh = false;
      bool prime = opened;
      if (opened) audio_started = false;
      if (!opened && !audio_started && queued < audio_queued_after) audio_started = true;
      if (opened) {
        audio_last_pull = now;
      } else if (!audio_started) {
        // A device just opened may take nothing for a while (a sound
        // server starting its stream: some half a second). What waits
        // meanwhile could only play late, so the queue stays primed to its
        // target with the newest frames, the older going.
        SDL_ClearQueuedAudio(audio_device);
        audio_dropped_frames += std::min<size_t>(queued, audio_last_out);
        queued = 0;
        prime = true;
        audio_last_pull = now;
      } else if (!measured) {
        // The fill is measured once per hand-over, before it: the queue's
        // lowest. Found empty, the device has played zeros.
        auto late = now - audio_last_pull - std::chrono::nanoseconds(AUDIO_PULL_PERIOD / 1000);
        uint64_t late_ns = static_cast<uint64_t>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(late).count()));
        if (late_ns > audio_late_max_ns) audio_late_max_ns = late_ns;
        double seconds = std::chrono::duration<double>(now - audio_last_pull).count();
        audio_last_pull = now;
        // Found empty, the queue's target grows; the follower's ratio
        // refills it within a second, with no silence put in, which
        // would only lengthen the gap just heard.
        if (queued == 0) {
          audio_dry_pulls++;
          rate_follow_dry(&audio_follow);
        }
        rate_follow_steer(&audio_follow, queued, seconds);
        note_ratio(audio_follow.ratio);
      }
      size_t out = rate_follow_convert(&audio_follow, stereo, frames, converted);
      if (prime) {
        audio_prime(audio_follow.target, out);
        queued = SDL_GetQueuedAudioSize(audio_device) / 4;
      }
      audio_queue_frames(converted, out, queued);
      audio_queued_after = SDL_GetQueuedAudioSize(audio_device) / 4;
      audio_last_out = all_zero(converted, 2 * out) ? 0 : out;
      // The newest frame plays after what the mixdown still holds back (the
      // levels' lag, the resampler's), everything queued before it and the
      // device's buffer.
      uint64_t reached = mixdown_frames_at(clock_now());
      uint64_t held_back = reached > taken_frames ? reached - taken_frames : 0;
      held_back += RATE_FOLLOW_HALF_TAPS;
      uint64_t in_queue = SDL_GetQueuedAudioSize(audio_device) / 4;
      uint64_t latency = held_back + in_queue + AUDIO_DEVICE_FRAMES;
      audio_pulls++;
      audio_latency_sum_frames += latency;
      if (latency > audio_latency_max_frames) audio_latency_max_frames = latency;
      if (held_back > audio_held_back_max_frames) audio_held_back_max_frames = held_back;
      if (in_queue > audio_queue_max_frames) audio_queue_max_frames = in_queue;
    }
    measured = true;
    if (frames < AUDIO_TAKE_FRAMES) return;
  }
}

static void pull_audio_and_plan(uint64_t now) {
  pull_audio();
  if (audio_device) {
    pc_wake_host_at(now + AUDIO_PULL_PERIOD);
  } else {
    pc_wake_host_with_events(now + AUDIO_QUIET_LOOK_PERIOD);
  }
}

// The recording's pictures between changes, and its end when asked for or
// when its file took no more.
static void video_on_machine(uint64_t now) {
  int phase = video_phase;
  if (phase == VIDEO_STOP_WANTED || (phase == VIDEO_RECORDING && video_failed())) {
    video_stop(now);
    video_phase = VIDEO_STOPPED;
    post(EVENT_VIDEO_STOPPED, 0);
  } else if (phase == VIDEO_RECORDING) {
    video_advance(now);
  }
}

static void on_wake(uint64_t now) {
  pull_audio_and_plan(now);
  video_on_machine(now);
}

static void on_retrace(uint64_t) {
  if (video_phase == VIDEO_RECORDING) video_retrace(clock_now());
  video_on_machine(clock_now());
  if (!graphics_mode || run_ending) return;
  uint64_t changes = vga_change_count();
  if (sent_any && changes == sent_changes) return;
  vga_scanout(&frames[frame_writing]);
  frame_writing = frame_middle.exchange(frame_writing | FRAME_NEW) & 3;
  sent_changes = changes;
  sent_any = true;
  frames_sent++;
  if (!frame_posted.exchange(true)) post(EVENT_FRAME, 0);
}

static void on_mode_set(uint8_t mode) {
  bios_mode = mode;
  terminal_mode_set(mode);
  bool graphics = mode >= 4 && mode != 7;
  if (graphics == graphics_mode) return;
  graphics_mode = graphics;
  sent_any = false;
  post(graphics ? EVENT_OPEN : EVENT_CLOSE, 0);
}

static void on_console_write(const char* bytes, size_t count) { terminal_write(bytes, count); }

static void machine_thread() {
  pthread_setname_np(pthread_self(), "machine");
  // The hand-overs are the sound's: on a busy desktop a thread of normal
  // priority wakes 10 ms late and more, and the queue runs dry. Above the
  // others (as SDL puts its audio thread), where the system lets a program
  // ask for it; elsewhere the thread stays as it is. The machine sleeps
  // whenever its program waits, so this takes nothing from the desktop.
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  pc_config config = run_config;
  config.deterministic = false;
  pc_host host = {};
  host.console_write = on_console_write;
  host.console_read = terminal_read;
  host.mode_set = on_mode_set;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(config, host);
  vga_retrace_on_change();
  for (int i = 0; i < run_program_count; i++) {
    pc_install_program(run_programs[i].name, run_programs[i].entry);
  }
  pc_wake_host_at(AUDIO_PULL_PERIOD);
  run_status = pc_run_program(run_argv[0], run_argc, run_argv);
  terminal_flush();
  post(EVENT_DONE, 0);
}

// ---- main side: the picture ---------------------------------------------------------

// The largest 4:3 rectangle in a w x h area, centred.
static SDL_Rect fit_4_3(int w, int h) {
  SDL_Rect rect;
  if (int64_t{w} * 3 > int64_t{h} * 4) {
    rect.h = h;
    rect.w = h * 4 / 3;
  } else {
    rect.w = w;
    rect.h = w * 3 / 4;
  }
  rect.x = (w - rect.w) / 2;
  rect.y = (h - rect.h) / 2;
  return rect;
}

static void destroy_textures() {
  if (upscaled) SDL_DestroyTexture(upscaled);
  if (texture) SDL_DestroyTexture(texture);
  upscaled = texture = nullptr;
  texture_width = texture_height = upscaled_width = upscaled_height = 0;
}

static void window_close() {
  destroy_textures();
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  renderer = nullptr;
  window = nullptr;
}

// The window's size: --scale times the reading screen, or the largest whole
// multiple of it that fits the usable desktop less the window's frame, or
// where twice does not fit, the largest 4:3 size that does (at least 320 x
// 240).
static void window_size(int* w, int* h) {
  if (window_scale) {
    *w = READING_WIDTH * window_scale;
    *h = READING_HEIGHT * window_scale;
    return;
  }
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 && SDL_GetDisplayBounds(0, &usable) != 0) {
    *w = READING_WIDTH;
    *h = READING_HEIGHT;
    return;
  }
  int room_w = usable.w - WINDOW_FRAME_WIDTH, room_h = usable.h - WINDOW_FRAME_HEIGHT;
  int scale = std::min(std::min(room_w / READING_WIDTH, room_h / READING_HEIGHT), SCALE_MAX);
  if (scale >= 2) {
    *w = READING_WIDTH * scale;
    *h = READING_HEIGHT * scale;
    return;
  }
  SDL_Rect fit = fit_4_3(std::max(room_w, 320), std::max(room_h, 240));
  *w = fit.w;
  *h = fit.h;
}

// The renderer that draws the frame for the least: the accelerated one when
// a GPU does the work, SDL's own software renderer into the window's
// framebuffer when OpenGL would be a software rasterizer (an X server with
// no direct rendering, such as Xvfb, or a driver that falls back), which
// costs a core and dozens of threads for the same picture.
static bool x_server_renders_directly() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  int opcode, event, error;
  Display* display = info.info.x11.display;
  return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
         XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

static bool software_rasterizer(SDL_Renderer* candidate) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(candidate, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using get_string = const unsigned char* (*)(unsigned);
  auto gl_get_string = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
  if (!gl_get_string) return false;
  constexpr unsigned GL_RENDERER_NAME = 0x1F01;
  const char* name = reinterpret_cast<const char*>(gl_get_string(GL_RENDERER_NAME));
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (std::strstr(name, soft)) return true;
  }
  return false;
}

static SDL_Renderer* create_renderer() {
  // A renderer the user named (SDL_RENDER_DRIVER) is taken as it is.
  if (SDL_getenv("SDL_RENDER_DRIVER")) {
    SDL_Renderer* named = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    return named ? named : SDL_CreateRenderer(window, -1, 0);
  }
  if (x_server_renders_directly()) {
    SDL_Renderer* accelerated =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (accelerated && !software_rasterizer(accelerated)) return accelerated;
    if (accelerated) SDL_DestroyRenderer(accelerated);
  }
  // Drawn into the window's own framebuffer (shared memory under X), not
  // through an OpenGL texture.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  SDL_Renderer* software = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return software ? software : SDL_CreateRenderer(window, -1, 0);
}

// Under X with no window manager nobody acts on SDL's request for full
// screen (or for its end): the window is moved and sized here, to the
// desktop's bounds or back to its windowed size in the middle.
static void place_without_window_manager(bool full) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  if (XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None) return;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return;
  if (full) {
    XMoveResizeWindow(display, info.info.x11.window, bounds.x, bounds.y,
                      static_cast<unsigned>(bounds.w), static_cast<unsigned>(bounds.h));
  } else {
    XMoveResizeWindow(display, info.info.x11.window, bounds.x + (bounds.w - windowed_width) / 2,
                      bounds.y + (bounds.h - windowed_height) / 2,
                      static_cast<unsigned>(windowed_width), static_cast<unsigned>(windowed_height));
  }
  XFlush(display);
}

// Full screen takes the desktop's size; leaving it gives the window its
// size from before.
static void window_set_fullscreen(bool full) {
  if (full) {
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)) {
      SDL_GetWindowSize(window, &windowed_width, &windowed_height);
    }
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(window, 0);
  }
  place_without_window_manager(full);
}

static bool window_open() {
  if (window) return true;
  pointer_outside = false;
  int w, h;
  window_size(&w, &h);
  windowed_width = w;
  windowed_height = h;
  window = SDL_CreateWindow(window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return false;
  if (fullscreen) window_set_fullscreen(true);
  renderer = create_renderer();
  if (!renderer) {
    window_close();
    return false;
  }
  SDL_DisplayMode mode;
  refresh_period = host_clock::duration::zero();
  if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0) {
    refresh_period = std::chrono::duration_cast<host_clock::duration>(
        std::chrono::duration<double>(1.0 / mode.refresh_rate));
  }
  SDL_SetWindowMinimumSize(window, 320, 240);
  SDL_ShowCursor(SDL_DISABLE);  // the programs draw their own pointer
  return true;
}

static void take_frame() {
  frame_posted = false;
  if (!renderer || !(frame_middle.load() & FRAME_NEW)) return;
  frame_reading = frame_middle.exchange(frame_reading) & 3;
  texture_stale = true;
}

// The frame into the texture, its rows scaled sharply to the picture's
// height where that is no whole multiple of them (SDL's nearest pixels do
// the whole multiples); false when there is no texture.
static bool fill_texture(const vga_frame& frame, int picture_height) {
  int rows = picture_height % frame.height == 0 ? frame.height : picture_height;
  if (!texture || texture_width != frame.width || texture_height != rows) {
    destroy_textures();
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                frame.width, rows);
    if (!texture) return false;
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    texture_width = frame.width;
    texture_height = rows;
    texture_stale = true;
  }
  if (!texture_stale) return true;
  texture_stale = false;
  if (rows == frame.height) {
    SDL_UpdateTexture(texture, nullptr, frame.pixels, frame.width * 4);
    return true;
  }
  void* pixels;
  int pitch;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return true;
  scaling_sharp_rows(frame.pixels, frame.width, frame.height, static_cast<uint32_t*>(pixels),
                     pitch / 4, rows);
  SDL_UnlockTexture(texture);
  return true;
}

// The texture's columns to the picture's width: whole multiples exactly
// (nearest pixels, one pass); otherwise enlarged by the next whole multiple
// above the width, then scaled down smoothly. Returns the texture to copy
// to the picture.
static SDL_Texture* sharp_columns(int picture_width, int picture_height) {
  if (picture_width % texture_width == 0) return texture;
  int w = (picture_width + texture_width - 1) / texture_width * texture_width;
  if (!SDL_RenderTargetSupported(renderer)) {
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    return texture;
  }
  if (!upscaled || upscaled_width != w || upscaled_height != picture_height) {
    if (upscaled) SDL_DestroyTexture(upscaled);
    upscaled = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w,
                                 picture_height);
    upscaled_width = w;
    upscaled_height = picture_height;
    if (upscaled) SDL_SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
  }
  if (!upscaled || SDL_SetRenderTarget(renderer, upscaled) != 0) return texture;
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_SetRenderTarget(renderer, nullptr);
  return upscaled;
}

// The frame fills the largest 4:3 area of the window, scaled sharply.
static void draw() {
  if (!renderer) return;
  int out_w, out_h;
  SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
  SDL_Rect dest = fit_4_3(out_w, out_h);
  const vga_frame& frame = frames[frame_reading];
  SDL_Texture* source = nullptr;
  if (frame.width > 0 && frame.height > 0 && dest.w > 0 && dest.h > 0 &&
      fill_texture(frame, dest.h)) {
    source = sharp_columns(dest.w, dest.h);
  }
  // The picture covers a 4:3 window whole: nothing around it to clear.
  if (!source || dest.w != out_w || dest.h != out_h) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
  }
  if (source) SDL_RenderCopy(renderer, source, nullptr, &dest);
  SDL_RenderPresent(renderer);
  if (texture && source == texture) SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  frames_presented++;
}

// ---- main side: input ----------------------------------------------------------------

static void send_bytes(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; i++) keyboard_host_scancode(bytes[i]);
}

static void wheel_release();

static void release_everything() {
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  for (int key = 0; key < SDL_NUM_SCANCODES; key++) {
    if (!held_keys[key]) continue;
    held_keys[key] = false;
    send_bytes(bytes, keymap_set1(static_cast<SDL_Scancode>(key), true, bytes));
  }
  if (button_left || button_right) {
    button_left = button_right = false;
    mouse_host_buttons(false, false);
  }
  swallow_return = false;
  wheel_release();
}

// ---- main side: captures ------------------------------------------------------------

// Captures are named NAME-NNNN.EXT, the first number free in the folder
// (made with its parents if need be), each name made exclusively so that
// neither a link there nor another instance can take the file.
static const char* capture_extension;
static std::string capture_name(int n) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%04d.%s", window_title.c_str(), n, capture_extension);
  return name;
}

static bool make_captures_dir() {
  if (!paths_make_folders(captures_dir)) {
    say("%s: cannot make the folder %s: %s", window_title.c_str(), captures_dir.c_str(),
        std::strerror(errno));
    return false;
  }
  return true;
}

// The next free capture name with this extension, made and opened for
// writing; false after a message saying what could not be done.
static bool reserve_capture(const char* extension, const char* what, safe_file* out,
                            std::string* path) {
  if (!make_captures_dir()) return false;
  capture_extension = extension;
  std::string why;
  if (!safe_file_open_new(out, captures_dir, capture_name, 9999, path, &why)) {
    say("%s: cannot %s in %s: %s", window_title.c_str(), what, captures_dir.c_str(), why.c_str());
    return false;
  }
  return true;
}

static void save_picture() {
  const vga_frame& frame = frames[frame_reading];
  if (frame.width == 0 || frame.height == 0) {
    say("%s: no picture shown yet to save", window_title.c_str());
    return;
  }
  safe_file out;
  std::string path, why;
  if (!reserve_capture("png", "save the picture", &out, &path)) return;
  errno = 0;
  if (!capture_write_png_stream(out.stream, frame)) {
    why = std::strerror(errno ? errno : EIO);
    safe_file_discard(&out);
  } else if (safe_file_commit(&out, &why)) {
    say("%s: picture saved as %s", window_title.c_str(), path.c_str());
    return;
  }
  say("%s: cannot write %s: %s", window_title.c_str(), path.c_str(), why.c_str());
}

static void stop_sound_capture() {
  std::lock_guard<std::mutex> lock(wav_mutex);
  if (!wav_recording) return;
  wav_recording = false;
  std::string path = wav.out.path, why;
  if (!capture_wav_close(&wav, &why)) {
    say("%s: the sound capture ended early (%s): %s holds %.1f s", window_title.c_str(),
        why.c_str(), path.c_str(), capture_wav_seconds(&wav));
  } else {
    say("%s: sound capture ended", window_title.c_str());
  }
}

// A signal that ends the window: the sound capture is finished (its header
// saying what was written) and a video put in place before the process ends.
static void finish_captures_at_signal() {
  if (wav_recording) capture_wav_finish_at_signal(&wav);
  video_end_at_signal();
}

static void toggle_sound_capture() {
  {
    std::lock_guard<std::mutex> lock(wav_mutex);
    if (!wav_recording) {
      if (!make_captures_dir()) return;
      std::string path, why;
      capture_extension = "wav";
      if (!capture_wav_open_new(&wav, captures_dir, capture_name, 9999, &path, &why)) {
        say("%s: cannot capture the sound in %s: %s", window_title.c_str(), captures_dir.c_str(),
            why.c_str());
        return;
      }
      wav_recording = true;
      say("%s: capturing the sound into %s (Ctrl+F6 ends it)", window_title.c_str(), path.c_str());
      return;
    }
  }
  stop_sound_capture();
}

// The recording starts at the machine's next call and ends at the one after
// the second Ctrl+F7; a recording that fails ends by itself.
static void toggle_video_capture() {
  if (video_phase == VIDEO_RECORDING) {
    video_phase = VIDEO_STOP_WANTED;
    return;
  }
  if (video_phase != VIDEO_IDLE) return;  // the last one is still being closed
  if (video_closer.joinable()) video_closer.join();
  safe_file out;
  std::string path, why;
  if (!reserve_capture("mp4", "record a video", &out, &path)) return;
  video_settings settings;
  settings.drop_when_behind = true;
  if (!video_open(path, settings, NEVER, &why, &out)) {
    say("%s: %s", window_title.c_str(), why.c_str());
    return;
  }
  video_path = path;
  video_phase = VIDEO_RECORDING;
  say("%s: recording a video into %s (Ctrl+F7 ends it)", window_title.c_str(), path.c_str());
}

// On the closing thread; the next recording may start once it is idle.
static void close_video_capture() {
  if (video_phase == VIDEO_IDLE) return;
  video_result result = video_close();
  if (!result.ok) {
    say("%s: %s; the video %s ends there", window_title.c_str(), result.message.c_str(),
        video_path.c_str());
  } else {
    say("%s: video recording ended: %s, %llu frames, %llu left out while the encoder was behind",
        window_title.c_str(), video_path.c_str(), static_cast<unsigned long long>(result.frames),
        static_cast<unsigned long long>(result.dropped));
  }
  video_phase = VIDEO_IDLE;
}

// Ctrl+F5, Ctrl+F6 and Ctrl+F7 are the window's own: the program sees none
// of them.
static bool capture_key(const SDL_KeyboardEvent& key) {
  SDL_Scancode code = key.keysym.scancode;
  if (code != SDL_SCANCODE_F5 && code != SDL_SCANCODE_F6 && code != SDL_SCANCODE_F7) return false;
  if (key.type == SDL_KEYUP) return false;  // a press the program had goes on to its release
  if (!(key.keysym.mod & KMOD_CTRL)) return false;
  if (!key.repeat) {
    if (code == SDL_SCANCODE_F5) save_picture();
    else if (code == SDL_SCANCODE_F6) toggle_sound_capture();
    else toggle_video_capture();
  }
  return true;
}

// ---- main side: keys ------------------------------------------------------------------

static void on_key(const SDL_KeyboardEvent& key) {
  SDL_Scancode code = key.keysym.scancode;
  bool down = key.type == SDL_KEYDOWN;
  if (code < 0 || code >= SDL_NUM_SCANCODES) return;
  if (capture_key(key)) return;
  if (code == SDL_SCANCODE_RETURN && down && (key.keysym.mod & KMOD_ALT)) {
    if (!key.repeat && window) {
      fullscreen = !fullscreen;
      window_set_fullscreen(fullscreen);
    }
    swallow_return = true;
    return;
  }
  if (code == SDL_SCANCODE_RETURN && !down && swallow_return) {
    swallow_return = false;
    return;
  }
  if (!down && !held_keys[code]) return;  // its press went elsewhere
  if (down && key.repeat && code == SDL_SCANCODE_PAUSE) return;
  held_keys[code] = down;
  // A held key's repeats come as its make code again, the typematic of the
  // keyboard, at the host's repeat rate.
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  send_bytes(bytes, keymap_set1(code, !down, bytes));
}

// The pointer's place in the window as the mouse driver's coordinates: 640
// across in every mode, and as many rows as the mode's screen has (200 in
// the 200-line and 256-colour modes). A place outside the picture is held at
// its edge; motion that belongs to no window (the pointer has left it) moves
// nothing, so the program's pointer stays where it was last seen.
static void on_mouse_motion(const SDL_MouseMotionEvent& motion) {
  if (!window || pointer_outside || motion.windowID != SDL_GetWindowID(window)) return;
  int w, h;
  SDL_GetWindowSize(window, &w, &h);
  SDL_Rect area = fit_4_3(w, h);
  if (area.w <= 0 || area.h <= 0) return;
  uint8_t mode = bios_mode;
  int rows = (mode == 0x11 || mode == 0x12) ? 480 : (mode == 0x0F || mode == 0x10) ? 350 : 200;
  int mx = static_cast<int>(int64_t{motion.x - area.x} * 640 / area.w);
  int my = static_cast<int>(int64_t{motion.y - area.y} * rows / area.h);
  mx = std::clamp(mx, 0, 639);
  my = std::clamp(my, 0, rows - 1);
  mouse_host_position(static_cast<int16_t>(mx), static_cast<int16_t>(my));
}

static void on_mouse_button(const SDL_MouseButtonEvent& button) {
  bool down = button.type == SDL_MOUSEBUTTONDOWN;
  if (button.button == SDL_BUTTON_LEFT) {
    button_left = down;
  } else if (button.button == SDL_BUTTON_RIGHT) {
    button_right = down;
  } else {
    return;
  }
  mouse_host_buttons(button_left, button_right);
}

// The mouse wheel: each notch is a tap of the Up (away from the user) or
// Down arrow key, the keys that scroll an article; the taps follow one
// another at the tap period, a notch turned meanwhile waits its turn.
static void on_mouse_wheel(const SDL_MouseWheelEvent& wheel) {
  if (!window || wheel.windowID != SDL_GetWindowID(window)) return;
  int notches = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
  if (notches == 0) return;
  // A turn the other way drops what is still waiting of the last one.
  if ((notches > 0) != (wheel_notches > 0)) wheel_notches = 0;
  wheel_notches = std::clamp(wheel_notches + notches, -WHEEL_NOTCHES_MAX, WHEEL_NOTCHES_MAX);
  if (!wheel_key_held && SDL_TICKS_PASSED(SDL_GetTicks(), wheel_next_ms)) wheel_next_ms = SDL_GetTicks();
}

// Presses or releases the tap's key when its time has come.
static void wheel_advance() {
  if (!wheel_key_held && wheel_notches == 0) return;
  uint32_t now = SDL_GetTicks();
  if (!SDL_TICKS_PASSED(now, wheel_next_ms)) return;
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  if (wheel_key_held) {
    send_bytes(bytes, keymap_set1(wheel_key, true, bytes));
    wheel_key_held = false;
    wheel_next_ms = now + (WHEEL_TAP_PERIOD_MS - WHEEL_TAP_HOLD_MS);
    return;
  }
  wheel_key = wheel_notches > 0 ? SDL_SCANCODE_UP : SDL_SCANCODE_DOWN;
  wheel_notches += wheel_notches > 0 ? -1 : 1;
  send_bytes(bytes, keymap_set1(wheel_key, false, bytes));
  wheel_key_held = true;
  wheel_next_ms = now + WHEEL_TAP_HOLD_MS;
}

// Milliseconds until the wheel's next step, -1 for none.
static int wheel_timeout() {
  if (!wheel_key_held && wheel_notches == 0) return -1;
  int32_t left = static_cast<int32_t>(wheel_next_ms - SDL_GetTicks());
  return left > 0 ? left : 0;
}

// The wheel's tap under way ends; what waits is dropped.
static void wheel_release() {
  wheel_notches = 0;
  if (!wheel_key_held) return;
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  send_bytes(bytes, keymap_set1(wheel_key, true, bytes));
  wheel_key_held = false;
}

// ---- the run -------------------------------------------------------------------------

static void open_audio(const char* name) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    say("%s: no sound device (%s); running without sound", name, SDL_GetError());
    return;
  }
  SDL_zero(audio_spec);
  audio_spec.freq = MIXDOWN_RATE;
  audio_spec.format = AUDIO_S16SYS;
  audio_spec.channels = 2;
  audio_spec.samples = AUDIO_DEVICE_FRAMES;
  audio_device = audio_open_device();
  if (!audio_device) {
    say("%s: no sound device (%s); running without sound", name, SDL_GetError());
    return;
  }
  audio_available = true;
  // The device's clock is the same at every opening: what the follower
  // learns of it stays while the device closes and opens again.
  rate_follow_start(&audio_follow, AUDIO_QUEUE_TARGET_FRAMES, AUDIO_QUEUE_TARGET_MAX_FRAMES);
}

// The libraries' own messages (ALSA's probing of absent cards, Wayland's
// complaint about its runtime folder, SDL's log) go nowhere unless asked
// for: the program says what matters in one line of its own.
static void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
static void quiet_wayland(const char*, va_list) {}
static void quiet_sdl(void*, int, SDL_LogPriority, const char*) {}

static void silence_libraries() {
  snd_lib_error_set_handler(quiet_alsa);
  wl_log_set_handler_client(quiet_wayland);
  SDL_LogSetOutputFunction(quiet_sdl, nullptr);
}

// The video drivers that open no window anyone can see. SDL falls back to
// them when there is no display; they are only taken when asked for.
static bool invisible_video_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) {
    return false;
  }
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  return !asked || !*asked;
}

// SDL unloads the libraries it loaded (the OpenGL driver, D-Bus) at
// SDL_Quit; what they still held would then look leaked to a leak checker at
// exit, with no library left to name. Every loaded library stays mapped until
// the process ends instead.
static int note_library(struct dl_phdr_info* info, size_t, void* names) {
  if (info->dlpi_name && info->dlpi_name[0]) {
    static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
  }
  return 0;
}

static void keep_libraries_loaded() {
  std::vector<std::string> names;
  dl_iterate_phdr(note_library, &names);
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// The program's name as the user typed it, for messages and the title.
static std::string lower_name(const char* name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

static void reset_window_state() {
  frame_posted = false;
  graphics_mode = false;
  bios_mode = 3;
  run_ending = false;
  audio_device = 0;
  audio_available = false;
  silent_frames = 0;
  taken_frames = 0;
  audio_pulls = audio_latency_sum_frames = audio_latency_max_frames = 0;
  audio_dry_pulls = audio_dropped_frames = 0;
  audio_held_back_max_frames = audio_queue_max_frames = 0;
  audio_opens = 0;
  audio_late_max_ns = audio_rate_span_ns = 0;
  for (double& sum : audio_rate_sums) sum = 0;
  audio_handed_frames = 0;
  audio_ratio_min_ppm = INT64_MAX;
  audio_ratio_max_ppm = INT64_MIN;
  audio_took_any = false;
  audio_fresh = false;
  audio_started = false;
  audio_queued_after = 0;
  audio_last_out = 0;
  frames_sent = frames_presented = 0;
  for (vga_frame& frame : frames) frame.width = frame.height = 0;
  frame_writing = 0;
  frame_middle = 1;
  frame_reading = 2;
  sent_any = false;
  fullscreen = false;
  std::fill(std::begin(held_keys), std::end(held_keys), false);
  swallow_return = false;
  button_left = button_right = false;
  pointer_outside = false;
  window_scale = 0;
  wheel_notches = 0;
  wheel_key_held = false;
  wheel_next_ms = 0;
  texture_stale = false;
  refresh_period = host_clock::duration::zero();
  next_present = host_clock::time_point();
  wav = capture_wav{};
  wav_recording = false;
  video_phase = VIDEO_IDLE;
}

// ---- options -------------------------------------------------------------------------

struct window_options {
  host_machine_options machine;
  bool help = false, version = false, verbose = false;
  std::string captures;          // --captures, empty: the default folder
  std::vector<char*> arguments;  // the program's own, after the options
};

static int bad_option(const std::string& message) {
  say("%s: %s", window_title.c_str(), message.c_str());
  say("usage: %s [OPTIONS] [ARG...]; %s --help lists the options", window_title.c_str(),
      window_title.c_str());
  return STATUS_BAD_OPTIONS;
}

// One option, known to be one of the window's, and its value (empty for a
// flag), from the command line or the settings file; false with *error.
static bool take_option(const std::string& option, const std::string& value,
                        window_options* options, std::string* error) {
  if (option == "--help") {
    options->help = true;
  } else if (option == "--version") {
    options->version = true;
  } else if (option == "--verbose") {
    options->verbose = true;
  } else if (option == "--fullscreen") {
    fullscreen = true;
  } else if (option == "--captures") {
    if (value.empty()) {
      *error = "--captures needs a folder";
      return false;
    }
    options->captures = paths_absolute(value);
  } else if (option == "--scale") {
    uint64_t scale;
    if (!script_parse_unsigned(value, SCALE_MAX, &scale) || scale == 0) {
      *error = "--scale needs a whole number from 1 to " + std::to_string(SCALE_MAX);
      return false;
    }
    window_scale = static_cast<int>(scale);
  } else {
    return host_machine_option(option, value, &options->machine, error);
  }
  return true;
}

// Reads the host options; 0, or the exit status for bad ones (after a message).
static int parse_options(int argc, char** argv, window_options* options) {
  int i = 1;
  for (; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--") {
      i++;
      break;
    }
    if (option.size() < 2 || option.compare(0, 2, "--") != 0) {
      if (option == "-h") options->help = true;
      else break;
      continue;
    }
    std::string value;
    size_t equals = option.find('=');
    bool has_value = equals != std::string::npos;
    if (has_value) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    bool flag = option == "--help" || option == "--version" || option == "--verbose" ||
                option == "--fullscreen";
    bool shared = host_machine_option_known(option);
    if (!flag && !shared && option != "--scale" && option != "--captures") {
      return bad_option("unknown option " + option);
    }
    if (flag && has_value) return bad_option(option + " takes no value");
    if (!flag && !has_value) {
      if (i + 1 >= argc) return bad_option(option + " needs a value");
      value = argv[++i];
    }
    std::string error;
    if (!take_option(option, value, options, &error)) return bad_option(error);
  }
  for (; i < argc; i++) options->arguments.push_back(argv[i]);
  return 0;
}

static void print_usage() {
  std::string text = "usage: " + window_title + " [OPTIONS] [ARG...]\n" + window_usage +
                     host_machine_usage + window_keys + paths_usage_notes();
  terminal_write_all(STDOUT_FILENO, text.data(), text.size());
}

// ---- the run -------------------------------------------------------------------------

int window_main(const host_program* programs, int count, const char* program, int argc,
                char** argv) {
  reset_window_state();
  window_title = lower_name(program);
  window_options options;
  // The settings first, so that the command line wins.
  std::string settings_messages;
  settings_read(
      paths_settings_file(), std::string(window_usage) + host_machine_usage,
      [&](const std::string& option, const std::string& value, std::string* error) {
        return take_option(option, value, &options, error);
      },
      window_title, &settings_messages);
  terminal_write_all(STDERR_FILENO, settings_messages.data(), settings_messages.size());
  if (int status = parse_options(argc, argv, &options)) return status;
  if (options.help) {
    print_usage();
    return 0;
  }
  if (options.version) {
    std::string line = window_title + " " + LURPAFI_VERSION + "\n";
    terminal_write_all(STDOUT_FILENO, line.data(), line.size());
    return 0;
  }
  host_program installed[16];
  int installed_count = host_installed_programs(options.machine, programs,
                                                std::min(count, 16), installed);
  captures_dir = options.captures.empty() ? paths_default_captures() : options.captures;
  std::string error, notice;
  if (!paths_enter_dir(options.machine, program, &error, &notice)) return bad_option(error);
  if (!notice.empty()) say("%s: %s", window_title.c_str(), notice.c_str());
  run_config = options.machine.config;
  if (!options.verbose) silence_libraries();

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the terminal's handlers restore it
  bool video = SDL_Init(SDL_INIT_VIDEO) == 0;
  if (!video || invisible_video_driver()) {
    std::string why = video ? "" : std::string(" (") + SDL_GetError() + ")";
    if (video) {
      keep_libraries_loaded();
      SDL_Quit();
    }
    say("%s: no display to open a window on%s; run it in a graphical session (DISPLAY or "
        "WAYLAND_DISPLAY set) or headless with pcrun",
        window_title.c_str(), why.c_str());
    return 1;
  }
  window_event_type = SDL_RegisterEvents(1);
  SDL_StopTextInput();
  open_audio(window_title.c_str());
  terminal_open();
  terminal_on_ending_signal(finish_captures_at_signal);
  terminal_type_ahead(options.machine.console_bytes);

  std::vector<char*> program_argv;
  program_argv.push_back(const_cast<char*>(program));
  for (char* argument : options.arguments) program_argv.push_back(argument);
  program_argv.push_back(nullptr);
  run_programs = installed;
  run_program_count = installed_count;
  run_argc = static_cast<int>(program_argv.size() - 1);
  run_argv = program_argv.data();
  std::thread machine(machine_thread);

  bool done = false;
  bool frame_waiting = false;  // a new frame came and is not yet presented
  uint32_t ending_since = 0;
  while (!done) {
    SDL_Event event;
    // A new frame is presented at once unless the last one went up less than
    // a refresh ago: then when that refresh has passed.
    int timeout = -1;
    if (frame_waiting) {
      auto wait = next_present - host_clock::now();
      timeout = wait <= host_clock::duration::zero()
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }
    int wheel_wait = wheel_timeout();
    if (wheel_wait >= 0 && (timeout < 0 || timeout > wheel_wait)) timeout = wheel_wait;
    if (run_ending && (timeout < 0 || timeout > 100)) timeout = 100;
    bool got = timeout < 0 ? SDL_WaitEvent(&event) == 1 : SDL_WaitEventTimeout(&event, timeout) == 1;
    host_clock::time_point now = host_clock::now();
    if (!run_ending) wheel_advance();
    if (frame_waiting && now >= next_present) {
      frame_waiting = false;
      take_frame();
      draw();
      // On the display's cadence: a refresh after the last present's slot,
      // or after now when that slot is long gone.
      next_present += refresh_period;
      if (next_present <= now) next_present = now + refresh_period;
    }
    if (!got) {
      if (run_ending && SDL_GetTicks() - ending_since >= EXIT_GRACE_MS) {
        // The program takes no exit: leave without it. The recording ends
        // at the last picture the machine handed over.
        stop_sound_capture();
        if (video_closer.joinable()) video_closer.join();
        if (video_phase != VIDEO_IDLE) {
          video_phase = VIDEO_STOPPED;
          close_video_capture();
        }
        terminal_close();
        std::fflush(stdout);
        _exit(0);
      }
      continue;
    }
    switch (event.type) {
      case SDL_QUIT:
        if (!run_ending) {
          run_ending = true;
          ending_since = SDL_GetTicks();
          window_close();
          pc_request_exit(0);
          terminal_interrupt();
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          SDL_Event quit;
          SDL_zero(quit);
          quit.type = SDL_QUIT;
          SDL_PushEvent(&quit);
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          draw();
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          release_everything();
        } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
          pointer_outside = true;
        } else if (event.window.event == SDL_WINDOWEVENT_ENTER) {
          pointer_outside = false;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (!run_ending) on_key(event.key);
        break;
      case SDL_MOUSEMOTION:
        if (!run_ending) on_mouse_motion(event.motion);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (!run_ending) on_mouse_button(event.button);
        break;
      case SDL_MOUSEWHEEL:
        if (!run_ending) on_mouse_wheel(event.wheel);
        break;
      default:
        if (event.type != window_event_type) break;
        switch (event.user.code) {
          case EVENT_OPEN:
            if (!run_ending && !window_open()) {
              say("%s: cannot open a window (%s)", window_title.c_str(), SDL_GetError());
              run_ending = true;
              ending_since = SDL_GetTicks();
              pc_request_exit(1);
            }
            break;
          case EVENT_CLOSE:
            release_everything();
            window_close();
            frame_waiting = false;
            break;
          case EVENT_FRAME:
            // Taken from the machine now, so that the next frame is posted.
            frame_posted = false;
            frame_waiting = true;
            break;
          case EVENT_DONE:
            done = true;
            break;
          case EVENT_VIDEO_STOPPED:
            if (video_closer.joinable()) video_closer.join();
            video_closer = std::thread(close_video_capture);
            break;
          case EVENT_SOUND_CAPTURE_FAILED:
            stop_sound_capture();
            break;
        }
    }
  }
  machine.join();
  stop_sound_capture();
  if (video_closer.joinable()) video_closer.join();
  // The machine has ended: its last picture can be taken here.
  if (video_phase == VIDEO_RECORDING || video_phase == VIDEO_STOP_WANTED) video_stop(clock_now());
  close_video_capture();
  window_close();
  if (audio_device) SDL_CloseAudioDevice(audio_device);
  audio_device = 0;
  terminal_close();
  keep_libraries_loaded();
  SDL_Quit();
  return run_status;
}

window_statistics window_stats() {
  window_statistics stats;
  stats.frames_sent = frames_sent;
  stats.frames_presented = frames_presented;
  stats.audio_pulls = audio_pulls;
  stats.audio_opens = audio_opens;
  uint64_t pulls = audio_pulls;
  stats.audio_latency_mean_ms =
      pulls ? 1000.0 * audio_latency_sum_frames / pulls / MIXDOWN_RATE : 0.0;
  stats.audio_latency_max_ms = 1000.0 * audio_latency_max_frames / MIXDOWN_RATE;
  stats.audio_held_back_max_ms = 1000.0 * audio_held_back_max_frames / MIXDOWN_RATE;
  stats.audio_queue_max_ms = 1000.0 * audio_queue_max_frames / MIXDOWN_RATE;
  stats.audio_device_ms = 1000.0 * AUDIO_DEVICE_FRAMES / MIXDOWN_RATE;
  stats.audio_dry_pulls = audio_dry_pulls;
  stats.audio_dropped_frames = audio_dropped_frames;
  stats.audio_late_max_ms = audio_late_max_ns / 1e6;
  stats.audio_rate_seconds = audio_rate_span_ns / 1e9;
  const double* sums = audio_rate_sums;
  double spread = sums[0] * sums[3] - sums[1] * sums[1];
  stats.audio_rate_frames_per_second = spread > 0 ? (sums[0] * sums[4] - sums[1] * sums[2]) / spread : 0;
  stats.audio_handed_frames_per_second = spread > 0 ? (sums[0] * sums[6] - sums[1] * sums[5]) / spread : 0;
  bool steered = audio_ratio_min_ppm <= audio_ratio_max_ppm;
  stats.audio_ratio_min_ppm = steered ? static_cast<double>(audio_ratio_min_ppm) : 0;
  stats.audio_ratio_max_ppm = steered ? static_cast<double>(audio_ratio_max_ppm) : 0;
  return stats;
}
