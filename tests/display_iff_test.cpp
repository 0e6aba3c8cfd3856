// IFF decoding: the tag searches, the colours, ByteRun1 records, the 64000
// cut, and the font sheet unpacked into off-screen video memory; the
// resource file's pieces read from short and complete files.
#include <gtest/gtest.h>

#include <cstring>

#include "display_fixture.h"

namespace {

std::vector<uint8_t> grey_colours(size_t count) {
  std::vector<uint8_t> colours;
  for (size_t i = 0; i < count; i++) colours.push_back(static_cast<uint8_t>(i));
  return colours;
}

std::vector<uint8_t> dac_entries(uint8_t first, int count) {
  outp(VGA_DAC_READ_INDEX, first);
  std::vector<uint8_t> out;
  for (int i = 0; i < 3 * count; i++) out.push_back(inp(VGA_DAC_DATA));
  return out;
}

// The destination is 64001 bytes with a guard byte after the picture.
struct Decoded {
  uint8_t result;
  std::vector<uint8_t> pixels;
};

Decoded decode(const std::vector<uint8_t>& picture) {
  Decoded d{0, std::vector<uint8_t>(64001, 0xEE)};
  // An exact-size copy, so reading past the end is caught by the sanitizer.
  std::vector<uint8_t> exact(picture);
  d.result = decode_iff_picture(exact.data(), static_cast<uint32_t>(exact.size()), d.pixels.data());
  return d;
}

class Iff : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_machine();
    bios_mode(0x13);
  }
};

TEST_F(Iff, ColoursAreShiftedToSixBits) {
  std::vector<uint8_t> colours(768);
  for (int i = 0; i < 768; i++) colours[i] = static_cast<uint8_t>(255 - i);
  Decoded d = decode(iff_picture(colours, {static_cast<uint8_t>(-127), 9}));
  ASSERT_EQ(d.result, 0);
  std::vector<uint8_t> dac = dac_entries(0, 256);
  for (int i = 0; i < 768; i++) ASSERT_EQ(dac[i], static_cast<uint8_t>(255 - i) >> 2) << i;
}

// Body records and what they produce at the start of the picture.
TEST_F(Iff, ByteRunRecords) {
  std::vector<uint8_t> literal128 = {127};
  for (int i = 0; i < 128; i++) literal128.push_back(static_cast<uint8_t>(i + 1));
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    std::vector<uint8_t> start;  // expected first bytes
  } cases[] = {
      {"-128 is a no-op", {0x80, 0x00, 7, 0x80, 0xFF, 8}, {7, 8, 8}},
      {"literal of 1", {0x00, 42, 0x01, 1, 2}, {42, 1, 2}},
      {"repeat of 2", {0xFF, 5, 0x00, 6}, {5, 5, 6}},
      {"repeat of 128", {0x81, 3, 0x00, 4}, std::vector<uint8_t>(128, 3)},
      {"literal of 128", literal128, {}},
  };
  for (const auto& c : cases) {
    Decoded d = decode(iff_picture(grey_colours(768), c.body));
    ASSERT_EQ(d.result, 0) << c.name;
    std::vector<uint8_t> start = c.start;
    if (start.empty()) start.assign(literal128.begin() + 1, literal128.end());
    for (size_t i = 0; i < start.size(); i++) EXPECT_EQ(d.pixels[i], start[i]) << c.name << " " << i;
  }
  // The byte after the 128 repeated ones is the next record's.
  Decoded d = decode(iff_picture(grey_colours(768), {0x81, 3, 0x00, 4}));
  EXPECT_EQ(d.pixels[128], 4);
}

