// pcrun's video output with small programs of its own: the streams, codecs,
// size and length ffprobe finds, a click's picture and sound in step, a mode
// change (70 Hz 256 colours to the 60 Hz 640 x 480 mode) at its time, the
// same decoded frames and sound for the same run, outputs refused before the
// run, a disk that fills, and the progress line on a terminal. The files are
// read back with FFmpeg's own tools; without them the tests say so and skip.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/frontend.h"
#include "intro/intro.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "reader/reader.h"
#include "tests/pcrun_child.h"

namespace fs = std::filesystem;

namespace {

// ---- the programs -----------------------------------------------------------------

void wait_retrace() {
  while (inp(0x3DA) & 0x08) {
  }
  while (!(inp(0x3DA) & 0x08)) {
  }
}

void set_mode(uint8_t mode) {
  REGS r;
  r.x.ax = mode;
  int86(0x10, &r, &r);
}

// The top `lines` of the screen in one colour: 320 pixels a line in mode
// 13h, 80 bytes of eight pixels (all four planes) in mode 12h.
void fill_top(uint16_t bytes_per_line, uint16_t lines, uint8_t value) {
  for (uint16_t i = 0; i < bytes_per_line * lines; i++) pokeb(0xA000, i, value);
}

// Mode 13h, black and silent; at the first left button it reports the
// virtual time, steps the parallel-port DAC to full and whitens the top of
// the screen, in the same instant as far as a program can.
int click_main(int, char**) {
  set_mode(0x13);
  outp(0x378, 0x80);
  REGS r;
  r.x.ax = 0;
  int86(0x33, &r, &r);
  for (;;) {
    wait_retrace();
    r.x.ax = 3;
    int86(0x33, &r, &r);
    if (r.x.bx & 1) break;
  }
  uint64_t at = clock_now();
  outp(0x378, 0xFF);
  fill_top(320, 60, 15);
  dos_printf("click %llu\n", static_cast<unsigned long long>(at));
  for (;;) wait_retrace();
}

// A second of mode 13h (70 Hz) with a blue top, then mode 12h (60 Hz) with a
// white top; reports the time of the mode set.
int modes_main(int, char**) {
  set_mode(0x13);
  fill_top(320, 60, 1);
  for (int i = 0; i < 70; i++) wait_retrace();
  dos_printf("switch %llu\n", static_cast<unsigned long long>(clock_now()));
  set_mode(0x12);
  fill_top(80, 100, 0xFF);
  for (uint16_t frame = 0;; frame++) {
    wait_retrace();
    // A changing line, so that every frame has something new to encode.
    pokeb(0xA000, static_cast<uint16_t>(80 * 400 + frame % 80), static_cast<uint8_t>(frame));
  }
}

// Noise over the whole 256-colour screen every frame, and on the DAC: a
// picture no encoder can make small.
int noise_main(int, char**) {
  set_mode(0x13);
  uint32_t seed = 1;
  for (;;) {
    wait_retrace();
    for (uint16_t i = 0; i < 64000; i++) {
      seed = seed * 1103515245u + 12345u;
      pokeb(0xA000, i, static_cast<uint8_t>(seed >> 16));
    }
    outp(0x378, static_cast<uint8_t>(seed >> 8));
  }
}

const host_program programs[] = {
    {"CLICK", click_main},
    {"MODES", modes_main},
    {"NOISE", noise_main},
    {"LURPAFI", reader::main},
    {"LPINTRO", intro::main},
};

// ---- running and reading back -------------------------------------------------------


// A command's standard output.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool have_ffmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
         std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// ffprobe's key=value lines: the streams' as TYPE.key, the format's as is.
std::map<std::string, std::string> probe(const std::string& file) {
  std::string text = command_output(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,start_time:"
      "format=duration,start_time -of flat '" + file + "'");
  std::map<std::string, std::string> fields;
  std::map<std::string, std::string> stream_type;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // streams.stream.0.codec_type
    if (key.rfind("streams.stream.", 0) == 0) {
      size_t dot = key.find('.', 15);
      std::string index = key.substr(15, dot - 15), name = key.substr(dot + 1);
      if (name == "codec_type") stream_type[index] = value;
      fields[index + "." + name] = value;
    } else if (key == "format.duration" || key == "format.start_time") {
      fields[key.substr(7)] = value;
    }
  }
  std::map<std::string, std::string> named;
  for (const auto& [key, value] : fields) {
    size_t dot = key.find('.');
    if (dot == std::string::npos) {
      named[key] = value;
    } else {
      named[stream_type[key.substr(0, dot)] + key.substr(dot)] = value;
    }
  }
  return named;
}

