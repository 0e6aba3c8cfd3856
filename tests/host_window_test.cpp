// The window frontend under a private X server: the window opens at the
// first graphics mode showing exactly the scanout, sized for the 640 x 480
// reading screen by the screen's size and scaled sharply; the mouse wheel
// taps the arrow keys; the host pointer maps to the mouse driver's
// coordinates and stays put when it leaves; text mode 3 closes the window,
// closing the window ends the run at once; the host options, the captures,
// the quiet libraries, and the message when there is no display.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/capture.h"

#include "host/frontend.h"
#include "host_window_xvfb.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "x11_find_window.h"

// After everything else: Xlib's macros would clash with names in the headers
// above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// ---- the programs -----------------------------------------------------------------

void set_mode(uint8_t mode) {
  REGS r;
  r.x.ax = mode;
  int86(0x10, &r, &r);
}

// Mode 12h with sixteen colour bands across and a diagonal, drawn plane by
// plane; the mouse driver reset for the mode.
void draw_pattern() {
  set_mode(0x12);
  for (uint8_t plane = 0; plane < 4; plane++) {
    outp(0x3C4, 0x02);
    outp(0x3C5, static_cast<uint8_t>(1 << plane));
    for (uint16_t y = 0; y < 480; y++) {
      for (uint16_t column = 0; column < 80; column++) {
        uint8_t colour = static_cast<uint8_t>(column / 5);
        uint8_t bits = (colour >> plane) & 1 ? 0xFF : 0x00;
        if (column == y / 6) bits ^= 0xF0;
        pokeb(0xA000, static_cast<uint16_t>(y * 80 + column), bits);
      }
    }
  }
  outp(0x3C4, 0x02);
  outp(0x3C5, 0x0F);
  REGS r;
  r.x.ax = 0;
  int86(0x33, &r, &r);
}

int pattern_once(int, char**) {
  draw_pattern();
  return 0;
}

// A white box of 32 x 16 pixels over the pattern: a change of a few bytes.
void draw_box() {
  for (uint16_t y = 100; y < 116; y++) {
    for (uint16_t column = 12; column < 16; column++) pokeb(0xA000, uint16_t(y * 80 + column), 0xFF);
  }
}

int boxed_once(int, char**) {
  draw_pattern();
  draw_box();
  return 0;
}

// Polls the mouse until it reports another position than the first it read.
void wait_pointer_moved() {
  REGS r;
  r.x.ax = 3;
  int86(0x33, &r, &r);
  uint16_t still_x = r.x.cx, still_y = r.x.dx;
  do {
    r.x.ax = 3;
    int86(0x33, &r, &r);
  } while (r.x.cx == still_x && r.x.dx == still_y);
}

// The pattern, still until the pointer moves, then a box over it until the
// window is closed.
int repaint_main(int, char**) {
  draw_pattern();
  wait_pointer_moved();
  draw_box();
  for (;;) {
    REGS r;
    r.x.ax = 3;
    int86(0x33, &r, &r);
  }
}

// Draws the pattern, then polls the mouse, reporting each new
// position; the bottom right corner sets text mode 3, and 1.5 s later the
// program ends with status 5.
int pattern_main(int, char**) {
  draw_pattern();
  int16_t last_x = -1, last_y = -1;
  for (;;) {
    REGS r;
    r.x.ax = 3;
    int86(0x33, &r, &r);
    int16_t x = static_cast<int16_t>(r.x.cx), y = static_cast<int16_t>(r.x.dx);
    if (x == last_x && y == last_y) continue;
    dos_printf("mouse %d %d\n", x, y);
    last_x = x;
    last_y = y;
    if (x >= 630 && y >= 470) break;
  }
  set_mode(0x03);
  delay(1500);
  dos_printf("done\n");
  return 5;
}

// Mode 13h in sixteen bands, then a halt until the window is closed.
int mode13_main(int, char**) {
  set_mode(0x13);
  for (uint16_t offset = 0; offset < 64000; offset++) {
    pokeb(0xA000, offset, static_cast<uint8_t>(offset % 320 / 20));
  }
  for (;;) hlt();
}

// Three console bytes read by DOS 07h, printed as numbers.
int keys_main(int, char**) {
  for (int i = 0; i < 3; i++) {
    REGS r;
    r.h.ah = 0x07;
    int86(0x21, &r, &r);
    dos_printf("key %d\n", r.h.al);
  }
  return 0;
}

// The pattern, silent until the pointer moves, then a 500 Hz square wave on
// the Sound Blaster's direct output until the window is closed.
int tone_main(int, char**) {
  draw_pattern();
  wait_pointer_moved();
  outp(0x22C, 0xD1);
  for (uint8_t level = 64;; level = level == 64 ? 192 : 64) {
    outp(0x22C, 0x10);
    outp(0x22C, level);
    delay(1);
  }
}

