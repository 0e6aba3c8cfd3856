// Rendering speed of the whole sound path against the players people use,
// whole process against whole process: pcrun runs the reader, which plays
// its module from the timer interrupt through the mixer, the device and the
// mixdown, and writes 16-bit 48 kHz stereo WAV up to 60 seconds after its
// music starts (a first run finds where, after the reader's start);
// openmpt123 and xmp render the same module, repeated as ours repeats, to
// 16-bit 48 kHz stereo WAV files of the same 60 seconds of music. Two songs: the magazine's own
// module, and a busy four-channel song made here in which every channel
// plays on every row. Rounds are interleaved (each side once per round) and
// the median of each side is taken; the figures are printed as real-time
// factors and as ratios to the peers, each beside the CPU time (user and
// system) the side's processes used, which a side that works on two
// threads can spend faster than the wall clock. Each side's start-up alone
// (its --version) is timed in rounds of its own, so that the CPU each spends
// on the music itself can be told from what it spends once per run. An
// older pcrun can be given as the first argument to be timed in the same
// rounds. Prints figures; never fails on them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

constexpr int SECONDS = 60;
constexpr int ROUNDS = 7;
// The module must end before the reader's logo, which lies at this offset.
constexpr size_t LOGO_OFFSET = 242316;

// The module at the start of a resource file, cut to its own length.
std::vector<uint8_t> module_of(const std::vector<uint8_t>& file) {
  if (file.size() < 1084) return {};
  bool tagged = false;
  for (const char* tag : {"M.K.", "FLT4", "m.k.", "flt4"}) tagged |= memcmp(&file[1080], tag, 4) == 0;
  size_t records = tagged ? 31 : 15;
  size_t orders = 20 + records * 30 + 2;
  size_t highest = 0;
  for (size_t i = 0; i < 128; i++) highest = std::max<size_t>(highest, file[orders + i]);
  size_t size = orders + 128 + (tagged ? 4 : 0) + (highest + 1) * 1024;
  for (size_t s = 0; s < records; s++) size += size_t(file[20 + s * 30 + 22] << 8 | file[20 + s * 30 + 23]) * 2;
  if (size > file.size()) size = file.size();
  return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(size));
}

// Four looped samples and eight patterns with a new note on every channel
// every other row and a command on every cell (vibrato, arpeggio, volume
// slide, portamento, tremolo): all four channels sound throughout.
std::vector<uint8_t> busy_module() {
  std::vector<uint8_t> m(20, 'B');
  const uint16_t words = 2048;
  for (int s = 0; s < 31; s++) {
    uint8_t r[30] = {};
    if (s < 4) {
      r[22] = words >> 8;
      r[23] = words & 0xFF;
      r[25] = 64;
      r[26] = 2;  // loop from word 512 to the end
      r[28] = (words - 512) >> 8;
      r[29] = (words - 512) & 0xFF;
    }
    m.insert(m.end(), r, r + 30);
  }
  m.push_back(8);
  m.push_back(127);
  for (int i = 0; i < 128; i++) m.push_back(static_cast<uint8_t>(i < 8 ? i : 0));
  m.insert(m.end(), {'M', '.', 'K', '.'});
  const uint16_t periods[] = {428, 381, 339, 320, 285, 254, 226, 214, 856, 570, 453, 302};
  const uint8_t commands[][2] = {{0x4, 0x46}, {0x0, 0x37}, {0xA, 0x02}, {0x1, 0x01}, {0x2, 0x01}, {0x7, 0x44}};
  for (int p = 0; p < 8; p++) {
    for (int row = 0; row < 64; row++) {
      for (int c = 0; c < 4; c++) {
        uint8_t cell[4] = {};
        if (row % 2 == 0) {
          uint16_t period = periods[(p * 7 + row / 2 + c * 3) % 12];
          uint8_t sample = static_cast<uint8_t>(c + 1);
          cell[0] = static_cast<uint8_t>(period >> 8);
          cell[1] = static_cast<uint8_t>(period);
          cell[2] = static_cast<uint8_t>(sample << 4);
        }
        const uint8_t* command = commands[(row + c + p) % 6];
        cell[2] = static_cast<uint8_t>(cell[2] | command[0]);
        cell[3] = command[1];
        m.insert(m.end(), cell, cell + 4);
      }
    }
  }
  for (int s = 0; s < 4; s++) {
    for (int i = 0; i < words * 2; i++) {
      int period = 16 + s * 8;
      int v = (i % period) < period / 2 ? 90 - s * 10 : -90 + s * 10;
      m.push_back(static_cast<uint8_t>(static_cast<int8_t>(v + (i * 7 % 13) - 6)));
    }
  }
  return m;
}

