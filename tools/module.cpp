// Instruments and song to module. Tones are additive waves, one or two
// detuned voices of sine harmonics under an attack and decay envelope, that
// end in a loop at their sustain level; drums are one-shot sines falling in
// pitch plus noise. Both are made from the C library's sine and exponential
// and a fixed noise sequence, so two builds give the same bytes.
#include "tools/module.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// Turns two text sources into the bytes of one four-channel module. Instruments are parsed first
// because the song is checked against them: a cell may name only a sample that has data. Each
// instrument line becomes a parameter list and then a waveform; each song row becomes 16 bytes of
// a pattern. Header, patterns and samples are laid out only when both sources have passed. The
// first error ends the build and travels up as false with a message.
const uint16_t module_periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

namespace {

constexpr double PI = 3.14159265358979323846;
// Drums are meant to be played at C-3: 3546836 / 214 bytes a second.
constexpr double DRUM_RATE = 16574.0;
// The module stores lengths as 16-bit counts of two-byte words; this even limit comes to 32767
// words.
constexpr size_t MAX_SAMPLE_BYTES = 65534;
constexpr int MAX_HARMONICS = 16;

// Empty data means no instrument line gave this number. Sizes and loop bounds come out even, so
// module_build can halve them into words without loss.
struct sample_def {
  std::string name;
  std::vector<int8_t> data;
  uint8_t volume = 0;
  uint32_t loop_start = 0, loop_length = 0;  // bytes; length 0 = one-shot
};

// The parameters of one instrument line, KEY=VALUE with VALUE a number, a
// range "A>B" or a list "A,B,...".
struct parameter {
  std::string key;
  std::vector<long> values;
  bool range = false;
  bool used = false;
};

// On success every entry has at least one value, so callers may take values[0] unchecked, and no
// key occurs twice.
bool parse_parameters(std::stringstream& words, std::vector<parameter>& out, std::string& what) {
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
      what = "'" + word + "' is not KEY=VALUE";
      return false;
    }
    parameter p;
    p.key = word.substr(0, eq);
    std::string value = word.substr(eq + 1);
    p.range = value.find('>') != std::string::npos;
    char split = p.range ? '>' : ',';
    std::stringstream parts(value);
    std::string part;
    // 200>50 gives the values 200 and 50. An empty part, as in 1,,2, is refused, and so is the mix
    // 1>2,3, where the number stops at the comma.
    while (std::getline(parts, part, split)) {
      char* end = nullptr;
      long v = std::strtol(part.c_str(), &end, 10);
      if (part.empty() || *end != 0 || v < 0 || v > 100000) {
        what = "'" + word + "' wants whole numbers 0-100000";
        return false;
      }
      p.values.push_back(v);
    }
    if (p.range && p.values.size() != 2) {
      what = "'" + word + "' is not a range A>B";
      return false;
    }
    for (const parameter& q : out)
      if (q.key == p.key) {
        what = "'" + p.key + "' is given twice";
        return false;
      }
    out.push_back(p);
  }
  return true;
}

// The value of KEY, or `fallback` when it is not given; -1 when it is given
// but is not a single number.
long parameter_value(std::vector<parameter>& ps, const char* key, long fallback) {
  for (parameter& p : ps)
    if (p.key == key) {
      p.used = true;
      // Callers refuse negative values, so -1 turns a list or range into their error; a fallback
      // of -1 makes a key compulsory the same way.
      return p.values.size() == 1 && !p.range ? p.values[0] : -1;
    }
  return fallback;
}

parameter* parameter_find(std::vector<parameter>& ps, const char* key) {
  for (parameter& p : ps)
    if (p.key == key) {
      p.used = true;
      return &p;
    }
  return nullptr;
}

// Scales the wave to the full signed 8-bit range.
void store_normalised(const std::vector<double>& wave, sample_def& s) {
  // The peak of the whole wave maps to 127, so amplitudes count only relative to each other and
  // loudness is left to the volume column. With peak 50, -25 becomes -64. A silent wave stays zero
  // instead of dividing by its peak.
  double peak = 0;
  for (double v : wave) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  s.data.assign(wave.size(), 0);
  for (size_t i = 0; i < wave.size(); i++) {
    long q = peak > 0 ? std::lround(wave[i] / peak * 127.0) : 0;
    s.data[i] = static_cast<int8_t>(q > 127 ? 127 : q < -128 ? -128 : q);
  }
}