const host_program programs[] = {{"PATTERN", pattern_main},
                                 {"MODE13", mode13_main},
                                 {"KEYS", keys_main},
                                 {"TONE", tone_main},
                                 {"REPAINT", repaint_main}};

// ---- X side -------------------------------------------------------------------------

bool wait_for(const std::function<bool()>& done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What the window shows last, for a failure's message.
std::string window_state;

// Pixels of the window that differ from the frame shown at a whole multiple
// of its size (-1: no picture of that size to read).
long differing_pixels(Display* display, Window window, const vga_frame& frame, int scale = 1) {
  XWindowAttributes attributes;
  int width = frame.width * scale, height = frame.height * scale;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    window_state = "no window attributes";
    return -1;
  }
  window_state = std::to_string(attributes.width) + " x " + std::to_string(attributes.height) +
                 " at " + std::to_string(attributes.x) + ", " + std::to_string(attributes.y);
  if (attributes.width != width || attributes.height != height) return -1;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) {
    window_state += ", unreadable";
    return -1;
  }
  long differ = 0;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
      if (pixel != (frame.pixels[y / scale * frame.width + x / scale] & 0xFFFFFF)) differ++;
    }
  }
  XDestroyImage(image);
  return differ;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Window_ : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty())
      GTEST_SKIP() << "the window test needs Xvfb: " << server_.reason();
    display_ = XOpenDisplay(server_.display().c_str());
    // A window that is not (yet) all on the screen cannot be read: that is a
    // picture not there yet, not the end of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_NE(display_, nullptr) << "cannot connect to Xvfb at " << server_.display();
    out_ = std::filesystem::temp_directory_path() /
           ("host_window_" + std::to_string(getpid()) + ".out");
    err_ = out_;
    err_.replace_extension(".err");
    folder_ = out_;
    folder_.replace_extension(".dir");
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
    std::filesystem::remove_all(folder_);
  }

  // The window frontend in a child process on the private display, silent,
  // started in a folder of its own.
  void start(const char* audio_driver = "dummy", const char* program = "PATTERN",
             std::vector<std::string> options = {}, const xvfb_server* server = nullptr) {
    const std::string& display = (server ? *server : server_).display();
    child_ = fork();
    if (child_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("SDL_AUDIODRIVER", audio_driver, 1);
      // With ALSA, a device that is nowhere: the library's own complaints.
      setenv("AUDIODEV", "lurpafi_no_such_device", 1);
      // The settings are the test's own, none unless it writes them.
      setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
      std::filesystem::create_directories(folder_);
      if (chdir(folder_.c_str()) != 0) _exit(120);
      std::freopen("/dev/null", "r", stdin);
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      // Unbuffered, as at a terminal: the run may end with _exit.
      setvbuf(stdout, nullptr, _IONBF, 0);
      setvbuf(stderr, nullptr, _IONBF, 0);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program));
      for (std::string& option : options) argv.push_back(option.data());
      argv.push_back(nullptr);
      _exit(window_main(programs, 5, program, static_cast<int>(argv.size() - 1), argv.data()));
    }
  }

  // The real reader's binary on the magazine with these words after
  // --dir, its output into out_ and err_, and then the descriptors in
  // `closed` closed (the sanitizer build's system library leaks suppressed).
  void start_reader(std::vector<std::string> words, const std::vector<int>& closed = {}) {
    child_ = fork();
    if (child_ == 0) {
      setenv("DISPLAY", server_.display().c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("LSAN_OPTIONS", "suppressions=" TEST_SOURCE_DIR "/lsan.supp", 0);
      std::freopen("/dev/null", "r", stdin);
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      for (int fd : closed) close(fd);
      words.insert(words.begin(), {"lurpafi", "--dir", MAGAZINE_DIR});
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(BIN_DIR "/lurpafi", argv.data());
      _exit(127);
    }
  }

  // The child's exit status, or -1 if it has not ended in time.
  int wait_exit(int seconds) {
    int status = 0;
    bool ended = wait_for([&] { return waitpid(child_, &status, WNOHANG) == child_; }, seconds);
    if (!ended) return -1;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  // The frame a program makes, scanned out of a deterministic machine.
  static void scan_program(program_main once, vga_frame* frame) {
    pc_config config;
    pc_boot(config, pc_host{});
    pc_install_program("ONCE", once);
    const char* argv[] = {"ONCE", nullptr};
    pc_run_program("ONCE", 1, argv);
    vga_scanout(frame);
  }

  // The frame the pattern makes.
  static const vga_frame& expected_frame() {
    static vga_frame frame;
    scan_program(pattern_once, &frame);
    return frame;
  }

  void move_pointer(Window window, int x, int y) {
    XWarpPointer(display_, 0, window, 0, 0, 0, 0, x, y);
    XFlush(display_);
  }

  bool printed(const std::string& line) {
    return slurp(out_.string()).find(line) != std::string::npos;
  }

  xvfb_server server_;
  Display* display_ = nullptr;
  pid_t child_ = -1;
  // The window's size, or 0 x 0.
  std::pair<int, int> size(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {0, 0};
    return {attributes.width, attributes.height};
  }

  void close_window(Window window) { close_window_on(display_, window); }
  static void close_window_on(Display* display_, Window window) {
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &close);
    XFlush(display_);
  }

  // A key pressed and released in the window, with Ctrl held.
  void ctrl_key(Window window, KeySym key) {
    modified_key(display_, window, XK_Control_L, ControlMask, key);
  }
  // A key pressed and released in the window with a modifier held.
  static void modified_key(Display* display_, Window window, KeySym modifier, unsigned mask,
                           KeySym key) {
    // SDL acts on a focus change a while after it arrives and then takes
    // the modifiers from the real keyboard, where the sent Alt or Ctrl is
    // not down: the keys go only once a new focus has settled.
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    if (focused != window) {
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    auto send = [&](KeySym sym, bool down, unsigned state) {
      XEvent event = {};
      event.xkey.type = down ? KeyPress : KeyRelease;
      event.xkey.display = display_;
      event.xkey.window = window;
      event.xkey.root = DefaultRootWindow(display_);
      event.xkey.time = CurrentTime;
      event.xkey.state = state;
      event.xkey.keycode = XKeysymToKeycode(display_, sym);
      event.xkey.same_screen = True;
      XSendEvent(display_, window, True, down ? KeyPressMask : KeyReleaseMask, &event);
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    send(modifier, true, 0);
    send(key, true, mask);
    send(key, false, mask);
    send(modifier, false, mask);
  }

  std::filesystem::path out_, err_, folder_;
};

TEST_F(Window_, ShowsTheScanoutMapsThePointerAndClosesAtTextMode) {
  start("dummy", "PATTERN", {"--scale", "1"});
  const vga_frame& expected = expected_frame();
  ASSERT_EQ(expected.width, 640);
  ASSERT_EQ(expected.height, 480);

  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
      << "no window opened";
  long differ = -1;
  wait_for([&] { return (differ = differing_pixels(display_, window, expected)) == 0; });
  EXPECT_EQ(differ, 0) << "the window's picture is not the scanout: " << window_state;

  // The window's pixels are the driver's in mode 12h (640 x 480 at 1:1).
  struct {
    int x, y;
    const char* line;
  } moves[] = {{0, 0, "mouse 0 0\n"}, {320, 240, "mouse 320 240\n"}, {100, 400, "mouse 100 400\n"}};
  for (const auto& m : moves) {
    move_pointer(window, m.x, m.y);
    EXPECT_TRUE(wait_for([&] { return printed(m.line); }, 20)) << m.line << slurp(out_.string());
  }

  // At twice the size every pixel is a sharp 2 x 2 block (the pointer stays
  // away from the corner that ends the picture).
  XMoveResizeWindow(display_, window, 0, 0, 1280, 960);
  XFlush(display_);
  wait_for([&] { return (differ = differing_pixels(display_, window, expected, 2)) == 0; });
  EXPECT_EQ(differ, 0) << "the window at 1280 x 960 is not the scanout doubled: " << window_state;
  XResizeWindow(display_, window, 640, 480);
  XFlush(display_);
  wait_for([&] { return differing_pixels(display_, window, expected) == 0; });

  move_pointer(window, 639, 479);
  EXPECT_TRUE(wait_for([&] { return find_window(display_, "pattern") == 0; }, 20))
      << "text mode 3 left the window open";
  EXPECT_FALSE(printed("done")) << "the window closed only at the program's end";
  EXPECT_EQ(wait_exit(30), 5) << slurp(out_.string());
  EXPECT_EQ(slurp(out_.string()).find("\x1b"), std::string::npos)
      << "the mode set wrote to a stdout that is not a terminal";
}

// A picture that changes after a long still spell (whose retraces were no
// events) is shown at once.
TEST_F(Window_, APictureChangedAfterAStillSpellIsShown) {
  start("dummy", "REPAINT", {"--scale", "1"});
  static vga_frame boxed;
  scan_program(boxed_once, &boxed);
  const vga_frame& expected = expected_frame();
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "repaint")) != 0; }))
      << "no window opened";
  long differ = -1;
  wait_for([&] { return (differ = differing_pixels(display_, window, expected)) == 0; });
  ASSERT_EQ(differ, 0) << "the window's picture is not the scanout: " << window_state;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  move_pointer(window, 200, 200);
  wait_for([&] { return (differ = differing_pixels(display_, window, boxed)) == 0; }, 10);
  EXPECT_EQ(differ, 0) << "the changed picture is not shown: " << window_state;
  close_window(window);
  EXPECT_EQ(wait_exit(20), 0);
}