// Runs crossing the 64000th byte are cut there; row boundaries mean nothing.
TEST_F(Iff, BodyIsCutAt64000) {
  std::vector<uint8_t> body;
  for (int i = 0; i < 500; i++) {  // 500 x 128 = 64000
    body.push_back(0x81);
    body.push_back(static_cast<uint8_t>(i));
  }
  body.push_back(0x81);
  body.push_back(0xAB);  // beyond the picture
  Decoded d = decode(iff_picture(grey_colours(768), body));
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.pixels[63999], static_cast<uint8_t>(499));
  EXPECT_EQ(d.pixels[64000], 0xEE);

  // A run of 128 starting 10 bytes before the end writes only 10.
  body.assign({});
  for (int i = 0; i < 499; i++) {
    body.push_back(0x81);
    body.push_back(1);
  }
  body.push_back(0x75);  // literal of 118
  body.insert(body.end(), 118, 2);
  body.push_back(0x81);
  body.push_back(3);
  d = decode(iff_picture(grey_colours(768), body));
  EXPECT_EQ(d.pixels[63989], 2);
  EXPECT_EQ(d.pixels[63990], 3);
  EXPECT_EQ(d.pixels[63999], 3);
  EXPECT_EQ(d.pixels[64000], 0xEE);
}

// A "CMAP" inside an earlier chunk's data is where the colours are taken from.
TEST_F(Iff, FalseCmapInEarlierData) {
  std::vector<uint8_t> picture;
  append(picture, "FORM");
  append_be32(picture, 0);
  append(picture, "PBM ANNO");
  append_be32(picture, 16);
  append(picture, "xxCMAP");
  append_be32(picture, 0);
  for (int i = 0; i < 6; i++) picture.push_back(0x40);  // the false colours begin here
  std::vector<uint8_t> rest = iff_picture(grey_colours(768), {0x00, 9});
  picture.insert(picture.end(), rest.begin(), rest.end());
  Decoded d = decode(picture);
  ASSERT_EQ(d.result, 0);
  std::vector<uint8_t> dac = dac_entries(0, 2);
  EXPECT_EQ(dac[0], 0x10);
  EXPECT_EQ(dac[5], 0x10);
}

TEST_F(Iff, MissingTagsFail) {
  // BODY before CMAP is not found; by then the DAC is loaded.
  std::vector<uint8_t> picture;
  append(picture, "BODY");
  append_be32(picture, 2);
  picture.push_back(0);
  picture.push_back(1);
  std::vector<uint8_t> colours(768, 0xFC);
  append(picture, "CMAP");
  append_be32(picture, 768);
  picture.insert(picture.end(), colours.begin(), colours.end());
  set_dac_colour(0, 1, 1, 1);
  Decoded d = decode(picture);
  EXPECT_EQ(d.result, 0xFF);
  EXPECT_EQ(dac_entries(0, 1), std::vector<uint8_t>(3, 0x3F));
  EXPECT_EQ(d.pixels[0], 0xEE);

  // No CMAP at all: the DAC stays.
  set_dac_colour(0, 1, 2, 3);
  std::vector<uint8_t> no_cmap;
  append(no_cmap, "FORM");
  append_be32(no_cmap, 0);
  append(no_cmap, "PBM BODY");
  no_cmap.insert(no_cmap.end(), 800, 0);
  EXPECT_EQ(decode(no_cmap).result, 0xFF);
  EXPECT_EQ(dac_entries(0, 1), (std::vector<uint8_t>{1, 2, 3}));

  // A BODY tag inside the 768 colour bytes does not count.
  std::vector<uint8_t> inside(768, 0);
  std::memcpy(inside.data() + 100, "BODY", 4);
  std::vector<uint8_t> p = iff_picture(inside, {});
  p.resize(p.size() - 8);  // drop the real BODY
  EXPECT_EQ(decode(p).result, 0xFF);
  EXPECT_EQ(decode({}).result, 0xFF);
}

