// Speed of pcrun's recordings, whole process against whole process, on the
// recorded tour of the magazine (tests/tour.script: the intro, the logo and
// three articles, 36 s of virtual time):
//   - the run alone, with the WAV only, and with --video at 640 x 480 and
//     60 fps: video seconds per wall second, each output frame's wall and
//     CPU cost, and what the video adds over the machine and its sound;
//   - --shots, ours against an older pcrun given as the first argument:
//     milliseconds per retrace written.
// Rounds are interleaved, each side once per round, and medians are taken;
// CPU time is the processes' user and system time, which threads spend
// faster than the wall clock. Prints figures; never fails on them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 5;
constexpr int SECONDS = 36;
constexpr int FPS = 60;

struct side {
  std::string name;
  std::string command;
  std::string shots;  // the --shots folder, emptied before each run
  std::vector<double> times, cpu_times;
  bool failed = false;
};

void run_rounds(std::vector<side>& sides) {
  for (int round = 0; round < ROUNDS; round++) {
    for (side& s : sides) {
      if (!s.shots.empty()) fs::remove_all(s.shots);
      run_side(s);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pcrun = std::string(BIN_DIR) + "/pcrun";
  std::string older = argc > 1 ? argv[1] : "";
  std::string work = (fs::temp_directory_path() / ("host_video_bench_" + std::to_string(getpid()))).string();
  fs::create_directories(work);
  std::string script = std::string(TEST_SOURCE_DIR) + "/tour.script";
  auto tour = [&](const std::string& binary, const std::string& outputs) {
    return "cd " + std::string(MAGAZINE_DIR) + " && " + binary +
           " --keys 122k --time '2026-12-22 12:00:00' --script " + script + " --until " +
           std::to_string(SECONDS) + " " + outputs + " lurpafi >/dev/null 2>&1; test $? -eq 124";
  };

  std::vector<side> video = {
      {"the run alone", tour(pcrun, ""), "", {}, {}},
      {"with --wav", tour(pcrun, "--wav " + work + "/tour.wav"), "", {}, {}},
      {"with --video 640x480 60 fps", tour(pcrun, "--video " + work + "/tour.mp4"), "", {}, {}},
  };
  run_rounds(video);
  std::printf("The tour, %d s of virtual time, median of %d interleaved rounds\n", SECONDS, ROUNDS);
  for (const side& s : video) {
    if (s.failed) {
      std::printf("  %-30s failed\n", s.name.c_str());
      continue;
    }
    std::printf("  %-30s %6.2f s wall  %6.2f s CPU  %6.1fx real time\n", s.name.c_str(),
                median(s.times), median(s.cpu_times), SECONDS / median(s.times));
  }
  if (!video[2].failed && !video[1].failed) {
    double frames = double(SECONDS) * FPS;
    double wall = median(video[2].times), cpu = median(video[2].cpu_times);
    std::printf("  video: %.1f video seconds per wall second; per output frame %.2f ms wall, "
                "%.2f ms CPU; over the WAV run %.2f ms wall, %.2f ms CPU\n",
                SECONDS / wall, 1000 * wall / frames, 1000 * cpu / frames,
                1000 * (wall - median(video[1].times)) / frames,
                1000 * (cpu - median(video[1].cpu_times)) / frames);
  }

  std::vector<side> shots = {
      {"--shots", tour(pcrun, "--shots " + work + "/shots"), work + "/shots", {}, {}},
  };
  if (!older.empty()) {
    shots.push_back({"--shots, older pcrun", tour(older, "--shots " + work + "/older"),
                     work + "/older", {}, {}});
  }
  run_rounds(shots);
  size_t files = 0;
  if (fs::exists(work + "/shots")) {
    for (const auto& entry : fs::directory_iterator(work + "/shots")) files += entry.is_regular_file();
  }
  std::printf("--shots of the tour: %zu frames, median of %d interleaved rounds\n", files, ROUNDS);
  for (const side& s : shots) {
    if (s.failed || files == 0) {
      std::printf("  %-30s failed\n", s.name.c_str());
      continue;
    }
    std::printf("  %-30s %6.2f s wall  %6.2f s CPU  %6.2f ms a frame  %5.2fx ours\n", s.name.c_str(),
                median(s.times), median(s.cpu_times), 1000 * median(s.times) / double(files),
                median(s.times) / median(shots[0].times));
  }
  if (older.empty()) std::printf("  (give an older pcrun as the argument to time it beside)\n");
  fs::remove_all(work);
  return 0;
}
