// The magazine's song as built into lurpafi.d1: a module that fits its slot
// and is written for every player (it keeps off the commands where players
// differ, and uses the few it keeps only in the ways data/music/README.md
// describes), that plays at least two and a half minutes in Debian's
// openmpt123, and whose loudness follows openmpt123's rendering when our
// player plays it, in process and through pcrun on each sound device.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/pc.h"
#include "player/player.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MODULE_SLOT = 242316;  // the logo begins there
constexpr double WINDOW = 0.1;             // seconds of song time per envelope value
constexpr double SONG_SECONDS = 170;       // a little more than the song's one pass
// The software devices' timer divisor at 21000 Hz is 56: interrupts come at
// 1193182 / 56 Hz while the mixer counts 21000, so the song runs that much fast.
constexpr double SPEED_UP_21000 = 1193182.0 / 56.0 / 21000.0;

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The module's own length from its header: records, orders, patterns, samples.
size_t module_size(const std::vector<uint8_t>& d) {
  size_t highest = 0;
  for (size_t i = 0; i < 128; i++) highest = std::max<size_t>(highest, d[952 + i]);
  size_t size = 1084 + (highest + 1) * 1024;
  for (size_t s = 0; s < 31; s++) size += size_t(d[20 + s * 30 + 22] << 8 | d[20 + s * 30 + 23]) * 2;
  return size;
}

const std::vector<uint8_t>& resource() {
  static std::vector<uint8_t> d1 = read_all(std::string(MAGAZINE_DIR) + "/lurpafi.d1");
  return d1;
}

std::vector<uint8_t> song_module() {
  const std::vector<uint8_t>& d1 = resource();
  if (d1.size() < 1084) return {};
  return std::vector<uint8_t>(d1.begin(), d1.begin() + static_cast<long>(std::min(module_size(d1), d1.size())));
}

bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) != 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string folder_made;

void remove_folder() {
  std::error_code ignored;
  fs::remove_all(folder_made, ignored);
}

// A folder of the test's own, with the module in it as a file of its own;
// it goes when the test program ends.
std::string song_folder() {
  if (folder_made.empty()) {
    folder_made = testing::TempDir() + "player_song_" + std::to_string(getpid());
    fs::create_directories(folder_made);
    write_all(folder_made + "/song.mod", song_module());
    std::atexit(remove_folder);
  }
  return folder_made;
}

// ---- what the song plays, row by row

struct cell {
  uint8_t sample, command, parameter;
  uint16_t period;
};

cell cell_at(const std::vector<uint8_t>& m, uint8_t pattern, int row, int channel) {
  const uint8_t* c = &m[1084 + pattern * 1024 + row * 16 + channel * 4];
  return {static_cast<uint8_t>((c[0] & 0x10) | c[2] >> 4), static_cast<uint8_t>(c[2] & 0x0F), c[3],
          static_cast<uint16_t>((c[0] & 0x0F) << 8 | c[1])};
}

struct played_row {
  int position, row;
  uint8_t pattern;
};

// The rows of one pass through the song in playing order, with pattern
// loops, breaks and jumps followed; a jump back to an earlier position ends
// the pass.
std::vector<played_row> playing_order(const std::vector<uint8_t>& m) {
  std::vector<played_row> rows;
  int loop_row[4] = {0, 0, 0, 0}, loop_count[4] = {-1, -1, -1, -1};
  int position = 0, start_row = 0;
  while (position < m[950] && rows.size() < 100000) {
    uint8_t pattern = m[952 + position];
    int row = start_row, next_position = position + 1;
    start_row = 0;
    while (row < 64 && rows.size() < 100000) {
      rows.push_back({position, row, pattern});
      int next = row + 1;
      for (int ch = 0; ch < 4; ch++) {
        cell c = cell_at(m, pattern, row, ch);
        if (c.command == 0xB) {
          next = 64;
          next_position = c.parameter;
          start_row = 0;
        }
        if (c.command == 0xD) {
          next = 64;
          start_row = ((c.parameter >> 4) * 10 + (c.parameter & 15)) % 64;
        }
        if (c.command == 0xE && c.parameter >> 4 == 6) {
          int y = c.parameter & 15;
          if (y == 0) {
            loop_row[ch] = row;
          } else if (loop_count[ch] == -1) {
            loop_count[ch] = y - 1;
            next = loop_row[ch];
          } else if (loop_count[ch] != 0) {
            loop_count[ch]--;
            next = loop_row[ch];
          } else {
            loop_count[ch] = -1;
          }
        }
      }
      row = next;
    }
    if (next_position <= position) break;
    position = next_position;
  }
  return rows;
}

