// The build, from sources to files.
#include "tools/magazine.h"

#include <cstdio>

#include "tools/art.h"
#include "tools/file_read.h"
#include "tools/articles.h"
#include "tools/font_sheet.h"
#include "tools/layout.h"
#include "tools/module.h"
#include "tools/psf_font.h"

// Runs the whole build in memory and turns finished data into C++ source text. magazine_build
// takes the glyphs from the console fonts first, since the font sheet, the logo and the intro
// picture are all drawn with them; it then packs the pictures, builds the module, fits the pieces
// into the resource file and makes the articles last. Each step returns false with a message in
// error, and the first failure ends the build. Nothing here writes to disk; the caller does that
// with the results.
const char* const magazine_fonts[2] = {"FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"};

namespace {

// A source is a few tens of kilobytes; a file far larger is not one.
constexpr size_t SOURCE_LIMIT = 4u << 20;

bool read_text(const std::string& path, std::string& text, std::string& error) {
  return file_read(path, SOURCE_LIMIT, text, error);
}

}  // namespace

bool magazine_glyphs(const std::string& font_dir, uint8_t glyphs[256][16], std::string& error) {
  std::vector<psf_font> fonts;
  // Keeps the array's order, which is the order of preference; a font that cannot be read ends the
  // work even if the other would do.
  for (const char* name : magazine_fonts) {
    psf_font font;
    if (!psf_read(font_dir + "/" + name, font, error)) return false;
    fonts.push_back(font);
  }
  return psf_cp437_glyphs(fonts, glyphs, error);
}

bool magazine_build(const magazine_sources& sources, magazine_output& out, std::string& error) {
  uint8_t glyphs[256][16];
  if (!magazine_glyphs(sources.font_dir, glyphs, error)) return false;

  std::string text;
  std::string sheet_path = sources.data_dir + "/art/sheet.txt";
  if (!read_text(sheet_path, text, error)) return false;
  sheet_art art;
  if (!sheet_parse(sheet_path, text, art, error)) return false;
  sheet_compose(art, glyphs, art_inline_pictures(glyphs), art_decorations(glyphs), out.sheet_pixels);
  out.sheet_colours.assign(art.colours, art.colours + 16);
  // Four planes hold colour indexes 0 to 15, matching the 16 colours.
  std::vector<uint8_t> sheet = iff_write_ilbm(SHEET_WIDTH, SHEET_HEIGHT, 4, out.sheet_colours, out.sheet_pixels);

  art_logo(glyphs, out.logo_pixels, out.logo_colours);
  std::vector<uint8_t> logo = iff_write_pbm(320, 200, out.logo_colours, out.logo_pixels);

  art_intro_picture(glyphs, out.intro_pixels, out.intro_colours);
  out.intro_picture = iff_write_pbm(320, 200, out.intro_colours, out.intro_pixels);
  std::vector<std::string> intro_problems = layout_check_intro_picture(out.intro_picture);
  if (!intro_problems.empty()) {
    // Only the first problem is passed on, as error holds a single message.
    error = intro_problems[0];
    return false;
  }

  module_text instruments{sources.data_dir + "/music/instruments.txt", ""};
  module_text song{sources.data_dir + "/music/song.txt", ""};
  if (!read_text(instruments.path, instruments.text, error) || !read_text(song.path, song.text, error)) return false;
  std::vector<uint8_t> module;
  if (!module_build(instruments, song, module, error)) return false;

  // Set before the pieces are fitted, so the sizes are known even when layout_assemble refuses
  // one.
  out.module_bytes = static_cast<uint32_t>(module.size());
  out.logo_bytes = static_cast<uint32_t>(logo.size());
  out.sheet_bytes = static_cast<uint32_t>(sheet.size());
  if (!layout_assemble(module, logo, sheet, out.resource, error)) return false;
  // Puts the fresh file through the same check as a file given to mkdata --check.
  std::vector<std::string> problems = layout_check_resource(out.resource);
  if (!problems.empty()) {
    error = "lurpafi.d1: " + problems[0];
    return false;
  }
  return article_build(sources.data_dir, out.articles, error);
}

namespace {

// Bytes as the lines of a C++ initialiser, sixteen to a line.
std::string byte_lines(const uint8_t* bytes, size_t count) {
  std::string s;
  char item[8];
  for (size_t i = 0; i < count; i++) {
    std::snprintf(item, sizeof item, "0x%02X,", bytes[i]);
    s += (i % 16 == 0) ? "    " : " ";
    s += item;
    // Ends the line after 16 bytes or after the last one, so 17 bytes give two lines, the second
    // with one byte.
    if (i % 16 == 15 || i + 1 == count) s += "\n";
  }
  return s;
}

}  // namespace

std::string magazine_intro_source(const std::vector<uint8_t>& picture) {
  std::string s =
      "// Made by mkdata: the intro's built-in picture, an IFF PBM.\n"
      "#include \"intro/picture.h\"\n\nnamespace intro {\nconst uint8_t intro_picture[] = {\n";
  s += byte_lines(picture.data(), picture.size());
  s += "};\nconst uint32_t intro_picture_size = " + std::to_string(picture.size()) + ";\n}  // namespace intro\n";
  return s;
}

std::string magazine_glyph_source(const uint8_t glyphs[256][16]) {
  std::string s =
      "// Made by mkdata: the code page 437 glyphs of the magazine's fonts, 8 x 16,\n"
      "// bit 7 the leftmost pixel.\n"
      "#include \"host/web/text_screen.h\"\n\nconst uint8_t text_screen_glyphs[256][16] = {\n";
  for (int code = 0; code < 256; code++) {
    std::string line = byte_lines(glyphs[code], 16);
    // A line of 16 bytes has 4 + 16 * 5 + 15 + 1 = 100 characters. Taking 94 from position 4 drops
    // the indent, the last comma and the newline, which leaves the bare list for the braces.
    s += "    {" + line.substr(4, line.size() - 6) + "},\n";
  }
  s += "};\n";
  return s;
}
