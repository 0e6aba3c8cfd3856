// The page frontend (see page.h). Everything runs on the page's thread: the
// machine calls back here at its retraces, its wake time and its idle
// points, and the page's script calls the exported page_* functions from its
// event handlers while the machine is suspended in a sleep.
#include "host/web/page.h"

#include <emscripten.h>

#include <algorithm>

#include "host/console.h"
#include "host/keymap.h"
#include "host/rate_follow.h"
#include "host/web/glyph_reader.h"
#include "host/web/text_screen.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

// Provided by the page's script (library_page.js).
extern "C" {
// Suspends the machine for ms milliseconds, or until page input wakes it.
void page_sleep(double ms);
// Shows width x height RGBA pixels in the canvas.
void page_present(const uint8_t* rgba, int width, int height);
// Hands frames of 48 kHz stereo to the audio worklet; 0 when nobody plays
// them (no sound started yet, Mute).
int page_audio(const int16_t* stereo, int frames);
// The program has ended with this status.
void page_ended(int status);
// 1 while the page is still fetching the file a program is about to open.
int page_file_pending(const char* name);
}

// While sound flows the machine takes the mixdown's frames at least this
// often; they go to the audio worklet together when the machine yields, one
// message per yield. While nothing sounds, or nobody plays it (no sound
// started yet, Mute), the frames are only looked at with the events the
// machine runs anyway, so that a quiet machine does not wake for them.
static constexpr uint64_t AUDIO_PULL_PERIOD = 20 * (PS_PER_SECOND / 1000);
static constexpr uint64_t AUDIO_QUIET_LOOK_PERIOD = 20 * (PS_PER_SECOND / 1000);
// Sound stops flowing after this long of silent frames.
static constexpr int AUDIO_QUIET_AFTER_FRAMES = MIXDOWN_RATE / 2;
static constexpr int AUDIO_HELD_FRAMES = 8192;
// The worklet's queue at its lowest between two of its reports (just before
// a hand-over) is steered to 10 ms: the worklet asks for sound in the midst
// of the device's pull of some 10 ms, and an audio thread that fell behind
// runs its next pull at once, before the sound asked for is there. Each time
// the queue runs dry the target grows by 5 ms, up to 80 ms for a busy or
// slow machine, and comes back while the hand-overs keep up.
static constexpr double AUDIO_QUEUE_TARGET_FRAMES = MIXDOWN_RATE * 10 / 1000;
static constexpr double AUDIO_QUEUE_TARGET_MAX_FRAMES = MIXDOWN_RATE * 80 / 1000;
// The longest the machine keeps the thread before it lets the browser run (a
// machine that is behind the wall, or the deterministic clock, never sleeps
// by itself).
static constexpr double LONGEST_RUN_MS = 20;
// While the worklet's queue is below half its target the machine is late:
// it keeps the thread this long, catching up in bigger steps.
static constexpr double LONGEST_RUN_LATE_MS = 50;
// The shortest sleep: each wake costs the browser a timer task and the
// machine an unwind and rewind of its stack, so the page sleeps at least
// this long and the events due meanwhile run one after another on waking,
// each at its own time, as in the clock's own batches. Input ends a sleep at
// once. While the picture moves or input comes, the machine wakes about as
// often as a display shows frames, so that what it does with a key held
// for a few frames is what a PC would do; while sound flows, until the
// worklet asks for sound (every 10 ms of the audio context's clock: each
// sleep's sound goes over in one message, so the queue holds one sleep more),
// or at the longest as long as its queue can wait; while all is still and
// nothing sounds, seldom.
static constexpr double SHORTEST_SLEEP_MS = 10;
static constexpr double SOUND_SLEEP_MS = 40;
static constexpr double QUIET_SLEEP_MS = 100;
// The page counts as lively this long after the picture last changed or
// input last came.
static constexpr double LIVELY_MS = 250;
static constexpr double CONSOLE_WAIT_MS = 100;
static constexpr int CONSOLE_QUEUE = 256;