bool write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) != 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

long file_size(const std::string& name) {
  struct stat s;
  return stat(name.c_str(), &s) == 0 ? long(s.st_size) : -1;
}

bool installed(const char* program) {
  std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(check.c_str()) == 0;
}

// Where the sound in a 16-bit stereo WAV starts, in seconds: its first
// sample that is not 0; negative when there is none.
double sound_start(const std::string& wav) {
  std::vector<uint8_t> bytes = read_file(wav);
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] != 0 || bytes[i + 1] != 0) return double((i - 44) / 4) / 48000;
  }
  return -1;
}

struct side {
  std::string name;
  std::string command;
  std::string output;
  std::vector<double> times;
  std::vector<double> cpu_times;
  bool failed = false;
  double startup_cpu = 0;  // the median CPU of the program's start-up alone
};

// The CPU of each program's start-up alone, by program name, from its
// --version in interleaved rounds.
struct startup {
  const char* program;
  std::string command;
  std::vector<double> cpu_times;
  double cpu = 0;
};
std::vector<startup> startups;

double startup_cpu_of(const std::string& program) {
  for (const startup& s : startups) {
    if (program == s.program) return s.cpu;
  }
  return 0;
}

void bench_startups(const std::string& pcrun) {
  startups.push_back({"pcrun", pcrun + " --version >/dev/null 2>&1", {}, 0});
  if (installed("openmpt123")) startups.push_back({"openmpt123", "openmpt123 --version >/dev/null 2>&1", {}, 0});
  if (installed("xmp")) startups.push_back({"xmp", "xmp --version >/dev/null 2>&1", {}, 0});
  constexpr int STARTUP_ROUNDS = 5 * ROUNDS;
  for (int round = 0; round < STARTUP_ROUNDS; round++) {
    for (startup& s : startups) {
      double cpu = 0;
      if (run_command(s.command, &cpu) >= 0) s.cpu_times.push_back(cpu);
    }
  }
  printf("start-up alone (--version), CPU, median of %d interleaved rounds:", STARTUP_ROUNDS);
  for (startup& s : startups) {
    s.cpu = s.cpu_times.empty() ? 0 : median(s.cpu_times);
    printf("  %s %.1f ms", s.program, s.cpu * 1000);
  }
  printf("\n");
}

// A magazine folder whose resource file carries `module` in place of the
// magazine's own, with the pictures and the articles left as they are.
bool make_folder(const std::string& folder, const std::vector<uint8_t>& module,
                 const std::vector<uint8_t>& d1, const std::vector<uint8_t>& d2) {
  if (mkdir(folder.c_str(), 0700) != 0) return false;
  std::vector<uint8_t> resource = d1;
  std::copy(module.begin(), module.end(), resource.begin());
  std::fill(resource.begin() + long(module.size()), resource.begin() + long(LOGO_OFFSET), 0);
  return write_file(folder + "/lurpafi.d1", resource) && write_file(folder + "/lurpafi.d2", d2) &&
         write_file(folder + "/module.mod", module);
}

