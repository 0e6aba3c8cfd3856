// The reader's mute button as a listener hears it in pcrun's WAV: "Hiljaa"
// masks the timer interrupt, so a held-level device keeps its last byte;
// the card's AC-coupled line output lets that level decay, and within a
// second of the click the WAV is exactly silent until "Ääntä" brings the
// music back. On every sound device.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 48000;
// The buttons' cells on the main screen, in the mouse driver's pixels.
constexpr const char* SILENCE_CLICK = "10000ms click 122 58";
constexpr const char* SOUND_CLICK = "14000ms click 42 58";
constexpr double SILENCE_AT = 10.1;  // the click's release
constexpr double SOUND_AT = 14.1;

// The samples of a 16-bit stereo WAV's data chunk, or nothing.
std::vector<int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto word = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
  std::vector<int16_t> samples;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = word(at + 4);
    if (std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4) == "data") {
      for (size_t i = at + 8; i + 1 < bytes.size() && i + 1 < at + 8 + size; i += 2) {
        samples.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// The largest magnitude over [from, to) seconds, both channels.
int peak(const std::vector<int16_t>& samples, double from, double to) {
  int most = 0;
  for (size_t i = size_t(from * RATE) * 2; i < size_t(to * RATE) * 2 && i < samples.size(); i++) {
    most = std::max(most, std::abs(int(samples[i])));
  }
  return most;
}

struct device_case {
  const char* name;
  const char* keys;  // device, port, rate, no intro
};

class Mute : public testing::TestWithParam<device_case> {};

TEST_P(Mute, SilenceIsExactWithinASecondAndSoundComesBack) {
  const device_case& d = GetParam();
  std::string wav = testing::TempDir() + "mute_" + d.name + ".wav";
  std::string command = "cd " + std::string(MAGAZINE_DIR) + " && " + BIN_DIR + "/pcrun --keys " + d.keys +
                        " --time '2026-12-22 12:00:00' --event '" + SILENCE_CLICK + "' --event '" + SOUND_CLICK +
                        "' --wav " + wav + " --until 16 lurpafi >/dev/null 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  ASSERT_EQ(WEXITSTATUS(status), 124) << command;
  std::vector<int16_t> samples = read_samples(wav);
  std::remove(wav.c_str());
  ASSERT_GE(samples.size(), size_t(2 * RATE * 16 - 2 * RATE / 100));
  EXPECT_GT(peak(samples, 8, SILENCE_AT), 2000) << "the music before the click";
  EXPECT_EQ(peak(samples, SILENCE_AT + 1, SOUND_AT), 0) << "a second after the click on Hiljaa";
  EXPECT_GT(peak(samples, SOUND_AT + 0.2, 16), 2000) << "the music after the click on Ääntä";
}

INSTANTIATE_TEST_SUITE_P(Devices, Mute,
                         testing::Values(device_case{"sound_blaster", "122e"}, device_case{"dac", "312e"},
                                         device_case{"ultrasound", "24e"}),
                         [](const testing::TestParamInfo<device_case>& info) { return std::string(info.param.name); });

}  // namespace
