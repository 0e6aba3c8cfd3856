// The article file: sixteen articles of 48-byte lines in code page 437, made
// from one UTF-8 source file per article.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t ARTICLE_COUNT = 16;
constexpr uint16_t ARTICLE_LINE_BYTES = 48;
constexpr uint32_t ARTICLE_FILE_BYTES = 62688;

struct article_entry {
  const char* title;  // as the list shows it, UTF-8
  uint16_t lines;
};

// The reader's directory: order, list titles and line counts.
extern const article_entry article_directory[ARTICLE_COUNT];

// Converts one article's source text (UTF-8, one line per article line) into
// its bytes, lines padded with spaces to 48. False with the first fault, as
// "name:line: what", in error: a byte that is not UTF-8, a character with no
// glyph in code page 437, a line over 48 characters, a wrong line count, a
// picture escape in the last three cells or with an index outside '1' to 'D',
// a third empty line in a row, an empty last line. A line of spaces counts
// as empty.
bool article_convert(const std::string& name, const std::string& source, uint16_t lines,
                     std::vector<uint8_t>& out, std::string& error);

// Reads data_dir/articles/00.txt .. 15.txt and makes the whole article file.
bool article_build(const std::string& data_dir, std::vector<uint8_t>& file, std::string& error);