// The search tries 64000 offsets for a picture, 64001 for the font sheet.
TEST_F(Iff, TagSearchLimits) {
  const struct {
    uint32_t cmap_at;
    uint8_t picture_result;
    int16_t sheet_result;
  } cases[] = {{63999, 0, 1}, {64000, 0xFF, 1}, {64001, 0xFF, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data(c.cmap_at, 0);
    std::vector<uint8_t> tail = iff_picture(grey_colours(768), {0x00, 1});
    data.insert(data.end(), tail.begin() + 40, tail.end());  // from its CMAP tag on
    ASSERT_EQ(std::memcmp(data.data() + c.cmap_at, "CMAP", 4), 0);
    EXPECT_EQ(decode(data).result, c.picture_result) << c.cmap_at;
    bios_mode(0x12);
    // The sheet's BODY is searched from the start: put one up front.
    std::vector<uint8_t> sheet(data);
    std::memcpy(sheet.data(), "BODY", 4);
    EXPECT_EQ(decode_font_sheet(sheet.data(), static_cast<uint32_t>(sheet.size())), c.sheet_result)
        << c.cmap_at;
    // And the BODY at that offset, the CMAP up front.
    std::memcpy(sheet.data(), "CMAP", 4);
    std::memcpy(sheet.data() + c.cmap_at, "BODY", 4);
    EXPECT_EQ(decode_font_sheet(sheet.data(), static_cast<uint32_t>(sheet.size())), c.sheet_result)
        << "BODY at " << c.cmap_at;
    bios_mode(0x13);
  }
}

// A body that ends early decodes the zeros that follow the loaded bytes.
TEST_F(Iff, TruncatedBodyReadsNothingPastTheEnd) {
  std::vector<uint8_t> picture = iff_picture(grey_colours(768), {0x81, 7, 0x7F, 1, 2});
  Decoded d = decode(picture);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.pixels[127], 7);
  EXPECT_EQ(d.pixels[128], 1);
  EXPECT_EQ(d.pixels[129], 2);
  EXPECT_EQ(d.pixels[130], 0);
  EXPECT_EQ(d.pixels[63999], 0);
  EXPECT_EQ(d.pixels[64000], 0xEE);

  // Colours cut short: the missing components are zero.
  std::vector<uint8_t> short_cmap;
  append(short_cmap, "CMAP");
  append_be32(short_cmap, 768);
  short_cmap.push_back(0xFF);
  EXPECT_EQ(decode(short_cmap).result, 0xFF);
  EXPECT_EQ(dac_entries(0, 2), (std::vector<uint8_t>{0x3F, 0, 0, 0, 0, 0}));
}

class FontSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_machine();
    bios_mode(0x12);
  }
  int16_t decode_sheet(const std::vector<uint8_t>& colours, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> sheet = iff_picture(colours, body);
    return decode_font_sheet(sheet.data(), static_cast<uint32_t>(sheet.size()));
  }
};

TEST_F(FontSheet, PlanesLandBelowTheScreen) {
  std::vector<uint8_t> colours;
  for (int i = 0; i < 30; i++) colours.push_back(static_cast<uint8_t>(0xFF - i));
  set_dac_colour(8, 9, 9, 9);
  ASSERT_EQ(decode_sheet(colours, marked_sheet_body()), 1);
  std::vector<uint8_t> dac = dac_entries(0, 9);
  for (int i = 0; i < 24; i++) EXPECT_EQ(dac[i], (0xFF - i) >> 2) << i;
  EXPECT_EQ(dac[24], 9);  // entry 8 keeps its colour

  const struct {
    uint16_t row, column;
  } samples[] = {{0, 0}, {0, 79}, {1, 0}, {100, 37}, {256, 5}, {338, 79}, {339, 0}, {339, 15}};
  for (const auto& s : samples) {
    uint16_t offset = static_cast<uint16_t>(FONT_SHEET_OFFSET + s.row * 80 + s.column);
    EXPECT_EQ(planes_at(offset), sheet_mark(s.row, s.column)) << s.row << "," << s.column;
  }
  EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x02), 0x08);
  // The visible screen is not touched.
  EXPECT_EQ(planes_at(38399), 0u);
}