// The decoded video as 32 x 24 grey frames.
constexpr int GREY_W = 32, GREY_H = 24;
std::vector<std::vector<uint8_t>> grey_frames(const std::string& file) {
  std::string raw = command_output("ffmpeg -v quiet -copyts -i '" + file +
                                   "' -map 0:v -fps_mode passthrough -vf scale=32:24:flags=neighbor "
                                   "-pix_fmt gray -f rawvideo -");
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + GREY_W * GREY_H <= raw.size(); at += GREY_W * GREY_H) {
    frames.emplace_back(raw.begin() + at, raw.begin() + at + GREY_W * GREY_H);
  }
  return frames;
}

double top_mean(const std::vector<uint8_t>& frame) {
  double sum = 0;
  for (int i = 0; i < GREY_W * 3; i++) sum += frame[i];
  return sum / (GREY_W * 3);
}

// The decoded sound, 48 kHz stereo, from the file's time 0 by its own
// timestamps: an encoder's priming, stamped before 0, is left out.
std::vector<int16_t> decoded_sound(const std::string& file) {
  std::string raw = command_output("ffmpeg -v quiet -copyts -i '" + file +
                                   "' -map 0:a -af aresample=async=1:first_pts=0 -f s16le -ac 2 "
                                   "-ar 48000 -");
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// The first stereo frame louder than `level`, or -1.
long first_loud(const std::vector<int16_t>& samples, int level) {
  for (size_t i = 0; i < samples.size(); i++) {
    if (std::abs(samples[i]) > level) return static_cast<long>(i / 2);
  }
  return -1;
}

// The time a program reported as "WORD PICOSECONDS", in seconds.
double reported(const std::string& out, const std::string& word) {
  size_t at = out.find(word + " ");
  if (at == std::string::npos) return -1;
  return std::strtoull(out.c_str() + at + word.size() + 1, nullptr, 10) / 1e12;
}

class Video : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to read the videos back";
    dir_ = fs::temp_directory_path() /
           ("host_video_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // pcrun with these words, run from the test's directory; on a terminal
  // for stderr when asked.
  run_result run(std::vector<std::string> words, bool terminal = false) {
    return run_pcrun_main(programs, sizeof programs / sizeof programs[0], dir_.string(), words, "",
                          terminal);
  }

  // Files in the test's directory other than pcrun's own stdout and stderr.
  std::vector<std::string> made(const fs::path& in) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(in)) {
      std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr") names.push_back(name);
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(Video, StreamsCodecsSizeAndLength) {
  struct format_case {
    std::vector<std::string> words;
    const char* file;
    const char *picture_codec, *sound_codec;
    int width, height, fps;
  };
  const format_case cases[] = {
      {{}, "default.mp4", "h264", "aac", 640, 480, 60},
      {{"--video-size", "320x240", "--fps", "30"}, "small.webm", "vp9", "opus", 320, 240, 30},
      // Wider than 4:3: the picture is fitted in the middle.
      {{"--video-size=1280x720", "--fps=25"}, "wide.MP4", "h264", "aac", 1280, 720, 25},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> words = c.words;
    for (const char* w : {"--until", "1.5", "--video"}) words.push_back(w);
    words.push_back(c.file);
    words.push_back("modes");
    run_result r = run(words);
    ASSERT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> info = probe(path(c.file));
    EXPECT_EQ(info["video.codec_name"], c.picture_codec);
    EXPECT_EQ(info["audio.codec_name"], c.sound_codec);
    EXPECT_EQ(info["video.width"], std::to_string(c.width));
    EXPECT_EQ(info["video.height"], std::to_string(c.height));
    // The sound encoder's priming is stamped before 0: the file starts there.
    double start = std::atof(info["start_time"].c_str());
    EXPECT_LE(start, 0);
    EXPECT_GT(start, -0.05);
    EXPECT_NEAR(std::atof(info["duration"].c_str()), 1.5 - start, 1.0 / c.fps);
    std::vector<std::vector<uint8_t>> frames = grey_frames(path(c.file));
    EXPECT_NEAR(double(frames.size()), 1.5 * c.fps, 1.0);
    EXPECT_NEAR(double(decoded_sound(path(c.file)).size()) / 2, 1.5 * 48000, 48000.0 / c.fps);
  }
  // Beside the pillars, black; in the middle the mode's white top.
  std::vector<std::vector<uint8_t>> frames = grey_frames(path("wide.MP4"));
  ASSERT_FALSE(frames.empty());
  const std::vector<uint8_t>& last = frames.back();
  EXPECT_LT(last[0], 30);
  EXPECT_GT(last[GREY_W / 2], 200);
}

// The click's first changed frame and its first sound lie within one output
// frame of the moment the program made both, and the sound is the --wav
// mixdown's, to the sample but for the encoder's delay.
TEST_F(Video, ClickPictureAndSoundInStep) {
  for (const char* file : {"click.mp4", "click.webm"}) {
    SCOPED_TRACE(file);
    run_result r = run({"--until", "1.2", "--event", "500ms click 10 10", "--video", file, "--wav",
                        "click.wav", "click"});
    ASSERT_EQ(r.status, 124) << r.err;
    double at = reported(r.out, "click");
    ASSERT_GT(at, 0.5) << r.out;
    std::vector<std::vector<uint8_t>> frames = grey_frames(path(file));
    long first_frame = -1;
    for (size_t i = 0; i < frames.size() && first_frame < 0; i++) {
      if (top_mean(frames[i]) > 128) first_frame = static_cast<long>(i);
    }
    long first_sound = first_loud(decoded_sound(path(file)), 4000);
    ASSERT_GE(first_frame, 0);
    ASSERT_GE(first_sound, 0);
    double frame_time = first_frame / 60.0, sound_time = first_sound / 48000.0;
    EXPECT_NEAR(frame_time, at, 1.0 / 60) << "frame " << first_frame;
    EXPECT_NEAR(sound_time, at, 1.0 / 60);
    EXPECT_NEAR(frame_time, sound_time, 1.0 / 60);

    std::string wav = slurp(path("click.wav"));
    std::vector<int16_t> mixdown((wav.size() - 44) / 2);
    std::memcpy(mixdown.data(), wav.data() + 44, mixdown.size() * 2);
    EXPECT_NEAR(double(first_sound), double(first_loud(mixdown, 4000)), 48.0);
  }
}

// The 70 Hz mode's second plays as a second, and the 60 Hz mode's first
// picture comes at the time of the mode set.
TEST_F(Video, ModeChangeAtItsTime) {
  run_result r = run({"--until", "2", "--video", "modes.mp4", "modes"});
  ASSERT_EQ(r.status, 124) << r.err;
  double at = reported(r.out, "switch");
  ASSERT_GT(at, 0.9) << r.out;
  std::vector<std::vector<uint8_t>> frames = grey_frames(path("modes.mp4"));
  ASSERT_EQ(frames.size(), 120u);
  long first_white = -1;
  for (size_t i = 0; i < frames.size() && first_white < 0; i++) {
    if (top_mean(frames[i]) > 200) first_white = static_cast<long>(i);
  }
  EXPECT_NEAR(first_white / 60.0, at, 1.0 / 60);
  // Before it the blue top of mode 13h, over the whole width.
  const std::vector<uint8_t>& blue = frames[static_cast<size_t>(at * 60) - 5];
  EXPECT_GT(top_mean(blue), 10);
  EXPECT_LT(top_mean(blue), 100);
  EXPECT_NEAR(blue[0], blue[GREY_W - 1], 4);
}

// The magazine itself: the logo (256 colours, 70 Hz) fades to black, the
// mode changes to the 640 x 480 one (60 Hz) and the main screen fades in.
// The video's first frame of the main screen comes at the virtual time at
// which the machine shows it: black 20 ms before, the main screen's mode
// and picture 20 ms after.
TEST_F(Video, LogoToMainScreenAtItsTime) {
  std::vector<std::string> run_words = {"--dir", MAGAZINE_DIR, "--keys", "122e", "--time",
                                        "2026-12-22 12:00:00", "--until", "6"};
  std::vector<std::string> words = run_words;
  words.insert(words.end(), {"--video", "tour.mp4", "lurpafi"});
  run_result r = run(words);
  ASSERT_EQ(r.status, 124) << r.err;
  std::vector<std::vector<uint8_t>> frames = grey_frames(path("tour.mp4"));
  ASSERT_EQ(frames.size(), 360u);
  auto mean = [](const std::vector<uint8_t>& frame) {
    double sum = 0;
    for (uint8_t v : frame) sum += v;
    return sum / frame.size();
  };
  // The logo, then its black, then the first light of the main screen.
  size_t k = 0;
  while (k < frames.size() && mean(frames[k]) < 30) k++;
  while (k < frames.size() && mean(frames[k]) > 0.5) k++;
  while (k < frames.size() && mean(frames[k]) <= 0.5) k++;
  ASSERT_LT(k, frames.size()) << "no main screen after the logo";
  EXPECT_GT(k, 120u);  // the logo's seconds at 70 Hz play as seconds

  long at_ms = static_cast<long>(k * 1000 / 60);
  words = run_words;
  words.insert(words.end(), {"--event", std::to_string(at_ms - 20) + "ms shot before.png", "--event",
                             std::to_string(at_ms + 20) + "ms shot after.png", "lurpafi"});
  r = run(words);
  ASSERT_EQ(r.status, 124) << r.err;
  static vga_frame before, after;
  ASSERT_TRUE(capture_read_png(path("before.png").c_str(), &before));
  ASSERT_TRUE(capture_read_png(path("after.png").c_str(), &after));
  bool dark = true, lit = false;
  for (int i = 0; i < before.width * before.height; i++) dark &= before.pixels[i] == 0;
  for (int i = 0; i < after.width * after.height; i++) lit |= after.pixels[i] != 0;
  EXPECT_TRUE(dark) << "frame " << k;
  EXPECT_TRUE(lit) << "frame " << k;
  EXPECT_EQ(after.height, 480);
}

TEST_F(Video, SameRunSameDecodedFramesAndSound) {
  auto decoded = [&](const std::string& file) {
    run_result r = run({"--until", "1.5", "--time", "2026-01-02 03:04:05", "--event",
                        "700ms click 3 3", "--video", file, "click"});
    EXPECT_EQ(r.status, 124) << r.err;
    return command_output("ffmpeg -v error -i '" + path(file) + "' -f framemd5 -");
  };
  std::string a = decoded("a.mp4"), b = decoded("b.mp4");
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
}

TEST_F(Video, BadOutputsAreRefusedBeforeTheRun) {
  fs::create_directories(path("folder.mp4"));
  const std::vector<std::vector<std::string>> cases = {
      {"--video", "missing/x.mp4"},
      {"--video", "x.avi"},
      {"--video", "folder.mp4"},
      {"--video", "x.mp4", "--video-size", "641x480"},
      {"--video", "x.mp4", "--video-size", "640"},
      {"--video", "x.mp4", "--fps", "0"},
      {"--fps", "30"},
      {"--video", "x.mp4", "--video", "y.mp4"},
  };
  for (std::vector<std::string> words : cases) {
    std::string shown;
    for (const std::string& w : words) shown += w + " ";
    SCOPED_TRACE(shown);
    words.insert(words.end(), {"--until", "1", "modes"});
    run_result r = run(words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // the program never ran
    EXPECT_NE(r.err.find("pcrun: "), std::string::npos);
    std::vector<std::string> left = made(dir_);
    EXPECT_EQ(left, std::vector<std::string>{"folder.mp4"});
  }
}

// A pipe or a device is written as it is; a full one ends the run with a
// message. On a small file system that fills, what was written stays in
// place and plays, no temporary file is left, and a file that was there
// before is left as it was.
TEST_F(Video, FullDisk) {
  run_result r = run({"--until", "2", "--video", "/dev/full", "noise"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << r.err;

  if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs to fill needs root";
  fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=6m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Unmounted however the test ends, before the folder is removed.
  struct unmount_at_end {
    const fs::path& where;
    ~unmount_at_end() { umount(where.c_str()); }
  } unmount{disk};
  std::ofstream((disk / "kept.mp4").string()) << "before";
  r = run({"--until", "30", "--video", "disk/new.mp4", "noise"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(grey_frames((disk / "new.mp4").string()).size() > 0, true);
  fs::remove(disk / "new.mp4");
  r = run({"--until", "30", "--video", "disk/kept.mp4", "noise"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(slurp((disk / "kept.mp4").string()), "before");
  EXPECT_EQ(made(disk), std::vector<std::string>{"kept.mp4"});
}

// On a terminal a progress line is written over in place and wiped at the
// end; anywhere else nothing (the other tests' runs see empty stderr).
TEST_F(Video, ProgressLineOnATerminal) {
  run_result r = run({"--until", "3", "--video", "p.mp4", "noise"}, true);
  EXPECT_EQ(r.status, 124);
  EXPECT_NE(r.err.find("\rpcrun: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 3.0 s"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("x real time"), std::string::npos) << r.err;
  ASSERT_GE(r.err.size(), 4u);
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");
}

}  // namespace