bool refuse(std::string& what, const std::string& why) {
  what = why;
  return false;
}

// cycle=BYTES harmonics=A1,A2,... head=CYCLES attack=CYCLES sustain=PERCENT
// bright=PERCENT loop=CYCLES detune=CYCLES
bool synthesise_tone(std::vector<parameter>& ps, sample_def& s, std::string& what) {
  long cycle = parameter_value(ps, "cycle", -1);
  long head = parameter_value(ps, "head", 0);
  long attack = parameter_value(ps, "attack", 0);
  long sustain = parameter_value(ps, "sustain", 100);
  long bright = parameter_value(ps, "bright", 0);
  long loop = parameter_value(ps, "loop", 1);
  long detune = parameter_value(ps, "detune", 0);
  parameter* harmonics = parameter_find(ps, "harmonics");
  // An even cycle puts both loop ends on word boundaries whatever head and loop are.
  if (cycle < 2 || (cycle & 1)) return refuse(what, "tone wants cycle=BYTES, even and at least 2");
  if (!harmonics || harmonics->range || harmonics->values.size() > MAX_HARMONICS)
    return refuse(what, "tone wants harmonics=A1,A2,... (at most 16 amplitudes)");
  // A cycle of N bytes holds harmonics below N / 2; higher ones would fold back as others.
  if (harmonics->values.size() * 2 >= static_cast<size_t>(cycle))
    return refuse(what, "a cycle of " + std::to_string(cycle) + " bytes holds fewer than " +
                            std::to_string(cycle / 2) + " harmonics");
  if (head < 0 || attack < 0 || attack > head) return refuse(what, "tone wants 0 <= attack <= head");
  if (sustain < 0 || sustain > 100 || bright < 0) return refuse(what, "sustain is 0-100, bright 0 or more");
  if (loop < 1 || detune < 0) return refuse(what, "tone wants loop=CYCLES of at least 1 and detune 0 or more");
  // The head plays once, then the loop repeats up to the sample's end: cycle=32 head=10 loop=4
  // gives 448 bytes with the loop starting at 320.
  size_t bytes = static_cast<size_t>(cycle) * static_cast<size_t>(head + loop);
  if (bytes > MAX_SAMPLE_BYTES) return refuse(what, "tone is " + std::to_string(bytes) + " bytes, over 65534");
  // The second voice makes loop + detune cycles while the first makes loop,
  // so both meet their own phase again at the loop's end.
  double ratio = static_cast<double>(loop + detune) / static_cast<double>(loop);
  double level = sustain / 100.0;
  // The attack rises to full, the decay falls from there to the sustain
  // level; with no room to decay the attack rises to the sustain level.
  double top = attack < head ? 1.0 : level;
  std::vector<double> wave(bytes);
  for (size_t i = 0; i < bytes; i++) {
    double x = static_cast<double>(i) / static_cast<double>(cycle);
    double envelope = level;
    // With attack=0 this branch is never entered, so nothing is divided by zero; the next branch
    // is reached only when attack < head.
    if (x < attack) {
      envelope = top * x / static_cast<double>(attack);
    } else if (x < head) {
      double u = (x - attack) / static_cast<double>(head - attack);
      // Subtracting exp(-4) and rescaling lets the curve start at 1 and land on the sustain level.
      // With sustain=50 it is 1.0 at u=0, about 0.56 at u=0.5 and nears 0.5 as u nears 1.
      envelope = level + (1.0 - level) * (std::exp(-4.0 * u) - std::exp(-4.0)) / (1.0 - std::exp(-4.0));
    }
    // Runs from 0 to 1 over the head and then holds, because a tone still changing inside the loop
    // would jump at the seam. Without a head it stays 0 and bright has no effect.
    double shade = head > 0 ? (x < head ? x / static_cast<double>(head) : 1.0) : 0.0;
    double v = 0;
    for (size_t h = 0; h < harmonics->values.size(); h++) {
      // Damping grows with the harmonic's number and spares the first. With bright=50 the third
      // (h=2) ends at exp(-1), about 0.37 of its amplitude.
      double weight = harmonics->values[h] / 100.0 * std::exp(-bright / 100.0 * static_cast<double>(h) * shade);
      v += weight * std::sin(2 * PI * static_cast<double>(h + 1) * x);
      // With loop=100 and detune=1 the ratio is 1.01: the second voice makes 101 whole cycles in
      // the loop, so it joins up too.
      if (detune) v += weight * std::sin(2 * PI * static_cast<double>(h + 1) * x * ratio);
    }
    wave[i] = envelope * v;
  }
  store_normalised(wave, s);
  s.loop_start = static_cast<uint32_t>(cycle * head);
  s.loop_length = static_cast<uint32_t>(cycle * loop);
  return true;
}

