// The window frontend. The machine runs on its own thread on the real-time
// clock; SDL runs on the main thread. The window opens when a program sets a
// graphics mode and closes at text mode 3, when the terminal is the console
// again. Frames are scanned out on the machine thread at a retrace only when
// the VGA changed, and the main thread draws and presents only those; keys go
// in as set-1 scan codes, the pointer as mouse driver coordinates, and the
// mixdown goes to one SDL audio device through a short queue.
#include "host/window.h"

#include <SDL2/SDL.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "host/frontend.h"
#include "host/keymap.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

// How often the machine thread hands the mixdown to the audio device, the
// device's own buffer, and the most the queue may hold before it: together
// they keep the sound well under 40 ms behind the machine.
static constexpr uint64_t AUDIO_PULL_PERIOD = 4 * (PS_PER_SECOND / 1000);
static constexpr uint16_t AUDIO_DEVICE_FRAMES = 256;
static constexpr uint32_t AUDIO_QUEUE_MAX_FRAMES = MIXDOWN_RATE * 20 / 1000;
static constexpr int AUDIO_TAKE_FRAMES = 2048;

// How long a closed window waits for the program to take its exit.
static constexpr uint32_t EXIT_GRACE_MS = 2000;

enum window_event_code { EVENT_OPEN, EVENT_CLOSE, EVENT_FRAME, EVENT_DONE };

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
static SDL_AudioDeviceID audio_device;
static std::atomic<uint64_t> audio_pulls, audio_latency_sum_frames, audio_latency_max_frames;
static std::atomic<uint64_t> frames_sent, frames_presented;

// ---- the machine thread's own ---------------------------------------------------
static int frame_writing;
static uint64_t sent_changes;
static bool sent_any;
static const host_program* run_programs;
static int run_program_count;
static int run_argc;
static char** run_argv;
static int run_status;

// ---- the main thread's own -------------------------------------------------------
static SDL_Window* window;
static SDL_Renderer* renderer;
static SDL_Texture* texture;   // the frame as scanned out
static SDL_Texture* upscaled;  // the frame at whole multiples, for the smooth rest
static int texture_width, texture_height, upscaled_width, upscaled_height;
static int frame_reading;
static bool fullscreen;
static bool held_keys[SDL_NUM_SCANCODES];
static bool swallow_return;  // the Enter of Alt+Enter is the window's
static bool button_left, button_right;
static std::string window_title;

// One line on standard error, written at once: the run may end with _exit.
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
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

static void pull_audio() {
  static int16_t stereo[2 * AUDIO_TAKE_FRAMES];
  for (;;) {
    size_t frames = mixdown_take(stereo, AUDIO_TAKE_FRAMES);
    if (frames == 0 || !audio_device) return;
    // Past the queue's limit the oldest of the new frames go, so that the
    // delay cannot build up behind a slow device.
    uint32_t queued = SDL_GetQueuedAudioSize(audio_device) / 4;
    size_t drop = 0;
    if (queued + frames > AUDIO_QUEUE_MAX_FRAMES) {
      drop = std::min<size_t>(frames, queued + frames - AUDIO_QUEUE_MAX_FRAMES);
    }
    SDL_QueueAudio(audio_device, stereo + 2 * drop, static_cast<Uint32>((frames - drop) * 4));
    // The newest frame plays after everything queued before it and the
    // device's buffer.
    uint64_t latency = SDL_GetQueuedAudioSize(audio_device) / 4 + AUDIO_DEVICE_FRAMES;
    audio_pulls++;
    audio_latency_sum_frames += latency;
    if (latency > audio_latency_max_frames) audio_latency_max_frames = latency;
    if (frames < AUDIO_TAKE_FRAMES) return;
  }
}

static void on_wake(uint64_t now) {
  pull_audio();
  pc_wake_host_at(now + AUDIO_PULL_PERIOD);
}

static void on_retrace(uint64_t) {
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
  pc_config config;
  config.deterministic = false;
  pc_host host = {};
  host.console_write = on_console_write;
  host.console_read = terminal_read;
  host.mode_set = on_mode_set;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(config, host);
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

static bool window_open() {
  if (window) return true;
  SDL_Rect usable;
  int scale = 1;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = std::max(1, std::min(usable.w * 9 / 10 / 640, usable.h * 9 / 10 / 480));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window = SDL_CreateWindow(window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            640 * scale, 480 * scale, flags);
  if (!window) return false;
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) {
    window_close();
    return false;
  }
  SDL_SetWindowMinimumSize(window, 320, 240);
  SDL_ShowCursor(SDL_DISABLE);  // the programs draw their own pointer
  return true;
}

static void take_frame() {
  frame_posted = false;
  if (!renderer || !(frame_middle.load() & FRAME_NEW)) return;
  frame_reading = frame_middle.exchange(frame_reading) & 3;
  const vga_frame& frame = frames[frame_reading];
  if (frame.width == 0 || frame.height == 0) return;
  if (!texture || texture_width != frame.width || texture_height != frame.height) {
    destroy_textures();
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                frame.width, frame.height);
    if (!texture) return;
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    texture_width = frame.width;
    texture_height = frame.height;
  }
  SDL_UpdateTexture(texture, nullptr, frame.pixels, frame.width * 4);
}

