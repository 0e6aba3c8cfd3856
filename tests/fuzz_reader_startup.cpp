// The reader's whole start-up on a damaged pair of data files: the dialogue
// answered for one of the music devices, the logo, the module, the font
// sheet, the articles and the main screen, then Esc. The input is a list of
// patches to the real lurpafi.d1 and lurpafi.d2, so that damage lands
// anywhere in files far longer than a fuzzer's inputs:
//   byte 0        bits 0-1: Sound Blaster, UltraSound, D/A converter, no music
//   then records  h, offset (3 bytes, little-endian), n, and for h's kind:
//     h bit 0     the file: 0 lurpafi.d1, 1 lurpafi.d2
//     h bits 1-2  0, 3: the next n bytes written at offset; 1: the file cut
//                 at offset; 2: n bytes at offset filled with the next byte
// Each run boots a fresh machine on the deterministic clock and ends by 20 s
// of virtual time at the latest; the reader must end with status 0.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/machine.h"
#include "reader/reader.h"

namespace {

constexpr uint64_t RUN_LIMIT = 20 * PS_PER_SECOND;
constexpr uint64_t ESC_RETRACE = 300;  // well before the main screen's first pass

std::string work_dir;  // the machine's current directory, with the two files
std::string original[2];
std::string keys;
size_t key_next;

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int on_console_read() { return key_next < keys.size() ? uint8_t(keys[key_next++]) : 27; }

void on_retrace(uint64_t n) {
  if (n == ESC_RETRACE) keyboard_host_scancode(0x01);  // Esc, held
}

void on_wake(uint64_t now) {
  if (now >= RUN_LIMIT) pc_request_exit(124);
}

void patch(std::string files[2], const uint8_t* data, size_t size) {
  size_t at = 1;
  while (at + 5 <= size) {
    uint8_t head = data[at];
    std::string& file = files[head & 1];
    size_t offset = (data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16) % (file.size() + 1);
    size_t count = data[at + 4];
    at += 5;
    switch ((head >> 1) & 3) {
      case 1: file.resize(offset); break;
      case 2:
        if (at < size) {
          count = std::min(count, file.size() - offset);
          std::fill_n(file.begin() + long(offset), count, char(data[at++]));
        }
        break;
      default:
        count = std::min(count, size - at);
        if (file.size() < offset + count) file.resize(offset + count);
        file.replace(offset, count, reinterpret_cast<const char*>(data + at), count);
        at += count;
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    original[0] = slurp(MAGAZINE_DIR "/lurpafi.d1");
    original[1] = slurp(MAGAZINE_DIR "/lurpafi.d2");
    if (original[0].empty() || original[1].empty()) std::abort();  // the data were not built
    work_dir = "/tmp/fuzz_reader_startup_" + std::to_string(getpid());
    std::filesystem::create_directories(work_dir);
    // The fuzzer ends a timed run through exit(): leave no folder behind.
    std::atexit([] { std::filesystem::remove_all(work_dir); });
    ready = true;
  }
  static const char* const answers[4] = {"121e", "24e", "311e", "4e"};
  keys = answers[size ? data[0] & 3 : 3];
  key_next = 0;
  std::string files[2] = {original[0], original[1]};
  patch(files, data, size);
  std::ofstream(work_dir + "/lurpafi.d1", std::ios::binary | std::ios::trunc) << files[0];
  std::ofstream(work_dir + "/lurpafi.d2", std::ios::binary | std::ios::trunc) << files[1];

  pc_config config;
  config.start_time = 0;
  pc_host host = {};
  host.console_read = on_console_read;
  host.retrace = on_retrace;
  host.wake = on_wake;
  pc_boot(config, host);
  pc_install_program("LURPAFI", reader::main);
  pc_wake_host_at(RUN_LIMIT);
  // The reader opens its files in the current directory; the fuzzer's own
  // paths (corpus, artifacts) are relative to where it started.
  std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(work_dir);
  int status = pc_run_program("LURPAFI", 1, nullptr);
  std::filesystem::current_path(started);
  if (status != 0) std::abort();  // a hang (124) or an end that is not the reader's own
  return 0;
}
