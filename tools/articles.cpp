// Article sources to the article file.
#include "tools/articles.h"

#include <cstdio>

#include "tools/cp437.h"
#include "tools/file_read.h"

// Turns sixteen UTF-8 text files into one block of 48-byte lines in code page 437. article_build
// reads the files in directory order and passes each to article_convert, which checks it against
// the line count listed here and appends its bytes. The first fault stops the build with a
// message. Each title is padded to 13 characters, and an article's position is also its file
// number.
const article_entry article_directory[ARTICLE_COUNT] = {
    {"Pääkirjoitus ", 27}, {"Demot netissä", 83}, {"Selkokieltä? ", 46}, {"Ruotsinmatka ", 44},
    {"Punahilkka   ", 82},  {"Suicide.doc  ", 77}, {"Anarkiaa     ", 201}, {"Evoluutio    ", 78},
    {"Näkemystä    ", 145}, {"Teinit       ", 55}, {"Kannibalismi ", 89}, {"Nöyhtä       ", 56},
    {"Naisen pää   ", 78},  {"TVGA & sivut ", 142}, {"Skrollausta  ", 79}, {"Toimitus     ", 24},
};

namespace {

// Takes a zero-based line index and prints it from 1: index 0 gives "name:1: ".
std::string where(const std::string& name, size_t line) { return name + ":" + std::to_string(line + 1) + ": "; }

// Letters of code page 437: the Latin ones, the accented ones and the Greek
// ones (a source writes sigma for a deleted file's first letter).
bool cp437_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) ||
         (c >= 0xE0 && c <= 0xEB) || c == 0xED || c == 0xEE;
}

}  // namespace

bool article_convert(const std::string& name, const std::string& source, uint16_t lines,
                     std::vector<uint8_t>& out, std::string& error) {
  std::vector<std::string> source_lines;
  // Every line end starts another line: n line ends make n + 1 lines.
  size_t start = 0;
  for (;;) {
    size_t end = source.find('\n', start);
    std::string line = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    source_lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (source_lines.size() != lines) {
    error = name + ": " + std::to_string(source_lines.size()) + " lines, the article has " + std::to_string(lines);
    return false;
  }
  std::vector<uint8_t> bytes;
  // A run of empty lines longer than a paragraph break, or an empty last
  // line, shows the reader screens of nothing: padding, not text.
  size_t empty_run = 0;
  for (size_t i = 0; i < source_lines.size(); i++) {
    std::vector<uint32_t> points;
    if (!utf8_decode(source_lines[i], points)) {
      error = where(name, i) + "not UTF-8";
      return false;
    }
    if (points.size() > ARTICLE_LINE_BYTES) {
      error = where(name, i) + std::to_string(points.size()) + " characters, at most 48";
      return false;
    }
    uint8_t line[ARTICLE_LINE_BYTES];
    for (size_t k = 0; k < ARTICLE_LINE_BYTES; k++) line[k] = ' ';
    for (size_t k = 0; k < points.size(); k++) {
      int16_t code = cp437_from_unicode(points[k]);
      // Codes 240 and up share their first-set glyph place with the second
      // set, so the font sheet cannot show them as text.
      if (code < 0 || code >= 240) {
        error = where(name, i) + "character " + utf8_encode(points[k]) + " (column " + std::to_string(k + 1) +
                ") has no glyph on the font sheet";
        return false;
      }
      line[k] = static_cast<uint8_t>(code);
    }
    for (size_t k = 0; k + 1 < ARTICLE_LINE_BYTES; k++) {
      if (line[k] != '@' || line[k + 1] != 'P') continue;
      if (k + 4 > ARTICLE_LINE_BYTES) {
        error = where(name, i) + "picture escape at column " + std::to_string(k + 1) + " does not fit in the line";
        return false;
      }
      if (line[k + 2] < '1' || line[k + 2] > 'D') {
        error = where(name, i) + "picture index '" + utf8_encode(cp437_unicode[line[k + 2]]) + "' at column " +
                std::to_string(k + 3) + " is outside '1' to 'D'";
        return false;
      }
      // Text starts a cell after its picture; a letter in the cell right
      // after one starts its paragraph a column left of all the others.
      if (k + 4 < ARTICLE_LINE_BYTES && cp437_letter(line[k + 4])) {
        error = where(name, i) + "picture escape at column " + std::to_string(k + 1) +
                " is followed directly by a letter";
        return false;
      }
      k += 3;
    }
    bool empty = true;
    for (uint8_t c : line) empty = empty && c == ' ';
    empty_run = empty ? empty_run + 1 : 0;
    if (empty_run == 3) {
      error = where(name, i) + "third empty line in a row";
      return false;
    }
    if (empty && i + 1 == source_lines.size()) {
      error = where(name, i) + "the last line is empty";
      return false;
    }
    bytes.insert(bytes.end(), line, line + ARTICLE_LINE_BYTES);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

bool article_build(const std::string& data_dir, std::vector<uint8_t>& file, std::string& error) {
  file.clear();
  for (uint16_t i = 0; i < ARTICLE_COUNT; i++) {
    char base[16];
    std::snprintf(base, sizeof base, "%02u.txt", static_cast<unsigned>(i));
    std::string path = data_dir + "/articles/" + base;
    // An article is at most its lines of 48 characters, 4 bytes each in
    // UTF-8, with their line ends.
    std::string source;
    if (!file_read(path, article_directory[i].lines * (ARTICLE_LINE_BYTES * 4 + 2), source, error)) {
      return false;
    }
    // A final line end closes the last line rather than starting another.
    if (!source.empty() && source.back() == '\n') source.pop_back();
    if (!article_convert(path, source, article_directory[i].lines, file, error)) return false;
  }
  if (file.size() != ARTICLE_FILE_BYTES) {
    error = "article file is " + std::to_string(file.size()) + " bytes, not 62688";
    return false;
  }
  return true;
}
