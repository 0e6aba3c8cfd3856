// Arbitrary bytes as the article file: loaded as the reader loads it, then
// one article (chosen by the input's length) shown from its start, and its
// last view's lines drawn, picture escapes and all. Nothing may be read
// outside the article blocks or the glyph and picture tables.
//
// The machine boots once into mode 12h; each input's article blocks are
// given back after it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "pc/pc.h"
#include "reader/reader_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string work_dir;  // the current directory while the articles load
  static bool booted = false;
  if (!booted) {
    work_dir = "/tmp/fuzz_article_file_" + std::to_string(getpid());
    std::filesystem::create_directories(work_dir);
    // The fuzzer ends a timed run through exit(): leave no folder behind.
    std::atexit([] { std::filesystem::remove_all(work_dir); });
    pc_config config;
    config.start_time = 0;
    pc_boot(config, pc_host{});
    REGS regs = {};
    regs.x.ax = 0x0012;
    int86(0x10, &regs, &regs);
    booted = true;
  }
  FILE* file = std::fopen((work_dir + "/lurpafi.d2").c_str(), "wb");
  if (!file) return 0;
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  using namespace reader;
  // The loader opens the file in the current directory; the fuzzer's own
  // paths (corpus, artifacts) are relative to where it started.
  std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(work_dir);
  int16_t loaded = load_articles();
  std::filesystem::current_path(started);
  if (loaded) {
    current_article = static_cast<int16_t>(size % ARTICLE_COUNT);
    list_top = static_cast<int16_t>(current_article > 4 ? 4 : current_article);
    show_article();
    const uint8_t* text = article_text[current_article];
    int16_t lines = article_lines[current_article];
    for (int16_t line = static_cast<int16_t>(lines - 23); line < lines; line++) {
      draw_article_line(25, 11, text + line * LINE_BYTES);
    }
  }
  for (uint8_t*& block : article_text) {
    if (block) farfree(block);
    block = nullptr;
  }
  return 0;
}
