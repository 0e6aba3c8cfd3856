// The main screen: its drawing behind a black palette, and the interaction
// loop that polls the mouse and the keys until the user leaves.
#include "display/display.h"
#include "pc/pc.h"
#include "player/player.h"
#include "reader/reader_state.h"

namespace reader {

// Paints the main screen once, then polls mouse and keys until running becomes 0. On each pass the
// pointer cell is refreshed after the poll, the scroll keys are served, and a held left button is
// dispatched by screen area. Push buttons keep control until release, while a knob drag moves one
// step per pass and returns. Drawing over the pointer is preceded by hiding it, and the next pass
// shows it again. Article list and text share current_article, list_top and the knob positions.
static const char CREDIT_LINE[] = "Lurpafi #1 \xC4 toimitus, koodi, grafiikka, musiikki: Lurpafit";
static_assert(sizeof(CREDIT_LINE) == 59 + 1, "the credit line fills the bar's 59 cells");
static const char EXIT_LABEL[] = "\x03\x04";
static const char UP_LABEL[] = "\x01";
static const char DOWN_LABEL[] = "\x02";
static const char SOUND_LABEL[] = " \x8E\x84nt\x84 ";
static const char SILENCE_LABEL[] = " Hiljaa ";

// A pseudo-random sequence of the DOS C library's kind, seeded from the time
// of day, chooses the decoration.
static uint32_t random_state;

static void seed_random_from_time_of_day() {
  REGS regs;
  regs.h.ah = 0x2C;
  int86(0x21, &regs, &regs);
  // Hundredths of a second since midnight: 01:02:03.04 gives 360000 + 12000 + 300 + 4 = 372304.
  random_state = static_cast<uint32_t>(regs.h.ch) * 360000u + regs.h.cl * 6000u +
                 regs.h.dh * 100u + regs.h.dl;
}

static uint16_t next_random() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<uint16_t>((random_state >> 16) & 0x7FFF);
}

// Three decorations of 18 bytes by 112 rows side by side from sheet row 200,
// copied by latches into cells (3, 43)-(20, 56).
static void draw_decoration(uint16_t k) {
  // latch_copy stores the latches and not the written byte, so it needs this mode; ordinary
  // drawing needs the plain mode back afterwards.
  set_write_mode_latched();
  for (uint16_t x = 0; x < 18; x++) {
    for (uint16_t y = 0; y < 112; y++) {
      latch_copy(static_cast<uint16_t>(FONT_SHEET_OFFSET + (200 + y) * 80 + 18 * k + x),
                 static_cast<uint16_t>((344 + y) * 80 + 3 + x));
    }
  }
  set_write_mode_plain();
}

static void draw_music_buttons(int16_t sound_raised, int16_t silence_raised) {
  draw_button(2, 6, 7, SOUND_LABEL, sound_raised);
  draw_button(12, 6, 8, SILENCE_LABEL, silence_raised);
}

void draw_main_screen() {
  draw_desktop();
  char texture[81];
  for (int i = 0; i < 80; i++) texture[i] = '\xB6';
  texture[80] = 0;
  // A text row is two cells high, hence the step of 2; the last one, at 58, reaches cell row 59,
  // the bottom of the screen.
  for (int16_t row = 4; row <= 58; row = static_cast<int16_t>(row + 2)) draw_text(0, row, texture);

  draw_frame(2, 15, 18, 40);
  draw_frame(19, 15, 21, 36);
  draw_frame(2, 42, 21, 57);
  draw_frame(2, 11, 18, 14);
  draw_frame(23, 10, 74, 57);
  draw_frame(23, 6, 74, 9);
  draw_frame(75, 10, 77, 53);

  draw_button(4, 0, 74, CREDIT_LINE, 1);
  draw_button(0, 0, 2, EXIT_LABEL, 1);
  // The pressed button of the pair shows the current state; without music, silence stays pressed
  // and clicks on both are ignored.
  if (music_on) {
    draw_music_buttons(0, 1);
  } else {
    draw_music_buttons(1, 0);
  }
  draw_button(19, 11, 1, UP_LABEL, 1);
  draw_button(19, 37, 1, DOWN_LABEL, 1);
  draw_button(75, 6, 1, UP_LABEL, 1);
  draw_button(75, 54, 1, DOWN_LABEL, 1);

  draw_text(3, 12, "  Artikkelit:  ");
  // This also blanks column 24 at pixel row 88, the cell whose latches the article view later uses
  // to blank scrolled rows.
  fill_cells(24, 11, 73, 56, 15);
  fill_cells(3, 16, 17, 39, 15);

  current_article = 0;
  // The heading's 48 characters cover columns 25 to 72, so the cells at either end are blanked
  // here.
  draw_text(24, 7, " ");
  draw_text(73, 7, " ");
  show_article();

  seed_random_from_time_of_day();
  draw_decoration(next_random() % 3);
}

void refresh_pointer_cell() {
  pointer_col = static_cast<int16_t>(mouse_x / 8);
  pointer_row = static_cast<int16_t>(mouse_y / 8);
}

void track_until_release() {
  draw_mouse_cursor();
  while (mouse_left == 1) {
    mouse_poll();
    refresh_pointer_cell();
    draw_mouse_cursor();
  }
}

