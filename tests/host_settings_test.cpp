// The settings file and the host's paths: good and bad settings lines, files
// that are not settings, the home, config and pictures folders, and whole runs
// of the binaries from a folder laid out as an install (bin/ beside
// share/lurpafi/) and from folders with and without data files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/paths.h"
#include "host/settings.h"

namespace fs = std::filesystem;

namespace {

// Option lines of the forms the binaries' usage has: a flag, an option with a
// value and a second help line, a folder, a quoted value, --help.
const char usage[] =
    "  --fullscreen       start in full screen\n"
    "  --scale N          the window at N times the frame\n"
    "                     (default: the largest that fits)\n"
    "  --captures DIR     where captures go\n"
    "  --time 'YYYY-MM-DD HH:MM:SS'   the machine's clock at start\n"
    "  --help             print this and exit\n";

const char scale_help[] =
    "  --scale N          the window at N times the frame\n"
    "                     (default: the largest that fits)\n";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of the test's own, removed at the end.
struct scratch {
  std::string dir;
  explicit scratch(const std::string& name) {
    dir =
        (fs::temp_directory_path() / ("lurpafi_settings_" + name + "_" + std::to_string(getpid())))
            .string();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~scratch() {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
};

// The environment variables a test sets, put back as they were.
struct environment {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset_before;
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    if (old) {
      saved.push_back({name, old});
    } else {
      unset_before.push_back(name);
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~environment() {
    for (auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    for (auto& name : unset_before) unsetenv(name.c_str());
  }
};

struct taken {
  std::vector<std::pair<std::string, std::string>> options;
  std::string messages;
};

// Reads the settings text through the fixture usage; the scale must be 1 to
// 16, as the window says.
taken read_settings(const std::string& text) {
  scratch folder("read");
  std::string path = folder.dir + "/lurpafi.conf";
  write_text(path, text);
  taken result;
  settings_read(
      path, usage,
      [&](const std::string& option, const std::string& value, std::string* error) {
        if (option == "--scale" && (value == "0" || value == "17")) {
          *error = "--scale needs a whole number from 1 to 16";
          return false;
        }
        result.options.push_back({option, value});
        return true;
      },
      "lurpafi", &result.messages);
  // The path in the messages is the scratch folder's: shown as FILE.
  for (size_t at; (at = result.messages.find(path)) != std::string::npos;) {
    result.messages.replace(at, path.size(), "FILE");
  }
  return result;
}

using option_list = std::vector<std::pair<std::string, std::string>>;

TEST(HostSettings, GoodLinesAreTheOptionsTheyName) {
  environment env;
  env.set("HOME", "/home/lukija");
  struct good_case {
    const char* name;
    std::string text;
    option_list expected;
  } cases[] = {
      {"the three of the example",
       "scale = 2\nfullscreen = yes\ncaptures = ~/Pictures/lurpafi\n",
       {{"--scale", "2"}, {"--fullscreen", ""}, {"--captures", "/home/lukija/Pictures/lurpafi"}}},
      {"comments, blank lines, spaces, CRLF, no final newline",
       "# mine\n\n   scale=3   \r\n\t# tabbed comment\nfullscreen = no\r\ncaptures = /tmp/x",
       {{"--scale", "3"}, {"--captures", "/tmp/x"}}},
      {"a value with spaces, and ~ kept where it is no folder",
       "time = 2026-12-22 12:00:00\ncaptures = x~/y\n",
       {{"--time", "2026-12-22 12:00:00"}, {"--captures", "x~/y"}}},
      {"the later of two lines comes later",
       "scale = 2\nscale = 4\n",
       {{"--scale", "2"}, {"--scale", "4"}}},
  };
  for (const good_case& c : cases) {
    taken result = read_settings(c.text);
    EXPECT_EQ(result.options, c.expected) << c.name;
    EXPECT_EQ(result.messages, "") << c.name;
  }
}

TEST(HostSettings, BadLinesAreReportedWithFileLineAndHelpAndSkipped) {
  struct bad_case {
    const char* name;
    std::string text;
    std::string expected_messages;
  } cases[] = {
      {"a value the option refuses", "fullscreen = yes\n\nscale = 0\n",
       std::string("lurpafi: FILE:3: --scale needs a whole number from 1 to 16\n") + scale_help},
      {"no equals sign", "scale 2\n",
       std::string("lurpafi: FILE:1: a setting is NAME = VALUE, not \"scale 2\"\n") + scale_help},
      {"no value", "scale =\n", std::string("lurpafi: FILE:1: scale needs a value\n") + scale_help},
      {"a flag neither yes nor no", "fullscreen = maybe\n",
       "lurpafi: FILE:1: fullscreen is yes or no, not \"maybe\"\n"
       "  --fullscreen       start in full screen\n"},
      {"an unknown name", "scal = 2\n",
       "lurpafi: FILE:1: no setting \"scal\" (the settings are the options --help lists, "
       "without the dashes)\n"},
      {"help is no setting", "help = yes\n",
       "lurpafi: FILE:1: no setting \"help\" (the settings are the options --help lists, "
       "without the dashes)\n"},
      {"a name with dashes", "--scale = 2\n",
       "lurpafi: FILE:1: no setting \"--scale\" (the settings are the options --help lists, "
       "without the dashes)\n"},
      {"control bytes are shown, not sent to the terminal", "sc\x1b[2Jale = 2\n",
       "lurpafi: FILE:1: no setting \"sc\\x1B[2Jale\" (the settings are the options --help "
       "lists, without the dashes)\n"},
  };
  for (const bad_case& c : cases) {
    taken result = read_settings(c.text);
    EXPECT_EQ(result.messages, c.expected_messages) << c.name;
  }
  // The good lines around a bad one still apply.
  taken mixed = read_settings("scale = 17\nfullscreen = yes\nnonsense\nscale = 2\n");
  EXPECT_EQ(mixed.options, (option_list{{"--fullscreen", ""}, {"--scale", "2"}}));
  EXPECT_NE(mixed.messages.find("FILE:1: --scale needs"), std::string::npos) << mixed.messages;
  EXPECT_NE(mixed.messages.find("FILE:3: a setting is NAME = VALUE"), std::string::npos)
      << mixed.messages;
}

TEST(HostSettings, AFileThatIsNoSettingsFileIsSaidSoAndGivesNothing) {
  scratch folder("files");
  auto read_path = [](const std::string& path) {
    taken result;
    settings_read(
        path, usage,
        [&](const std::string& option, const std::string& value, std::string*) {
          result.options.push_back({option, value});
          return true;
        },
        "lurpafi", &result.messages);
    return result;
  };
  // Missing, or under a missing folder: no settings, nothing said.
  taken missing = read_path(folder.dir + "/none/lurpafi.conf");
  EXPECT_TRUE(missing.options.empty());
  EXPECT_EQ(missing.messages, "");
  // A folder, a FIFO (read without waiting for a writer), a huge file.
  fs::create_directories(folder.dir + "/folder.conf");
  ASSERT_EQ(mkfifo((folder.dir + "/fifo.conf").c_str(), 0600), 0);
  write_text(folder.dir + "/huge.conf", "scale = 2\n" + std::string(100000, '#'));
  for (const char* name : {"folder.conf", "fifo.conf", "huge.conf"}) {
    std::string path = folder.dir + "/" + name;
    taken result = read_path(path);
    EXPECT_TRUE(result.options.empty()) << name;
    EXPECT_EQ(result.messages.rfind("lurpafi: cannot read " + path + ": ", 0), 0u)
        << result.messages;
  }
}

TEST(HostPaths, HomeConfigAndPicturesFolders) {
  scratch folder("xdg");
  environment env;
  env.set("HOME", folder.dir.c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  struct expand_case {
    const char* path;
    std::string expected;
  } expand_cases[] = {
      {"~", folder.dir}, {"~/a/b", folder.dir + "/a/b"}, {"~a", "~a"}, {"a/~/b", "a/~/b"},
      {"/abs", "/abs"},
  };
  for (const expand_case& c : expand_cases) EXPECT_EQ(paths_expand_home(c.path), c.expected);

  EXPECT_EQ(paths_settings_file(), folder.dir + "/.config/lurpafi/lurpafi.conf");
  env.set("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(paths_settings_file(), folder.dir + "/.config/lurpafi/lurpafi.conf");
  std::string config = folder.dir + "/conf";
  env.set("XDG_CONFIG_HOME", config.c_str());
  EXPECT_EQ(paths_settings_file(), config + "/lurpafi/lurpafi.conf");

  // The pictures folder from user-dirs.dirs, relative to $HOME or absolute.
  EXPECT_EQ(paths_pictures_dir(), folder.dir + "/Pictures");
  fs::create_directories(config);
  struct pictures_case {
    std::string line;
    std::string expected;
  } pictures_cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Kuvat\"", folder.dir + "/Kuvat"},
      {"XDG_PICTURES_DIR=\"/srv/kuvat\"", "/srv/kuvat"},
      {"XDG_PICTURES_DIR=\"$HOMEX/Kuvat\"", folder.dir + "/Pictures"},
      {"# XDG_PICTURES_DIR=\"/srv/kuvat\"", folder.dir + "/Pictures"},
  };
  for (const pictures_case& c : pictures_cases) {
    write_text(config + "/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + c.line + "\nXDG_MUSIC_DIR=\"$HOME/M\"\n");
    EXPECT_EQ(paths_pictures_dir(), c.expected) << c.line;
  }
}

TEST(HostPaths, CapturesGoHereWhenWritableElseToThePictures) {
  scratch folder("captures");
  environment env;
  env.set("HOME", folder.dir.c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  std::string start = fs::current_path().string();
  std::string here = folder.dir + "/here";
  fs::create_directories(here);
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_EQ(paths_default_captures(), here + "/captures");
  // A folder one cannot write to (root can write anywhere).
  if (geteuid() != 0) {
    fs::permissions(here, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(paths_default_captures(), folder.dir + "/Pictures/lurpafi");
    fs::permissions(here, fs::perms::owner_all);
  }
  ASSERT_EQ(chdir(start.c_str()), 0);

  // The folder is made with its parents when a capture is saved.
  std::string deep = folder.dir + "/Pictures/lurpafi/a";
  EXPECT_TRUE(paths_make_folders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(paths_make_folders(deep + "/"));
  write_text(folder.dir + "/file", "x");
  EXPECT_FALSE(paths_make_folders(folder.dir + "/file/sub"));
  EXPECT_FALSE(paths_make_folders(folder.dir + "/file"));
}

// ---- whole runs -----------------------------------------------------------------

struct run_output {
  std::string out, err;
  int status;
};

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the command line in folder, with the environment assignments before it
// and no display; stdin is empty.
run_output run_in(const std::string& folder, const std::string& assignments,
                  const std::vector<std::string>& command) {
  std::string line = "cd " + shell_quoted(folder) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u " +
                     "SDL_VIDEODRIVER " + assignments;
  for (const std::string& word : command) line += " " + shell_quoted(word);
  std::string out = folder + "/../stdout", err = folder + "/../stderr";
  line += " </dev/null >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  int status = std::system(line.c_str());
  run_output result{read_text(out), read_text(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  fs::remove(out);
  fs::remove(err);
  return result;
}

const std::vector<std::string> reader_run = {"--keys",  "122e", "--time", "2026-12-22 12:00:00",
                                             "--until", "3",    "lurpafi"};

std::vector<std::string> command(const std::string& binary, std::vector<std::string> args) {
  args.insert(args.begin(), binary);
  return args;
}

// An install's layout, bin/pcrun beside share/lurpafi/, made by copying.
struct fake_install {
  scratch root{"install"};
  std::string bin = root.dir + "/prefix/bin";
  std::string data = root.dir + "/prefix/share/lurpafi";
  std::string elsewhere = root.dir + "/elsewhere";
  fake_install() {
    fs::create_directories(bin);
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    fs::copy_file(BIN_DIR "/pcrun", bin + "/pcrun");
    fs::copy_file(BIN_DIR "/lurpafi", bin + "/lurpafi");
    fs::copy_file(MAGAZINE_DIR "/lurpafi.d1", data + "/lurpafi.d1");
    fs::copy_file(MAGAZINE_DIR "/lurpafi.d2", data + "/lurpafi.d2");
  }
};

TEST(HostPaths, TheInstalledDataIsFoundBesideTheBinaryAndDataHereWins) {
  fake_install install;
  run_output reference = run_in(MAGAZINE_DIR, "", command(BIN_DIR "/pcrun", reader_run));
  ASSERT_EQ(reference.status, 124) << reference.err;

  // From a folder without data: the installed data, as from the magazine folder.
  run_output installed = run_in(install.elsewhere, "", command(install.bin + "/pcrun", reader_run));
  EXPECT_EQ(installed.status, 124);
  EXPECT_EQ(installed.out, reference.out);
  EXPECT_EQ(installed.err, "");

  // Data files here win, even broken ones, and a folder by the name: the
  // reader's own message and status.
  fs::copy_file(MAGAZINE_DIR "/lurpafi.d2", install.elsewhere + "/lurpafi.d2");
  for (bool folder : {false, true}) {
    std::string d1 = install.elsewhere + "/lurpafi.d1";
    fs::remove_all(d1);
    if (folder) {
      fs::create_directories(d1);
    } else {
      write_text(d1, "");
    }
    run_output own = run_in(install.elsewhere, "", command(install.bin + "/pcrun", reader_run));
    EXPECT_EQ(own.status, 0) << folder;
    EXPECT_TRUE(own.out.ends_with("E-i olek-uv-aa\n")) << own.out;
    EXPECT_EQ(own.err, "") << folder;
  }

  // The help names the installed folder.
  run_output help = run_in(install.elsewhere, "", {install.bin + "/lurpafi", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("(here " + install.data + ")"), std::string::npos) << help.out;
}

TEST(HostPaths, AFolderWithoutTheDataFilesGetsOneLineBeforeTheDialogue) {
  scratch folder("nodata");
  std::string empty = folder.dir + "/empty", half = folder.dir + "/half";
  fs::create_directories(empty);
  fs::create_directories(half);
  fs::copy_file(MAGAZINE_DIR "/lurpafi.d1", half + "/lurpafi.d1");
  const std::string hint = "; --dir DIR names the folder that holds the magazine's data files\n";
  struct nodata_case {
    const char* name;
    std::vector<std::string> args;
    std::string expected_err;
  } cases[] = {
      {"neither file", reader_run, "pcrun: no lurpafi.d1 and lurpafi.d2 in " + empty + hint},
      {"--dir naming a folder with lurpafi.d1 alone",
       {"--dir", half, "--keys", "122e", "--until", "3", "lurpafi"},
       "pcrun: no lurpafi.d2 in " + half + hint},
      {"the intro needs no data files", {"--until", "1", "lpintro"}, ""},
  };
  for (const nodata_case& c : cases) {
    run_output run = run_in(empty, "", command(BIN_DIR "/pcrun", c.args));
    EXPECT_EQ(run.err, c.expected_err) << c.name;
  }
  // The reader's own message and status stay.
  run_output reader = run_in(empty, "", command(BIN_DIR "/pcrun", reader_run));
  EXPECT_EQ(reader.status, 0);
  EXPECT_TRUE(reader.out.ends_with("E-i olek-uv-aa\n")) << reader.out;
}

TEST(HostSettings, TheWindowProgramReadsItsSettingsAndTheCommandLineWins) {
  scratch folder("window");
  std::string home = folder.dir + "/home", config = folder.dir + "/config";
  std::string start = folder.dir + "/start", other = folder.dir + "/other";
  for (const std::string& dir : {home + "/nodata", config + "/lurpafi", start, other}) {
    fs::create_directories(dir);
  }
  write_text(config + "/lurpafi/lurpafi.conf", "dir = ~/nodata\nscale = 0\n");
  std::string env = "HOME=" + shell_quoted(home) + " XDG_CONFIG_HOME=" + shell_quoted(config);
  const std::string hint = "; --dir DIR names the folder that holds the magazine's data files\n";
  std::string bad_line = "lurpafi: " + config + "/lurpafi/lurpafi.conf:2: --scale needs a whole";

  // The good line applies (the folder entered is the setting's), the bad one
  // is reported with the option's help, and the run goes on to find no display.
  run_output run = run_in(start, env, {BIN_DIR "/lurpafi"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind(bad_line, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\n  --scale N "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("lurpafi: no lurpafi.d1 and lurpafi.d2 in " + home + "/nodata" + hint),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("no display to open a window on"), std::string::npos) << run.err;

  // --dir on the command line wins over the setting.
  run_output wins = run_in(start, env, {BIN_DIR "/lurpafi", "--dir", other});
  EXPECT_NE(wins.err.find("lurpafi: no lurpafi.d1 and lurpafi.d2 in " + other + hint),
            std::string::npos)
      << wins.err;
  EXPECT_EQ(wins.err.find(home + "/nodata"), std::string::npos) << wins.err;
}

}  // namespace