void bench_song(const char* title, const std::string& folder, const std::string& pcrun,
                const std::string& before) {
  std::string seconds = std::to_string(SECONDS);
  // Our run, up to SECONDS of music: a first run finds where the music
  // starts, and the timed runs go on by as much.
  auto ours = [&](const std::string& binary, const std::string& keys, const std::string& wav) {
    auto command = [&](double until) {
      return binary + " --dir " + folder + " --keys '" + keys + "' --time '2026-12-22 12:00:00' --wav " + wav +
             " --until " + std::to_string(until) + " lurpafi >/dev/null 2>&1; test $? -eq 124";
    };
    double cpu = 0;
    double start = run_command(command(SECONDS), &cpu) >= 0 ? sound_start(wav) : -1;
    if (start < 0) printf("  %s with %s: no sound found; timed without its start\n", binary.c_str(), keys.c_str());
    return command(SECONDS + std::max(0.0, start));
  };
  std::vector<side> sides;
  double pcrun_startup = startup_cpu_of("pcrun");
  sides.push_back({"pcrun, Sound Blaster 21000 Hz", ours(pcrun, "122e", folder + "/sb21.wav"), folder + "/sb21.wav", {}, {},
                   false, pcrun_startup});
  sides.push_back({"pcrun, Sound Blaster 40000 Hz", ours(pcrun, "123e", folder + "/sb40.wav"), folder + "/sb40.wav", {}, {},
                   false, pcrun_startup});
  sides.push_back({"pcrun, UltraSound", ours(pcrun, "24e", folder + "/gus.wav"), folder + "/gus.wav", {}, {}, false,
                   pcrun_startup});
  if (!before.empty()) {
    // Its start-up is not timed apart: its figure beyond start-up is left out.
    sides.push_back({"older pcrun, Sound Blaster 21000 Hz", ours(before, "122e", folder + "/old.wav"), folder + "/old.wav", {}, {},
                     false, -1});
  }
  if (installed("openmpt123")) {
    sides.push_back({"openmpt123", "openmpt123 --quiet --force --render --output-type wav --no-float --samplerate 48000 --repeat -1 --end-time " +
                                       seconds + " " + folder + "/module.mod >/dev/null 2>&1",
                     folder + "/module.mod.wav", {}, {}, false, startup_cpu_of("openmpt123")});
  } else {
    printf("  openmpt123 not installed (apt-get install openmpt123)\n");
  }
  if (installed("xmp")) {
    sides.push_back({"xmp", "xmp --quiet --loop -f 48000 -t " + seconds + " -o " + folder + "/xmp.wav " + folder +
                                "/module.mod >/dev/null 2>&1",
                     folder + "/xmp.wav", {}, {}, false, startup_cpu_of("xmp")});
  } else {
    printf("  xmp not installed (apt-get install xmp)\n");
  }
  for (int round = 0; round < ROUNDS; round++) {
    for (side& s : sides) {
      run_side(s);
    }
  }
  printf("%s: %d s of music as 16-bit 48 kHz stereo WAV, median of %d interleaved rounds\n", title, SECONDS, ROUNDS);
  double reference = median(sides[0].times);
  double cpu_reference = median(sides[0].cpu_times);
  for (size_t i = 0; i < sides.size(); i++) {
    const side& s = sides[i];
    if (s.failed || s.times.empty()) {
      printf("  %-36s failed\n", s.name.c_str());
      continue;
    }
    double t = median(s.times);
    double cpu = median(s.cpu_times);
    long bytes = file_size(s.output);
    double music = bytes > 44 ? double(bytes - 44) / 4 / 48000 - std::max(0.0, sound_start(s.output)) : 0;
    printf("  %-36s wall %7.3f s %6.0fx real time  CPU %7.3f s %6.0fx  WAV %ld bytes, %.2f s of music", s.name.c_str(),
           t, SECONDS / t, cpu, SECONDS / cpu, bytes, music);
    if (i > 0) printf("  pcrun SB 21000 Hz is %.2fx as fast (CPU %.2fx)", t / reference, cpu / cpu_reference);
    printf("\n");
  }
  // The same CPU less each program's start-up: what the music itself costs.
  double music_reference = cpu_reference - sides[0].startup_cpu;
  printf("  beyond start-up:");
  for (const side& s : sides) {
    if (s.failed || s.cpu_times.empty() || s.startup_cpu < 0) continue;
    double music_cpu = median(s.cpu_times) - s.startup_cpu;
    printf("  %s %.3f s", s.name.c_str(), music_cpu);
    if (&s != &sides[0] && music_reference > 0) printf(" (pcrun SB 21000 Hz %.2fx as fast)", music_cpu / music_reference);
  }
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string pcrun = BIN_DIR "/pcrun";
  std::string before = argc > 1 ? argv[1] : "";
  char folder_template[] = "/tmp/player_render_bench_XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  std::string root = folder_template;
  std::vector<uint8_t> d1 = read_file(std::string(MAGAZINE_DIR) + "/lurpafi.d1");
  std::vector<uint8_t> d2 = read_file(std::string(MAGAZINE_DIR) + "/lurpafi.d2");
  std::vector<uint8_t> magazine = module_of(d1);
  if (d1.size() < LOGO_OFFSET || d2.empty() || magazine.empty() || magazine.size() > LOGO_OFFSET) {
    printf("player_render_bench: no magazine in %s yet: build it first\n", MAGAZINE_DIR);
    return 1;
  }
  if (!make_folder(root + "/magazine", magazine, d1, d2) || !make_folder(root + "/busy", busy_module(), d1, d2)) {
    printf("player_render_bench: cannot write %s\n", root.c_str());
    return 1;
  }
  bench_startups(pcrun);
  bench_song("the magazine's module", root + "/magazine", pcrun, before);
  bench_song("a busy four-channel song", root + "/busy", pcrun, before);
  std::string cleanup = "rm -rf " + root;
  if (system(cleanup.c_str()) != 0) printf("player_render_bench: %s left behind\n", root.c_str());
  return 0;
}
