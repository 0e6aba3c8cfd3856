// IFF picture decoding. Chunks are found by searching for their four-letter
// tag at every byte offset; the data begins 8 bytes after the tag (tag and
// 32-bit length), and the length field is never read. Bodies are ByteRun1:
// control byte n = 0..127 copies n + 1 literal bytes, -1..-127 repeats the
// next byte -n + 1 times, -128 is no operation.
#include "display/iff.h"

#include "display/resource.h"
#include "display/vga_regs.h"
#include "pc/pc.h"

uint16_t glyph_table[256];

constexpr uint32_t CHUNK_DATA = 8;               // tag + length field
constexpr uint32_t PICTURE_SEARCH_LIMIT = 64000; // offsets tried by decode_iff_picture
constexpr uint32_t SHEET_SEARCH_LIMIT = 64001;   // offsets tried for the font sheet
constexpr uint32_t PICTURE_COLOUR_BYTES = 768;   // 256 colours of red, green, blue
constexpr uint32_t SHEET_COLOUR_BYTES = 24;      // 8 colours
constexpr uint16_t RECORD_MAX = 128;

// Position of the first match of tag at start + k, k < limit, never comparing
// a byte at or past length; -1 when the search gives up.
static int64_t iff_find_tag(const uint8_t* data, uint32_t length, uint32_t start,
                            const char* tag, uint32_t limit) {
  for (uint32_t k = 0; k < limit; k++) {
    uint64_t at = static_cast<uint64_t>(start) + k;
    if (at + 4 > length) return -1;
    if (data[at] == static_cast<uint8_t>(tag[0]) && data[at + 1] == static_cast<uint8_t>(tag[1]) &&
        data[at + 2] == static_cast<uint8_t>(tag[2]) && data[at + 3] == static_cast<uint8_t>(tag[3])) {
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

// The loaded bytes, and zeros after them.
static uint8_t iff_byte(const uint8_t* data, uint32_t length, uint64_t at) {
  return at < length ? data[at] : 0;
}

// Writes count colours from data + at to the DAC from entry 0, 8-bit
// components shifted to 6 bits.
static void iff_load_colours(const uint8_t* data, uint32_t length, uint64_t at, uint32_t bytes) {
  outp(VGA_DAC_WRITE_INDEX, 0);
  for (uint32_t i = 0; i < bytes; i++) {
    outp(VGA_DAC_DATA, static_cast<uint8_t>(iff_byte(data, length, at + i) >> 2));
  }
}

// Unpacks the ByteRun1 record at *at into out and moves *at past it; returns
// the record's output length (0 to 128).
static uint16_t iff_unpack_record(const uint8_t* data, uint32_t length, uint64_t* at,
                                  uint8_t out[RECORD_MAX]) {
  int8_t n = static_cast<int8_t>(iff_byte(data, length, (*at)++));
  if (n >= 0) {
    uint16_t count = static_cast<uint16_t>(n + 1);
    for (uint16_t i = 0; i < count; i++) out[i] = iff_byte(data, length, (*at)++);
    return count;
  }
  if (n == -128) return 0;
  uint16_t count = static_cast<uint16_t>(-n + 1);
  uint8_t value = iff_byte(data, length, (*at)++);
  for (uint16_t i = 0; i < count; i++) out[i] = value;
  return count;
}

uint8_t decode_iff_picture(const uint8_t* picture, uint32_t length, uint8_t* destination) {
  int64_t cmap = iff_find_tag(picture, length, 0, "CMAP", PICTURE_SEARCH_LIMIT);
  if (cmap < 0) return 0xFF;
  uint64_t colours = static_cast<uint64_t>(cmap) + CHUNK_DATA;
  iff_load_colours(picture, length, colours, PICTURE_COLOUR_BYTES);

  uint64_t after_colours = colours + PICTURE_COLOUR_BYTES;
  if (after_colours >= length) return 0xFF;
  int64_t body = iff_find_tag(picture, length, static_cast<uint32_t>(after_colours), "BODY",
                              PICTURE_SEARCH_LIMIT);
  if (body < 0) return 0xFF;

  // One stream of 64000 bytes, row boundaries ignored; the last run is cut.
  uint64_t at = static_cast<uint64_t>(body) + CHUNK_DATA;
  uint8_t record[RECORD_MAX];
  uint32_t produced = 0;
  while (produced < PICTURE_BYTES) {
    uint16_t count = iff_unpack_record(picture, length, &at, record);
    for (uint16_t i = 0; i < count && produced < PICTURE_BYTES; i++) {
      destination[produced++] = record[i];
    }
  }
  return 0;
}

int16_t decode_font_sheet(const uint8_t* sheet, uint32_t length) {
  int64_t cmap = iff_find_tag(sheet, length, 0, "CMAP", SHEET_SEARCH_LIMIT);
  if (cmap < 0) return 0;
  iff_load_colours(sheet, length, static_cast<uint64_t>(cmap) + CHUNK_DATA, SHEET_COLOUR_BYTES);

  int64_t body = iff_find_tag(sheet, length, 0, "BODY", SHEET_SEARCH_LIMIT);
  if (body < 0) return 0;

  // Every plane row is packed by itself. A record running past column 79
  // writes on into the next row of the same plane, which that row's own data
  // overwrites later; bytes past plane offset 65535 are dropped.
  uint64_t at = static_cast<uint64_t>(body) + CHUNK_DATA;
  uint8_t record[RECORD_MAX];
  for (uint32_t row = 0; row < FONT_SHEET_ROWS; row++) {
    for (uint8_t plane = 0; plane < 4; plane++) {
      vga_set_reg(VGA_SEQ_INDEX, 0x02, static_cast<uint8_t>(1 << plane));
      uint32_t column = 0;
      while (column < FONT_SHEET_ROW_BYTES) {
        uint16_t count = iff_unpack_record(sheet, length, &at, record);
        uint32_t offset = FONT_SHEET_OFFSET + row * FONT_SHEET_ROW_BYTES + column;
        for (uint16_t i = 0; i < count && offset + i <= 0xFFFF; i++) {
          pokeb(VGA_SEGMENT, static_cast<uint16_t>(offset + i), record[i]);
        }
        column += count;
      }
    }
  }
  return 1;
}

int16_t load_font_sheet(const char* name) {
  REGS regs = {};
  regs.x.ax = 0x0012;  // set video mode 12h
  int86(0x10, &regs, &regs);
  if (peekb(0x0040, BIOS_MODE_BYTE) != 0x12) return 0;

  uint8_t* block = read_font_sheet_piece(name);
  if (block == nullptr) return 0;
  int16_t decoded = decode_font_sheet(block, FONT_SHEET_PIECE_BYTES);
  farfree(block);
  if (!decoded) return 0;

  // 80 glyphs to a glyph row of 16 sheet rows, from sheet row 8.
  for (uint16_t i = 0; i < 256; i++) {
    glyph_table[i] = static_cast<uint16_t>(i % 80 + (i / 80) * 1280 + 640);
  }
  return 1;
}
