// The reader's program-wide state and the operations its parts share.
#pragma once

#include <cstdint>

namespace reader {

// Settings the start-up dialogue fills.
extern int16_t music_on;
extern int16_t music_muted;
extern int16_t music_device;
extern uint16_t music_port;
extern uint16_t mixing_rate;
extern int16_t running;

// The article directory and the loaded articles.
constexpr int ARTICLE_COUNT = 16;
constexpr int LINE_BYTES = 48;
constexpr uint32_t ARTICLE_FILE_SIZE = 62688;
extern const char* const article_title[ARTICLE_COUNT];
extern const uint16_t article_size[ARTICLE_COUNT];
extern uint8_t* article_text[ARTICLE_COUNT];
extern int16_t article_lines[ARTICLE_COUNT];

// The article list.
extern int16_t current_article;
extern int16_t list_top;
extern int16_t list_knob;

// The article view.
extern int16_t top_line;
extern int16_t article_knob;

// The main screen's colours as captured from the DAC, and the colours of
// the fade step on show.
extern uint8_t target_palette[768];
extern uint8_t fade_palette[768];

// The text the second glyph set is selected with whenever article text and
// list titles are not being drawn.
constexpr int16_t HEADING_COLOUR = 14;

[[noreturn]] void fatal_exit(const char* message);

void run_dialogue();
void launch_intro();
void show_opening_logo();

int16_t load_articles();
void draw_article_line(int16_t column, int16_t row, const uint8_t* line);
void draw_list_rows();
void draw_article_list();

void draw_main_screen();
void run_interaction_loop();
void interaction_pass();
void track_until_release();
void refresh_pointer_cell();

void show_article();
void handle_scroll_keys();
void drag_article_knob();
enum article_arrow { ARROW_UP, ARROW_DOWN };
void hold_article_arrow(article_arrow which);

}  // namespace reader