// A fixed pseudo-random sequence for the noise of the drums.
uint32_t noise_state = 1;
double noise() {
  // Relies on unsigned arithmetic wrapping at 32 bits. The result uses bits 16-23, since the low
  // bits of such a generator repeat quickly, and lies from -1 to just under 1: state 1 gives -58 /
  // 128, about -0.45.
  noise_state = noise_state * 1103515245u + 12345u;
  return static_cast<int8_t>(static_cast<uint8_t>(noise_state >> 16)) / 128.0;
}

// length=MS tone=HZ or HZ>HZ sweep=MS tonedecay=MS tonelevel=PERCENT
// noise=PERCENT noisedecay=MS bright=PERCENT
bool synthesise_drum(std::vector<parameter>& ps, sample_def& s, std::string& what) {
  long length = parameter_value(ps, "length", -1);
  long sweep = parameter_value(ps, "sweep", 1);
  long tone_decay = parameter_value(ps, "tonedecay", 100);
  long tone_level = parameter_value(ps, "tonelevel", 100);
  long noise_level = parameter_value(ps, "noise", 0);
  long noise_decay = parameter_value(ps, "noisedecay", 100);
  long bright = parameter_value(ps, "bright", 0);
  parameter* tone = parameter_find(ps, "tone");
  if (length < 1) return refuse(what, "drum wants length=MS");
  if (sweep < 1 || tone_decay < 1 || noise_decay < 1) return refuse(what, "sweep and decays are at least 1 ms");
  if (tone_level < 0 || noise_level < 0 || bright < 0 || bright > 100)
    return refuse(what, "levels are 0 or more, bright 0-100");
  if (tone && (tone->values.size() > 2 || (tone->values.size() == 2 && !tone->range)))
    return refuse(what, "tone is HZ or HZ>HZ");
  // A single number holds the pitch still. Without tone both are 0, the phase never moves and only
  // noise is left.
  double from = tone ? tone->values[0] : 0, to = tone ? tone->values.back() : 0;
  // Rounds to whole bytes, then up to an even count: length=100 gives 1657, then 1658. The longest
  // that passes is 3954 ms, 65534 bytes.
  size_t bytes = static_cast<size_t>(std::lround(length * DRUM_RATE / 1000.0) + 1) & ~static_cast<size_t>(1);
  if (bytes < 2 || bytes > MAX_SAMPLE_BYTES) return refuse(what, "drum is over 65534 bytes");
  std::vector<double> wave(bytes);
  // Restarting here keeps a drum's bytes independent of the drums made before it, so adding or
  // moving instrument lines leaves it unchanged.
  noise_state = 1;
  double phase = 0, previous = 0;
  size_t fade = bytes / 20 + 1;  // the last twentieth fades to nothing: no click at the end
  for (size_t i = 0; i < bytes; i++) {
    double ms = static_cast<double>(i) * 1000.0 / DRUM_RATE;
    // Phase is summed step by step because the pitch moves; multiplying the current pitch by the
    // time would bend it wrongly. tone=200>50 sweep=50 starts at 200 Hz and is near 105 Hz after
    // 50 ms.
    phase += 2 * PI * (to + (from - to) * std::exp(-ms / sweep)) / DRUM_RATE;
    double n = noise();
    // Blends plain noise with half the difference between neighbours, which weakens low
    // frequencies; the halving keeps it within -1 to 1.
    double coloured = (1.0 - bright / 100.0) * n + bright / 100.0 * (n - previous) / 2.0;
    previous = n;
    double v = tone_level / 100.0 * std::sin(phase) * std::exp(-ms / tone_decay) +
               noise_level / 100.0 * coloured * std::exp(-ms / noise_decay);
    // Counts down to 1 on the last byte, where the factor is 0. For 1658 bytes fade is 83 and the
    // factor begins at 82/83.
    size_t left = bytes - i;
    wave[i] = v * (left <= fade ? static_cast<double>(left - 1) / fade : 1.0);
  }
  store_normalised(wave, s);
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A field of dots, or of dashes for a note: nothing given.
bool empty_field(const std::string& field) {
  for (char c : field)
    if (c != '.' && c != '-') return false;
  return true;
}

// One cell "C-2 01 A04" into the 4 bytes of a file cell.
bool parse_cell(const std::string& text, uint8_t cell[4], std::string& what) {
  std::stringstream words(text);
  std::string note, sample, effect, extra;
  words >> note >> sample >> effect >> extra;
  if (note.size() != 3 || sample.size() != 2 || effect.size() != 3 || !extra.empty()) {
    what = "cell '" + text + "' is not NOTE SAMPLE EFFECT";
    return false;
  }
  uint16_t period = 0;
  if (!empty_field(note)) {
    static const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    int semitone = -1;
    for (int k = 0; k < 12; k++)
      if (note[0] == names[2 * k] && note[1] == names[2 * k + 1]) semitone = k;
    // The written octave counts from 1, so C-2 has octave 1, semitone 0, index 12 and period 428.
    // Spellings such as E# match no name and are refused.
    int octave = note[2] - '1';
    if (semitone < 0 || octave < 0 || octave > 2) {
      what = "note '" + note + "' is not C-1 to B-3";
      return false;
    }
    period = module_periods[octave * 12 + semitone];
  }
  int number = 0, command = 0;
  if (!empty_field(sample)) {
    int hi = hex(sample[0]), lo = hex(sample[1]);
    if (hi < 0 || lo < 0) {
      what = "sample '" + sample + "' is not two hex digits";
      return false;
    }
    number = hi * 16 + lo;
  }
  if (!empty_field(effect)) {
    int e[3] = {hex(effect[0]), hex(effect[1]), hex(effect[2])};
    if (e[0] < 0 || e[1] < 0 || e[2] < 0) {
      what = "effect '" + effect + "' is not three hex digits";
      return false;
    }
    command = e[0] << 8 | e[1] << 4 | e[2];
  }
  // A cell has five bits for the number; a larger one would lose its top bits.
  if (number > 31) {
    what = "sample number above 31";
    return false;
  }
  // The sample number is split around the 12-bit period: bit 4 goes in the first byte, the low
  // four bits in the third. C-2 01 A04 has period 1ACh and command A04h, giving 01 AC 1A 04; with
  // sample 1F it would be 11 AC FA 04.
  cell[0] = static_cast<uint8_t>((number & 0x10) | (period >> 8));
  cell[1] = static_cast<uint8_t>(period);
  cell[2] = static_cast<uint8_t>((number & 0x0F) << 4 | command >> 8);
  cell[3] = static_cast<uint8_t>(command);
  return true;
}

void put_be16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

// A source's lines with comments and trailing blanks taken off. A comment
// is a '#' that begins a word, so that "C#2" stays a note.
struct source_lines {
  // Borrowed, so the module_text must outlive this.
  const module_text* source;
  std::vector<std::string> lines;
  size_t at = 0;  // lines read so far: the number of the last one read
};

void split_lines(const module_text& source, source_lines& out) {
  out.source = &source;
  std::stringstream stream(source.text);
  std::string line;
  while (std::getline(stream, line)) {
    for (size_t i = 0; i < line.size(); i++)
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line.erase(i);
        break;
      }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Blank lines are kept so that next_line's count matches the lines of the source.
    out.lines.push_back(line);
  }
}