// A record running past column 79 writes on into the next row of the same
// plane, which that row's own data then overwrites; past offset 65535
// nothing lands (offsets wrap in the segment, so it would show at 0).
TEST_F(FontSheet, RecordsRunIntoTheNextRowAndStopAtThePlaneEnd) {
  std::vector<uint8_t> body;
  for (uint16_t r = 0; r < 340; r++) {
    for (uint8_t p = 0; p < 4; p++) {
      if (r == 10 && p == 2) {
        body.push_back(static_cast<uint8_t>(-74));  // 75 bytes of 0x11
        body.push_back(0x11);
        body.push_back(static_cast<uint8_t>(-14));  // 15: columns 75..89
        body.push_back(0x22);
      } else if (r == 11 && p == 2) {
        body.push_back(static_cast<uint8_t>(-4));  // only 5 bytes of its own,
        body.push_back(0x33);
        body.push_back(static_cast<uint8_t>(-127));  // then 128 bytes of 0x44
        body.push_back(0x44);
      } else if (r == 339) {
        body.push_back(static_cast<uint8_t>(-127));  // 128 bytes
        body.push_back(static_cast<uint8_t>(0x60 + p));
      } else {
        body.push_back(static_cast<uint8_t>(-79));
        body.push_back(static_cast<uint8_t>(p));
      }
    }
  }
  ASSERT_EQ(decode_sheet(grey_colours(24), body), 1);
  auto at = [](uint16_t row, uint16_t column) {
    return static_cast<uint16_t>(FONT_SHEET_OFFSET + row * 80 + column);
  };
  EXPECT_EQ(plane_byte(2, at(10, 79)), 0x22);
  EXPECT_EQ(plane_byte(2, at(11, 0)), 0x33);   // overwritten by row 11
  EXPECT_EQ(plane_byte(2, at(11, 5)), 0x44);
  EXPECT_EQ(plane_byte(2, at(11, 79)), 0x44);
  EXPECT_EQ(plane_byte(2, at(12, 52)), 2);     // row 12 overwrote the spill
  EXPECT_EQ(plane_byte(1, at(11, 0)), 1);
  for (uint8_t p = 0; p < 4; p++) {
    EXPECT_EQ(plane_byte(p, 65535), 0x60 + p);
    EXPECT_EQ(plane_byte(p, 0), 0) << int(p);
  }
}

TEST_F(FontSheet, BodyFoundWhereverItLies) {
  std::vector<uint8_t> sheet;
  append(sheet, "BODY");
  append_be32(sheet, 0);
  for (int i = 0; i < 340 * 4; i++) {
    sheet.push_back(static_cast<uint8_t>(-79));
    sheet.push_back(0x5A);
  }
  append(sheet, "CMAP");
  append_be32(sheet, 24);
  sheet.insert(sheet.end(), 24, 0x80);
  ASSERT_EQ(decode_font_sheet(sheet.data(), static_cast<uint32_t>(sheet.size())), 1);
  EXPECT_EQ(planes_at(FONT_SHEET_OFFSET + 80 * 200), 0x5A5A5A5Au);
  EXPECT_EQ(dac_entries(7, 1), std::vector<uint8_t>(3, 0x20));
}

// The loaders read fixed pieces of a file; a short file's blocks end in zeros.
class ResourceFile : public ::testing::Test {
 protected:
  void SetUp() override { boot_machine(); }
  void TearDown() override { std::filesystem::remove(path); }
  std::string path = temp_path("resource.d1");
};

TEST_F(ResourceFile, ReadResourceZeroesWhatTheFileLacks) {
  std::vector<uint8_t> logo(1000, 0x77);
  write_file(path, resource_file(logo, {}));
  uint8_t* block = read_resource(path.c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0x77);
  EXPECT_EQ(block[999], 0x77);
  for (uint32_t i = 1000; i <= LOGO_PIECE_BYTES; i++) ASSERT_EQ(block[i], 0) << i;
  farfree(block);
  EXPECT_EQ(read_resource(temp_path("missing.d1").c_str()), nullptr);
}

