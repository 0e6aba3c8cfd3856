// mkdata: builds the magazine's data files from data/, or checks data files
// that someone drops in.
//
//   mkdata DATA_DIR FONT_DIR OUT_DIR INTRO_SOURCE [PREVIEW_DIR]
//   mkdata --check DIR
//   mkdata --glyphs FONT_DIR GLYPH_SOURCE   (the glyphs for the web page)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/layout.h"
#include "tools/magazine.h"
#include "tools/png_write.h"

namespace {

// The command line around the build and the checks. main picks a mode from the number of arguments
// and the flag: a check reads both data files and prints their problems, the glyph mode writes one
// source file, and the build writes its outputs only once everything has been made. The exit
// status is 0 for success, 1 for a fault and 2 for wrong usage.
bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write. Its result counts too,
  // since buffered bytes may only reach the disk, and fail, at that point.
  return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // assign replaces the old contents, which lets check use one vector for both files.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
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
  std::vector<uint8_t> bytes;
  struct {
    const char* name;
    std::vector<std::string> (*check)(const std::vector<uint8_t>&);
  } files[] = {{"lurpafi.d1", layout_check_resource}, {"lurpafi.d2", layout_check_articles}};
  for (const auto& f : files) {
    std::string path = dir + "/" + f.name;
    if (!read_file(path, bytes)) {
      std::printf("%s: cannot be read\n", path.c_str());
      // An unreadable file is one fault, and the other file is still checked.
      faults++;
      continue;
    }
    std::vector<std::string> problems = f.check(bytes);
    for (const std::string& p : problems) std::printf("%s: %s\n", path.c_str(), p.c_str());
    if (problems.empty()) std::printf("%s: fits\n", path.c_str());
    faults += static_cast<int>(problems.size());
  }
  // Returns 1 rather than the count, because exit statuses are commonly cut to 8 bits and 256
  // faults would then look like success.
  return faults ? 1 : 0;
}

int glyphs(const std::string& font_dir, const std::string& out_path) {
  uint8_t set[256][16];
  std::string error;
  if (!magazine_glyphs(font_dir, set, error)) {
    std::fprintf(stderr, "mkdata: %s\n", error.c_str());
    return 1;
  }
  std::string source = magazine_glyph_source(set);
  if (!write_file(out_path, source.data(), source.size())) {
    std::fprintf(stderr, "mkdata: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  // Nothing has been written at this point, so a failed build leaves earlier output files as they
  // were.
  if (!magazine_build(sources, out, error)) {
    std::fprintf(stderr, "mkdata: %s\n", error.c_str());
    return 1;
  }
  std::string intro = magazine_intro_source(out.intro_picture);
  // Stops at the first file that fails; those written before it stay in place.
  if (!write_file(out_dir + "/lurpafi.d1", out.resource.data(), out.resource.size()) ||
      !write_file(out_dir + "/lurpafi.d2", out.articles.data(), out.articles.size()) ||
      !write_file(argv[4], intro.data(), intro.size())) {
    std::fprintf(stderr, "mkdata: cannot write the outputs\n");
    return 1;
  }
  if (argc == 6) {
    std::string dir = argv[5];
    // The previews come after the data files, so a failure here returns 1 with the data files
    // already written. PREVIEW_DIR must exist, as fopen makes no directories for the files above
    // either. The two crops are rows 136 to 167 and 200 to 311 of the sheet.
    if (!png_write_indexed(dir + "/font_sheet.png", 640, 340, out.sheet_pixels, out.sheet_colours, 1) ||
        !png_write_indexed(dir + "/logo.png", 320, 200, out.logo_pixels, out.logo_colours, 2) ||
        !png_write_indexed(dir + "/intro_picture.png", 320, 200, out.intro_pixels, out.intro_colours, 2) ||
        !png_write_indexed(dir + "/inline_pictures.png", 640, 32, sheet_crop(out.sheet_pixels, 0, 136, 640, 32),
                           out.sheet_colours, 2) ||
        !png_write_indexed(dir + "/decorations.png", 432, 112, sheet_crop(out.sheet_pixels, 0, 200, 432, 112),
                           out.sheet_colours, 2)) {
      std::fprintf(stderr, "mkdata: cannot write the previews in %s\n", dir.c_str());
      return 1;
    }
  }
  // The limits in this text are typed out; they repeat MODULE_END_LIMIT, LOGO_BYTES and
  // SHEET_BYTES and must change with them.
  std::printf("mkdata: module %u bytes (ends by 242316), logo %u of 22606, font sheet %u of 37144, intro picture %zu\n",
              out.module_bytes, out.logo_bytes, out.sheet_bytes, out.intro_picture.size());
  return 0;
}