static page_options run_options;
static int run_status = -1;  // the program's exit status once it has ended
static uint8_t bios_mode = 3;
static bool graphics_mode;
static bool frozen;           // the stop retrace was shown
static uint64_t shown_changes;
static bool shown_any;
static uint32_t shown_text_changes = ~0u;
static double last_yield_ms;
static text_screen screen;
static vga_frame frame;
static uint8_t rgba[VGA_FRAME_MAX_WIDTH * VGA_FRAME_MAX_HEIGHT * 4];
static uint8_t console_queue[CONSOLE_QUEUE];
static int console_head, console_count;
static bool held_usages[256];
static bool button_left, button_right;
static char text_utf8[TEXT_SCREEN_UTF8_MAX > GLYPH_READER_UTF8_MAX ? TEXT_SCREEN_UTF8_MAX : GLYPH_READER_UTF8_MAX];
static int16_t audio_held[2 * AUDIO_HELD_FRAMES];
static int audio_held_frames;
static rate_follow audio_follow;  // the audio context's clock, from the worklet's reports
static bool audio_late;           // the worklet's queue was found below half its target
static int audio_silent_frames;   // taken since the last sound, up to AUDIO_QUIET_AFTER_FRAMES
static bool audio_flowing;        // sound is taken and played
static double lively_ms = -LIVELY_MS;  // when the picture last changed or input last came

// ---- the picture ----------------------------------------------------------------

// The text screen with its cursor: the underline of scan lines 13 and 14
// that the BIOS sets for mode 3, blinking every 16 frames as the VGA's does
// (at its 70 Hz, about 229 ms on and off).
static constexpr double CURSOR_BLINK_MS = 16 * 1000 / 70.086;
static bool shown_cursor;

static void show_text_screen() {
  if (graphics_mode) return;
  bool cursor = run_status < 0 && int64_t(emscripten_get_now() / CURSOR_BLINK_MS) % 2 == 0;
  if (screen.changes == shown_text_changes && cursor == shown_cursor) return;
  shown_text_changes = screen.changes;
  shown_cursor = cursor;
  constexpr int width = TEXT_COLUMNS * 8, height = TEXT_ROWS * 16;
  // Light grey on black, the console's colours.
  for (int y = 0; y < height; y++) {
    for (int column = 0; column < TEXT_COLUMNS; column++) {
      uint8_t bits = text_screen_glyphs[screen.cells[y / 16][column]][y % 16];
      bool underline = cursor && y / 16 == screen.row && column == screen.column && (y % 16 == 13 || y % 16 == 14);
      if (underline) bits = 0xFF;
      uint8_t* out = rgba + (size_t(y) * width + column * 8) * 4;
      for (int x = 0; x < 8; x++, out += 4) {
        uint8_t level = (bits & (0x80 >> x)) ? 0xAA : 0x00;
        out[0] = out[1] = out[2] = level;
        out[3] = 0xFF;
      }
    }
  }
  page_present(rgba, width, height);
  lively_ms = emscripten_get_now();
}

static void show_frame() {
  vga_scanout(&frame);
  size_t count = size_t(frame.width) * frame.height;
  for (size_t i = 0; i < count; i++) {
    uint32_t pixel = frame.pixels[i];
    rgba[i * 4 + 0] = uint8_t(pixel >> 16);
    rgba[i * 4 + 1] = uint8_t(pixel >> 8);
    rgba[i * 4 + 2] = uint8_t(pixel);
    rgba[i * 4 + 3] = 0xFF;
  }
  page_present(rgba, frame.width, frame.height);
  lively_ms = emscripten_get_now();
}

// ---- giving the thread back -------------------------------------------------------

static void count_silence(int frames) {
  audio_silent_frames = std::min(audio_silent_frames + frames, AUDIO_QUIET_AFTER_FRAMES);
  if (audio_silent_frames == AUDIO_QUIET_AFTER_FRAMES) audio_flowing = false;
}

