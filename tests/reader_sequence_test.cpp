// The reader's run in time: the opening logo's frames and positions, the
// fades, and the music fade at the end, watched at every vertical retrace of
// a whole run on the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "display/display.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "player/player.h"
#include "reader/reader.h"
#include "reader/reader_state.h"

namespace {

// What the host saw at each retrace of the run.
struct retrace_record {
  uint8_t mode;
  uint16_t volume;
  bool all_black;
  std::vector<uint32_t> row;  // scan line 200 of a 256-colour frame
};

std::vector<retrace_record> seen;
std::string console_keys;
size_t console_position;
std::unique_ptr<vga_frame> frame(new vga_frame);
int exit_after_frames_in_mode_12h;  // 0 = never
int frames_in_mode_12h;
std::vector<std::pair<int, uint8_t>> key_script;  // frame in mode 12h, scan code

int read_console() {
  if (console_position >= console_keys.size()) return -1;
  return static_cast<uint8_t>(console_keys[console_position++]);
}

void on_retrace(uint64_t) {
  retrace_record r;
  r.mode = bda_read(0x49);
  r.volume = player_volume;
  vga_scanout(frame.get());
  r.all_black = true;
  for (size_t i = 0; i < size_t(frame->width) * frame->height; i++) {
    if ((frame->pixels[i] & 0xFFFFFF) != 0) r.all_black = false;
  }
  if (r.mode == 0x13 && frame->width == 320) {
    r.row.assign(frame->pixels + 200 * 320, frame->pixels + 201 * 320);
  }
  seen.push_back(r);
  if (r.mode == 0x12) {
    frames_in_mode_12h++;
    for (auto& [at, code] : key_script) {
      if (at == frames_in_mode_12h) keyboard_host_scancode(code);
    }
    if (frames_in_mode_12h == exit_after_frames_in_mode_12h) pc_request_exit(99);
  }
}

class ReaderSequence : public testing::Test {
 protected:
  int run(const std::string& keys) {
    seen.clear();
    console_keys = keys;
    console_position = 0;
    frames_in_mode_12h = 0;
    text_shift = 0;
    text_colour = 14;
    frame_style = 15;
    cursor_drawn = 0;
    for (auto& k : key_down) k = 0;
    player_volume = 64;
    pc_config config;
    config.start_time = 0;
    pc_host host = {};
    host.console_read = read_console;
    host.retrace = on_retrace;
    pc_boot(config, host);
    pc_install_program("LURPAFI", reader::main);
    std::filesystem::current_path(MAGAZINE_DIR);
    const char* argv[] = {"LURPAFI"};
    return pc_run_program("LURPAFI", 1, argv);
  }
  void TearDown() override {
    key_script.clear();
    exit_after_frames_in_mode_12h = 0;
  }
};

TEST_F(ReaderSequence, TheLogoSlidesInHoldsAndSlidesOutInQuarterPixels) {
  exit_after_frames_in_mode_12h = 1;
  ASSERT_EQ(run("4e"), 99);
  std::vector<const retrace_record*> unchained;
  for (auto& r : seen) {
    if (r.mode == 0x13) unchained.push_back(&r);
  }
  // The frames of the sequence are its last 283; those before them pass
  // while the logo is copied, showing the black left half.
  const size_t steps = 29 + 211 + 42 + 1;
  ASSERT_GE(unchained.size(), steps);
  std::vector<const retrace_record*> logo(unchained.end() - steps, unchained.end());
  for (size_t f = 0; f + steps < unchained.size(); f++) {
    EXPECT_EQ(unchained[f]->row, logo[0]->row) << "copying frame " << f;
  }

  // The positions each frame shows, in quarter pixels; the hold shows the
  // logo exactly (virtual column 320), the last frame the black left half
  // one row down.
  std::vector<int> positions;
  for (int p = 0, speed = 60; p < 1280; p += --speed) positions.push_back(p);
  for (int i = 0; i < 211; i++) positions.push_back(1280);
  for (int p = 1280, speed = 10; p < 2560; p += ++speed) positions.push_back(p);
  positions.push_back(-1);
  ASSERT_EQ(positions.size(), logo.size());
  EXPECT_EQ(positions[28], 1274);

  const std::vector<uint32_t>& hold = logo[29]->row;
  uint32_t black = logo[0]->row[0];
  for (size_t f = 0; f < logo.size(); f++) {
    for (int x = 0; x < 320; x++) {
      int column = positions[f] < 0 ? 0 : positions[f] / 4 + x;
      uint32_t expected = column >= 320 && column < 640 ? hold[column - 320] : black;
      ASSERT_EQ(logo[f]->row[x], expected) << "frame " << f << " x " << x;
    }
  }
}

TEST_F(ReaderSequence, FadesReachThePaletteAndEndBlack) {
  exit_after_frames_in_mode_12h = 120;
  ASSERT_EQ(run("4e"), 99);
  uint8_t dac[768];
  outp(0x3C7, 0);
  for (auto& c : dac) c = inp(0x3C9);
  EXPECT_EQ(std::memcmp(dac, reader::target_palette, sizeof dac), 0);

  // Esc at frame 100 of the main screen: 65 fade steps, then text mode.
  key_script = {{100, 0x01}, {103, 0x81}};
  exit_after_frames_in_mode_12h = 0;
  ASSERT_EQ(run("4e"), 0);
  const retrace_record* last = nullptr;
  int black_frames = 0;
  for (auto& r : seen) {
    if (r.mode != 0x12) continue;
    last = &r;
    black_frames = r.all_black ? black_frames + 1 : 0;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->all_black);
  EXPECT_GE(black_frames, 1);
}

TEST_F(ReaderSequence, LeavingWithMusicFadesTheVolumeOverSixtyFourFrames) {
  key_script = {{100, 0x01}, {103, 0x81}};
  ASSERT_EQ(run("121e"), 0);
  std::vector<uint16_t> volumes;
  for (auto& r : seen) {
    if (r.mode == 0x12) volumes.push_back(r.volume);
  }
  // The volume stays 64 until the fade-out of the screen is over, then
  // falls by one after each frame; the last step to 0 comes right before
  // the music stops and text mode is set.
  size_t first = 0;
  while (first < volumes.size() && volumes[first] == 64) first++;
  EXPECT_GE(first, 100u + 65u);
  ASSERT_EQ(volumes.size() - first, 63u);
  for (size_t i = 0; i < 63; i++) EXPECT_EQ(volumes[first + i], 63 - i) << "frame " << i;
  EXPECT_EQ(player_volume, 0);
}

}  // namespace
