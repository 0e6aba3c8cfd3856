// The article file lurpafi.d2, its built-in directory, the line renderer with
// its inline pictures, and the article list of the main screen.
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "pc/pc.h"
#include "reader/reader_state.h"

namespace reader {

// Titles as the list draws them: 13 characters each, code page 437.
const char* const article_title[ARTICLE_COUNT] = {
    "P\x84\x84kirjoitus ", "Demot netiss\x84", "Selkokielt\x84? ", "Ruotsinmatka ",
    "Punahilkka   ",       "Suicide.doc  ", "Anarkiaa     ",  "Evoluutio    ",
    "N\x84kemyst\x84    ", "Teinit       ", "Kannibalismi ",  "N\x94yht\x84       ",
    "Naisen p\x84\x84   ", "TVGA & sivut ", "Skrollausta  ",  "Toimitus     ",
};

const uint16_t article_size[ARTICLE_COUNT] = {
    1296, 3984, 2208, 2112, 3936, 3696, 9648, 3744,
    6960, 2640, 4272, 2688, 3744, 6816, 3792, 1152,
};

uint8_t* article_text[ARTICLE_COUNT];
int16_t article_lines[ARTICLE_COUNT];

int16_t current_article;
int16_t list_top;
int16_t list_knob;

// Each block is cleared before its read, so an article whose bytes are
// missing from a short file shows blank cells, never stale memory.
int16_t load_articles() {
  FILE* file = dos_fopen_read("lurpafi.d2");
  if (file == nullptr) return 0;
  for (int i = 0; i < ARTICLE_COUNT; i++) {
    article_text[i] = static_cast<uint8_t*>(farmalloc(article_size[i]));
    if (article_text[i] == nullptr) {
      std::fclose(file);
      return 0;
    }
    std::memset(article_text[i], 0, article_size[i]);
    (void)std::fread(article_text[i], 1, article_size[i], file);
    article_lines[i] = static_cast<int16_t>(article_size[i] / LINE_BYTES);
  }
  std::fclose(file);
  return 1;
}

// Inline pictures: two rows of twenty 32 x 16-pixel pictures from sheet row
// 136; picture k of a row starts 4 k bytes in.
static constexpr uint16_t PICTURE_SHEET_ROW = 136;

static bool is_picture_escape(const uint8_t* line, int i) {
  return i + 3 < LINE_BYTES && line[i] == '@' && line[i + 1] == 'P' && line[i + 2] >= '1' &&
         line[i + 2] <= 'D';
}

static void copy_picture(uint16_t destination, uint8_t index, uint8_t row_character) {
  uint16_t sheet_row = static_cast<uint16_t>(PICTURE_SHEET_ROW + (row_character == '2' ? 16 : 0));
  uint16_t source =
      static_cast<uint16_t>(FONT_SHEET_OFFSET + sheet_row * 80 + 4 * (index - 0x31));
  for (uint16_t y = 0; y < 16; y++) {
    for (uint16_t x = 0; x < 4; x++) {
      latch_copy(static_cast<uint16_t>(source + x), static_cast<uint16_t>(destination + x));
    }
    source = static_cast<uint16_t>(source + 80);
    destination = static_cast<uint16_t>(destination + 80);
  }
}

// An escape drawn as a picture needs its four bytes inside the line and an
// index from '1' to 'D'; anything else is drawn as ordinary characters, so
// nothing is read beyond the line's 48 bytes.
void draw_article_line(int16_t column, int16_t row, const uint8_t* line) {
  set_write_mode_latched();
  uint16_t destination = static_cast<uint16_t>(row * 640 + column + text_shift);
  for (int i = 0; i < LINE_BYTES;) {
    if (is_picture_escape(line, i)) {
      copy_picture(destination, line[i + 2], line[i + 3]);
      destination = static_cast<uint16_t>(destination + 4);
      i += 4;
    } else {
      draw_glyph(destination, line[i]);
      destination = static_cast<uint16_t>(destination + 1);
      i += 1;
    }
  }
  set_write_mode_plain();
}

void draw_list_rows() {
  for (int16_t r = 0; r < 12; r++) {
    int16_t y = static_cast<int16_t>(16 + 2 * r);
    const char* mark = list_top + r == current_article ? "\xBB" : " ";
    draw_text(3, y, mark);
    draw_text(17, y, mark);
    draw_text(4, y, article_title[list_top + r]);
  }
}

void draw_article_list() {
  hide_mouse_cursor();
  text_colour = 15;
  draw_list_rows();
  text_colour = HEADING_COLOUR;
  fill_cells(20, 16, 20, 35, 12);
  list_knob = static_cast<int16_t>(list_top * 19 / 4);
  fill_cells(20, static_cast<int16_t>(16 + list_knob), 20, static_cast<int16_t>(16 + list_knob),
             14);
}

}  // namespace reader