// Silence is not sent: the worklet plays silence when it has nothing.
static void send_audio() {
  int last_sound = -1;  // the last frame that sounds
  for (int i = 2 * audio_held_frames - 1; i >= 0 && last_sound < 0; i--) {
    if (audio_held[i] != 0) last_sound = i / 2;
  }
  if (last_sound >= 0) {
    audio_silent_frames = audio_held_frames - 1 - last_sound;
    audio_flowing = page_audio(audio_held, audio_held_frames) != 0;
  } else {
    count_silence(audio_held_frames);
  }
  audio_held_frames = 0;
}

static bool all_zero(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (samples[i] != 0) return false;
  }
  return true;
}

// The mixdown's frames through the follower, into the frames held for the
// next hand-over. After half a second of silence, more silence is only
// counted: the follower's kernel holds nothing but silence by then, so
// converting it would change nothing that is sent.
static void pull_audio() {
  static int16_t taken[2 * RATE_FOLLOW_MAX_IN];
  for (;;) {
    if (audio_held_frames + int(RATE_FOLLOW_MAX_OUT) > AUDIO_HELD_FRAMES) send_audio();
    size_t frames = mixdown_take(taken, RATE_FOLLOW_MAX_IN);
    if (audio_silent_frames == AUDIO_QUIET_AFTER_FRAMES && audio_held_frames == 0 &&
        all_zero(taken, 2 * frames)) {
      count_silence(int(frames));
    } else {
      audio_held_frames +=
          int(rate_follow_convert(&audio_follow, taken, frames, audio_held + 2 * audio_held_frames));
    }
    if (frames < RATE_FOLLOW_MAX_IN) return;
  }
}

// Each yield hands over all the sound up to now, so that the worklet gets
// one sleep's sound at each wake.
static void yield_for(double ms) {
  show_text_screen();
  pull_audio();
  send_audio();
  page_sleep(ms);
  last_yield_ms = emscripten_get_now();
}

// A machine that has kept the thread too long lets the browser paint and
// take input before it goes on.
static void yield_if_long() {
  double longest = audio_late ? LONGEST_RUN_LATE_MS : LONGEST_RUN_MS;
  if (emscripten_get_now() - last_yield_ms >= longest) yield_for(0);
}

static double shortest_sleep_ms() {
  if (emscripten_get_now() - lively_ms < LIVELY_MS || audio_late) return SHORTEST_SLEEP_MS;
  return audio_flowing ? SOUND_SLEEP_MS : QUIET_SLEEP_MS;
}

static void on_idle(uint64_t span) { yield_for(std::max(double(span) / 1e9, shortest_sleep_ms())); }

// ---- the machine's callbacks ---------------------------------------------------------

static void on_console_write(const char* bytes, size_t count) { text_screen_write(&screen, bytes, count); }

// The machine starts before its data files are all there: an open of one
// still on its way waits for it, the page running meanwhile.
static void on_file_open(const char* name) {
  while (page_file_pending(name)) yield_for(SHORTEST_SLEEP_MS);
}

static int on_console_read() {
  while (console_count == 0) yield_for(CONSOLE_WAIT_MS);
  uint8_t byte = console_queue[console_head];
  console_head = (console_head + 1) % CONSOLE_QUEUE;
  console_count--;
  return byte;
}

static void release_everything() {
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  for (int usage = 0; usage < 256; usage++) {
    if (!held_usages[usage]) continue;
    held_usages[usage] = false;
    int n = keymap_set1(usage, true, bytes);
    for (int i = 0; i < n; i++) keyboard_host_scancode(bytes[i]);
  }
  if (button_left || button_right) {
    button_left = button_right = false;
    mouse_host_buttons(false, false);
  }
}

static void on_mode_set(uint8_t mode) {
  bios_mode = mode;
  bool graphics = mode >= 4 && mode != 7;
  if (!graphics) {
    text_screen_clear(&screen);
    shown_text_changes = ~0u;
  }
  if (graphics != graphics_mode) release_everything();
  graphics_mode = graphics;
  shown_any = false;
}

