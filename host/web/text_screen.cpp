// The page's text screen: teletype output onto 80 x 25 cells.
#include "host/web/text_screen.h"

#include <cstring>

#include "host/console.h"

static void scroll_up(text_screen* screen) {
  std::memmove(screen->cells[0], screen->cells[1], sizeof screen->cells - TEXT_COLUMNS);
  std::memset(screen->cells[TEXT_ROWS - 1], ' ', TEXT_COLUMNS);
}

static void line_feed(text_screen* screen) {
  if (screen->row == TEXT_ROWS - 1) {
    scroll_up(screen);
  } else {
    screen->row++;
  }
}

void text_screen_clear(text_screen* screen) {
  std::memset(screen->cells, ' ', sizeof screen->cells);
  screen->row = screen->column = 0;
  screen->changes++;
}

void text_screen_write(text_screen* screen, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    switch (byte) {
      case 0x07:  // the bell shows nothing
        break;
      case 0x08:
        if (screen->column > 0) screen->column--;
        break;
      case 0x09:
        screen->column = (screen->column / 8 + 1) * 8;
        if (screen->column >= TEXT_COLUMNS) screen->column = TEXT_COLUMNS - 1;
        break;
      case 0x0A:
        // The programs end lines with a bare line feed, which their C
        // library's text mode sends as CR LF.
        screen->column = 0;
        line_feed(screen);
        break;
      case 0x0D:
        screen->column = 0;
        break;
      default:
        // A character in the last column wraps the cursor to the next line.
        screen->cells[screen->row][screen->column] = byte;
        if (++screen->column == TEXT_COLUMNS) {
          screen->column = 0;
          line_feed(screen);
        }
    }
  }
  if (count) screen->changes++;
}

size_t text_screen_utf8(const text_screen* screen, char* out) {
  size_t n = 0;
  for (int row = 0; row < TEXT_ROWS; row++) {
    int end = TEXT_COLUMNS;
    while (end > 0 && (screen->cells[row][end - 1] == ' ' || screen->cells[row][end - 1] == 0)) end--;
    for (int column = 0; column < end; column++) {
      // Cells never hold the controls (they act on the cursor), so every
      // byte is its glyph.
      n += static_cast<size_t>(console_cp437_to_utf8(screen->cells[row][column], out + n));
    }
    out[n++] = '\n';
  }
  out[n] = '\0';
  return n;
}