// The ALSA library's own lines about the missing device are not shown: the
// one line of the program's notice is.
TEST_F(Window_, ClosingTheWindowEndsTheRunAndNoSoundDeviceIsANotice) {
  start("alsa");
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
      << "no window opened";
  close_window(window);
  EXPECT_EQ(wait_exit(20), 0);
  EXPECT_FALSE(printed("done"));
  std::string notice = slurp(err_.string());
  EXPECT_EQ(notice.rfind("pattern: no sound device", 0), 0u) << notice;
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << notice;
}

// Threads of the window's process whose names begin with this.
int threads_named(pid_t process, const std::string& prefix) {
  int count = 0;
  std::string tasks = "/proc/" + std::to_string(process) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) count++;
  }
  return count;
}

// While nothing sounds the audio device is closed, its thread gone; the
// first sound opens it again.
TEST_F(Window_, TheAudioDeviceClosesWhileSilentAndOpensAtTheFirstSound) {
  start("dummy", "TONE");
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "tone")) != 0; }))
      << "no window opened";
  EXPECT_TRUE(wait_for([&] { return threads_named(child_, "SDLAudio") == 0; }, 10))
      << "the audio device stays open while silent";
  move_pointer(window, 200, 200);
  EXPECT_TRUE(wait_for([&] { return threads_named(child_, "SDLAudio") == 1; }, 10))
      << "the sound did not open the audio device";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(threads_named(child_, "SDLAudio"), 1) << "the device closed while it sounded";
  close_window(window);
  EXPECT_EQ(wait_exit(20), 0);
}