static void on_retrace(uint64_t n) {
  if (graphics_mode) {
    uint64_t changes = vga_change_count();
    if (!shown_any || changes != shown_changes) {
      show_frame();
      shown_changes = changes;
      shown_any = true;
    }
  } else {
    show_text_screen();
  }
  if (run_options.stop_at_retrace >= 0 && n >= uint64_t(run_options.stop_at_retrace)) {
    // The picture of that retrace stays; the machine goes no further.
    frozen = true;
    for (;;) page_sleep(1000);
  }
  yield_if_long();
}

static void on_wake(uint64_t now) {
  pull_audio();
  if (audio_flowing) {
    pc_wake_host_at(now + AUDIO_PULL_PERIOD);
  } else {
    pc_wake_host_with_events(now + AUDIO_QUIET_LOOK_PERIOD);
  }
  yield_if_long();
}

// ---- what the page's script calls ---------------------------------------------------

static void console_push(uint8_t byte) {
  if (console_count == CONSOLE_QUEUE) return;
  console_queue[(console_head + console_count) % CONSOLE_QUEUE] = byte;
  console_count++;
}

// The console bytes a key gives while the console is up: the character it
// types, or the controls DOS reads for Enter, Esc, Backspace and Tab, or 0
// and the scan code for the keys DOS reads so (the grey cursor and editing
// keys, F1-F12).
// Other keys that type nothing here (a modifier, a control chord) give
// nothing.
static void console_key(int usage, uint32_t character) {
  if (character >= 0x20) {
    int byte = console_unicode_to_cp437(character);
    if (byte >= 0) console_push(uint8_t(byte));
    return;
  }
  static const struct {
    const char* name;
    uint8_t byte;
  } controls[] = {{"Enter", 13}, {"NumpadEnter", 13}, {"Escape", 27}, {"Backspace", 8}, {"Tab", 9}};
  for (const auto& control : controls) {
    if (usage == keymap_usage_of_name(control.name)) {
      console_push(control.byte);
      return;
    }
  }
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  int n = keymap_set1(usage, false, bytes);
  bool function_key = usage >= keymap_usage_of_name("F1") && usage <= keymap_usage_of_name("F12");
  // The grey cursor and editing keys: E0h and a code from Home (47h) to Del (53h).
  bool grey_key = n == 2 && bytes[0] == 0xE0 && bytes[1] >= 0x47 && bytes[1] <= 0x53;
  if (!function_key && !grey_key) return;
  console_push(0);
  console_push(bytes[n - 1]);
}

