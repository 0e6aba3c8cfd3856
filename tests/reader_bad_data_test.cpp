// Damaged data files, end to end: the reader with a cut, scrambled or
// misshapen lurpafi.d1 or lurpafi.d2, on each music device. Every run ends
// with one of the reader's own messages or with its closing line, status 0;
// none crashes, hangs (--until would give 124) or, in the sanitizer build,
// reads outside its blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "tests/reader_run.h"

namespace {

constexpr uint32_t LOGO_OFFSET = 242316, FONT_OFFSET = 264922, FONT_END = 302066;
const uint32_t article_size[16] = {1296, 3984, 2208, 2112, 3936, 3696, 9648, 3744,
                                   6960, 2640, 4272, 2688, 3744, 6816, 3792, 1152};

const char* const own_endings[] = {
    "E-i olek-uv-aa",
    "Mu-is-ti lopp-ui.",
    "Näpit irti!",
    "Lurpafimuisti loppui.",
    "Lurpafeja on poistettu!!",
    "Jonain päivänä meidän kaikkien sisällä on pieni lurpafi.",
};

enum damage_kind {
  CUT,          // the file ends at `at`
  SCRAMBLE,     // bytes from `at` to `end` random, one in `every`
  PUT,          // `bytes` written at `at`
  SAMPLE_WORD,  // word `field` (0 length, 1 loop start, 2 loop length) of every sample set to `value`
  TAG_GONE,     // the tag `bytes` in the piece at `at` overwritten
  TAG_MOVED,    // the tag `bytes` in the piece at `at` overwritten and written again at `end`
  FIFO,         // the file is a named pipe
  FOLDER,       // the file is a directory
  DEVICE,       // the file is a link to /dev/zero
  UPPER_CASE,   // the file is named in upper case, as copied from a DOS disk
  CASE_TWINS,   // beside the file, one named in upper case that is damaged
};

struct damage_case {
  std::string name;
  int file;  // 1 or 2
  damage_kind kind;
  uint32_t at, end;
  std::string bytes;
  uint32_t every = 1;
  int field = 0;
  uint16_t value = 0;
  const char* ending = nullptr;  // the one ending expected, or any of the reader's own
};

struct device {
  const char* name;
  const char* keys;
};
const device devices[] = {{"sb", "121e"}, {"gus", "24e"}, {"dac", "311e"}};

// Where the module's bytes end, from its header: 1084 bytes, the patterns up
// to the highest in the order list, then the samples.
uint32_t module_end(const std::string& d1) {
  uint32_t samples = 0;
  for (int s = 0; s < 31; s++) {
    samples += 2u * ((uint8_t(d1[20 + 30 * s + 22]) << 8) | uint8_t(d1[20 + 30 * s + 23]));
  }
  int patterns = 0;
  for (int i = 0; i < 128; i++) patterns = std::max(patterns, uint8_t(d1[952 + i]) + 1);
  return 1084 + 1024u * patterns + samples;
}

std::vector<damage_case> damage_cases() {
  std::string d1 = read_file_bytes(MAGAZINE_DIR "/lurpafi.d1");
  uint32_t module = module_end(d1);
  std::vector<damage_case> cases = {
      {"d1_fifo", 1, FIFO, 0, 0, "", 1, 0, 0, "E-i olek-uv-aa"},
      {"d1_folder", 1, FOLDER, 0, 0, "", 1, 0, 0, "E-i olek-uv-aa"},
      {"d1_device", 1, DEVICE, 0, 0, "", 1, 0, 0, "E-i olek-uv-aa"},
      {"d2_fifo", 2, FIFO, 0, 0, "", 1, 0, 0, "Lurpafeja on poistettu!!"},
      {"d2_folder", 2, FOLDER, 0, 0, "", 1, 0, 0, "Lurpafeja on poistettu!!"},
      {"d2_device", 2, DEVICE, 0, 0, "", 1, 0, 0, "Lurpafeja on poistettu!!"},
      {"d1_empty", 1, CUT, 0, 0, "", 1, 0, 0, "E-i olek-uv-aa"},
      // DOS opens names without regard to case; the exact name wins.
      {"d1_upper_case", 1, UPPER_CASE, 0, 0, "", 1, 0, 0, own_endings[5]},
      {"d2_upper_case", 2, UPPER_CASE, 0, 0, "", 1, 0, 0, own_endings[5]},
      {"d1_case_twins", 1, CASE_TWINS, 0, 0, "", 1, 0, 0, own_endings[5]},
      // The module's pieces: header, order list, tag, patterns, samples.
      {"d1_cut_in_sample_headers", 1, CUT, 500, 0, ""},
      {"d1_cut_before_tag", 1, CUT, 1080, 0, ""},
      {"d1_cut_after_tag", 1, CUT, 1084, 0, ""},
      {"d1_cut_in_patterns", 1, CUT, 1084 + 1500, 0, ""},
      {"d1_cut_in_samples", 1, CUT, module - 1000, 0, ""},
      {"d1_cut_at_module_end", 1, CUT, module, 0, ""},
      // The logo and the font sheet: their starts, their chunk headers, their ends.
      {"d1_cut_at_logo", 1, CUT, LOGO_OFFSET, 0, ""},
      {"d1_cut_in_logo_header", 1, CUT, LOGO_OFFSET + 30, 0, ""},
      {"d1_cut_in_logo_body", 1, CUT, LOGO_OFFSET + 11000, 0, ""},
      {"d1_cut_before_font_sheet", 1, CUT, FONT_OFFSET - 1, 0, ""},
      {"d1_cut_at_font_sheet", 1, CUT, FONT_OFFSET, 0, ""},
      {"d1_cut_in_font_header", 1, CUT, FONT_OFFSET + 30, 0, ""},
      {"d1_cut_in_font_body", 1, CUT, FONT_OFFSET + 20000, 0, ""},
      {"d1_one_byte_short", 1, CUT, FONT_END - 1, 0, ""},
      // Random bytes over each piece, everywhere or sprinkled.
      {"d1_random_module_header", 1, SCRAMBLE, 0, 1084, ""},
      {"d1_random_patterns", 1, SCRAMBLE, 1084, 1084 + 4096, "", 3},
      {"d1_random_samples", 1, SCRAMBLE, module - 20000, module, ""},
      {"d1_random_logo", 1, SCRAMBLE, LOGO_OFFSET, FONT_OFFSET, ""},
      {"d1_sprinkled_logo", 1, SCRAMBLE, LOGO_OFFSET, FONT_OFFSET, "", 50},
      {"d1_random_font_sheet", 1, SCRAMBLE, FONT_OFFSET, FONT_END, ""},
      {"d1_sprinkled_font_sheet", 1, SCRAMBLE, FONT_OFFSET, FONT_END, "", 50},
      {"d1_random_everything", 1, SCRAMBLE, 0, FONT_END, ""},
      // The pictures' chunk tags gone, or moved to the piece's last bytes or
      // beyond its end.
      {"logo_cmap_gone", 1, TAG_GONE, LOGO_OFFSET, 0, "CMAP", 1, 0, 0, "E-i olek-uv-aa"},
      {"logo_body_gone", 1, TAG_GONE, LOGO_OFFSET, 0, "BODY", 1, 0, 0, "E-i olek-uv-aa"},
      {"logo_body_at_end", 1, TAG_MOVED, LOGO_OFFSET, FONT_OFFSET - 4, "BODY"},
      {"logo_body_astride_end", 1, TAG_MOVED, LOGO_OFFSET, FONT_OFFSET - 2, "BODY"},
      {"logo_cmap_at_end", 1, TAG_MOVED, LOGO_OFFSET, FONT_OFFSET - 4, "CMAP"},
      {"font_cmap_gone", 1, TAG_GONE, FONT_OFFSET, 0, "CMAP", 1, 0, 0, "Lurpafimuisti loppui."},
      {"font_body_gone", 1, TAG_GONE, FONT_OFFSET, 0, "BODY", 1, 0, 0, "Lurpafimuisti loppui."},
      {"font_body_at_end", 1, TAG_MOVED, FONT_OFFSET, FONT_END - 4, "BODY"},
      {"font_body_beyond_end", 1, TAG_MOVED, FONT_OFFSET, FONT_END + 8, "BODY"},
      {"font_cmap_at_end", 1, TAG_MOVED, FONT_OFFSET, FONT_END - 8, "CMAP"},
      // Module headers no module has.
      {"song_length_0", 1, PUT, 950, 0, std::string(1, '\0')},
      {"song_length_128", 1, PUT, 950, 0, "\x80"},
      {"song_length_255", 1, PUT, 950, 0, "\xFF"},
      {"orders_100_and_up", 1, PUT, 952, 0, "\x64\x7F\xC8\xFF"},
      {"restart_past_the_song", 1, PUT, 951, 0, "\xFF"},
      {"sample_lengths_ffff", 1, SAMPLE_WORD, 0, 0, "", 1, 0, 0xFFFF},
      {"loops_start_past_the_end", 1, SAMPLE_WORD, 0, 0, "", 1, 1, 0xFFFF},
      {"loops_run_past_the_end", 1, SAMPLE_WORD, 0, 0, "", 1, 2, 0xFFFF},
      {"loops_of_length_0", 1, SAMPLE_WORD, 0, 0, "", 1, 2, 0},
      {"volumes_and_finetunes_ff", 1, PUT, 20 + 24, 0, "\xFF\xFF"},
      {"tag_unknown", 1, PUT, 1080, 0, "ABCD"},
  };
  // The article file: every article's boundary and a byte either side.
  uint32_t offset = 0;
  for (int i = 0; i <= 16; i++) {
    for (int delta : {-1, 0, 1}) {
      if (offset + delta > 62688 || (i == 0 && delta < 0)) continue;
      cases.push_back({"d2_cut_" + std::to_string(offset + delta), 2, CUT, offset + delta, 0, ""});
    }
    if (i < 16) offset += article_size[i];
  }
  cases.push_back({"d2_random", 2, SCRAMBLE, 0, 62688, ""});
  cases.push_back({"d2_longer", 2, PUT, 62688, 0, std::string(5000, '@')});
  return cases;
}

void damage_file(const damage_case& c, const std::string& path) {
  if (c.kind == UPPER_CASE || c.kind == CASE_TWINS) {
    size_t slash = path.rfind('/');
    std::string upper = path.substr(0, slash) + (c.file == 1 ? "/LURPAFI.D1" : "/LURPAFI.D2");
    if (c.kind == UPPER_CASE) std::filesystem::rename(path, upper);
    else std::ofstream(upper, std::ios::binary) << "not the data";
    return;
  }
  if (c.kind == FIFO || c.kind == FOLDER || c.kind == DEVICE) {
    std::filesystem::remove(path);
    if (c.kind == FIFO) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == FOLDER) std::filesystem::create_directory(path);
    if (c.kind == DEVICE) std::filesystem::create_symlink("/dev/zero", path);
    return;
  }
  std::string bytes = read_file_bytes(path);
  auto tag_at = [&](uint32_t piece) {
    size_t found = bytes.find(c.bytes, piece);
    EXPECT_NE(found, std::string::npos) << c.bytes;
    return found;
  };
  switch (c.kind) {
    case CUT: bytes.resize(c.at); break;
    case SCRAMBLE: {
      std::mt19937 random(c.at ^ c.end);
      for (uint32_t i = c.at; i < c.end; i++) {
        if (random() % c.every == 0) bytes[i] = char(random());
      }
      break;
    }
    case PUT:
      if (bytes.size() < c.at + c.bytes.size()) bytes.resize(c.at + c.bytes.size());
      bytes.replace(c.at, c.bytes.size(), c.bytes);
      break;
    case SAMPLE_WORD:
      for (int s = 0; s < 31; s++) {
        static const int word_at[3] = {22, 26, 28};  // within a 30-byte sample header
        size_t at = 20 + 30 * s + word_at[c.field];
        bytes[at] = char(c.value >> 8);
        bytes[at + 1] = char(c.value);
      }
      break;
    case TAG_GONE: bytes.replace(tag_at(c.at), 4, "xxxx"); break;
    case TAG_MOVED:
      bytes.replace(tag_at(c.at), 4, "xxxx");
      if (bytes.size() < c.end + 4) bytes.resize(c.end + 4);
      bytes.replace(c.end, 4, c.bytes);
      break;
    default: break;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ReaderBadData : public testing::TestWithParam<std::tuple<damage_case, device>> {};

TEST_P(ReaderBadData, EndsWithItsOwnMessage) {
  const auto& [c, dev] = GetParam();
  std::string dir = make_magazine_dir("bad_" + c.name + "_" + dev.name, true, true);
  damage_file(c, dir + (c.file == 1 ? "/lurpafi.d1" : "/lurpafi.d2"));
  // Esc held from a frame well before the main screen: the run that gets
  // there ends at its first pass.
  run_result r = run_pcrun({"--dir", dir, "--keys", dev.keys, "--without", "intro", "--event",
                            "300f key esc down", "--until", "120", "lurpafi"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  size_t question = r.out.find("K/E?");
  ASSERT_NE(question, std::string::npos) << r.out;
  std::string ending = r.out.substr(question + 4);
  if (c.ending != nullptr) {
    EXPECT_EQ(ending, std::string(c.ending) + "\n");
  } else {
    bool own = false;
    for (const char* e : own_endings) own |= ending == std::string(e) + "\n";
    EXPECT_TRUE(own) << ending;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ReaderBadData, testing::Combine(testing::ValuesIn(damage_cases()),
                                            testing::ValuesIn(devices)),
    [](const testing::TestParamInfo<std::tuple<damage_case, device>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
