// The mouse driver calls, the software pointer over a patterned screen, and
// the keyboard interrupt routine's key table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display_fixture.h"

namespace {

// The pointer, top row first: '0' transparent, '1' value 0, '2' value 15.
const char* const pointer_rows[16] = {
    "11",         "121",         "1221",       "12221",      "122221",     "1222221",
    "12222221",   "122222221",   "1222222221", "12222222221", "1222222221", "122222221",
    "12222221",   "111112221",   "000012221",  "00000111",
};

// Every pixel of the screen gets a value that differs from its neighbours'.
uint32_t background_at(uint16_t offset) {
  uint32_t v = offset * 2654435761u;
  return v ^ (v >> 13);
}

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    load_marked_sheet();
    cursor_drawn = 0;
    cursor_x = 0;
    cursor_y = 0;
    for (uint16_t offset = 0; offset < 38400; offset++) put_planes(offset, background_at(offset));
  }

  // The whole visible screen, all planes.
  static std::vector<uint32_t> snapshot() {
    std::vector<uint32_t> all;
    for (uint32_t offset = 0; offset < 38400; offset++) {
      all.push_back(planes_at(static_cast<uint16_t>(offset)));
    }
    return all;
  }

  static uint8_t background_pixel(int x, int y) {
    uint32_t planes = background_at(static_cast<uint16_t>(y * 80 + x / 8));
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    uint8_t value = 0;
    for (int p = 0; p < 4; p++) {
      if ((planes >> (8 * p)) & bit) value = static_cast<uint8_t>(value | (1 << p));
    }
    return value;
  }

  // Checks every pixel of the 24 x 16 box at the pointer's bytes.
  static void expect_pointer_at(int x, int y) {
    for (int i = 0; i < 16 && y + i < 480; i++) {
      for (int px = x / 8 * 8; px < x / 8 * 8 + 24 && px < 640; px++) {
        int j = px - x;
        uint8_t expected = background_pixel(px, y + i);
        const char* row = pointer_rows[i];
        if (j >= 0 && j < static_cast<int>(std::strlen(row)) && row[j] != '0') {
          expected = row[j] == '1' ? 0 : 15;
        }
        ASSERT_EQ(pixel_at(static_cast<uint16_t>(px), static_cast<uint16_t>(y + i)), expected)
            << "pointer at " << x << "," << y << " pixel " << px << "," << y + i;
      }
    }
  }

  static void place(int16_t x, int16_t y) {
    mouse_x = x;
    mouse_y = y;
  }
};

TEST_F(Pointer, DrawsTheShapeAndSavesThreeBytesPerRow) {
  std::vector<uint32_t> before = snapshot();
  const int16_t positions[][2] = {{100, 50}, {0, 0}, {7, 200}, {333, 13}};
  for (const auto& p : positions) {
    place(p[0], p[1]);
    draw_mouse_cursor();
    EXPECT_EQ(cursor_drawn, 1);
    EXPECT_EQ(cursor_x, p[0]);
    EXPECT_EQ(cursor_y, p[1]);
    expect_pointer_at(p[0], p[1]);
    for (int i = 0; i < 16; i++) {
      for (int b = 0; b < 3; b++) {
        ASSERT_EQ(planes_at(static_cast<uint16_t>(CURSOR_SAVE + 4 * i + b)),
                  background_at(static_cast<uint16_t>((p[1] + i) * 80 + p[0] / 8 + b)));
      }
    }
    hide_mouse_cursor();
    EXPECT_EQ(cursor_drawn, 0);
    EXPECT_EQ(snapshot(), before);
  }
}

// Moving: the old place gets its background back, the new one the pointer.
TEST_F(Pointer, MovesWithoutLeavingATrail) {
  place(100, 50);
  draw_mouse_cursor();
  place(104, 52);
  draw_mouse_cursor();
  expect_pointer_at(104, 52);
  EXPECT_EQ(pixel_at(100, 50), background_pixel(100, 50));
  EXPECT_EQ(pixel_at(101, 51), background_pixel(101, 51));
}

// Column 637: the saved bytes are byte 79 of the row and the first two of the
// next scan line; pixels beyond 639 are not drawn.
TEST_F(Pointer, RightEdgeClipsAtColumn639) {
  std::vector<uint32_t> before = snapshot();
  place(637, 100);
  draw_mouse_cursor();
  expect_pointer_at(637, 100);
  for (int i = 0; i < 16; i++) {
    uint16_t d = static_cast<uint16_t>((100 + i) * 80 + 79);
    for (int b = 0; b < 3; b++) {
      ASSERT_EQ(planes_at(static_cast<uint16_t>(CURSOR_SAVE + 4 * i + b)), before[d + b]);
    }
    EXPECT_EQ(planes_at(static_cast<uint16_t>(d + 1)), before[d + 1]) << i;
    EXPECT_EQ(planes_at(static_cast<uint16_t>(d + 2)), before[d + 2]) << i;
  }
  hide_mouse_cursor();
  EXPECT_EQ(snapshot(), before);
}