// Whole multiples of the frame are exact (nearest pixels); what remains to
// fill the 4:3 area is scaled smoothly from the largest whole multiple.
static void draw() {
  if (!renderer) return;
  int out_w, out_h;
  SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
  SDL_Rect dest = fit_4_3(out_w, out_h);
  SDL_Texture* source = texture;
  if (texture) {
    int kx = std::max(1, dest.w / texture_width);
    int ky = std::max(1, dest.h / texture_height);
    bool exact = kx * texture_width == dest.w && ky * texture_height == dest.h;
    if (!exact && SDL_RenderTargetSupported(renderer)) {
      int w = kx * texture_width, h = ky * texture_height;
      if (!upscaled || upscaled_width != w || upscaled_height != h) {
        if (upscaled) SDL_DestroyTexture(upscaled);
        upscaled =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
        upscaled_width = w;
        upscaled_height = h;
        if (upscaled) SDL_SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
      }
      if (upscaled && SDL_SetRenderTarget(renderer, upscaled) == 0) {
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_SetRenderTarget(renderer, nullptr);
        source = upscaled;
      }
    } else if (!exact) {
      SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    }
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  if (source) SDL_RenderCopy(renderer, source, nullptr, &dest);
  SDL_RenderPresent(renderer);
  if (texture && source == texture) SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  frames_presented++;
}

// ---- main side: input ----------------------------------------------------------------

static void send_bytes(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; i++) keyboard_host_scancode(bytes[i]);
}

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
}

static void on_key(const SDL_KeyboardEvent& key) {
  SDL_Scancode code = key.keysym.scancode;
  bool down = key.type == SDL_KEYDOWN;
  if (code < 0 || code >= SDL_NUM_SCANCODES) return;
  if (code == SDL_SCANCODE_RETURN && down && (key.keysym.mod & KMOD_ALT)) {
    if (!key.repeat && window) {
      fullscreen = !fullscreen;
      SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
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
// the 200-line and 256-colour modes).
static void on_mouse_motion(int x, int y) {
  if (!window) return;
  int w, h;
  SDL_GetWindowSize(window, &w, &h);
  SDL_Rect area = fit_4_3(w, h);
  if (area.w <= 0 || area.h <= 0) return;
  uint8_t mode = bios_mode;
  int rows = (mode == 0x11 || mode == 0x12) ? 480 : (mode == 0x0F || mode == 0x10) ? 350 : 200;
  int mx = static_cast<int>(int64_t{x - area.x} * 640 / area.w);
  int my = static_cast<int>(int64_t{y - area.y} * rows / area.h);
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

// ---- the run -------------------------------------------------------------------------

static void open_audio(const char* name) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    say("%s: no sound device (%s); running without sound", name, SDL_GetError());
    return;
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = MIXDOWN_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = AUDIO_DEVICE_FRAMES;
  audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!audio_device) {
    say("%s: no sound device (%s); running without sound", name, SDL_GetError());
    return;
  }
  SDL_PauseAudioDevice(audio_device, 0);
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
  audio_pulls = audio_latency_sum_frames = audio_latency_max_frames = 0;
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
}

int window_main(const host_program* programs, int count, int argc, char** argv) {
  reset_window_state();
  window_title = lower_name(argv[0]);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the terminal's handlers restore it
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    say("%s: no display to open a window on (%s); run it in a graphical session (DISPLAY or "
        "WAYLAND_DISPLAY set) or headless with pcrun",
        window_title.c_str(), SDL_GetError());
    return 1;
  }
  window_event_type = SDL_RegisterEvents(1);
  SDL_StopTextInput();
  open_audio(window_title.c_str());
  terminal_open();

  run_programs = programs;
  run_program_count = count;
  run_argc = argc;
  run_argv = argv;
  std::thread machine(machine_thread);

  bool done = false;
  uint32_t ending_since = 0;
  while (!done) {
    SDL_Event event;
    if (run_ending) {
      if (!SDL_WaitEventTimeout(&event, 100)) {
        if (SDL_GetTicks() - ending_since < EXIT_GRACE_MS) continue;
        // The program takes no exit: leave without it.
        terminal_close();
        std::fflush(stdout);
        _exit(0);
      }
    } else if (!SDL_WaitEvent(&event)) {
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
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (!run_ending) on_key(event.key);
        break;
      case SDL_MOUSEMOTION:
        if (!run_ending) on_mouse_motion(event.motion.x, event.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (!run_ending) on_mouse_button(event.button);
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
            break;
          case EVENT_FRAME:
            take_frame();
            draw();
            break;
          case EVENT_DONE:
            done = true;
            break;
        }
    }
  }
  machine.join();
  window_close();
  if (audio_device) SDL_CloseAudioDevice(audio_device);
  audio_device = 0;
  terminal_close();
  SDL_Quit();
  return run_status;
}

window_statistics window_stats() {
  window_statistics stats;
  stats.frames_sent = frames_sent;
  stats.frames_presented = frames_presented;
  stats.audio_pulls = audio_pulls;
  uint64_t pulls = audio_pulls;
  stats.audio_latency_mean_ms =
      pulls ? 1000.0 * audio_latency_sum_frames / pulls / MIXDOWN_RATE : 0.0;
  stats.audio_latency_max_ms = 1000.0 * audio_latency_max_frames / MIXDOWN_RATE;
  return stats;
}
