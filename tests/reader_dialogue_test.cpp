// The start-up dialogue, byte for byte, and the messages of the early ends.
#include <gtest/gtest.h>

#include "tests/reader_run.h"

namespace {

// Scripts key presses into the reader, run as a child process, and compares its whole stdout and
// exit status with text pieced together from the prompt constants. The first suite gives it an
// empty folder, so a run ends either at an Esc or at the missing logo. The second supplies
// lurpafi.d1, spoils one condition per case and expects the full dialogue followed by one message.
// Both share the constants, so a changed prompt is edited once here.
const std::string DEVICE_MENU =
    "── Lurpafi #1 ──\n"
    "1 - LurpaBlaster\n"
    "2 - Gravis UltraLurpa\n"
    "3 - D/A lurpaer\n"
    "4 - Lurpafatkaa musiikkinne.\n";
// The port and rate prompts end in a newline because the accepted key is echoed on a line of its
// own, which the expected texts add as "1\n" and the like.
const std::string CARD_PORT = "Ja osoitehan oli 2x0:\n";
const std::string LPT_PORT = "Ja osoitehan oli LPTx:\n";
const std::string RATE_MENU =
    "Lurpafauksen taajuus:\n"
    "1 - 11000 Hz\n"
    "2 - 21000 Hz\n"
    "3 - 32000 Hz\n";
// No newline here: the answer is not echoed, so whatever is printed next follows directly after
// the question mark.
const std::string INTRO_QUESTION = "Ja haluakkonää nähdä intron (486+) K/E?";
// Without lurpafi.d1 the run ends at the logo, right after the dialogue.
const std::string NO_LOGO = "E-i olek-uv-aa\n";

struct dialogue_case {
  // Names both the data folder and the generated test, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  // Backslashes are doubled so that pcrun itself receives \e or \x0d as text; shell_quote keeps
  // the shell from touching them.
  const char* keys;
  std::string expected;
};

class ReaderDialogue : public testing::TestWithParam<dialogue_case> {};

TEST_P(ReaderDialogue, PrintsExactlyAndEndsWithStatusZero) {
  const dialogue_case& c = GetParam();
  std::string dir = make_magazine_dir(std::string("dialogue_") + c.name, false, false);
  run_result r = run_pcrun({"--dir", dir, "--keys", c.keys, "--without", "intro", "lurpafi"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.out, c.expected);
  EXPECT_EQ(r.status, 0);
}

// In other_keys_ignored the device menu skips x, 0, space, 5 and 0Dh and takes 1; the port prompt
// skips everything up to the next 2, including 7 and 9; the rate menu skips a, b, c and 9 and
// takes 2; e then answers the intro question.
INSTANTIATE_TEST_SUITE_P(
    Paths, ReaderDialogue,
    testing::Values(
        dialogue_case{"esc_first", "\\e", DEVICE_MENU + "Moi.\n"},
        dialogue_case{"esc_port", "1\\e", DEVICE_MENU + "1\n" + CARD_PORT + "Moi.\n"},
        dialogue_case{"esc_rate", "11\\e",
                      DEVICE_MENU + "1\n" + CARD_PORT + "1\n" + RATE_MENU + "Moi.\n"},
        dialogue_case{"esc_intro", "4\\e", DEVICE_MENU + "4\n" + INTRO_QUESTION + "Aijaa.\n"},
        dialogue_case{"no_music", "4e", DEVICE_MENU + "4\n" + INTRO_QUESTION + NO_LOGO},
        dialogue_case{"ultrasound_no_rate", "25E",
                      DEVICE_MENU + "2\n" + CARD_PORT + "5\n" + INTRO_QUESTION + NO_LOGO},
        dialogue_case{"dac_port_then_rate", "323e",
                      DEVICE_MENU + "3\n" + LPT_PORT + "2\n" + RATE_MENU + "3\n" +
                          INTRO_QUESTION + NO_LOGO},
        dialogue_case{"other_keys_ignored", "x0 5\\x0d1q7\\x00z9\\x00\\x48q2abc92e",
                      DEVICE_MENU + "1\n" + CARD_PORT + "2\n" + RATE_MENU + "2\n" +
                          INTRO_QUESTION + NO_LOGO},
        // Left arrow is 0 then scan code 4Bh, the letter K: it launches the
        // intro, which is not installed here, so the run goes on.
        dialogue_case{"left_arrow_launches", "4\\x00\\x4b",
                      DEVICE_MENU + "4\n" + INTRO_QUESTION + NO_LOGO},
        // A script that runs out reads as Esc.
        dialogue_case{"end_of_input", "1", DEVICE_MENU + "1\n" + CARD_PORT + "Moi.\n"}),
    [](const testing::TestParamInfo<dialogue_case>& info) { return info.param.name; });

}  // namespace

namespace {

// Each end before the main screen: the dialogue's own lines, then the
// message on a cleared text screen, status 0.
struct failure_case {
  const char* name;
  const char* keys;
  std::vector<std::string> options;
  // False leaves lurpafi.d2 out of the folder; lurpafi.d1 is there in each case.
  bool with_d2;
  const char* module_tag;  // written over the module's tag at 1080, or null
  std::string message;
};

class ReaderFailure : public testing::TestWithParam<failure_case> {};

// Knows only the key scripts used below. Another script yields an empty string, so a case with new
// keys needs its dialogue added here or its comparison fails.
std::string dialogue_for(const std::string& keys) {
  if (keys == "4e") return DEVICE_MENU + "4\n" + INTRO_QUESTION;
  if (keys == "121e") return DEVICE_MENU + "1\n" + CARD_PORT + "2\n" + RATE_MENU + "1\n" + INTRO_QUESTION;
  if (keys == "131e") return DEVICE_MENU + "1\n" + CARD_PORT + "3\n" + RATE_MENU + "1\n" + INTRO_QUESTION;
  if (keys == "24e") return DEVICE_MENU + "2\n" + CARD_PORT + "4\n" + INTRO_QUESTION;
  return "";
}

TEST_P(ReaderFailure, EndsWithItsMessage) {
  const failure_case& c = GetParam();
  std::string dir = make_magazine_dir(std::string("failure_") + c.name, true, c.with_d2);
  if (c.module_tag != nullptr) {
    std::fstream d1(dir + "/lurpafi.d1", std::ios::in | std::ios::out | std::ios::binary);
    d1.seekp(1080);
    d1.write(c.module_tag, 4);
  }
  std::vector<std::string> args = {"--dir", dir, "--keys", c.keys};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("lurpafi");
  run_result r = run_pcrun(args);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.out, dialogue_for(c.keys) + c.message + "\n");
  EXPECT_EQ(r.status, 0);
}

// wrong_card_port differs from a working choice only in its second key, 3 for 2, which asks for
// port 230h where the card answers at 220h. Cases without a sound fault mostly use 4e, so no music
// device can end the run first.
INSTANTIATE_TEST_SUITE_P(
    Ends, ReaderFailure,
    testing::Values(
        failure_case{"no_logo_memory", "4e", {"--memory", "60"}, true, nullptr, "Mu-is-ti lopp-ui."},
        failure_case{"no_sound_blaster", "121e", {"--without", "sb"}, true, nullptr,
                     "Äänikorttia ei löydy."},
        failure_case{"wrong_card_port", "131e", {}, true, nullptr, "Äänikorttia ei löydy."},
        failure_case{"no_ultrasound", "24e", {"--without", "gus"}, true, nullptr,
                     "Äänikorttia ei löydy."},
        failure_case{"module_refused", "121e", {}, true, "6CHN", "Näpit irti!"},
        failure_case{"no_vga_mode", "4e", {"--without", "vga"}, true, nullptr,
                     "Lurpafimuisti loppui."},
        failure_case{"no_articles", "4e", {}, false, nullptr, "Lurpafeja on poistettu!!"},
        failure_case{"no_mouse", "4e", {"--without", "mouse"}, true, nullptr,
                     "Hiiriajuri puuttuupi. Nih."}),
    [](const testing::TestParamInfo<failure_case>& info) { return info.param.name; });

}  // namespace