// At the end of the source, at stays on the last line, so errors about something absent are
// reported there.
bool next_line(source_lines& in, std::string& line) {
  while (in.at < in.lines.size()) {
    line = in.lines[in.at++];
    if (line.find_first_not_of(" \t") != std::string::npos) return true;
  }
  return false;
}

bool fail(const source_lines& in, const std::string& what, std::string& error) {
  error = in.source->path + ":" + std::to_string(in.at) + ": " + what;
  return false;
}

bool parse_instruments(source_lines& in, sample_def samples[31], std::string& error) {
  bool given[31] = {};
  std::string line;
  while (next_line(in, line)) {
    std::stringstream words(line);
    std::string word, number, name, kind;
    long volume = -1;
    words >> word;
    if (word != "sample") return fail(in, "unknown word '" + word + "' (instruments have only sample lines)", error);
    words >> number >> name >> kind >> volume;
    char* end = nullptr;
    // Hex, as in the song's cells: sample 10 is number 16, kept in samples[15].
    long n = std::strtol(number.c_str(), &end, 16);
    if (number.empty() || *end != 0 || n < 1 || n > 31) return fail(in, "sample number must be hex 01-1F", error);
    if (given[n - 1]) return fail(in, "sample " + number + " is given twice", error);
    bool printable = !name.empty() && name.size() <= 22;
    for (char c : name) printable &= c > ' ' && c < 127;
    if (!printable) return fail(in, "sample name must be 1-22 printable ASCII characters", error);
    if (volume < 0 || volume > 64) return fail(in, "sample volume must be 0-64", error);
    std::vector<parameter> ps;
    std::string what;
    if (!parse_parameters(words, ps, what)) return fail(in, what, error);
    sample_def& s = samples[n - 1];
    s.name = name;
    s.volume = static_cast<uint8_t>(volume);
    bool made;
    if (kind == "tone") {
      made = synthesise_tone(ps, s, what);
    } else if (kind == "drum") {
      made = synthesise_drum(ps, s, what);
    } else {
      return fail(in, "unknown sample kind '" + kind + "'", error);
    }
    if (!made) return fail(in, what, error);
    // Must follow synthesis, which marks the keys it looks up. Catches misspelt keys and those of
    // the other kind, such as attack on a drum.
    for (const parameter& p : ps)
      if (!p.used) return fail(in, kind + " has no parameter '" + p.key + "'", error);
    given[n - 1] = true;
  }
  return true;
}