// One pass's length in seconds at the speeds and tempos its rows set
// (from speed 6, tempo 125), held rows counted.
double pass_seconds(const std::vector<uint8_t>& m) {
  int speed = 6, tempo = 125;
  double seconds = 0;
  for (const played_row& r : playing_order(m)) {
    int hold = 0;
    for (int ch = 0; ch < 4; ch++) {
      cell c = cell_at(m, r.pattern, r.row, ch);
      if (c.command == 0xF && c.parameter < 32) speed = c.parameter;
      if (c.command == 0xF && c.parameter >= 32) tempo = c.parameter;
      if (c.command == 0xE && c.parameter >> 4 == 0xE) hold = c.parameter & 15;
    }
    seconds += speed * (hold + 1) * 2.5 / tempo;
  }
  return seconds;
}

// ---- sound

struct sound {
  std::vector<double> mono;  // -1..1
  std::vector<double> energy;  // energy[i]: the sum of the squares of mono[0..i-1]
  uint32_t rate = 0;
  bool clipped_run = false;  // three or more samples in a row at full scale
};

void sum_energy(sound& s) {
  s.energy.assign(s.mono.size() + 1, 0);
  for (size_t i = 0; i < s.mono.size(); i++) s.energy[i + 1] = s.energy[i] + s.mono[i] * s.mono[i];
}

