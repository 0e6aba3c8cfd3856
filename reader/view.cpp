// The article view: the heading, 23 body lines that scroll smoothly by pixel
// rows through latch copies, paging, Home, the arrow buttons and the knob.
#include "display/display.h"
#include "pc/pc.h"
#include "reader/reader_state.h"

namespace reader {

int16_t top_line;
int16_t article_knob;

static const uint8_t* article_line(int16_t line) {
  return article_text[current_article] + line * LINE_BYTES;
}

// The largest top line: the last 23 body lines in view.
static int16_t last_top_line() {
  // The 24 are the heading and 23 body lines: a 27-line article stops at 3. The shortest article
  // has exactly 24 lines, so the result is never negative.
  return static_cast<int16_t>(article_lines[current_article] - 24);
}

static int16_t knob_for_top_line() {
  int16_t range = last_top_line();
  return range == 0 ? 0 : static_cast<int16_t>(top_line * 41 / range);
}

static void draw_article_knob(int16_t pattern) {
  fill_cells(76, static_cast<int16_t>(11 + article_knob), 76,
             static_cast<int16_t>(11 + article_knob), pattern);
}

static void move_article_knob() {
  // The old knob is erased first, because its place is known from article_knob alone.
  draw_article_knob(12);
  article_knob = knob_for_top_line();
  draw_article_knob(14);
}

static void redraw_article_body() {
  text_colour = 15;
  for (int16_t i = 0; i < 23; i++) {
    draw_article_line(25, static_cast<int16_t>(11 + 2 * i),
                      article_line(static_cast<int16_t>(top_line + 1 + i)));
  }
  text_colour = HEADING_COLOUR;
}

void show_article() {
  // Drawn before text_colour becomes 15, so the heading takes the second glyph set and the body
  // the first.
  draw_article_line(25, 7, article_line(0));
  text_colour = 15;
  for (int16_t i = 0; i < 23; i++) {
    draw_article_line(25, static_cast<int16_t>(11 + 2 * i),
                      article_line(static_cast<int16_t>(i + 1)));
  }
  // This also sets text_colour back to HEADING_COLOUR, which the body drawing above left at 15.
  draw_article_list();
  top_line = 0;
  fill_cells(76, 11, 76, 52, 12);
  fill_cells(76, 11, 76, 11, 14);
  article_knob = 0;
}

// The body occupies pixel rows 88..455, byte columns 25..72.
static constexpr uint16_t BODY_FIRST_ROW = 88;
static constexpr uint16_t BODY_LAST_ROW = 455;

static uint16_t text_row_offset(uint16_t y) { return static_cast<uint16_t>(y * 80 + 25); }

static void copy_text_row(uint16_t source, uint16_t destination) {
  for (uint16_t i = 0; i < LINE_BYTES; i++) {
    latch_copy(static_cast<uint16_t>(source + i), static_cast<uint16_t>(destination + i));
  }
}

// The cell left of the text, byte column 24 of row 88, keeps the view's
// background: its latches blank rows.
static void blank_text_rows(uint16_t first_row) {
  (void)peekb(0xA000, static_cast<uint16_t>(BODY_FIRST_ROW * 80 + 24));
  // Writes leave the latches unchanged, so the single read above serves all four rows.
  for (uint16_t y = first_row; y < first_row + 4; y++) {
    uint16_t offset = text_row_offset(y);
    for (uint16_t i = 0; i < LINE_BYTES; i++) pokeb(0xA000, static_cast<uint16_t>(offset + i), 0);
  }
}

static void scroll_line_down() {
  hide_mouse_cursor();
  top_line = static_cast<int16_t>(top_line + 1);
  set_write_mode_latched();
  text_colour = 15;
  for (int step = 0; step < 4; step++) {
    wait_vertical_retrace();
    // Top to bottom, so that each source row, four below, is read before it is overwritten. The
    // last four rows pick up pixels from below the body and are blanked next.
    for (uint16_t y = BODY_FIRST_ROW; y <= BODY_LAST_ROW; y++) {
      copy_text_row(text_row_offset(static_cast<uint16_t>(y + 4)), text_row_offset(y));
    }
    blank_text_rows(BODY_LAST_ROW - 3);
  }
  set_write_mode_plain();
  // Four steps of four pixel rows make one 16-row line; the bottom row, 11 + 2 * 22 = 55, is now
  // free for the new line.
  draw_article_line(25, 55, article_line(static_cast<int16_t>(top_line + 23)));
  text_colour = HEADING_COLOUR;
  move_article_knob();
}

static void scroll_line_up() {
  hide_mouse_cursor();
  top_line = static_cast<int16_t>(top_line - 1);
  set_write_mode_latched();
  text_colour = 15;
  for (int step = 0; step < 4; step++) {
    wait_vertical_retrace();
    // Bottom to top, since the destination lies below the source; the other order would repeat the
    // top four rows down the body.
    for (uint16_t y = BODY_LAST_ROW - 4; y >= BODY_FIRST_ROW; y--) {
      copy_text_row(text_row_offset(y), text_row_offset(static_cast<uint16_t>(y + 4)));
    }
    blank_text_rows(BODY_FIRST_ROW);
  }
  set_write_mode_plain();
  draw_article_line(25, 11, article_line(static_cast<int16_t>(top_line + 1)));
  text_colour = HEADING_COLOUR;
  move_article_knob();
}

// One step of the up direction: a line up, or, at the top, a dragged knob
// put back where the text is. 0 when there was nothing to do.
static int16_t step_up() {
  if (top_line > 0) {
    scroll_line_up();
  } else if (article_knob != 0) {
    hide_mouse_cursor();
    move_article_knob();
  } else {
    return 0;
  }
  return 1;
}

// While a held key has nothing left to scroll, the loop waits for the next
// interrupt: the keyboard interrupt is what ends the wait.
static void step_down_or_wait() {
  if (top_line < last_top_line()) {
    scroll_line_down();
  } else {
    hlt();
  }
}

static void wait_frames(int frames) {
  for (int i = 0; i < frames; i++) wait_vertical_retrace();
}

void handle_scroll_keys() {
  // key_down is indexed by scan code: 80 is Down, 72 Up, 73 Page Up, 81 Page Down and 71 Home. A
  // held arrow stays in its loop here until released.
  if (key_down[80]) {
    hide_mouse_cursor();
    draw_button(75, 54, 1, "\x02", 0);
    draw_mouse_cursor();
    while (key_down[80]) step_down_or_wait();
    hide_mouse_cursor();
    draw_button(75, 54, 1, "\x02", 1);
  }
  if (key_down[72]) {
    hide_mouse_cursor();
    draw_button(75, 6, 1, "\x01", 0);
    draw_mouse_cursor();
    while (key_down[72]) {
      if (!step_up()) hlt();
    }
    hide_mouse_cursor();
    draw_button(75, 6, 1, "\x01", 1);
  }
  if (key_down[73] && top_line > 0) {
    // Paces the paging while the key is held, as each pass turns one page.
    wait_frames(10);
    hide_mouse_cursor();
    top_line = static_cast<int16_t>(top_line >= 23 ? top_line - 23 : 0);
    redraw_article_body();
    move_article_knob();
  }
  if (key_down[81] && top_line < last_top_line()) {
    wait_frames(10);
    hide_mouse_cursor();
    // In a 201-line article the limit is 177, so paging from 160 stops there and not at 183.
    top_line = static_cast<int16_t>(top_line + 23 < last_top_line() ? top_line + 23
                                                                     : last_top_line());
    redraw_article_body();
    move_article_knob();
  }
  if (key_down[71] && top_line > 0) {
    hide_mouse_cursor();
    show_article();
  }
}

void hold_article_arrow(article_arrow which) {
  int16_t y1 = which == ARROW_DOWN ? 54 : 6;
  const char* label = which == ARROW_DOWN ? "\x02" : "\x01";
  hide_mouse_cursor();
  draw_button(75, y1, 1, label, 0);
  draw_mouse_cursor();
  // Scrolling ends when the button is released or the pointer leaves the arrow, so the mouse is
  // polled after each step.
  while (mouse_in_rect(75, y1, 77, static_cast<int16_t>(y1 + 3)) && mouse_left == 1) {
    if (which == ARROW_DOWN) {
      if (top_line < last_top_line()) scroll_line_down();
    } else {
      (void)step_up();
    }
    draw_mouse_cursor();
    mouse_poll();
    refresh_pointer_cell();
  }
  hide_mouse_cursor();
  draw_button(75, y1, 1, label, 1);
}

void drag_article_knob() {
  hide_mouse_cursor();
  draw_article_knob(12);
  // Kept exactly as pointed, not recomputed from top_line; otherwise the caller's comparison could
  // keep finding a difference and drag again on each pass.
  article_knob = static_cast<int16_t>(pointer_row - 11);
  int16_t old_top = top_line;
  // Knob 20 with limit 177 gives 3540 / 41 = 86; knob 41 gives the limit itself.
  top_line = static_cast<int16_t>(last_top_line() * article_knob / 41);
  draw_article_knob(14);
  draw_mouse_cursor();
  if (top_line != old_top) redraw_article_body();
}

}  // namespace reader
