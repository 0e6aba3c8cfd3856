// Rendering speed of the whole software path: 60 seconds of the magazine's
// module played by the timer interrupt through the mixer into the Sound
// Blaster (or the D/A converter), and the mixdown's 48 kHz output taken as a
// frontend would. Prints the real-time factor of each run, and beside it the
// time Debian's openmpt123 and xmp need to render the same 60 seconds of the
// module (repeated as ours repeats) to a WAV when they are installed. Prints
// figures; never fails on them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/pc.h"
#include "player/player.h"

namespace {

constexpr double SECONDS = 60.0;
constexpr int ROUNDS = 3;  // the best of three, against a busy machine's noise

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

// Four looped samples and eight patterns with a note on every channel every
// other row, vibrato, slides and arpeggios: every channel sounds throughout.
std::vector<uint8_t> synthetic_module() {
  std::vector<uint8_t> m(20, 'B');
  const uint16_t words = 2048;
  for (int s = 0; s < 31; s++) {
    uint8_t r[30] = {};
    if (s < 4) {
      r[22] = words >> 8;
      r[23] = words & 0xFF;
      r[25] = 64;
      r[27] = 0;
      r[28] = (words - 512) >> 8;
      r[29] = (words - 512) & 0xFF;
      r[26] = 2;  // loop from word 512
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
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return true;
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

double wall_seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Sixty seconds through the machine; returns the wall time, or a negative
// value when the player refused.
double render_on_machine(const std::string& folder, uint16_t device, uint16_t rate, int16_t* peak) {
  pc_config config;
  config.start_time = 0;
  pc_host host = {};
  pc_boot(config, host);
  if (chdir(folder.c_str()) != 0) return -1;
  player_volume = 64;
  auto begin = std::chrono::steady_clock::now();
  if (!player_init_device(device, device == PLAYER_DAC ? 0x378 : 0x220)) return -1;
  if (!player_load_module("lurpafi.d1")) return -1;
  if (!player_start(rate)) return -1;
  static int16_t frames[2 * 8192];
  uint64_t end = clock_now() + static_cast<uint64_t>(SECONDS * PS_PER_SECOND);
  *peak = 0;
  size_t taken = 0;
  while (clock_now() < end) {
    delay(20);  // a window's audio callback takes about this often
    size_t n;
    while ((n = mixdown_take(frames, 8192)) != 0) {
      taken += n;
      for (size_t i = 0; i < 2 * n; i++) *peak = std::max<int16_t>(*peak, frames[i]);
    }
  }
  player_stop();
  double seconds = wall_seconds(begin);
  if (taken < SECONDS * MIXDOWN_RATE * 0.99) fprintf(stderr, "only %zu frames came out\n", taken);
  return seconds;
}

// The wall time of a shell command, or a negative value when it failed.
double run_command(const std::string& command) {
  auto begin = std::chrono::steady_clock::now();
  int status = system(command.c_str());
  double seconds = wall_seconds(begin);
  return status == 0 ? seconds : -1;
}

bool installed(const char* program) {
  std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(check.c_str()) == 0;
}

}  // namespace

int main() {
  char folder_template[] = "/tmp/player_render_bench_XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  std::string folder = folder_template;

  std::string source = std::string(MAGAZINE_DIR) + "/lurpafi.d1";
  std::vector<uint8_t> module = module_of(read_file(source));
  if (module.empty()) {
    printf("no %s yet: rendering a built-in module of four looped channels instead\n", source.c_str());
    module = synthetic_module();
  } else {
    printf("the magazine's module from %s (%zu bytes)\n", source.c_str(), module.size());
  }
  write_file(folder + "/lurpafi.d1", module);
  write_file(folder + "/module.mod", module);

  printf("%.0f seconds of music, whole path to 48 kHz stereo (best of %d):\n", SECONDS, ROUNDS);
  struct run {
    const char* name;
    uint16_t device, rate;
  };
  const run runs[] = {{"Sound Blaster 11000 Hz", PLAYER_SOUND_BLASTER, 11000},
                      {"Sound Blaster 21000 Hz", PLAYER_SOUND_BLASTER, 21000},
                      {"Sound Blaster 40000 Hz", PLAYER_SOUND_BLASTER, 40000},
                      {"D/A converter 21000 Hz", PLAYER_DAC, 21000}};
  double ours_21000 = -1;
  for (const run& r : runs) {
    int16_t peak = 0;
    double seconds = -1;
    for (int round = 0; round < ROUNDS; round++) {
      double t = render_on_machine(folder, r.device, r.rate, &peak);
      if (t >= 0 && (seconds < 0 || t < seconds)) seconds = t;
    }
    if (seconds < 0) {
      printf("  %-24s refused\n", r.name);
      continue;
    }
    if (r.device == PLAYER_SOUND_BLASTER && r.rate == 21000) ours_21000 = seconds;
    printf("  %-24s %8.3f s  %7.0fx real time  (peak %d)\n", r.name, seconds, SECONDS / seconds, peak);
  }

  struct peer {
    const char* program;
    std::string command;
  };
  const peer peers[] = {
      {"openmpt123", "openmpt123 --quiet --force --render --repeat -1 --end-time 60 " + folder + "/module.mod >/dev/null 2>&1"},
      {"xmp", "xmp --quiet --loop -t 60 -o " + folder + "/xmp.wav " + folder + "/module.mod >/dev/null 2>&1"},
  };
  for (const peer& p : peers) {
    if (!installed(p.program)) {
      printf("  %-24s not installed (apt-get install %s)\n", p.program, p.program);
      continue;
    }
    double seconds = -1;
    for (int round = 0; round < ROUNDS; round++) {
      double t = run_command(p.command);
      if (t >= 0 && (seconds < 0 || t < seconds)) seconds = t;
    }
    if (seconds < 0) {
      printf("  %-24s failed on the module\n", p.program);
      continue;
    }
    printf("  %-24s %8.3f s  %7.0fx real time", p.program, seconds, SECONDS / seconds);
    if (ours_21000 > 0) printf("  (Sound Blaster 21000 Hz is %.2fx as fast)", seconds / ours_21000);
    printf("\n");
  }
  std::string cleanup = "rm -rf " + folder;
  if (system(cleanup.c_str()) != 0) return 0;
  return 0;
}
