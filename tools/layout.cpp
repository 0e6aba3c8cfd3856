// Layout assembly and checking of lurpafi.d1 and lurpafi.d2.
#include "tools/layout.h"

#include <algorithm>
#include <cstring>

#include "tools/articles.h"

namespace {

// The first offset within [start, end) where the tag begins, searching as
// the programs do; -1 when none.
int64_t find_tag(const std::vector<uint8_t>& d, size_t start, size_t end, const char* tag) {
  // Moves on one byte at a time and ignores chunk borders, so it can match tag letters inside
  // another chunk's data; check_tag_place looks for that case. A start past the end gives -1 at
  // once.
  for (size_t k = start; k + 4 <= end && k + 4 <= d.size(); k++) {
    if (std::memcmp(&d[k], tag, 4) == 0) return static_cast<int64_t>(k);
  }
  return -1;
}

// Unpacks ByteRun1 from data[at, end) until count bytes are out; false when
// the data ends first. at moves past the records used.
bool unpack_count(const std::vector<uint8_t>& d, size_t& at, size_t end, uint32_t count) {
  // Only counts the bytes the records would make and stores none of them.
  uint32_t out = 0;
  while (out < count) {
    if (at >= end) return false;
    int8_t n = static_cast<int8_t>(d[at++]);
    if (n >= 0) {
      // A literal record must have all its n + 1 bytes before end; one that is cut short fails
      // even if it would have reached count.
      if (at + n + 1 > end) return false;
      at += n + 1;
      out += n + 1;
    } else if (n != -128) {
      if (at >= end) return false;
      at++;
      // For n = -3 this adds 4. The last record may go beyond count, which is accepted, and at
      // then lies after that whole record.
      out += 1 - n;
    }
  }
  return true;
}

std::string number(uint64_t n) { return std::to_string(n); }

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 24 | static_cast<uint32_t>(d[at + 1]) << 16 |
         static_cast<uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

// Where the chunk with the tag really lies when the piece is walked as an
// IFF form; -1 when the piece is not a form or has no such chunk.
int64_t walk_to_chunk(const std::vector<uint8_t>& d, size_t start, size_t end, const char* tag) {
  // The 12 bytes are the tag, the form's length and its type. The form's own length is not
  // consulted; end alone bounds the walk.
  if (start + 12 > end || std::memcmp(&d[start], "FORM", 4) != 0) return -1;
  size_t at = start + 12;
  while (at + 8 <= end) {
    if (std::memcmp(&d[at], tag, 4) == 0) return static_cast<int64_t>(at);
    uint64_t length = be32(d, at + 4);
    // Steps over tag, length, data and pad byte: a chunk at 12 with length 5 is followed by one at
    // 12 + 8 + 5 + 1 = 26.
    at += 8 + length + (length & 1);
  }
  return -1;
}

// A tag the programs' search finds before the real chunk makes them read
// from the wrong place.
void check_tag_place(const std::vector<uint8_t>& d, size_t start, size_t end, const char* piece, const char* tag,
                     int64_t found, std::vector<std::string>& problems) {
  int64_t real = walk_to_chunk(d, start, end, tag);
  // Says nothing when either lookup failed, so the callers must report a missing tag themselves. A
  // piece that is not a form passes here as well.
  if (found >= 0 && real >= 0 && found != real) {
    problems.push_back(std::string(piece) + ": the search finds \"" + tag + "\" at " + number(found - start) +
                       ", inside another chunk; the real chunk is at " + number(real - start));
  }
}

}  // namespace

bool layout_assemble(const std::vector<uint8_t>& module, const std::vector<uint8_t>& logo,
                     const std::vector<uint8_t>& sheet, std::vector<uint8_t>& file, std::string& error) {
  // The three sizes are tested before file is touched, so a refusal leaves it as it was and the
  // copies below stay inside their places. The numbers in the messages are typed out and must be
  // changed along with the constants.
  if (module.size() > MODULE_END_LIMIT) {
    error = "module is " + number(module.size()) + " bytes; it must end by offset 242316";
    return false;
  }
  if (logo.size() > LOGO_BYTES) {
    error = "logo is " + number(logo.size()) + " bytes compressed; its place holds 22606";
    return false;
  }
  if (sheet.size() > SHEET_BYTES) {
    error = "font sheet is " + number(sheet.size()) + " bytes compressed; its place holds 37144";
    return false;
  }
  // The pieces' places join without gaps: 242316 + 22606 = 264922, and 264922 + 37144 = 302066.
  // What a shorter piece leaves of its place stays zero.
  file.assign(RESOURCE_FILE_BYTES, 0);
  std::memcpy(file.data(), module.data(), module.size());
  std::memcpy(&file[LOGO_OFFSET], logo.data(), logo.size());
  std::memcpy(&file[SHEET_OFFSET], sheet.data(), sheet.size());
  return true;
}

