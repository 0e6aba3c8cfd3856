// The --shots writer: a queue of retraces, each with the picture it showed
// when that changed, and one worker that encodes and writes them in order.
#include "host/shots.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "files/safe_file.h"
#include "host/capture.h"

// Pictures on their way to the worker; beyond them the machine waits.
static constexpr int SHOTS_PICTURES = 4;
// Retraces queued at most (unchanged ones cost a file write each).
static constexpr size_t SHOTS_QUEUE_MAX = 256;

struct shots_item {
  uint64_t retrace;
  int picture;  // a pool slot, or -1: the picture before it again
};

struct shots_state {
  std::string dir;
  std::mutex lock;
  std::condition_variable worker_wake, machine_wake;
  std::deque<shots_item> items;
  std::vector<int> free_pictures;
  vga_frame* pictures;
  bool finishing;
  std::string failure;
  std::thread worker;
};
static shots_state shots;

static void shots_worker() {
  pthread_setname_np(pthread_self(), "shots");
  std::vector<uint8_t> png;
  bool failed = false;
  for (;;) {
    shots_item item;
    {
      std::unique_lock<std::mutex> guard(shots.lock);
      shots.worker_wake.wait(guard, [] { return !shots.items.empty() || shots.finishing; });
      if (shots.items.empty()) return;
      item = shots.items.front();
      shots.items.pop_front();
    }
    bool encoded = true;
    if (item.picture >= 0) {
      if (!failed) encoded = capture_png_fast(shots.pictures[item.picture], &png);
      std::lock_guard<std::mutex> guard(shots.lock);
      shots.free_pictures.push_back(item.picture);
    }
    if (!failed) {
      char name[32];
      std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(item.retrace));
      std::string path = shots.dir + name, why = "the picture could not be encoded";
      if (!encoded || png.empty() || !safe_file_write(path, png.data(), png.size(), &why)) {
        failed = true;
        std::lock_guard<std::mutex> guard(shots.lock);
        shots.failure = path + ": " + why;
      }
    }
    std::lock_guard<std::mutex> guard(shots.lock);
    shots.machine_wake.notify_all();
  }
}

void shots_start(const std::string& dir) {
  shots.dir = dir;
  shots.items.clear();
  shots.free_pictures.clear();
  for (int i = 0; i < SHOTS_PICTURES; i++) shots.free_pictures.push_back(i);
  shots.pictures = new vga_frame[SHOTS_PICTURES];
  shots.finishing = false;
  shots.failure.clear();
  shots.worker = std::thread(shots_worker);
}

void shots_retrace(uint64_t n, const vga_frame& frame, bool changed) {
  std::unique_lock<std::mutex> guard(shots.lock);
  shots.machine_wake.wait(guard, [&] {
    return !shots.failure.empty() ||
           (shots.items.size() < SHOTS_QUEUE_MAX && (!changed || !shots.free_pictures.empty()));
  });
  if (!shots.failure.empty()) return;
  int slot = -1;
  if (changed) {
    slot = shots.free_pictures.back();
    shots.free_pictures.pop_back();
    vga_frame& copy = shots.pictures[slot];
    copy.width = frame.width;
    copy.height = frame.height;
    std::copy(frame.pixels, frame.pixels + size_t{frame.width} * frame.height, copy.pixels);
  }
  shots.items.push_back(shots_item{n, slot});
  shots.worker_wake.notify_one();
}

std::string shots_failure() {
  std::lock_guard<std::mutex> guard(shots.lock);
  return shots.failure;
}

bool shots_finish() {
  {
    std::lock_guard<std::mutex> guard(shots.lock);
    shots.finishing = true;
    shots.worker_wake.notify_one();
  }
  shots.worker.join();
  delete[] shots.pictures;
  shots.pictures = nullptr;
  return shots.failure.empty();
}