// Out of the window past its right edge: the program's pointer stays at the
// edge or where it was, never at (0, 0) over whatever button is there.
TEST_F(Window_, ThePointerLeavingTheWindowStaysWhereItWas) {
  start("dummy", "PATTERN", {"--scale", "1"});
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
      << "no window opened";
  ASSERT_TRUE(wait_for([&] { return size(window).first == 640; }));
  move_pointer(window, 320, 240);
  ASSERT_TRUE(wait_for([&] { return printed("mouse 320 240\n"); }, 20)) << slurp(out_.string());
  move_pointer(window, 700, 240);
  move_pointer(window, 900, 300);
  Window root = DefaultRootWindow(display_), child;
  int x, y;
  XTranslateCoordinates(display_, window, root, 900, 300, &x, &y, &child);
  XWarpPointer(display_, 0, root, 0, 0, 0, 0, x + 100, y + 100);
  XFlush(display_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string seen = slurp(out_.string());
  std::string after = seen.substr(seen.find("mouse 320 240\n"));
  EXPECT_EQ(after.find("mouse 0 "), std::string::npos) << after;
  EXPECT_EQ(after.find(" 0\n"), std::string::npos) << after;
}

// Pixels of the window that break the sharp scaling of the frame to its
// size: a pixel whose area lies wholly inside one pixel of the frame must be
// that pixel's colour (a soft edge is only where two pixels of the frame
// meet), but for a trace of a neighbour that the library's smooth scaling
// may lend it (a few levels of 255; scaling a single-size picture smoothly
// lends a quarter). Sets *inside to the number of such pixels; -1:
// unreadable.
long soft_pixels(Display* display, Window window, const vga_frame& frame, long* inside) {
  XWindowAttributes attributes;
  *inside = 0;
  if (!XGetWindowAttributes(display, window, &attributes)) return -1;
  int w = attributes.width, h = attributes.height;
  XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return -1;
  long soft = 0;
  for (int y = 0; y < h; y++) {
    int top = static_cast<int>(int64_t{y} * frame.height / h);
    if (top != (int64_t{y + 1} * frame.height - 1) / h) continue;
    for (int x = 0; x < w; x++) {
      int left = static_cast<int>(int64_t{x} * frame.width / w);
      if (left != (int64_t{x + 1} * frame.width - 1) / w) continue;
      (*inside)++;
      unsigned long pixel = XGetPixel(image, x, y);
      uint32_t want = frame.pixels[top * frame.width + left];
      for (int shift : {0, 8, 16}) {
        int got_level = static_cast<int>((pixel >> shift) & 0xFF);
        int want_level = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(got_level - want_level) > 6) {
          soft++;
          break;
        }
      }
    }
  }
  XDestroyImage(image);
  return soft;
}