TEST_F(ResourceFile, LoadLogo) {
  std::vector<uint8_t> pixels(64001, 0xEE);
  EXPECT_EQ(load_logo(temp_path("missing.d1").c_str(), pixels.data()), 0xFF);

  std::vector<uint8_t> logo = iff_picture(grey_colours(768), {0x81, 0x42});
  logo.resize(LOGO_PIECE_BYTES, 0);
  write_file(path, resource_file(logo, {}));
  ASSERT_EQ(load_logo(path.c_str(), pixels.data()), 0);
  EXPECT_EQ(pixels[0], 0x42);
  EXPECT_EQ(pixels[127], 0x42);
  EXPECT_EQ(pixels[128], 0);
  EXPECT_EQ(pixels[64000], 0xEE);

  // A CMAP that lies beyond the logo's 22606 bytes is not found.
  std::vector<uint8_t> late(LOGO_PIECE_BYTES - 2, 0);
  std::vector<uint8_t> picture = iff_picture(grey_colours(768), {0x00, 1});
  late.insert(late.end(), picture.begin() + 40, picture.end());
  write_file(path, resource_file(late, {}));
  EXPECT_EQ(load_logo(path.c_str(), pixels.data()), 0xFF);

  // A file that ends before the logo.
  write_file(path, std::vector<uint8_t>(1000, 0));
  EXPECT_EQ(load_logo(path.c_str(), pixels.data()), 0xFF);
}

TEST_F(ResourceFile, LoadFontSheetFillsTheGlyphTable) {
  EXPECT_EQ(load_font_sheet(temp_path("missing.d1").c_str()), 0);
  EXPECT_EQ(peekb(0x40, BIOS_MODE_BYTE), 0x12);  // the mode is set first

  write_file(path, resource_file({}, {}));  // ends before the sheet
  EXPECT_EQ(load_font_sheet(path.c_str()), 0);

  std::vector<uint8_t> sheet = iff_picture(grey_colours(24), marked_sheet_body());
  ASSERT_LE(sheet.size(), FONT_SHEET_PIECE_BYTES);
  write_file(path, resource_file(std::vector<uint8_t>(LOGO_PIECE_BYTES, 0), sheet));
  ASSERT_EQ(load_font_sheet(path.c_str()), 1);
  EXPECT_EQ(planes_at(FONT_SHEET_OFFSET + 80 * 57 + 3), sheet_mark(57, 3));
  const struct {
    uint16_t code, row, column;
  } glyphs[] = {{0, 8, 0}, {79, 8, 79}, {80, 24, 0}, {'A', 8, 65}, {239, 40, 79}, {240, 56, 0}, {255, 56, 15}};
  for (const auto& g : glyphs) {
    EXPECT_EQ(glyph_table[g.code], g.row * 80 + g.column) << g.code;
  }
}

TEST_F(ResourceFile, WholePictureFile) {
  uint32_t length = 0;
  EXPECT_EQ(read_whole_file(temp_path("missing.lbm").c_str(), &length), nullptr);
  std::vector<uint8_t> pixels(64000, 0xEE);
  EXPECT_EQ(load_picture_file(temp_path("missing.lbm").c_str(), pixels.data()), 0xFF);

  std::vector<uint8_t> picture = iff_picture(grey_colours(768), {0x81, 0x42, 0x00, 0x43});
  write_file(path, picture);
  uint8_t* block = read_whole_file(path.c_str(), &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, picture.size());
  EXPECT_EQ(std::memcmp(block, picture.data(), picture.size()), 0);
  EXPECT_EQ(block[length], 0);  // the spare byte
  farfree(block);
  ASSERT_EQ(load_picture_file(path.c_str(), pixels.data()), 0);
  EXPECT_EQ(pixels[127], 0x42);
  EXPECT_EQ(pixels[128], 0x43);

  // A file larger than one 64000-byte read.
  std::vector<uint8_t> big(150000);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 13);
  write_file(path, big);
  block = read_whole_file(path.c_str(), &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 150000u);
  EXPECT_EQ(std::memcmp(block, big.data(), big.size()), 0);
  farfree(block);
}

}  // namespace

namespace {

// The magazine's own resource file, when the data builder has made it.
TEST(MagazineData, LogoAndFontSheetDecode) {
  std::string path = std::string(MAGAZINE_DIR) + "/lurpafi.d1";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  boot_machine();
  std::vector<uint8_t> pixels(64001, 0xEE);
  EXPECT_EQ(load_logo(path.c_str(), pixels.data()), 0);
  EXPECT_EQ(pixels[64000], 0xEE);
  EXPECT_EQ(load_font_sheet(path.c_str()), 1);
  EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x02), 0x08);
}

}  // namespace
