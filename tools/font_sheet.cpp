// Font sheet composition and its text source.
#include "tools/font_sheet.h"

#include <cstdlib>
#include <sstream>

// Makes the font sheet's pixels in two steps. sheet_parse turns the text source into a sheet_art,
// starting from the defaults set here and replacing what the text gives. sheet_compose then draws
// the font, the hand-drawn pieces and the ready pictures at fixed places. Order matters there,
// because later pieces cover earlier ones, as the desktop row does to one line of a glyph.
void sheet_default_colours(rgb colours[16]) {
  // 6-bit DAC values widened to 8 bits.
  static const uint8_t bios[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
      {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
      {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
      {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F},
  };
  // Repeating the top two bits at the bottom makes the range reach 255: 0x15 gives 0x55, 0x2A
  // gives 0xAA and 0x3F gives 0xFF.
  for (int i = 0; i < 16; i++) {
    colours[i] = {static_cast<uint8_t>(bios[i][0] << 2 | bios[i][0] >> 4),
                  static_cast<uint8_t>(bios[i][1] << 2 | bios[i][1] >> 4),
                  static_cast<uint8_t>(bios[i][2] << 2 | bios[i][2] >> 4)};
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct line_reader {
  std::vector<std::string> lines;
  // Index of the next line to read, and so the 1-based number of the line last returned, which
  // sheet_parse prints in its messages.
  size_t at = 0;
  // The next line that is not blank or a comment ("#" then a space or
  // nothing, so that glyph rows may begin with '#'); false at the end.
  bool next(std::string& line) {
    while (at < lines.size()) {
      line = lines[at++];
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      bool comment = line == "#" || (line.size() > 1 && line[0] == '#' && line[1] == ' ');
      if (!line.empty() && !comment) return true;
    }
    return false;
  }
};

}  // namespace

bool sheet_parse(const std::string& path, const std::string& text, sheet_art& art, std::string& error) {
  // Clears everything, including pattern_given, so nothing is left over from an earlier parse.
  art = sheet_art{};
  sheet_default_colours(art.colours);
  // These hold unless a "set" line in the text replaces them.
  art.background[0] = 1;
  art.ink[0] = 0;
  art.background[1] = 7;
  art.ink[1] = 15;
  line_reader in;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) in.lines.push_back(line);
  auto fail = [&](const std::string& what) {
    error = path + ":" + std::to_string(in.at) + ": " + what;
    return false;
  };
  // Reads rows of pixel digits of the given width; '.' and '#' only when glyph.
  auto grid = [&](int rows, int width, bool glyph, int8_t* out) {
    // Rows come through in.next, so blank lines and comments may stand between them. Each row
    // overwrites line, which the main loop can bear because words holds its own copy.
    for (int y = 0; y < rows; y++) {
      if (!in.next(line)) return fail("picture ends early");
      if (static_cast<int>(line.size()) != width) return fail("row is not " + std::to_string(width) + " pixels wide");
      for (int x = 0; x < width; x++) {
        int value = hex_digit(line[x]);
        if (glyph && line[x] == '.') value = -1;
        if (glyph && line[x] == '#') value = -2;
        // hex_digit also gives -1 for a bad character, so the '.' is looked at again to tell
        // background from a fault.
        if (value == -1 && !(glyph && line[x] == '.')) return fail(std::string("'") + line[x] + "' is not a pixel");
        out[y * width + x] = static_cast<int8_t>(value);
      }
    }
    return true;
  };
  bool have_frames = false;
  while (in.next(line)) {
    std::stringstream words(line);
    std::string word;
    words >> word;
    if (word == "colour") {
      // A number missing from the end of the line leaves its variable at -1, which the range
      // checks refuse.
      int n = -1, r = -1, g = -1, b = -1;
      words >> n >> r >> g >> b;
      if (n < 0 || n > 7 || n == 6) return fail("colour number must be 0-5 or 7");
      if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return fail("colour components are 0-255");
      art.colours[n] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    } else if (word == "set") {
      std::string which, bg, ink;
      words >> which >> bg >> ink;
      int index = which == "first" ? 0 : which == "second" ? 1 : -1;
      if (index < 0 || bg.size() != 1 || ink.size() != 1 || hex_digit(bg[0]) < 0 || hex_digit(ink[0]) < 0) {
        return fail("set wants first|second, a background and an ink digit");
      }
      art.background[index] = static_cast<uint8_t>(hex_digit(bg[0]));
      art.ink[index] = static_cast<uint8_t>(hex_digit(ink[0]));
    } else if (word == "glyph") {
      int code = -1;
      std::string which;
      words >> code >> which;
      if (code < 0 || code > 255) return fail("glyph code must be 0-255");
      sheet_glyph glyph{};
      glyph.code = static_cast<uint8_t>(code);
      glyph.first = which == "first" || which == "both";
      glyph.second = which == "second" || which == "both";
      if (!glyph.first && !glyph.second) return fail("glyph wants first, second or both");
      if (!grid(16, 8, true, &glyph.pixels[0][0])) return false;
      // Repeated codes are all kept; sheet_compose draws them in order, so the last one for a set
      // shows.
      art.glyphs.push_back(glyph);
    } else if (word == "frames") {
      // Without the glyph marks the values are 0 to 15, so the cast to uint8_t loses nothing.
      int8_t tiles[24][48];
      if (!grid(24, 48, false, &tiles[0][0])) return false;
      for (int y = 0; y < 24; y++)
        for (int x = 0; x < 48; x++) art.frames[y][x] = static_cast<uint8_t>(tiles[y][x]);
      have_frames = true;
    } else if (word == "pattern") {
      int n = -1;
      words >> n;
      if (n < 0 || n > 79) return fail("pattern number must be 0-79");
      int8_t row[8];
      if (!grid(1, 8, false, row)) return false;
      for (int x = 0; x < 8; x++) art.patterns[n][x] = static_cast<uint8_t>(row[x]);
      // An all-zero row is a valid pattern, so a flag records that one was given.
      art.pattern_given[n] = true;
    } else if (word == "desktop") {
      int8_t row[8];
      if (!grid(1, 8, false, row)) return false;
      for (int x = 0; x < 8; x++) art.desktop[x] = static_cast<uint8_t>(row[x]);
    } else {
      return fail("unknown word '" + word + "'");
    }
  }
  // Tested after the whole text, since the sections may come in any order.
  if (!have_frames) {
    error = path + ": no frames";
    return false;
  }
  for (int p : {12, 14, 15}) {
    if (!art.pattern_given[p]) {
      error = path + ": pattern " + std::to_string(p) + " is missing";
      return false;
    }
  }
  return true;
}

void sheet_compose(const sheet_art& art, const uint8_t font[256][16],
                   const std::vector<std::vector<uint8_t>>& pictures,
                   const std::vector<std::vector<uint8_t>>& decorations, std::vector<uint8_t>& pixels) {
  pixels.assign(static_cast<size_t>(SHEET_WIDTH) * SHEET_HEIGHT, 0);
  // Does no clipping, so every position passed to it must lie on the sheet.
  auto put = [&](int x, int y, uint8_t value) { pixels[static_cast<size_t>(y) * SHEET_WIDTH + x] = value; };
  // Glyph sets. The first set's codes 240-255 would lie on the second set's
  // place, so the first set stops at 239, as does the second before the frames.
  for (int set = 0; set < 2; set++) {
    int top = set == 0 ? SHEET_FIRST_SET_ROW : SHEET_SECOND_SET_ROW;
    for (int code = 0; code < 240; code++) {
      int x0 = (code % 80) * 8, y0 = top + (code / 80) * 16;
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 8; x++) put(x0 + x, y0 + y, (font[code][y] & (0x80 >> x)) ? art.ink[set] : art.background[set]);
    }
    // Drawn after the font so that hand-drawn glyphs replace its shapes. The parser accepts codes
    // from 240 up, but they have no place here and are skipped.
    for (const sheet_glyph& glyph : art.glyphs) {
      if ((set == 0 && !glyph.first) || (set == 1 && !glyph.second) || glyph.code >= 240) continue;
      int x0 = (glyph.code % 80) * 8, y0 = top + (glyph.code / 80) * 16;
      for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 8; x++) {
          int8_t v = glyph.pixels[y][x];
          put(x0 + x, y0 + y, v == -1 ? art.background[set] : v == -2 ? art.ink[set] : static_cast<uint8_t>(v));
        }
      }
    }
  }
  // The desktop pattern is the ninth scan line of the second set's code 0.
  for (int x = 0; x < 8; x++) put(x, SHEET_DESKTOP_ROW, art.desktop[x]);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 48; x++) put(x, SHEET_FRAME_ROW + y, art.frames[y][x]);
  for (int p = 0; p < 80; p++) {
    // A pattern that was not given stays 0 on the sheet.
    if (!art.pattern_given[p]) continue;
    for (int x = 0; x < 8; x++) put(p * 8 + x, SHEET_PATTERN_ROW, art.patterns[p][x]);
  }
  // Entries past PICTURE_COUNT are ignored and absent ones leave zeros. Picture 23 goes to x = 3 *
  // 32 = 96, y = 136 + 16 = 152. Each must hold 32 * 16 = 512 values.
  for (size_t k = 0; k < pictures.size() && k < PICTURE_COUNT; k++) {
    int x0 = static_cast<int>(k % 20) * 32, y0 = SHEET_PICTURE_ROW + static_cast<int>(k / 20) * 16;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32; x++) put(x0 + x, y0 + y, pictures[k][y * 32 + x]);
  }
  for (size_t k = 0; k < decorations.size() && k < DECORATION_COUNT; k++) {
    int x0 = static_cast<int>(k) * DECORATION_WIDTH;
    for (int y = 0; y < DECORATION_HEIGHT; y++)
      for (int x = 0; x < DECORATION_WIDTH; x++)
        put(x0 + x, SHEET_DECORATION_ROW + y, decorations[k][y * DECORATION_WIDTH + x]);
  }
}