// Needs the samples finished and appends to order and patterns, which must come in empty.
bool parse_song(source_lines& in, const sample_def samples[31], std::string& title, std::vector<uint8_t>& order,
                std::vector<std::vector<uint8_t>>& patterns, std::string& error) {
  std::string line;
  while (next_line(in, line)) {
    std::stringstream words(line);
    std::string word;
    words >> word;
    if (word == "title") {
      std::getline(words, title);
      while (!title.empty() && title[0] == ' ') title.erase(0, 1);
      if (title.size() > 20) return fail(in, "title is over 20 characters", error);
    } else if (word == "order") {
      std::string p;
      while (words >> p) {
        char* end = nullptr;
        long n = std::strtol(p.c_str(), &end, 10);
        if (p.empty() || *end != 0 || n < 0 || n > 99) return fail(in, "pattern number must be 0-99", error);
        order.push_back(static_cast<uint8_t>(n));
      }
      if (order.size() > 128) return fail(in, "order is over 128 positions", error);
    } else if (word == "pattern") {
      int p = -1;
      words >> p;
      // A pattern's number is thus its index in patterns, which the order entries rely on.
      if (p != static_cast<int>(patterns.size())) return fail(in, "patterns must come in order from 0", error);
      // 64 rows of 4 cells of 4 bytes: row 5, channel 2 begins at 5 * 16 + 2 * 4 = 88.
      std::vector<uint8_t> pattern(1024, 0);
      for (int row = 0; row < 64; row++) {
        if (!next_line(in, line)) return fail(in, "pattern ends before 64 rows", error);
        std::stringstream fields(line);
        std::string field;
        std::getline(fields, field, '|');
        char* end = nullptr;
        long number = std::strtol(field.c_str(), &end, 10);
        while (*end == ' ' || *end == '\t') end++;
        // Checking each number reports a skipped or doubled row where it happens, not at the
        // pattern's end.
        if (end == field.c_str() || *end != 0 || number != row)
          return fail(in, "row " + std::to_string(row) + " of pattern " + std::to_string(p) +
                              " must begin with its number", error);
        int channel = 0;
        while (std::getline(fields, field, '|')) {
          if (channel == 4) return fail(in, "more than four cells", error);
          std::string what;
          uint8_t* cell = &pattern[row * 16 + channel * 4];
          if (!parse_cell(field, cell, what)) return fail(in, what, error);
          // Rejoins the split number from the packed cell; 0 means no sample was given.
          int number = (cell[0] & 0x10) | cell[2] >> 4;
          if (number && samples[number - 1].data.empty()) {
            char name[3];
            std::snprintf(name, sizeof name, "%02X", number);
            return fail(in, std::string("sample ") + name + " has no instrument", error);
          }
          channel++;
        }
        if (channel != 4) return fail(in, "row wants four cells", error);
      }
      patterns.push_back(pattern);
    } else {
      return fail(in, "unknown word '" + word + "'", error);
    }
  }
  if (order.empty()) return fail(in, "no order", error);
  // The player reads as many patterns as the highest order entry names.
  uint8_t highest = 0;
  for (uint8_t p : order) highest = p > highest ? p : highest;
  if (highest >= patterns.size())
    return fail(in, "order names pattern " + std::to_string(highest) + ", which is not written", error);
  // Samples follow the patterns directly, so an extra last pattern would be taken for sample data:
  // with highest 2, samples are expected at 1084 + 3 * 1024 = 4156. An unplayed pattern below the
  // highest keeps its place and passes.
  if (patterns.size() > highest + 1u)
    return fail(in, "pattern " + std::to_string(patterns.size() - 1) + " is never played", error);
  return true;
}

}  // namespace

