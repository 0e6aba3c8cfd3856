// The reader's run: the start-up dialogue, the intro launch, the opening logo,
// the initialisation in its fixed order, the fades, the interaction loop and
// the shut-down that ends with a closing line in text mode.
#include <cstring>

#include "display/display.h"
#include "intro/launch_token.h"
#include "pc/pc.h"
#include "player/player.h"
#include "reader/reader.h"
#include "reader/reader_state.h"

namespace reader {

int16_t music_on;
int16_t music_muted;
int16_t music_device;
uint16_t music_port;
uint16_t mixing_rate;
int16_t running;

uint8_t target_palette[768];
uint8_t fade_palette[768];

void fatal_exit(const char* message) {
  restore_text_mode();
  dos_printf("%s\n", message);
  dos_exit(0);
}

// One key from DOS direct console input without echo (function 07h). An
// extended key arrives as 0 and then its scan code; no question accepts 0,
// so the scan code is judged as a character of its own.
static uint8_t read_console_key() {
  REGS regs;
  regs.h.ah = 0x07;
  int86(0x21, &regs, &regs);
  return regs.h.al;
}

static constexpr uint8_t KEY_ESC = 27;

// Reads until one of the accepted keys (or Esc) comes; the accepted key is
// echoed on a line of its own.
static uint8_t ask(const char* accepted) {
  for (;;) {
    uint8_t key = read_console_key();
    if (key == KEY_ESC) fatal_exit("Moi.");
    if (key != 0 && std::strchr(accepted, key) != nullptr) {
      dos_printf("%c\n", key);
      return key;
    }
  }
}

void run_dialogue() {
  dos_printf("\xC4\xC4 Lurpafi #1 \xC4\xC4\n");
  dos_printf("1 - LurpaBlaster\n");
  dos_printf("2 - Gravis UltraLurpa\n");
  dos_printf("3 - D/A lurpaer\n");
  dos_printf("4 - Lurpafatkaa musiikkinne.\n");
  switch (ask("1234")) {
    case '1': music_device = 1; break;
    case '2': music_device = 2; break;
    case '3': music_device = 0; break;
    default: music_on = 0; break;
  }

  if (music_on == 1 && (music_device == 1 || music_device == 2)) {
    dos_printf("Ja osoitehan oli 2x0:\n");
    uint8_t key = ask("123456");
    music_port = static_cast<uint16_t>(0x200 + (key - '0') * 0x10);
  }
  if (music_on == 1 && music_device == 0) {
    dos_printf("Ja osoitehan oli LPTx:\n");
    uint8_t key = ask("1234");
    music_port = peek(0x40, static_cast<uint16_t>(0x08 + (key - '1') * 2));
  }
  if (music_on == 1 && (music_device == 0 || music_device == 1)) {
    dos_printf("Lurpafauksen taajuus:\n");
    dos_printf("1 - 11000 Hz\n");
    dos_printf("2 - 21000 Hz\n");
    dos_printf("3 - 32000 Hz\n");
    static const uint16_t rates[3] = {11000, 21000, 40000};
    mixing_rate = rates[ask("123") - '1'];
  }

  dos_printf("Ja haluakkon\x84\x84 n\x84hd\x84 intron (486+) K/E?");
  for (;;) {
    uint8_t key = read_console_key();
    if (key == KEY_ESC) fatal_exit("Aijaa.");
    if (key == 'K' || key == 'k') {
      launch_intro();
      return;
    }
    if (key == 'E' || key == 'e') return;
  }
}

// The intro runs as a child program through the command interpreter; its
// result does not matter, and a missing intro simply lets the reader go on.
void launch_intro() {
  char command[8 + sizeof(launch_token)];
  std::strcpy(command, "lpintro ");
  std::strcat(command, launch_token);
  dos_system(command);
}

static void write_dac(const uint8_t* colours) {
  outp(0x3C8, 0);
  for (int i = 0; i < 768; i++) outp(0x3C9, colours[i]);
}

static void capture_and_blank_palette() {
  outp(0x3C7, 0);
  for (int i = 0; i < 768; i++) target_palette[i] = inp(0x3C9);
  outp(0x3C8, 0);
  for (int i = 0; i < 768; i++) outp(0x3C9, 0);
}

// 65 steps: step k shows every component at the smaller of k and its target.
static void fade_in() {
  std::memset(fade_palette, 0, sizeof fade_palette);
  for (int step = 0; step < 65; step++) {
    wait_vertical_retrace();
    write_dac(fade_palette);
    for (int i = 0; i < 768; i++) {
      if (fade_palette[i] < target_palette[i]) fade_palette[i]++;
    }
  }
}

static void fade_out() {
  for (int step = 0; step < 65; step++) {
    wait_vertical_retrace();
    write_dac(fade_palette);
    for (int i = 0; i < 768; i++) {
      if (fade_palette[i] != 0) fade_palette[i]--;
    }
  }
}

static void initialise() {
  if (music_on) {
    if (!player_init_device(static_cast<uint16_t>(music_device), music_port)) {
      fatal_exit("\x8E\x84nikorttia ei l\x94ydy.");
    }
    if (!player_load_module("lurpafi.d1")) fatal_exit("N\x84pit irti!");
  }
  if (!load_font_sheet("lurpafi.d1")) fatal_exit("Lurpafimuisti loppui.");
  capture_and_blank_palette();
  if (!load_articles()) fatal_exit("Lurpafeja on poistettu!!");
  if (!mouse_reset()) fatal_exit("Hiiriajuri puuttuupi. Nih.");
  mouse_set_range(637, 476);
  draw_main_screen();
  if (music_on) player_start(mixing_rate);
  install_keyboard_handler();
  fade_in();
}

[[noreturn]] static void shut_down() {
  fade_out();
  if (music_on) {
    if (music_muted == 1) {
      player_unmute();
    } else {
      for (int frame = 0; frame < 64; frame++) {
        wait_vertical_retrace();
        if (player_volume > 0) player_volume = static_cast<uint16_t>(player_volume - 1);
      }
    }
    player_stop();
  }
  remove_keyboard_handler();
  fatal_exit("Jonain p\x84iv\x84n\x84 meid\x84n kaikkien sis\x84ll\x84 on pieni lurpafi.");
}

static void reset_program_state() {
  music_on = 1;
  music_muted = 0;
  music_device = 0;
  music_port = 0;
  mixing_rate = 0;
  running = 1;
  current_article = 0;
  list_top = 0;
  list_knob = 0;
  top_line = 0;
  article_knob = 0;
}

int main(int argc, char** argv) {
  reset_program_state();
  run_dialogue();
  show_opening_logo();
  initialise();
  run_interaction_loop();
  shut_down();
}

}  // namespace reader