// The window is sized for the 640 x 480 reading screen whatever the mode:
// the largest whole multiple that leaves room for a window's frame on the
// screen (twice on 1920 x 1080), else the largest 4:3 size (1264 x 948 on
// 1280 x 1024, where 1280 across leaves none); --scale N is N times it. At a
// whole multiple the picture is the frame's pixels exactly, elsewhere sharp.
// Full screen, with no window manager to size the window, is the screen's
// size; Alt+Enter goes there and back.
TEST_F(Window_, OpensSizedForTheReadingScreenAndScalesSharply) {
  struct {
    int screen_width, screen_height;
    const char* program;
    std::vector<std::string> options;
    int width, height;
    bool alt_enter;  // then to full screen and back
  } cases[] = {
      {1920, 1080, "PATTERN", {}, 1280, 960, true},
      {1920, 1080, "PATTERN", {"--fullscreen"}, 1920, 1080, true},
      {1920, 1080, "MODE13", {}, 1280, 960},
      {1920, 1080, "MODE13", {"--scale=1"}, 640, 480},
      {1280, 1024, "PATTERN", {}, 1264, 948},
      {1280, 1024, "MODE13", {"--scale", "2"}, 1280, 960},
  };
  const vga_frame& expected = expected_frame();
  for (const auto& c : cases) {
    std::string label = std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height) +
                        " " + c.program + (c.options.empty() ? "" : " " + c.options[0]);
    xvfb_server screen(c.screen_width, c.screen_height);
    ASSERT_FALSE(screen.display().empty()) << screen.reason();
    Display* display = XOpenDisplay(screen.display().c_str());
    ASSERT_NE(display, nullptr) << label;
    start("dummy", c.program, c.options, &screen);
    std::string title = c.program == std::string("PATTERN") ? "pattern" : "mode13";
    Window window = 0;
    ASSERT_TRUE(wait_for([&] { return (window = find_window(display, title.c_str())) != 0; }))
        << "no window opened: " << label;
    std::pair<int, int> seen;
    auto window_size = [&] {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes)) return std::make_pair(0, 0);
      return std::make_pair(attributes.width, attributes.height);
    };
    wait_for([&] { return (seen = window_size()) == std::make_pair(c.width, c.height); }, 5);
    EXPECT_EQ(seen, std::make_pair(c.width, c.height)) << label;
    if (c.alt_enter) {
      for (std::pair<int, int> next : {c.width == 1920 ? std::make_pair(1280, 960)
                                                       : std::make_pair(1920, 1080),
                                       std::make_pair(c.width, c.height)}) {
        modified_key(display, window, XK_Alt_L, Mod1Mask, XK_Return);
        wait_for([&] { return (seen = window_size()) == next; }, 5);
        EXPECT_EQ(seen, next) << label << ", Alt+Enter";
      }
    }
    if (title == "pattern" && c.width % 640 == 0 && c.width * 3 == c.height * 4) {
      long differ = -1;
      wait_for([&] {
        return (differ = differing_pixels(display, window, expected, c.width / 640)) == 0;
      });
      EXPECT_EQ(differ, 0) << label << ": not the frame's pixels at a whole multiple, "
                           << window_state;
    } else if (title == "pattern" && c.width * 3 == c.height * 4) {
      long soft = -1, inside = 0;
      wait_for([&] { return (soft = soft_pixels(display, window, expected, &inside)) == 0; });
      EXPECT_EQ(soft, 0) << label << ": pixels inside one of the frame's are blended";
      EXPECT_GT(inside, 0) << label;
    }
    close_window_on(display, window);
    EXPECT_EQ(wait_exit(20), 0) << label;
    XCloseDisplay(display);
  }
}

// Ctrl+F5 saves the picture shown and Ctrl+F6 starts and stops a WAV, in
// captures/ of the folder the program started in, each named in a message.
TEST_F(Window_, CtrlF5AndCtrlF6CaptureIntoTheCapturesFolder) {
  start("dummy", "PATTERN", {"--scale", "1"});
  const vga_frame& expected = expected_frame();
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
      << "no window opened";
  wait_for([&] { return differing_pixels(display_, window, expected) == 0; });
  std::filesystem::path png = folder_ / "captures" / "pattern-0001.png";
  std::filesystem::path wav = folder_ / "captures" / "pattern-0001.wav";
  ctrl_key(window, XK_F5);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(png); }, 10)) << slurp(err_.string());
  vga_frame saved;
  wait_for([&] { return capture_read_png(png.c_str(), &saved); }, 5);
  ASSERT_TRUE(capture_read_png(png.c_str(), &saved));
  EXPECT_EQ(saved.width, 640);
  EXPECT_EQ(std::memcmp(saved.pixels, expected.pixels, 640 * 480 * 4), 0);
  ctrl_key(window, XK_F6);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ctrl_key(window, XK_F6);
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(wav); }, 10)) << slurp(err_.string());
  wait_for([&] { return slurp(err_.string()).find("capture ended") != std::string::npos; }, 5);
  EXPECT_GT(std::filesystem::file_size(wav), 44u);
  std::string messages = slurp(err_.string());
  EXPECT_NE(messages.find(png.string()), std::string::npos) << messages;
  EXPECT_NE(messages.find(wav.string()), std::string::npos) << messages;
}

// --captures names the folder the captures go to, made with its parents; the
// settings file's captures line does the same, and the command line wins.
TEST_F(Window_, CapturesGoWhereTheOptionOrTheSettingsSay) {
  std::filesystem::path config = folder_ / "config" / "lurpafi";
  std::filesystem::create_directories(config);
  std::ofstream(config / "lurpafi.conf") << "captures = " << (folder_ / "set" / "deep").string()
                                         << "\n";
  struct captures_case {
    std::vector<std::string> options;
    std::filesystem::path png;
  } cases[] = {
      {{}, folder_ / "set" / "deep" / "pattern-0001.png"},
      {{"--captures", (folder_ / "given" / "deep").string()},
       folder_ / "given" / "deep" / "pattern-0001.png"},
  };
  for (const captures_case& c : cases) {
    start("dummy", "PATTERN", c.options);
    Window window = 0;
    ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
        << "no window opened";
    wait_for([&] { return differing_pixels(display_, window, expected_frame()) == 0; });
    ctrl_key(window, XK_F5);
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(c.png); }, 10))
        << c.png << ": " << slurp(err_.string());
    close_window(window);
    wait_exit(20);
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "captures"));
}