// The caller's module stays untouched unless both sources parse.
bool module_build(const module_text& instruments, const module_text& song, std::vector<uint8_t>& module,
                  std::string& error) {
  sample_def samples[31];
  source_lines instrument_lines, song_lines;
  split_lines(instruments, instrument_lines);
  split_lines(song, song_lines);
  if (!parse_instruments(instrument_lines, samples, error)) return false;
  std::string title;
  std::vector<uint8_t> order;
  std::vector<std::vector<uint8_t>> patterns;
  if (!parse_song(song_lines, samples, title, order, patterns, error)) return false;

  // 20 bytes of title, 31 records of 30, the order length, a marker byte, 128 order entries and a
  // 4-byte tag make 1084. The zero fill pads short names and unused order entries.
  module.assign(1084, 0);
  for (size_t i = 0; i < title.size(); i++) module[i] = static_cast<uint8_t>(title[i]);
  for (int n = 0; n < 31; n++) {
    size_t record = 20 + static_cast<size_t>(n) * 30;
    const sample_def& s = samples[n];
    for (size_t i = 0; i < s.name.size(); i++) module[record + i] = static_cast<uint8_t>(s.name[i]);
    put_be16(module, record + 22, static_cast<uint32_t>(s.data.size() / 2));
    module[record + 24] = 0;  // finetune 0: tone portamento aims at finetune 0 periods
    module[record + 25] = s.volume;
    put_be16(module, record + 26, s.loop_start / 2);
    // Loops are counted in words, and a length of one word is the format's way of saying no loop.
    put_be16(module, record + 28, s.loop_length ? s.loop_length / 2 : 1);
  }
  module[950] = static_cast<uint8_t>(order.size());
  // 7Fh, as trackers of this format write it: other players take a module
  // without it for an older kind and drop some of its commands.
  module[951] = 0x7F;
  for (size_t i = 0; i < order.size(); i++) module[952 + i] = order[i];
  module[1080] = 'M';
  module[1081] = '.';
  module[1082] = 'K';
  module[1083] = '.';
  // No offsets are stored: a player finds each sample by adding up the lengths before it, so the
  // data must follow the patterns in record order.
  for (const auto& pattern : patterns) module.insert(module.end(), pattern.begin(), pattern.end());
  for (const sample_def& s : samples)
    for (int8_t v : s.data) module.push_back(static_cast<uint8_t>(v));
  return true;
}