extern "C" {

// A key by its browser name, pressed or released; character is what it types
// (0 for none).
EMSCRIPTEN_KEEPALIVE void page_key(const char* name, int down, uint32_t character) {
  lively_ms = emscripten_get_now();
  int usage = keymap_usage_of_name(name);
  if (usage <= 0 || usage >= 256) return;
  if (!graphics_mode) {
    if (down) console_key(usage, character);
    return;
  }
  if (!down && !held_usages[usage]) return;  // its press went to the console
  held_usages[usage] = down;
  uint8_t bytes[KEYMAP_SEQUENCE_MAX];
  int n = keymap_set1(usage, !down, bytes);
  for (int i = 0; i < n; i++) keyboard_host_scancode(bytes[i]);
}

// The pointer's place in the canvas, in 1/65536ths of its width and height,
// as the mouse driver's coordinates: 640 across in every mode, and as many
// rows as the mode's screen has (200 in the 200-line and 256-colour modes).
EMSCRIPTEN_KEEPALIVE void page_pointer(int x, int y) {
  lively_ms = emscripten_get_now();
  int rows = (bios_mode == 0x11 || bios_mode == 0x12) ? 480
             : (bios_mode == 0x0F || bios_mode == 0x10) ? 350
                                                          : 200;
  int mx = std::clamp(int(int64_t{x} * 640 >> 16), 0, 639);
  int my = std::clamp(int(int64_t{y} * rows >> 16), 0, rows - 1);
  mouse_host_position(int16_t(mx), int16_t(my));
}

EMSCRIPTEN_KEEPALIVE void page_buttons(int left, int right) {
  lively_ms = emscripten_get_now();
  button_left = left != 0;
  button_right = right != 0;
  mouse_host_buttons(button_left, button_right);
}

// The page lost the focus: nothing stays held.
EMSCRIPTEN_KEEPALIVE void page_blur() { release_everything(); }

// The worklet's report: its queue at its lowest since the last report, the
// audio context's seconds since then, and whether it ran dry meanwhile.
// Returns the queue's target, which the worklet fills to before it plays
// again after running dry.
EMSCRIPTEN_KEEPALIVE double page_audio_target() { return audio_follow.target; }

EMSCRIPTEN_KEEPALIVE double page_audio_fill(double lowest_frames, double seconds, int ran_dry) {
  if (ran_dry) rate_follow_dry(&audio_follow);
  rate_follow_steer(&audio_follow, lowest_frames, seconds);
  audio_late = lowest_frames < audio_follow.target / 2;
  return audio_follow.target;
}

// 1 while the machine has sound for the worklet: its asks for sound wake
// the machine then.
EMSCRIPTEN_KEEPALIVE int page_sound_flowing() { return audio_flowing ? 1 : 0; }

// The text screen as UTF-8, one line per row.
EMSCRIPTEN_KEEPALIVE const char* page_console_text() {
  text_screen_utf8(&screen, text_utf8);
  return text_utf8;
}

// The reader's article as the screen shows it, read back from the last
// frame shown: its heading and the 23 lines in view, as UTF-8, one line per
// row; empty when the screen is not the reader's 640 x 480 one.
EMSCRIPTEN_KEEPALIVE const char* page_reader_text() {
  size_t n = 0;
  if (graphics_mode && shown_any && frame.width == 640 && frame.height == 480) {
    n = glyph_reader_text(frame.pixels, frame.width, text_utf8);
  }
  text_utf8[n] = '\0';
  return text_utf8;
}

// 1 while the console is up (the page shows its digit and letter keys).
EMSCRIPTEN_KEEPALIVE int page_console_up() { return graphics_mode ? 0 : 1; }

// Retraces since boot, and whether the picture was frozen at the stop.
EMSCRIPTEN_KEEPALIVE double page_retraces() { return double(vga_retrace_count()); }
EMSCRIPTEN_KEEPALIVE int page_frozen() { return frozen ? 1 : 0; }

}  // extern "C"

int page_main(const host_program* programs, int count, const page_options& options, int argc,
              char** argv) {
  run_options = options;
  text_screen_clear(&screen);
  last_yield_ms = emscripten_get_now();
  pc_host host = {};
  host.console_write = on_console_write;
  host.console_read = on_console_read;
  host.mode_set = on_mode_set;
  host.retrace = on_retrace;
  host.wake = on_wake;
  host.idle = on_idle;
  host.file_open = on_file_open;
  for (char byte : options.machine.console_bytes) console_push(uint8_t(byte));
  rate_follow_start(&audio_follow, AUDIO_QUEUE_TARGET_FRAMES, AUDIO_QUEUE_TARGET_MAX_FRAMES);
  pc_boot(options.machine.config, host);
  // In real time a retrace that changed nothing is no event of the clock.
  vga_retrace_on_change();
  host_program installed[4];
  int installed_count = host_installed_programs(options.machine, programs, count < 4 ? count : 4, installed);
  for (int i = 0; i < installed_count; i++) pc_install_program(installed[i].name, installed[i].entry);
  pc_wake_host_at(AUDIO_PULL_PERIOD);
  int status = pc_run_program(argv[0], argc, argv);
  run_status = status;
  graphics_mode = false;
  show_text_screen();
  page_ended(status);
  return status;
}
