// mkdata: builds the magazine's data files from data/, or checks data files
// that someone drops in.
//
//   mkdata DATA_DIR FONT_DIR OUT_DIR INTRO_SOURCE [PREVIEW_DIR]
//   mkdata --check DIR
//   mkdata --glyphs FONT_DIR GLYPH_SOURCE   (the glyphs for the web page)
//
// The outputs of a build land together or not at all: each is written under
// a temporary name beside it, and only when every one is complete are they
// renamed into place, so a failed build leaves the earlier outputs as they
// were.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/message_text.h"
#include "files/safe_file.h"
#include "tools/articles.h"
#include "tools/file_read.h"
#include "tools/layout.h"
#include "tools/magazine.h"
#include "tools/png_write.h"

namespace {

// A message on standard error, its quoted text made safe to print.
void say(FILE* to, const std::string& message) {
  std::string line = message_text(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), to);
}

// A rectangle of the font sheet's pixels.
std::vector<uint8_t> sheet_crop(const std::vector<uint8_t>& sheet, int x0, int y0, int width, int height) {
  std::vector<uint8_t> out;
  // Rows are 640 pixels wide and nothing is clipped, so the rectangle must lie inside the sheet.
  for (int y = y0; y < y0 + height; y++) out.insert(out.end(), &sheet[y * 640 + x0], &sheet[y * 640 + x0 + width]);
  return out;
}

int check(const std::string& dir) {
  int faults = 0;
  // Every read is bounded: the reader takes the resource file's first
  // 302066 bytes and the article file's 62688; a file several times larger
  // is no data file (and a device or a pipe is none at all).
  struct {
    const char* name;
    size_t limit;
    std::vector<std::string> (*check)(const std::vector<uint8_t>&);
  } files[] = {{"lurpafi.d1", 4 * RESOURCE_FILE_BYTES, layout_check_resource},
               {"lurpafi.d2", 4 * ARTICLE_FILE_BYTES, layout_check_articles}};
  for (const auto& f : files) {
    std::string path = dir + "/" + f.name;
    std::string text, error;
    if (!file_read(path, f.limit, text, error)) {
      say(stdout, error);
      faults++;
      continue;
    }
    std::vector<std::string> problems = f.check(std::vector<uint8_t>(text.begin(), text.end()));
    for (const std::string& p : problems) say(stdout, path + ": " + p);
    if (problems.empty()) say(stdout, path + ": fits");
    faults += static_cast<int>(problems.size());
  }
  return faults ? 1 : 0;
}

// One output of a build, written before any is placed.
struct output {
  std::string path;
  std::string bytes;  // written as they are, unless a picture
  int width, height, scale;
  std::vector<uint8_t> pixels;
  const std::vector<rgb>* colours;
  safe_file file;
};

// Writes every output beside its target, then places them all; on any
// failure none is placed and the message names the file and the reason.
bool write_all(std::vector<output>& outputs) {
  std::string why;
  size_t failed_at = outputs.size();
  for (size_t i = 0; i < outputs.size() && failed_at == outputs.size(); i++) {
    output& o = outputs[i];
    if (!safe_file_open(&o.file, o.path, &why)) {
      failed_at = i;
      break;
    }
    errno = 0;
    bool wrote = o.colours ? png_write_indexed(o.file.stream, o.width, o.height, o.pixels, *o.colours, o.scale)
                           : std::fwrite(o.bytes.data(), 1, o.bytes.size(), o.file.stream) == o.bytes.size();
    int error = errno;
    if (!safe_file_close(&o.file, &why) || !wrote) {
      if (!wrote && why.empty()) why = std::strerror(error ? error : EIO);
      safe_file_discard(&o.file);
      failed_at = i;
    }
  }
  if (failed_at < outputs.size()) {
    for (size_t i = 0; i < failed_at; i++) safe_file_discard(&outputs[i].file);
    say(stderr, "mkdata: cannot write " + outputs[failed_at].path + ": " + why + "; no output was changed");
    return false;
  }
  for (output& o : outputs) {
    if (!safe_file_place(&o.file, &why)) {
      say(stderr, "mkdata: cannot put " + o.path + " in place: " + why);
      return false;
    }
  }
  return true;
}

output bytes_output(const std::string& path, std::string bytes) {
  output o{};
  o.path = path;
  o.bytes = std::move(bytes);
  return o;
}

output picture_output(const std::string& path, int width, int height, std::vector<uint8_t> pixels,
                      const std::vector<rgb>& colours, int scale) {
  output o{};
  o.path = path;
  o.width = width;
  o.height = height;
  o.scale = scale;
  o.pixels = std::move(pixels);
  o.colours = &colours;
  return o;
}

int glyphs(const std::string& font_dir, const std::string& out_path) {
  uint8_t set[256][16];
  std::string error;
  if (!magazine_glyphs(font_dir, set, error)) {
    say(stderr, "mkdata: " + error);
    return 1;
  }
  std::vector<output> outputs;
  outputs.push_back(bytes_output(out_path, magazine_glyph_source(set)));
  return write_all(outputs) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  safe_standard_descriptors();
  if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--glyphs") return glyphs(argv[2], argv[3]);
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: mkdata DATA_DIR FONT_DIR OUT_DIR INTRO_SOURCE [PREVIEW_DIR]\n"
                 "       mkdata --check DIR\n"
                 "       mkdata --glyphs FONT_DIR GLYPH_SOURCE\n");
    return 2;
  }
  magazine_sources sources{argv[1], argv[2]};
  std::string out_dir = argv[3];
  magazine_output out;
  std::string error;
  if (!magazine_build(sources, out, error)) {
    say(stderr, "mkdata: " + error);
    return 1;
  }
  auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  std::vector<output> outputs;
  outputs.push_back(bytes_output(out_dir + "/lurpafi.d1", text(out.resource)));
  outputs.push_back(bytes_output(out_dir + "/lurpafi.d2", text(out.articles)));
  outputs.push_back(bytes_output(argv[4], magazine_intro_source(out.intro_picture)));
  if (argc == 6) {
    std::string dir = argv[5];
    outputs.push_back(picture_output(dir + "/font_sheet.png", 640, 340, out.sheet_pixels, out.sheet_colours, 1));
    outputs.push_back(picture_output(dir + "/logo.png", 320, 200, out.logo_pixels, out.logo_colours, 2));
    outputs.push_back(picture_output(dir + "/intro_picture.png", 320, 200, out.intro_pixels, out.intro_colours, 2));
    outputs.push_back(picture_output(dir + "/inline_pictures.png", 640, 32,
                                     sheet_crop(out.sheet_pixels, 0, 136, 640, 32), out.sheet_colours, 2));
    outputs.push_back(picture_output(dir + "/decorations.png", 432, 112,
                                     sheet_crop(out.sheet_pixels, 0, 200, 432, 112), out.sheet_colours, 2));
  }
  if (!write_all(outputs)) return 1;
  std::printf("mkdata: module %u bytes (ends by 242316), logo %u of 22606, font sheet %u of 37144, intro picture %zu\n",
              out.module_bytes, out.logo_bytes, out.sheet_bytes, out.intro_picture.size());
  return 0;
}