// Ctrl+F7 starts and stops a video of the picture and the sound into
// captures/, named at the start, its frames counted at the end; the file is
// an MP4 of the window's picture, with the tone that began while it ran.
TEST_F(Window_, CtrlF7RecordsAVideoIntoTheCapturesFolder) {
  if (std::system("ffprobe -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffprobe and ffmpeg are needed to read the video back";
  }
  start("dummy", "TONE");
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "tone")) != 0; }))
      << "no window opened";
  const vga_frame& expected = expected_frame();
  wait_for([&] { return differing_pixels(display_, window, expected) == 0; });
  std::filesystem::path video = folder_ / "captures" / "tone-0001.mp4";
  ctrl_key(window, XK_F7);
  ASSERT_TRUE(wait_for([&] { return slurp(err_.string()).find(video.string()) != std::string::npos; }, 10))
      << slurp(err_.string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  move_pointer(window, 40, 40);  // the tone starts
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ctrl_key(window, XK_F7);
  ASSERT_TRUE(wait_for([&] { return slurp(err_.string()).find("video recording ended") != std::string::npos; }, 10))
      << slurp(err_.string());
  std::string messages = slurp(err_.string());
  EXPECT_NE(messages.find("ended: " + video.string() + ", "), std::string::npos) << messages;
  EXPECT_NE(messages.find(" left out while the encoder was behind"), std::string::npos) << messages;
  ASSERT_TRUE(std::filesystem::exists(video));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "captures"),
                          std::filesystem::directory_iterator()),
            1);

  auto output = [](const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe) pclose(pipe);
    return out;
  };
  std::string streams = output("ffprobe -v error -show_entries stream=codec_name,width,height "
                               "-of csv=p=0 '" + video.string() + "'");
  EXPECT_NE(streams.find("h264,640,480"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
  double seconds = std::atof(output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                    video.string() + "'").c_str());
  EXPECT_GT(seconds, 1.2);
  EXPECT_LT(seconds, 4.0);
  // The last frame is the pattern (within the encoder's error), the sound
  // at its end the tone.
  std::string rgb = output("ffmpeg -v quiet -sseof -0.2 -i '" + video.string() +
                           "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(rgb.size(), 640u * 480 * 3);
  double error = 0;
  for (int i = 0; i < 640 * 480; i++) {
    uint32_t p = expected.pixels[i];
    error += std::abs(int(uint8_t(rgb[3 * i])) - int(p >> 16 & 0xFF)) +
             std::abs(int(uint8_t(rgb[3 * i + 1])) - int(p >> 8 & 0xFF)) +
             std::abs(int(uint8_t(rgb[3 * i + 2])) - int(p & 0xFF));
  }
  EXPECT_LT(error / (640 * 480 * 3), 12.0);
  std::string sound = output("ffmpeg -v quiet -sseof -0.5 -i '" + video.string() +
                             "' -map 0:a -f s16le -ac 1 -");
  int loudest = 0;
  for (size_t i = 0; i + 1 < sound.size(); i += 2) {
    loudest = std::max(loudest, std::abs(int(int16_t(uint8_t(sound[i]) | uint8_t(sound[i + 1]) << 8))));
  }
  EXPECT_GT(loudest, 2000);

  // A second recording after the first has been closed.
  std::filesystem::path second = folder_ / "captures" / "tone-0002.mp4";
  ctrl_key(window, XK_F7);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ctrl_key(window, XK_F7);
  EXPECT_TRUE(wait_for([&] {
    return slurp(err_.string()).find("ended: " + second.string()) != std::string::npos;
  }, 10)) << slurp(err_.string());
}

// The WAV's sizes as its header gives them: data bytes, and the RIFF size.
std::pair<uint32_t, uint32_t> wav_sizes(const std::string& wav) {
  auto field = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value |= uint32_t(uint8_t(wav[at + i])) << (8 * i);
    return value;
  };
  return wav.size() < 44 ? std::make_pair(0u, 0u) : std::make_pair(field(40), field(4));
}

