// The window's sound through a real audio server, as a listener hears it: a
// private PulseAudio (its own runtime folder) with a null sink, the reader
// at its main screen with music (Sound Blaster, 21000 Hz) for SECONDS
// (default 60), the sink's monitor recorded, and the breaks counted: runs
// of zeros of half a millisecond or more in the recording beyond those in
// pcrun's WAV of the same run over the same length of music. Quiet, and
// with two busy loops on each of the window's cores. An older reader's
// magazine folder given as an argument is measured in the same rounds.
//
//   host_sound_server_bench [SECONDS [OLDER_MAGAZINE_DIR]]
//
// Cores: the reader on 12 and 13, the server and the recorder on 14.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_window_xvfb.h"

namespace {

constexpr int RATE = 48000;
constexpr size_t BREAK_FRAMES = RATE / 2000;  // half a millisecond

std::string folder;

int sh(const std::string& command) { return std::system(("bash -c '" + command + "'").c_str()); }

std::vector<int16_t> read_samples(const std::string& path, size_t skip_bytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  if (bytes.size() <= skip_bytes) return samples;
  samples.resize((bytes.size() - skip_bytes) / 2);
  std::copy(bytes.begin() + skip_bytes, bytes.begin() + skip_bytes + samples.size() * 2,
            reinterpret_cast<char*>(samples.data()));
  return samples;
}

struct breaks {
  int count = 0;
  double longest_ms = 0;
  double music_seconds = 0;
};

// Runs of silent frames from the first sound on, over `seconds` of it.
breaks count_breaks(const std::vector<int16_t>& stereo, double seconds) {
  breaks found;
  size_t frames = stereo.size() / 2, start = 0;
  while (start < frames && stereo[2 * start] == 0 && stereo[2 * start + 1] == 0) start++;
  size_t end = std::min(frames, start + size_t(seconds * RATE));
  found.music_seconds = double(end - start) / RATE;
  size_t run = 0;
  for (size_t i = start; i <= end; i++) {
    bool zero = i < end && stereo[2 * i] == 0 && stereo[2 * i + 1] == 0;
    if (zero) {
      run++;
      continue;
    }
    if (run >= BREAK_FRAMES) {
      found.count++;
      found.longest_ms = std::max(found.longest_ms, 1000.0 * run / RATE);
    }
    run = 0;
  }
  return found;
}

// One run of the reader in `magazine` through the server, recorded.
breaks run_window(const std::string& magazine, const std::string& display, double seconds, bool loaded) {
  std::string record = folder + "/monitor.raw";
  std::string hogs;
  if (loaded) {
    for (int i = 0; i < 4; i++) hogs += "taskset -c 12,13 bash -c \"while :; do :; done\" & ";
  }
  std::string script =
      hogs + "taskset -c 14 parec -d bench.monitor --format=s16le --rate=48000 --channels=2 " +
      "--latency-msec=20 > " + record + " & rec=$!; sleep 0.5; cd " + magazine +
      " && DISPLAY=" + display + " SDL_AUDIODRIVER=pulseaudio timeout -k 2 " +
      std::to_string(int(seconds) + 8) + " taskset -c 12,13 ./lurpafi --keys 122e --time \"2026-12-22 12:00:00\" " +
      "> /dev/null 2>&1 < /dev/null; kill $rec; kill $(jobs -p) 2> /dev/null; wait 2> /dev/null";
  sh(script);
  return count_breaks(read_samples(record, 0), seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (seconds < 5) seconds = 5;
  std::string older = argc > 2 ? argv[2] : "";
  if (sh("command -v pulseaudio parec pactl > /dev/null") != 0) {
    std::printf("host_sound_server_bench: needs PulseAudio (pulseaudio, parec, pactl)\n");
    return 1;
  }
  char pattern[] = "/tmp/lurpafi_sound_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("HOME", folder.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (folder + "/pulse").c_str(), 1);
  setenv("PULSE_STATE_PATH", (folder + "/state").c_str(), 1);
  sh("taskset -c 14 pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no "
     "-L \"module-null-sink sink_name=bench rate=48000 channels=2\" -L module-native-protocol-unix "
     "--log-target=file:" + folder + "/server.log > /dev/null 2>&1 & echo $! > " + folder + "/server.pid; "
     "for i in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done");
  if (sh("pactl info > /dev/null 2>&1") != 0) {
    std::printf("host_sound_server_bench: the audio server did not start (see %s/server.log)\n", folder.c_str());
    return 1;
  }
  xvfb_server server;
  if (server.display().empty()) {
    std::printf("host_sound_server_bench: needs Xvfb: %s\n", server.reason().c_str());
    sh("kill $(cat " + folder + "/server.pid)");
    return 1;
  }
  // The same run on the deterministic clock: its silences are the music's own.
  std::string wav = folder + "/pcrun.wav";
  sh("cd " MAGAZINE_DIR " && " BIN_DIR "/pcrun --keys 122e --time \"2026-12-22 12:00:00\" --wav " + wav +
     " --until " + std::to_string(int(seconds) + 10) + " lurpafi > /dev/null");
  breaks reference = count_breaks(read_samples(wav, 44), seconds);
  std::printf("%.0f s of the main screen's music through PulseAudio's null sink; runs of zeros of "
              "0.5 ms or more (pcrun's WAV of the same run has %d):\n",
              seconds, reference.count);
  const char* conditions[] = {"quiet", "4 busy loops on the window's 2 cores"};
  for (int loaded = 0; loaded < 2; loaded++) {
    for (int which = 0; which < (older.empty() ? 1 : 2); which++) {
      std::string magazine = which == 0 ? MAGAZINE_DIR : older;
      breaks got = run_window(magazine, server.display(), seconds, loaded);
      int extra = std::max(0, got.count - reference.count);
      std::printf("  %-38s %-6s %4d breaks (%.1f a minute), longest %.1f ms, over %.0f s recorded\n",
                  conditions[loaded], which == 0 ? "this" : "older", extra,
                  got.music_seconds > 0 ? extra * 60 / got.music_seconds : 0.0, got.longest_ms,
                  got.music_seconds);
      std::fflush(stdout);
    }
  }
  sh("kill $(cat " + folder + "/server.pid); rm -rf " + folder);
  return 0;
}