uint32_t layout_module_end(const std::vector<uint8_t>& file, std::string& error) {
  // 1084 is the end of the tag at 1080, which has to be read before the kind of module is known,
  // so the 15-sample kind needs this many bytes too.
  if (file.size() < 1084) {
    error = "module header is cut short";
    return 0;
  }
  char tag[5] = {};
  for (int i = 0; i < 4; i++) {
    char c = static_cast<char>(file[1080 + i]);
    // Folds lower case to upper, so "m.k." is taken as "M.K.".
    tag[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  uint32_t samples, counts_at, patterns_at;
  if (!std::strcmp(tag, "M.K.") || !std::strcmp(tag, "FLT4")) {
    samples = 31;
    counts_at = 950;
    patterns_at = 1084;
  } else if (!std::strcmp(tag, "6CHN") || !std::strcmp(tag, "8CHN") || !std::strcmp(tag, "FLT8")) {
    error = std::string("module tag ") + tag + " is not a four-channel module";
    return 0;
  } else {
    // Any other tag is taken to mean the layout without a tag. After a 20-byte title and 15
    // records of 30 bytes the counts begin at 470; the length byte, one more byte and 128 orders
    // bring the patterns to 600. With 31 records the same sum gives 950 and 1080, and the tag
    // moves the patterns to 1084.
    samples = 15;
    counts_at = 470;
    patterns_at = 600;
  }
  uint8_t song_length = file[counts_at];
  if (song_length == 0 || song_length > 128) {
    error = "module song length " + number(song_length) + " is not 1 to 128";
    return 0;
  }
  uint32_t highest = 0;
  // Looks at all 128 orders, not just the first song_length, so a pattern named only after the
  // song's end still counts towards the stored patterns.
  for (int i = 0; i < 128; i++) highest = file[counts_at + 2 + i] > highest ? file[counts_at + 2 + i] : highest;
  if (highest >= 100) {
    error = "module order names pattern " + number(highest) + "; the player holds 100";
    return 0;
  }
  // A pattern is 64 rows of four 4-byte notes, 1024 bytes. Patterns count from 0, so a highest of
  // 3 in a 31-sample module gives 1084 + 4 * 1024 = 5180.
  uint32_t end = patterns_at + (highest + 1) * 1024;
  for (uint32_t s = 0; s < samples; s++) {
    const uint8_t* r = &file[20 + s * 30];
    // Lengths are big-endian and count 2-byte words.
    uint32_t words = static_cast<uint32_t>(r[22] << 8 | r[23]);
    uint32_t loop_start = static_cast<uint32_t>(r[26] << 8 | r[27]);
    uint32_t loop_length = static_cast<uint32_t>(r[28] << 8 | r[29]);
    // With 31 samples the loop fields are words and are doubled to bytes; with 15 they are
    // compared as read.
    if (samples == 31) {
      loop_start *= 2;
      loop_length *= 2;
    }
    if (words >= 32768) {
      error = "module sample " + number(s + 1) + " is over 65534 bytes";
      return 0;
    }
    if (r[24] > 15) {
      error = "module sample " + number(s + 1) + " has finetune " + number(r[24]) + ", above 15";
      return 0;
    }
    // A loop length under 3 bytes counts as no loop. For 100 words, or 200 bytes, a loop from 100
    // of length 100 just fits, and one from 102 does not.
    if (loop_length >= 3 && loop_start + loop_length > words * 2) {
      error = "module sample " + number(s + 1) + " loops past its end";
      return 0;
    }
    // The sample data follow the patterns in record order, so adding up their lengths gives the
    // end. It comes from the header alone and is not compared with the file's size here.
    end += words * 2;
  }
  return end;
}

std::vector<std::string> layout_check_resource(const std::vector<uint8_t>& file) {
  std::vector<std::string> problems;
  // Most checks go on after a fault so that one pass reports as much as it can. A short file is no
  // obstacle, since the pieces' ends below are cut to its size.
  if (file.size() < RESOURCE_FILE_BYTES)
    problems.push_back("lurpafi.d1 is " + number(file.size()) + " bytes; it needs at least 302066");
  std::string error;
  uint32_t end = layout_module_end(file, error);
  if (end == 0) {
    problems.push_back(error);
  } else if (end > MODULE_END_LIMIT) {
    problems.push_back("module ends at " + number(end) + ", past the logo at 242316");
  }
  // The logo: CMAP within its piece, 768 colour bytes, BODY after them and
  // a body that makes 64000 pixels before the piece ends.
  size_t logo_end = std::min<size_t>(file.size(), LOGO_OFFSET + LOGO_BYTES);
  int64_t cmap = find_tag(file, LOGO_OFFSET, logo_end, "CMAP");
  if (cmap < 0) {
    problems.push_back("logo: no CMAP within its 22606 bytes at 242316");
  } else {
    check_tag_place(file, LOGO_OFFSET, logo_end, "logo", "CMAP", cmap, problems);
    // Starts after the tag, the length and 768 colour bytes, so colours that happen to spell BODY
    // are not matched.
    int64_t body = find_tag(file, static_cast<size_t>(cmap) + 8 + 768, logo_end, "BODY");
    check_tag_place(file, LOGO_OFFSET, logo_end, "logo", "BODY", body, problems);
    // Skips tag and length. With body at -1 the value is meaningless, and the test below keeps it
    // from being used.
    size_t at = static_cast<size_t>(body) + 8;
    if (body < 0) {
      // The 64000 pixels are counted as one stretch, so records that cross a row's end are
      // accepted in the logo.
      problems.push_back("logo: no BODY after its 256 colours within its piece");
    } else if (!unpack_count(file, at, logo_end, 64000)) {
      problems.push_back("logo: BODY ends before 320 x 200 pixels");
    }
  }
  // The font sheet: CMAP and BODY within its piece, the body 340 rows of
  // four plane rows of 80 bytes.
  size_t sheet_end = std::min<size_t>(file.size(), SHEET_OFFSET + SHEET_BYTES);
  int64_t sheet_cmap = find_tag(file, SHEET_OFFSET, sheet_end, "CMAP");
  if (sheet_cmap < 0) problems.push_back("font sheet: no CMAP within its 37144 bytes at 264922");
  check_tag_place(file, SHEET_OFFSET, sheet_end, "font sheet", "CMAP", sheet_cmap, problems);
  // Unlike the logo's, this search starts at the beginning of the piece, so a BODY before or
  // inside the colours is found first.
  int64_t body = find_tag(file, SHEET_OFFSET, sheet_end, "BODY");
  check_tag_place(file, SHEET_OFFSET, sheet_end, "font sheet", "BODY", body, problems);
  if (body < 0) {
    problems.push_back("font sheet: no BODY within its piece");
  } else {
    size_t at = static_cast<size_t>(body) + 8;
    for (uint32_t row = 0; row < 340 * 4; row++) {
      // at carries on from row to row, but each row counts its 80 bytes (640 pixels) afresh: what
      // a record makes beyond its row is not credited to the next.
      if (!unpack_count(file, at, sheet_end, 80)) {
        problems.push_back("font sheet: BODY ends at plane row " + number(row) + " of 1360");
        break;
      }
    }
  }
  return problems;
}

std::vector<std::string> layout_check_articles(const std::vector<uint8_t>& file) {
  std::vector<std::string> problems;
  if (file.size() < ARTICLE_FILE_BYTES) {
    problems.push_back("lurpafi.d2 is " + number(file.size()) + " bytes; the sixteen articles take 62688");
  } else if (file.size() > ARTICLE_FILE_BYTES) {
    problems.push_back("lurpafi.d2 is " + number(file.size()) + " bytes; the reader reads only the first 62688");
  }
  size_t start = 0;
  for (uint16_t a = 0; a < ARTICLE_COUNT; a++) {
    for (uint16_t line = 0; line < article_directory[a].lines; line++) {
      size_t at = start + static_cast<size_t>(line) * ARTICLE_LINE_BYTES;
      // Ends the scan at the first line that is not wholly in the file, keeping the problems found
      // so far.
      if (at + ARTICLE_LINE_BYTES > file.size()) return problems;
      for (size_t k = 0; k + 1 < ARTICLE_LINE_BYTES; k++) {
        if (file[at + k] != '@' || file[at + k + 1] != 'P') continue;
        std::string place = "article " + number(a) + " line " + number(line) + ": picture escape at column " + number(k + 1);
        // An escape takes four bytes: '@', 'P', the index and one more, and all four must lie in
        // the line.
        if (k + 4 > ARTICLE_LINE_BYTES) {
          problems.push_back(place + " runs past the line");
        } else if (file[at + k + 2] < '1' || file[at + k + 2] > 'D') {
          problems.push_back(place + " has an index outside '1' to 'D'");
        }
        // With the loop's own step this passes the whole escape, so an '@' within it does not
        // start another.
        k += 3;
      }
    }
    start += static_cast<size_t>(article_directory[a].lines) * ARTICLE_LINE_BYTES;
  }
  return problems;
}

std::vector<std::string> layout_check_intro_picture(const std::vector<uint8_t>& d) {
  std::vector<std::string> problems;
  const char* piece = "intro picture";
  if (d.size() < 40 || std::memcmp(&d[0], "FORM", 4) != 0 || std::memcmp(&d[8], "PBM ", 4) != 0) {
    problems.push_back("intro picture: not an IFF PBM form");
    return problems;
  }
  int64_t header = walk_to_chunk(d, 0, d.size(), "BMHD");
  // Makes sure the 20 header bytes are there before h[0] to h[10] are read.
  if (header < 0 || static_cast<size_t>(header) + 8 + 20 > d.size()) {
    problems.push_back("intro picture: no BMHD");
  } else {
    const uint8_t* h = &d[static_cast<size_t>(header) + 8];
    if ((h[0] << 8 | h[1]) != 320 || (h[2] << 8 | h[3]) != 200 || h[8] != 8 || h[10] != 1)
      problems.push_back("intro picture: BMHD is not 320 x 200, 8 planes, ByteRun1");
  }
  int64_t cmap = find_tag(d, 0, d.size(), "CMAP");
  check_tag_place(d, 0, d.size(), piece, "CMAP", cmap, problems);
  // The size is tested before be32 reads the length, so the order of these conditions matters.
  if (cmap < 0 || static_cast<size_t>(cmap) + 8 + 768 > d.size() || be32(d, static_cast<size_t>(cmap) + 4) != 768) {
    problems.push_back("intro picture: no CMAP of 768 bytes");
    return problems;
  }
  const uint8_t* colours = &d[static_cast<size_t>(cmap) + 8];
  for (int k = 0; k < 8; k++) {
    const uint8_t* ramp = colours + k * 96;
    // Bytes 93 to 95 are the ramp's last colour. The shift keeps the upper six bits, so components
    // of 0 to 3 count as black.
    bool dark_end = (ramp[93] >> 2) == 0 && (ramp[94] >> 2) == 0 && (ramp[95] >> 2) == 0;
    bool fading = true, black = true;
    for (int j = 0; j < 96; j++) {
      // Compares each component with the same one of the colour before, 3 bytes back. Equal values
      // pass, so a ramp may have flat steps.
      if (j >= 3 && ramp[j] > ramp[j - 3]) fading = false;
      if (ramp[j] >> 2) black = false;
    }
    if (k == 0 && !black) problems.push_back("intro picture: colours 0-31 are not all black");
    if (k > 0 && (!dark_end || !fading))
      problems.push_back("intro picture: colours " + number(k * 32) + "-" + number(k * 32 + 31) +
                         " do not fade from their colour to black");
  }
  int64_t body = find_tag(d, static_cast<size_t>(cmap) + 8 + 768, d.size(), "BODY");
  check_tag_place(d, 0, d.size(), piece, "BODY", body, problems);
  if (body < 0) {
    problems.push_back("intro picture: no BODY after its colours");
    return problems;
  }
  std::vector<uint8_t> pixels;
  size_t at = static_cast<size_t>(body) + 8;
  // The last record may carry this up to 127 bytes past 64000. That does no harm, as the texture
  // check reads no further than 127 * 320 + 255 = 40895.
  while (pixels.size() < 64000 && at < d.size()) {
    int8_t n = static_cast<int8_t>(d[at++]);
    if (n >= 0) {
      for (int k = 0; k <= n && at < d.size(); k++) pixels.push_back(d[at++]);
    } else if (n != -128 && at < d.size()) {
      pixels.insert(pixels.end(), static_cast<size_t>(1 - n), d[at++]);
    }
  }
  if (pixels.size() < 64000) {
    problems.push_back("intro picture: BODY ends before 320 x 200 pixels");
    return problems;
  }
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 256; x++) {
      uint8_t v = pixels[static_cast<size_t>(y) * 320 + x];
      // Ramp bases are multiples of 32: 64 passes, 65 does not. The first bad pixel ends the
      // check, as there could be 32768 of them.
      if (v % 32) {
        problems.push_back("intro picture: pixel (" + number(x) + ", " + number(y) + ") of the texture is colour " +
                           number(v) + ", not the first of a ramp");
        return problems;
      }
    }
  }
  return problems;
}