// A capture takes the first name that is free, made so that it cannot be
// another's: a link there (dangling here, the file it names not made) is
// passed over. A signal that ends the window during a sound capture finishes
// it first: its header gives the bytes written, and the process ends by the
// signal.
TEST_F(Window_, CapturesPassLinksOverAndEndingSignalsFinishTheSound) {
  for (int sig : {SIGTERM, SIGHUP}) {
    std::filesystem::remove_all(folder_);
    std::filesystem::path captures = folder_ / "captures";
    std::filesystem::create_directories(captures);
    std::filesystem::create_symlink(folder_ / "elsewhere.png", captures / "pattern-0001.png");
    std::filesystem::create_symlink(folder_ / "elsewhere.wav", captures / "pattern-0001.wav");
    start();
    Window window = 0;
    ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
        << "no window opened";
    wait_for([&] { return differing_pixels(display_, window, expected_frame()) == 0; });
    ctrl_key(window, XK_F5);
    std::filesystem::path png = captures / "pattern-0002.png";
    vga_frame saved;
    EXPECT_TRUE(wait_for([&] { return capture_read_png(png.c_str(), &saved); }, 10)) << slurp(err_.string());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere.png"));
    ctrl_key(window, XK_F6);
    std::filesystem::path wav = captures / "pattern-0002.wav";
    ASSERT_TRUE(wait_for([&] { return slurp(err_.string()).find(wav.string()) != std::string::npos; }, 10))
        << slurp(err_.string());
    // Long enough for the first of the capture's large writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(child_, sig);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return waitpid(child_, &status, WNOHANG) == child_; }, 10));
    child_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    std::string sound = slurp(wav.string());
    ASSERT_GT(sound.size(), 44u + 100000u) << sig;
    EXPECT_EQ(wav_sizes(sound).first, sound.size() - 44) << sig;
    EXPECT_EQ(wav_sizes(sound).second, sound.size() - 8) << sig;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere.wav"));
    EXPECT_TRUE(std::filesystem::is_symlink(captures / "pattern-0001.wav"));
  }
}

// A sound capture whose writes fail (here at a file size limit) ends at once
// and says it ended early; its header matches what the file holds.
TEST_F(Window_, ASoundCaptureThatCannotBeWrittenSaysSoAndKeepsItsHeaderTrue) {
  struct rlimit limit, unlimited;
  getrlimit(RLIMIT_FSIZE, &unlimited);
  limit = unlimited;
  limit.rlim_cur = 200000;
  auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  start();
  setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, ignored);
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "pattern")) != 0; }))
      << "no window opened";
  ctrl_key(window, XK_F6);
  std::filesystem::path wav = folder_ / "captures" / "pattern-0001.wav";
  ASSERT_TRUE(wait_for([&] { return slurp(err_.string()).find(wav.string()) != std::string::npos; }, 10))
      << slurp(err_.string());
  // It ends by itself at its first large write.
  ASSERT_TRUE(wait_for([&] { return slurp(err_.string()).find("capture ended") != std::string::npos; }, 10))
      << slurp(err_.string());
  std::string messages = slurp(err_.string());
  EXPECT_NE(messages.find("the sound capture ended early (File too large): " + wav.string() + " holds 1.0 s"),
            std::string::npos)
      << messages;
  std::string sound = slurp(wav.string());
  ASSERT_GT(sound.size(), 44u);
  EXPECT_LE(sound.size(), 200000u);
  EXPECT_EQ(wav_sizes(sound).first, sound.size() - 44);
  EXPECT_EQ(wav_sizes(sound).second, sound.size() - 8);
}

// --keys answers ahead of the terminal; --help prints the options and runs
// nothing; a bad option is status 2.
TEST_F(Window_, HostOptions) {
  start("dummy", "KEYS", {"--keys", "ab"});
  EXPECT_EQ(wait_exit(20), 0) << slurp(err_.string());
  EXPECT_EQ(slurp(out_.string()), "key 97\nkey 98\nkey 27\n");

  start("dummy", "KEYS", {"--help"});
  EXPECT_EQ(wait_exit(20), 0);
  std::string usage = slurp(out_.string());
  EXPECT_EQ(usage.rfind("usage: keys [OPTIONS]", 0), 0u) << usage;
  for (const char* option : {"--dir", "--without", "--memory", "--time", "--keys", "--fullscreen",
                             "--scale", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(usage.find("key 27"), std::string::npos);

  start("dummy", "KEYS", {"--scale", "none"});
  EXPECT_EQ(wait_exit(20), 2);
  EXPECT_EQ(slurp(out_.string()), "");
}

// The real reader, its dialogue answered ahead, in the build as it is (the
// sanitizer build included: the system libraries' own leaks are suppressed,
// the run ends with the program's status).
TEST_F(Window_, TheReaderAnsweredAheadRunsAndEndsWithItsStatus) {
  start_reader({"--keys", "4e"});
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "lurpafi")) != 0; }))
      << "no window opened: " << slurp(err_.string());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  close_window(window);
  EXPECT_EQ(wait_exit(30), 0) << slurp(err_.string()).substr(0, 6000);
}