// A 16-bit PCM WAV, its channels averaged.
bool read_wav(const std::string& path, sound& out) {
  std::vector<uint8_t> w = read_all(path);
  if (w.size() < 44 || std::memcmp(w.data(), "RIFF", 4) != 0) return false;
  auto u16 = [&](size_t at) { return uint32_t(w[at] | w[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  uint32_t channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= w.size();) {
    uint32_t size = u32(at + 4);
    if (std::memcmp(&w[at], "fmt ", 4) == 0) {
      channels = u16(at + 10);
      out.rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (std::memcmp(&w[at], "data", 4) == 0) {
      if (bits != 16 || channels == 0) return false;
      size_t frames = std::min<size_t>(size, w.size() - at - 8) / (2 * channels);
      out.mono.resize(frames);
      int full_run = 0;
      for (size_t f = 0; f < frames; f++) {
        double sum = 0;
        for (uint32_t c = 0; c < channels; c++) {
          int16_t v = static_cast<int16_t>(u16(at + 8 + (f * channels + c) * 2));
          sum += v / 32768.0;
          full_run = (v >= 32767 || v <= -32768) ? full_run + 1 : 0;
          if (full_run >= 3 * static_cast<int>(channels)) out.clipped_run = true;
        }
        out.mono[f] = sum / channels;
      }
      sum_energy(out);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The loudness of each WINDOW of song time, from `start` seconds of the
// sound on, where `speed` seconds of song pass in each second of sound.
std::vector<double> envelope(const sound& s, double start, double speed, size_t count) {
  std::vector<double> env;
  double frames_per_window = WINDOW / speed * s.rate;
  for (size_t k = 0; k < count; k++) {
    size_t a = static_cast<size_t>(start * s.rate + k * frames_per_window);
    size_t b = static_cast<size_t>(start * s.rate + (k + 1) * frames_per_window);
    if (b > s.mono.size()) break;
    env.push_back(std::sqrt((s.energy[b] - s.energy[a]) / static_cast<double>(b - a)));
  }
  return env;
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
  size_t n = std::min(x.size(), y.size());
  if (n < 2) return 0;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; i++) mx += x[i], my += y[i];
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; i++) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// The song's length in openmpt123, in seconds; negative when it says none.
double openmpt_length() {
  std::string info = command_output("openmpt123 --info " + song_folder() + "/song.mod 2>&1");
  size_t at = info.find("Duration...: ");
  int minutes = 0;
  double seconds = 0;
  if (at == std::string::npos || std::sscanf(info.c_str() + at + 13, "%d:%lf", &minutes, &seconds) != 2) return -1;
  return minutes * 60 + seconds;
}

// openmpt123's rendering of one pass through the song, mono, 48000 Hz.
const sound& openmpt_render() {
  static sound s;
  if (s.mono.empty()) {
    std::string mod = song_folder() + "/song.mod";
    std::string command = "openmpt123 --quiet --force --render --no-float --channels 1 --samplerate 48000 " + mod;
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    EXPECT_TRUE(read_wav(mod + ".wav", s)) << mod << ".wav";
  }
  return s;
}

#define REQUIRE_OPENMPT()                                                                \
  if (!installed("openmpt123")) GTEST_SKIP() << "openmpt123 is not installed (apt-get " \
                                                "install openmpt123); ./test installs it"

// Our player on the Sound Blaster at 21000 Hz, in process, from its start,
// for `seconds` of machine time: the mixdown's 48 kHz frames, channels averaged.
sound render_ours(double seconds) {
  sound s;
  s.rate = MIXDOWN_RATE;
  pc_config config;
  config.deterministic = true;
  config.start_time = 0;
  pc_host host = {};
  pc_boot(config, host);
  player_volume = 64;
  std::string here = fs::current_path().string();
  fs::current_path(song_folder());
  fs::copy_file("song.mod", "lurpafi.d1", fs::copy_options::overwrite_existing);
  bool started = player_init_device(PLAYER_SOUND_BLASTER, 0x220) && player_load_module("lurpafi.d1") &&
                 player_start(21000);
  fs::current_path(here);
  EXPECT_TRUE(started);
  if (!started) return s;
  static int16_t frames[2 * 8192];
  int full_run = 0;
  uint64_t end = clock_now() + static_cast<uint64_t>(seconds * PS_PER_SECOND);
  while (clock_now() < end) {
    delay(20);
    size_t n;
    while ((n = mixdown_take(frames, 8192)) != 0)
      for (size_t i = 0; i < n; i++) {
        s.mono.push_back((frames[2 * i] + frames[2 * i + 1]) / 65536.0);
        bool full = frames[2 * i] >= 32767 || frames[2 * i] <= -32768;
        full_run = full ? full_run + 1 : 0;
        s.clipped_run |= full_run >= 3;
      }
  }
  player_stop();
  sum_energy(s);
  return s;
}

// The whole song and some more, rendered once.
const sound& our_render() {
  static sound s = render_ours(SONG_SECONDS / SPEED_UP_21000 + 5);
  return s;
}

// The offset in seconds (to 10 ms) at which `ours` best follows the
// reference envelope, searched up to `latest`, and that correlation.
double best_alignment(const sound& ours, double speed, const std::vector<double>& reference, double latest,
                      double* offset) {
  double best = -1;
  for (double start = 0; start <= latest; start += 0.01) {
    double r = correlation(envelope(ours, start, speed, reference.size()), reference);
    if (r > best) {
      best = r;
      *offset = start;
    }
  }
  return best;
}

}  // namespace

TEST(Song, FitsItsSlotAndTheFormat) {
  const std::vector<uint8_t>& d1 = resource();
  ASSERT_GE(d1.size(), 1084u) << "no " << MAGAZINE_DIR << "/lurpafi.d1";
  std::vector<uint8_t> m = song_module();
  EXPECT_LE(module_size(d1), MODULE_SLOT);
  EXPECT_EQ(0, std::memcmp(&m[1080], "M.K.", 4));
  // Players take a 31-sample module whose restart byte is not 7Fh for an
  // older kind and drop commands 7, 9 and E.
  EXPECT_EQ(m[951], 0x7F);
  EXPECT_GE(m[950], 1);
  EXPECT_LE(m[950], 128);
  size_t highest = 0;
  for (size_t i = 0; i < 128; i++) highest = std::max<size_t>(highest, m[952 + i]);
  EXPECT_LT(highest, 100u) << "the player holds 100 patterns";
  for (int s = 0; s < 31; s++) {
    const uint8_t* r = &m[20 + s * 30];
    EXPECT_EQ(r[24], 0) << "sample " << s + 1 << ": tone portamento aims at finetune 0";
    EXPECT_LE(r[25], 64) << "sample " << s + 1;
    uint32_t length = (r[22] << 8 | r[23]) * 2u, loop_start = (r[26] << 8 | r[27]) * 2u,
             loop_length = (r[28] << 8 | r[29]) * 2u;
    if (loop_length > 2) EXPECT_LE(loop_start + loop_length, length) << "sample " << s + 1;
  }
}

// Each rule stands for a place where our player and common players part.
TEST(Song, KeepsOffWhatPlayersPlayDifferently) {
  std::vector<uint8_t> m = song_module();
  ASSERT_GE(m.size(), 1084u);
  auto looped = [&](int s) { return s > 0 && (m[20 + (s - 1) * 30 + 28] << 8 | m[20 + (s - 1) * 30 + 29]) > 1; };
  auto bytes = [&](int s) { return s > 0 ? (m[20 + (s - 1) * 30 + 22] << 8 | m[20 + (s - 1) * 30 + 23]) * 2 : 0; };
  std::vector<played_row> rows = playing_order(m);
  ASSERT_FALSE(rows.empty());
  int sample[4] = {0, 0, 0, 0};
  cell previous[4] = {};
  int faults = 0;
  for (const played_row& r : rows) {
    bool delay_row = false, speed_row = false;
    for (int ch = 0; ch < 4; ch++) {
      cell c = cell_at(m, r.pattern, r.row, ch);
      delay_row |= c.command == 0xE && c.parameter >> 4 == 0xE;
      speed_row |= c.command == 0xF;
    }
    // A held row repeats its tick commands differently from player to player.
    for (int ch = 0; ch < 4 && delay_row; ch++) {
      cell c = cell_at(m, r.pattern, r.row, ch);
      uint8_t x = c.parameter >> 4;
      bool ticking = (c.command == 0 && c.parameter) || (c.command >= 1 && c.command <= 6) || c.command == 0xA ||
                     (c.command == 0xE && (x == 9 || x == 12 || x == 13));
      if (ticking) {
        ADD_FAILURE() << "position " << r.position << " row " << r.row << ": a tick command under a pattern delay";
        faults++;
      }
    }
    if (delay_row && speed_row) {
      ADD_FAILURE() << "position " << r.position << " row " << r.row << ": a speed command cancels the pattern delay";
      faults++;
    }
    for (int ch = 0; ch < 4; ch++) {
      cell c = cell_at(m, r.pattern, r.row, ch);
      cell p = previous[ch];
      previous[ch] = c;
      uint8_t x = c.parameter >> 4, y = c.parameter & 15;
      std::string where = "position " + std::to_string(r.position) + " row " + std::to_string(r.row) +
                          " channel " + std::to_string(ch + 1) + ": ";
      std::vector<std::string> why;
      if (c.sample && !c.period) why.push_back("a sample number without a note");
      if (c.period) sample[ch] = c.sample ? c.sample : sample[ch];
      bool pitch_effect = (p.command == 0 && p.parameter) || p.command == 4 || p.command == 6;
      bool goes_on = (c.command == 0 && c.parameter) || c.command == 4 || c.command == 6 ||
                     (c.command == 0xC && c.parameter == 0);
      if (pitch_effect && !c.period && !goes_on) why.push_back("the last arpeggio or vibrato pitch is left standing");
      if (c.command == 3 || c.command == 5) {
        if (!c.period && p.command != 3 && p.command != 5) why.push_back("a slide that does not follow its note");
        if (!looped(sample[ch])) why.push_back("a slide on a sample that does not loop");
        if (c.period && c.sample && c.sample != sample[ch]) why.push_back("a slide that changes the sample");
      }
      // 6xy moves the vibrato on before it sets the pitch, one step ahead of
      // 4xy and of other players: only going on from a vibrato, no new note.
      if (c.command == 6 && (c.period || (p.command != 4 && p.command != 6)))
        why.push_back("6xy that does not go on from a vibrato");
      if (c.command == 7) why.push_back("tremolo starts from the sample's volume here, elsewhere from the channel's");
      if (c.command == 8) why.push_back("panning is not played here");
      if (c.command == 9 && (c.parameter == 0 || c.parameter * 256 >= bytes(sample[ch])))
        why.push_back("sample offset 900 or past the sample's end");
      if (c.command == 0xC && c.parameter > 64) why.push_back("a volume above 64");
      if (c.command == 0xD && x * 10 + y > 63) why.push_back("a break past row 63");
      if (c.command == 0xE && (x == 0 || x == 3 || x == 4 || x == 5 || x == 7 || x == 8 || x == 15))
        why.push_back("E" + std::to_string(x) + "x is not played here");
      if (c.command == 0xE && (x == 9 || x == 12 || x == 13) && y == 0) why.push_back("E90, EC0 and ED0 differ");
      if (c.command == 0xE && x == 9 && !c.period) why.push_back("a retrigger without a note");
      if (c.command == 0xF && c.parameter == 0) why.push_back("F00 is speed 0 here");
      for (const std::string& w : why) ADD_FAILURE() << where << w;
      faults += static_cast<int>(why.size());
    }
  }
  EXPECT_EQ(faults, 0);
  // The song sets its speed and tempo on its first row, so that every pass
  // starts alike (the player keeps both when the song starts over).
  bool speed = false, tempo = false;
  for (int ch = 0; ch < 4; ch++) {
    cell c = cell_at(m, m[952], 0, ch);
    speed |= c.command == 0xF && c.parameter > 0 && c.parameter < 32;
    tempo |= c.command == 0xF && c.parameter >= 32;
  }
  EXPECT_TRUE(speed && tempo);
}

// A looped tone's level over its loop (a detuned second voice swells and
// falls with it) repeats at every pass of the loop; at the highest pitch the
// song plays the sample (arpeggios included) that must stay a slow swell,
// not a flutter.
TEST(Song, LoopedTonesSwellSlowlyAtEveryPitchTheSongPlays) {
  std::vector<uint8_t> m = song_module();
  ASSERT_GE(m.size(), 1084u);
  // Bytes a second at a period on a PAL machine, the highest for each sample.
  double fastest[32] = {};
  int sample[4] = {0, 0, 0, 0}, period[4] = {0, 0, 0, 0};
  for (const played_row& r : playing_order(m)) {
    for (int ch = 0; ch < 4; ch++) {
      cell c = cell_at(m, r.pattern, r.row, ch);
      if (c.period) {
        period[ch] = c.period;
        if (c.sample) sample[ch] = c.sample;
      }
      if (!sample[ch] || !period[ch]) continue;
      int semitones = c.command == 0 ? std::max(c.parameter >> 4, c.parameter & 15) : 0;
      double rate = 7093789.2 / (2.0 * period[ch]) * std::pow(2.0, semitones / 12.0);
      fastest[sample[ch]] = std::max(fastest[sample[ch]], rate);
    }
  }
  size_t offset = 1084 + size_t(*std::max_element(&m[952], &m[952 + 128]) + 1) * 1024;
  for (int s = 1; s <= 31; s++) {
    const uint8_t* r = &m[20 + (s - 1) * 30];
    size_t length = (r[22] << 8 | r[23]) * 2u, loop_start = (r[26] << 8 | r[27]) * 2u,
           loop_length = (r[28] << 8 | r[29]) * 2u;
    const uint8_t* data = &m[offset];
    offset += length;
    const size_t window = 128;  // whole cycles of the tones, short beside a slow swell
    if (fastest[s] == 0 || loop_length < 4 * window || loop_start + loop_length > length) continue;
    std::vector<double> level;
    for (size_t a = loop_start; a + window <= loop_start + loop_length; a += window) {
      double e = 0;
      for (size_t i = a; i < a + window; i++) e += double(int8_t(data[i])) * int8_t(data[i]);
      level.push_back(10 * std::log10(e / window + 1e-9));
    }
    double high = *std::max_element(level.begin(), level.end()), low = *std::min_element(level.begin(), level.end());
    if (high - low < 1) continue;  // a steady loop
    // Falls through the middle level, with a quarter of the depth's hysteresis, round the loop.
    double middle = (high + low) / 2, margin = (high - low) / 4;
    int swells = 0;
    bool above = level.back() > middle;
    for (size_t pass = 0; pass < 2; pass++)
      for (double v : level) {
        if (above && v < middle - margin) {
          above = false;
          swells += pass;
        } else if (!above && v > middle + margin) {
          above = true;
        }
      }
    double hertz = swells * fastest[s] / double(loop_length);
    std::printf("sample %d: %.1f dB swell, %d a loop of %zu bytes, %.2f Hz at its highest pitch\n", s, high - low,
                swells, loop_length, hertz);
    EXPECT_LT(hertz, 1.0) << "sample " << s;
  }
}

TEST(Song, PlaysTwoAndAHalfMinutesInOpenmpt123) {
  REQUIRE_OPENMPT();
  double seconds = openmpt_length();
  EXPECT_GE(seconds, 150.0);
  // openmpt123 plays the rows that the checks above walk through.
  EXPECT_NEAR(pass_seconds(song_module()), seconds, 0.05);
  const sound& theirs = openmpt_render();
  EXPECT_NEAR(theirs.mono.size() / 48000.0, seconds, 1.0);
  std::printf("openmpt123: %.3f s\n", seconds);
}

// Our Sound Blaster render follows openmpt123's loudness through the whole
// song, 100 ms by 100 ms of song time; ours runs 1.46 % fast.
TEST(Song, OurLoudnessFollowsOpenmpt123) {
  REQUIRE_OPENMPT();
  const sound& theirs = openmpt_render();
  ASSERT_FALSE(theirs.mono.empty());
  std::vector<double> reference = envelope(theirs, 0, 1.0, theirs.mono.size());
  const sound& ours = our_render();
  ASSERT_GE(ours.mono.size() / double(ours.rate), reference.size() * WINDOW / SPEED_UP_21000);
  double offset = 0;
  double r = best_alignment(ours, SPEED_UP_21000, reference, 0.5, &offset);
  EXPECT_GE(r, 0.9);
  // Without the speed-up the envelopes drift apart: the allowance is real.
  double drifting = correlation(envelope(ours, offset, 1.0, reference.size()), reference);
  std::printf("envelope correlation with openmpt123: %.3f from %.2f s (%.3f without the speed-up) over %zu windows\n",
              r, offset, drifting, reference.size());
  EXPECT_LT(drifting, r);
}

TEST(Song, UsesTheOutputsRangeWithoutClipping) {
  const sound& ours = our_render();
  ASSERT_FALSE(ours.mono.empty());
  double peak = 0, energy = 0;
  for (double v : ours.mono) {
    peak = std::max(peak, std::fabs(v));
    energy += v * v;
  }
  double rms = std::sqrt(energy / ours.mono.size());
  std::printf("peak %.3f, RMS %.3f of full scale\n", peak, rms);
  EXPECT_GE(peak, 0.5);
  EXPECT_LT(peak, 1.0);
  EXPECT_GE(rms, 0.08);
  EXPECT_FALSE(ours.clipped_run);
}

// The reader run by pcrun on each sound device for as long as the song
// lasts: a WAV of the run's length, without clipping, sounding throughout,
// whose loudness follows our in-process render of the song.
TEST(Song, PcrunGivesTheSongOnEveryDevice) {
  const sound& ours = our_render();
  ASSERT_FALSE(ours.mono.empty());
  const size_t windows = 1600;  // 160 s of song
  std::vector<double> reference = envelope(ours, 0, SPEED_UP_21000, windows);
  ASSERT_EQ(reference.size(), windows);
  struct device {
    const char* name;
    const char* keys;  // device, port, rate (21000), no intro
    double speed;
  } devices[] = {
      {"Sound Blaster", "122e", SPEED_UP_21000},
      {"D/A converter", "312e", SPEED_UP_21000},
      {"UltraSound", "24e", 1193182.0 / 23863.0 / 50.0},
  };
  const double until = windows * WINDOW + 20;  // the dialogue and the logo come first
  for (const device& d : devices) {
    std::string wav = song_folder() + "/pcrun_" + d.keys + ".wav";
    std::string command = "cd " + std::string(MAGAZINE_DIR) + " && " + BIN_DIR + "/pcrun --keys " + d.keys +
                          " --wav " + wav + " --until " + std::to_string(until) + " lurpafi >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 124) << d.name << ": " << command;
    sound s;
    ASSERT_TRUE(read_wav(wav, s)) << d.name;
    EXPECT_NEAR(s.mono.size() / double(s.rate), until, 0.01) << d.name;
    EXPECT_FALSE(s.clipped_run) << d.name;
    double offset = 0;
    double r = best_alignment(s, d.speed, reference, 15.0, &offset);
    EXPECT_GE(r, 0.9) << d.name;
    // Not silent: past the start, nine windows in ten carry sound.
    std::vector<double> env = envelope(s, offset, d.speed, windows);
    size_t loud = 0;
    for (double e : env) loud += e > 0.003;
    EXPECT_EQ(env.size(), windows) << d.name;
    EXPECT_GE(loud * 10, windows * 9) << d.name;
    std::printf("%s: the song from %.2f s, envelope correlation %.3f, %zu of %zu windows sounding\n", d.name, offset,
                r, loud, windows);
  }
}
