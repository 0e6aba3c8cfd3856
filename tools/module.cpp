// Score to module. Samples are single-cycle waveforms that loop (saw,
// square, triangle) or decaying one-shots (kick, snare, hat) made from the
// C library's sine and exponential and a fixed noise sequence, so two
// builds give the same bytes.
#include "tools/module.h"

#include <cmath>
#include <sstream>

const uint16_t module_periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

namespace {

struct sample_def {
  std::string name;
  std::vector<int8_t> data;
  uint8_t volume = 0;
  bool looped = false;
};

// A fixed pseudo-random sequence for the noise of the drums.
uint32_t noise_state = 1;
int8_t noise() {
  noise_state = noise_state * 1103515245u + 12345u;
  return static_cast<int8_t>(static_cast<uint8_t>(noise_state >> 16));
}

bool synthesise(const std::string& kind, uint32_t length, sample_def& s) {
  const double pi = 3.14159265358979323846;
  // Drums are meant to be played at C-3, 16574 samples a second.
  const double rate = 16574.0;
  double phase = 0;
  s.data.assign(length, 0);
  noise_state = 1;
  for (uint32_t i = 0; i < length; i++) {
    double t = static_cast<double>(i) / length;
    double v;
    if (kind == "saw") {
      v = 1.0 - 2.0 * t;
    } else if (kind == "square") {
      v = t < 0.5 ? 0.8 : -0.8;
    } else if (kind == "triangle") {
      v = t < 0.5 ? 4.0 * t - 1.0 : 3.0 - 4.0 * t;
    } else if (kind == "kick") {
      // A sine falling from about 300 Hz to 50 Hz, fading out.
      phase += 2 * pi * (50.0 + 250.0 * std::exp(-static_cast<double>(i) / 300.0)) / rate;
      v = std::sin(phase) * std::exp(-3.0 * t);
    } else if (kind == "snare") {
      phase += 2 * pi * 190.0 / rate;
      v = (noise() / 128.0 * 0.7 + 0.5 * std::sin(phase)) * std::exp(-5.0 * t);
    } else if (kind == "hat") {
      int8_t a = noise();
      v = (a / 128.0) * std::exp(-6.0 * t);
    } else {
      return false;
    }
    long q = std::lround(v * 127.0);
    if (q > 127) q = 127;
    if (q < -128) q = -128;
    s.data[i] = static_cast<int8_t>(q);
  }
  s.looped = kind == "saw" || kind == "square" || kind == "triangle";
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One cell "C-2 01 A04" into the 4 bytes of a file cell.
bool parse_cell(const std::string& text, uint8_t cell[4], std::string& what) {
  std::stringstream words(text);
  std::string note, sample, effect;
  words >> note >> sample >> effect;
  if (note.size() != 3 || sample.size() != 2 || effect.size() != 3) {
    what = "cell '" + text + "' is not NOTE SAMPLE EFFECT";
    return false;
  }
  uint16_t period = 0;
  if (note != "---") {
    static const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    int semitone = -1;
    for (int k = 0; k < 12; k++)
      if (note[0] == names[2 * k] && note[1] == names[2 * k + 1]) semitone = k;
    int octave = note[2] - '1';
    if (semitone < 0 || octave < 0 || octave > 2) {
      what = "note '" + note + "' is not C-1 to B-3";
      return false;
    }
    period = module_periods[octave * 12 + semitone];
  }
  int s_hi = hex(sample[0]), s_lo = hex(sample[1]);
  int e[3] = {hex(effect[0]), hex(effect[1]), hex(effect[2])};
  if (s_hi < 0 || s_lo < 0 || e[0] < 0 || e[1] < 0 || e[2] < 0) {
    what = "cell '" + text + "' has a digit that is not hex";
    return false;
  }
  int number = s_hi * 16 + s_lo;
  if (number > 31) {
    what = "sample number above 31";
    return false;
  }
  cell[0] = static_cast<uint8_t>((number & 0x10) | (period >> 8));
  cell[1] = static_cast<uint8_t>(period);
  cell[2] = static_cast<uint8_t>((number & 0x0F) << 4 | e[0]);
  cell[3] = static_cast<uint8_t>(e[1] << 4 | e[2]);
  return true;
}

void put_be16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

bool module_build(const std::string& path, const std::string& score, std::vector<uint8_t>& module,
                  std::string& error) {
  std::vector<std::string> lines;
  {
    std::stringstream stream(score);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
  }
  size_t at = 0;
  auto fail = [&](const std::string& what) {
    error = path + ":" + std::to_string(at) + ": " + what;
    return false;
  };
  auto next = [&](std::string& line) {
    while (at < lines.size()) {
      line = lines[at++];
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] != '#') return true;
    }
    return false;
  };
  std::string title;
  sample_def samples[31];
  std::vector<uint8_t> order;
  std::vector<std::vector<uint8_t>> patterns;
  std::string line;
  while (next(line)) {
    std::stringstream words(line);
    std::string word;
    words >> word;
    if (word == "title") {
      std::getline(words, title);
      while (!title.empty() && title[0] == ' ') title.erase(0, 1);
      if (title.size() > 20) return fail("title is over 20 characters");
    } else if (word == "sample") {
      int n = 0;
      long length = 0;
      int volume = -1;
      std::string name, kind;
      words >> n >> name >> kind >> length >> volume;
      if (n < 1 || n > 31) return fail("sample number must be 1-31");
      if (length < 2 || length > 65534 || (length & 1)) return fail("sample length must be even, 2-65534");
      if (volume < 0 || volume > 64) return fail("sample volume must be 0-64");
      if (name.size() > 22) return fail("sample name is over 22 characters");
      sample_def& s = samples[n - 1];
      s.name = name;
      s.volume = static_cast<uint8_t>(volume);
      if (!synthesise(kind, static_cast<uint32_t>(length), s)) return fail("unknown sample kind '" + kind + "'");
    } else if (word == "order") {
      int p;
      while (words >> p) {
        if (p < 0 || p > 63) return fail("pattern number must be 0-63");
        order.push_back(static_cast<uint8_t>(p));
      }
      if (order.empty() || order.size() > 128) return fail("order wants 1 to 128 patterns");
    } else if (word == "pattern") {
      int p = -1;
      words >> p;
      if (p != static_cast<int>(patterns.size())) return fail("patterns must come in order from 0");
      std::vector<uint8_t> pattern(1024, 0);
      for (int row = 0; row < 64; row++) {
        if (!next(line)) return fail("pattern ends before 64 rows");
        std::stringstream cells(line);
        std::string cell;
        int channel = 0;
        while (std::getline(cells, cell, '|')) {
          if (channel == 4) return fail("more than four cells");
          std::string what;
          if (!parse_cell(cell, &pattern[row * 16 + channel * 4], what)) return fail(what);
          channel++;
        }
        if (channel != 4) return fail("row wants four cells");
      }
      patterns.push_back(pattern);
    } else {
      return fail("unknown word '" + word + "'");
    }
  }
  if (order.empty()) return fail("no order");
  // The player reads as many patterns as the highest order entry names.
  uint8_t highest = 0;
  for (uint8_t p : order) highest = p > highest ? p : highest;
  if (highest >= patterns.size()) return fail("order names pattern " + std::to_string(highest) + ", which is not written");
  if (patterns.size() > highest + 1u) return fail("pattern " + std::to_string(patterns.size() - 1) + " is never played");
  module.assign(1084, 0);
  for (size_t i = 0; i < title.size(); i++) module[i] = static_cast<uint8_t>(title[i]);
  for (int n = 0; n < 31; n++) {
    size_t record = 20 + static_cast<size_t>(n) * 30;
    const sample_def& s = samples[n];
    for (size_t i = 0; i < s.name.size(); i++) module[record + i] = static_cast<uint8_t>(s.name[i]);
    uint16_t words = static_cast<uint16_t>(s.data.size() / 2);
    put_be16(module, record + 22, words);
    module[record + 24] = 0;
    module[record + 25] = s.volume;
    put_be16(module, record + 26, 0);
    put_be16(module, record + 28, s.looped ? words : 1);
  }
  module[950] = static_cast<uint8_t>(order.size());
  module[951] = 0;
  for (size_t i = 0; i < order.size(); i++) module[952 + i] = order[i];
  module[1080] = 'M';
  module[1081] = '.';
  module[1082] = 'K';
  module[1083] = '.';
  for (const auto& pattern : patterns) module.insert(module.end(), pattern.begin(), pattern.end());
  for (const sample_def& s : samples)
    for (int8_t v : s.data) module.push_back(static_cast<uint8_t>(v));
  return true;
}