// The article's text view of the reader's main screen at 1 x: pixel rows
// 88 to 455, columns 200 to 583, as the window shows it (empty if unreadable).
std::vector<uint32_t> article_body(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 200, 88, 384, 368, AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<uint32_t> body(384 * 368);
  for (int y = 0; y < 368; y++) {
    for (int x = 0; x < 384; x++) body[y * 384 + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  }
  XDestroyImage(image);
  return body;
}

// Whether the text view `after` is `before` moved up by `lines` text lines
// of 16 pixel rows (down for negative `lines`), apart from the rows that
// came in.
bool moved_by_lines(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after,
                    int lines) {
  if (before.empty() || after.size() != before.size()) return false;
  int shift = 16 * lines;
  for (int y = 0; y < 368; y++) {
    int from = y + shift;
    if (from < 0 || from >= 368) continue;
    if (!std::equal(after.begin() + y * 384, after.begin() + (y + 1) * 384,
                    before.begin() + from * 384)) {
      return false;
    }
  }
  return true;
}

// The text view once it has stood still for half a second.
std::vector<uint32_t> settled_body(Display* display, Window window) {
  std::vector<uint32_t> last = article_body(display, window);
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<uint32_t> now = article_body(display, window);
    if (now == last && !now.empty()) return now;
    last = now;
  }
  return last;
}

// Each notch of the mouse wheel scrolls the reader's open article by one
// line, as a tap of the arrow key does: down for a notch towards the user,
// up for one away; two notches in a row are two lines.
TEST_F(Window_, TheWheelScrollsTheArticleByTheArrowKeysStep) {
  start_reader({"--scale", "1", "--keys", "4e"});
  Window window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = find_window(display_, "lurpafi")) != 0; }))
      << "no window opened: " << slurp(err_.string());
  // The main screen: the opening, then a text view that keeps still.
  ASSERT_TRUE(wait_for([&] { return size(window) == std::make_pair(640, 480); }, 10));
  std::this_thread::sleep_for(std::chrono::seconds(6));
  move_pointer(window, 40, 460);  // over the picture, away from the text view
  std::vector<uint32_t> before = settled_body(display_, window);
  ASSERT_FALSE(before.empty());
  auto turn = [&](unsigned button, int notches) {
    for (int i = 0; i < notches; i++) {
      for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event = {};
        event.xbutton.type = type;
        event.xbutton.display = display_;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display_);
        event.xbutton.x = 40;
        event.xbutton.y = 460;
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        XSendEvent(display_, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   &event);
      }
    }
    XFlush(display_);
  };
  struct {
    unsigned button;
    int notches, lines;
  } turns[] = {{Button5, 1, 1}, {Button5, 2, 2}, {Button4, 1, -1}};
  for (const auto& t : turns) {
    turn(t.button, t.notches);
    // A loaded machine may take a while to draw the first line's move.
    wait_for([&] { return article_body(display_, window) != before; }, 10);
    std::vector<uint32_t> after = settled_body(display_, window);
    EXPECT_TRUE(moved_by_lines(before, after, t.lines))
        << t.notches << " notch(es) of button " << t.button << " did not scroll " << t.lines
        << " line(s)";
    before = after;
  }
  close_window(window);
  EXPECT_EQ(wait_exit(30), 0) << slurp(err_.string()).substr(0, 6000);
}

// Standard descriptors closed at the start are not taken by the X
// connection: the dialogue does not wait on the X socket for its answers nor
// write into it, and the run ends as with /dev/null there.
TEST_F(Window_, ClosedStandardDescriptorsAreNotTheXConnection) {
  for (const std::vector<int>& closed : {std::vector<int>{0}, std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    start_reader({}, closed);
    // End of input is Esc: the reader leaves at its first question.
    EXPECT_EQ(wait_exit(20), 0) << closed.size() << " closed: " << slurp(err_.string());
    if (closed.size() == 1 && closed[0] == 0) EXPECT_TRUE(printed("Moi.")) << slurp(out_.string());
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
  }
}

TEST(WindowWithoutDisplay, SaysSoInOneLineAndFails) {
  std::filesystem::path err = std::filesystem::temp_directory_path() /
                              ("host_window_nodisplay_" + std::to_string(getpid()) + ".err");
  pid_t child = fork();
  if (child == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("XDG_RUNTIME_DIR");
    std::freopen("/dev/null", "r", stdin);
    std::freopen(err.c_str(), "w", stderr);
    setvbuf(stderr, nullptr, _IONBF, 0);
    static char name[] = "PATTERN";
    char* argv[] = {name, nullptr};
    _exit(window_main(programs, 1, "PATTERN", 1, argv));
  }
  // SDL's invisible fallback would run the program with no window: stopped
  // after a while, that is a failure.
  int status = 0;
  bool ended = wait_for([&] { return waitpid(child, &status, WNOHANG) == child; }, 20);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string message = slurp(err.string());
  std::filesystem::remove(err);
  ASSERT_TRUE(ended) << "the program ran on with no display";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(message.rfind("pattern: no display to open a window on", 0), 0u) << message;
  EXPECT_NE(message.find("pcrun"), std::string::npos) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

}  // namespace