// Row 476: only shape rows 0 to 3 are saved and drawn; the sheet below the
// screen keeps its bytes.
TEST_F(Pointer, BottomEdgeClipsAtRow479) {
  std::vector<uint32_t> before = snapshot();
  place(600, 476);
  draw_mouse_cursor();
  expect_pointer_at(600, 476);
  for (uint16_t row = 0; row < 4; row++) {
    for (uint16_t column = row == 0 ? 16 : 0; column < 80; column++) {
      ASSERT_EQ(planes_at(static_cast<uint16_t>(38400 + 80 * row + column)), sheet_mark(row, column))
          << row << "," << column;
    }
  }
  hide_mouse_cursor();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Pointer, RepeatedCallsChangeNothing) {
  place(200, 300);
  draw_mouse_cursor();
  // Drawn again without a move: nothing is drawn or saved.
  put_planes(300 * 80 + 25, 0x12345678);
  std::vector<uint32_t> drawn = snapshot();
  draw_mouse_cursor();
  EXPECT_EQ(snapshot(), drawn);

  hide_mouse_cursor();
  put_planes(300 * 80 + 25, 0x0F0F0F0F);
  std::vector<uint32_t> hidden = snapshot();
  hide_mouse_cursor();
  EXPECT_EQ(snapshot(), hidden);
}

// Map mask 0Fh, bit mask FFh, write mode 0, set/reset and its enable as found.
TEST_F(Pointer, LeavesTheGraphicsControllerAsFound) {
  vga_set_reg(VGA_GC_INDEX, 0x01, 0x05);
  vga_set_reg(VGA_GC_INDEX, 0x00, 0x0A);
  vga_set_reg(VGA_SEQ_INDEX, 0x02, 0x03);
  place(50, 60);
  draw_mouse_cursor();
  EXPECT_EQ(vga_get_reg(VGA_GC_INDEX, 0x01), 0x05);
  EXPECT_EQ(vga_get_reg(VGA_GC_INDEX, 0x00), 0x0A);
  EXPECT_EQ(vga_get_reg(VGA_GC_INDEX, 0x08), 0xFF);
  EXPECT_EQ(vga_get_reg(VGA_GC_INDEX, 0x05) & 0x03, 0);
  EXPECT_EQ(vga_get_reg(VGA_SEQ_INDEX, 0x02), 0x0F);
  vga_set_reg(VGA_GC_INDEX, 0x01, 0x00);
  expect_pointer_at(50, 60);
}

TEST(MouseDriver, ResetRangeAndPoll) {
  boot_machine();
  EXPECT_NE(mouse_reset(), 0);
  mouse_set_range(637, 476);
  mouse_set_position(700, 500);
  mouse_poll();
  EXPECT_EQ(mouse_x, 637);
  EXPECT_EQ(mouse_y, 476);
  mouse_set_position(123, 45);
  mouse_host_buttons(true, false);
  mouse_poll();
  EXPECT_EQ(mouse_x, 123);
  EXPECT_EQ(mouse_y, 45);
  EXPECT_EQ(mouse_left, 1);
  EXPECT_EQ(mouse_right, 0);
  mouse_host_buttons(false, true);
  mouse_poll();
  EXPECT_EQ(mouse_left, 0);
  EXPECT_EQ(mouse_right, 1);
}

TEST(MouseDriver, MissingDriverResetsToZero) {
  pc_config config;
  config.mouse = false;
  pc_host host = {};
  pc_boot(config, host);
  EXPECT_EQ(mouse_reset(), 0);
}

TEST(MouseDriver, InRectUsesTheLastRefreshedCell) {
  pointer_col = 20;
  pointer_row = 16;
  mouse_x = 0;  // a newer poll does not count
  mouse_y = 0;
  const struct {
    int16_t x1, y1, x2, y2, inside;
  } cases[] = {
      {20, 16, 20, 16, 1}, {19, 16, 21, 35, 1}, {21, 16, 30, 20, 0},
      {0, 17, 79, 59, 0},  {0, 0, 19, 59, 0},   {-5, -5, 20, 16, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mouse_in_rect(c.x1, c.y1, c.x2, c.y2), c.inside) << c.x1 << "," << c.y1;
  }
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_machine();
    _enable();
    for (auto& k : key_down) k = 0;
    bios_vector = _dos_getvect(9);
    install_keyboard_handler();
  }
  void TearDown() override { remove_keyboard_handler(); }

  // One byte from the keyboard, delivered through interrupt 9.
  static void key(uint8_t code) {
    keyboard_host_scancode(code);
    for (int i = 0; i < 4; i++) hlt();
  }

  static uint16_t bios_buffer_fill() {
    return static_cast<uint16_t>(peek(0x40, 0x1C) - peek(0x40, 0x1A));
  }

  interrupt_handler bios_vector = nullptr;
};

TEST_F(Keyboard, MakeAndBreakCodes) {
  EXPECT_EQ(_dos_getvect(9), keyboard_isr);
  EXPECT_EQ(saved_keyboard_vector, bios_vector);
  const struct {
    uint8_t code;
    uint8_t key;
    uint8_t down;
  } cases[] = {
      {0x01, 0x01, 1}, {0x1E, 0x1E, 1}, {0x81, 0x01, 0}, {0x60, 0x60, 1},
      {0xE0, 0x60, 0}, {0x61, 0x61, 1}, {0xE1, 0x61, 0}, {0x9E, 0x1E, 0},
  };
  outp(0x61, 0x0C);
  for (const auto& c : cases) {
    key(c.code);
    EXPECT_EQ(key_down[c.key], c.down) << std::hex << int(c.code);
  }
  // The acknowledge pulse leaves bit 7 clear and the other bits as they were.
  EXPECT_EQ(inp(0x61), 0x0C);
  // The BIOS saw none of them.
  EXPECT_EQ(bios_buffer_fill(), 0);
}

TEST_F(Keyboard, RemovePutsTheBiosRoutineBack) {
  remove_keyboard_handler();
  EXPECT_EQ(_dos_getvect(9), bios_vector);
  key(0x1E);  // 'a' reaches the BIOS buffer again
  EXPECT_EQ(key_down[0x1E], 0);
  EXPECT_NE(bios_buffer_fill(), 0);
  install_keyboard_handler();
}

}  // namespace