// A button pressed and tracked until release; 1 when released over it.
static int16_t press_button(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t width,
                            const char* label) {
  hide_mouse_cursor();
  draw_button(x1, y1, width, label, 0);
  track_until_release();
  hide_mouse_cursor();
  // Judged at the release position, so sliding off the button before letting go cancels the click.
  return mouse_in_rect(x1, y1, x2, y2);
}

static void click_exit_button() {
  int16_t inside = press_button(0, 0, 3, 3, 2, EXIT_LABEL);
  draw_button(0, 0, 2, EXIT_LABEL, 1);
  if (inside) {
    // The loop ends after this pass, so no later pass would show the pointer again.
    draw_mouse_cursor();
    running = 0;
  }
}

static void click_sound_button() {
  if (press_button(2, 6, 10, 9, 7, SOUND_LABEL)) {
    draw_music_buttons(0, 1);
    if (music_muted == 1) {
      player_unmute();
      music_muted = 0;
    }
  } else {
    // A cancelled click restores the look that matches music_muted: raised when muted, pressed
    // when sounding.
    draw_button(2, 6, 7, SOUND_LABEL, music_muted == 1 ? 1 : 0);
  }
}

static void click_silence_button() {
  if (press_button(12, 6, 21, 9, 8, SILENCE_LABEL)) {
    draw_music_buttons(1, 0);
    if (music_muted == 0) {
      music_muted = 1;
      player_mute();
    }
  } else {
    draw_button(12, 6, 8, SILENCE_LABEL, music_muted == 1 ? 0 : 1);
  }
}

static void click_list_up() {
  if (press_button(19, 11, 21, 14, 1, UP_LABEL)) {
    if (list_top > 0) {
      list_top = static_cast<int16_t>(list_top - 1);
      draw_article_list();
    } else if (list_knob != 0) {
      // A drag can leave the knob at 1 to 4 with the list still at the top, as 4 * 4 / 19 = 0;
      // redrawing recomputes the knob from list_top and puts it back at 0.
      draw_article_list();
    }
  }
  draw_button(19, 11, 1, UP_LABEL, 1);
}

static void click_list_down() {
  if (press_button(19, 37, 21, 40, 1, DOWN_LABEL)) {
    // Sixteen titles less twelve visible rows leave 4 as the largest top, which keeps the title
    // index at 15 or below.
    if (list_top < 4) {
      list_top = static_cast<int16_t>(list_top + 1);
      draw_article_list();
    }
  }
  draw_button(19, 37, 1, DOWN_LABEL, 1);
}

// The knob follows the pointer; the list follows the knob in steps of five
// knob positions, and the knob stays where the pointer put it.
static void drag_list_knob() {
  hide_mouse_cursor();
  fill_cells(20, static_cast<int16_t>(16 + list_knob), 20, static_cast<int16_t>(16 + list_knob),
             12);
  list_knob = static_cast<int16_t>(pointer_row - 16);
  int16_t old_top = list_top;
  // Knob 4 gives top 0, knob 5 gives 1, and knob 19, the end of the track, gives 4.
  list_top = static_cast<int16_t>(list_knob * 4 / 19);
  fill_cells(20, static_cast<int16_t>(16 + list_knob), 20, static_cast<int16_t>(16 + list_knob),
             14);
  draw_mouse_cursor();
  if (list_top != old_top) {
    text_colour = 15;
    draw_list_rows();
    text_colour = HEADING_COLOUR;
  }
}

static void handle_left_button() {
  if (mouse_in_rect(0, 0, 3, 3)) {
    click_exit_button();
  } else if (mouse_in_rect(75, 11, 77, 52) && pointer_row - 11 != article_knob) {
    // The knob comparison stops a pointer held still from redrawing on every pass.
    drag_article_knob();
  } else if (mouse_in_rect(19, 16, 21, 35) && pointer_row - 16 != list_knob) {
    drag_list_knob();
  } else if (mouse_in_rect(2, 6, 10, 9) && music_on) {
    click_sound_button();
  } else if (mouse_in_rect(12, 6, 21, 9) && music_on) {
    click_silence_button();
  } else if (mouse_in_rect(19, 11, 21, 14)) {
    click_list_up();
  } else if (mouse_in_rect(19, 37, 21, 40)) {
    click_list_down();
  } else {
    if (mouse_in_rect(3, 16, 17, 39)) {
      // Titles are two cells high: pointer row 21 with list_top 3 gives (21 - 16) / 2 + 3 = 5.
      int16_t n = static_cast<int16_t>((pointer_row - 16) / 2 + list_top);
      // The button may still be down on the next pass; reopening the same article would redraw it
      // and lose its scroll position.
      if (n != current_article) {
        hide_mouse_cursor();
        current_article = n;
        show_article();
      }
    }
    if (mouse_in_rect(75, 54, 77, 57)) {
      hold_article_arrow(ARROW_DOWN);
    } else if (mouse_in_rect(75, 6, 77, 9)) {
      hold_article_arrow(ARROW_UP);
    }
  }
}

void interaction_pass() {
  draw_mouse_cursor();
  mouse_poll();
  refresh_pointer_cell();
  if (key_down[1]) running = 0;
  handle_scroll_keys();
  if (mouse_left == 1) handle_left_button();
}

void run_interaction_loop() {
  do {
    interaction_pass();
  } while (running != 0);
}

}  // namespace reader
