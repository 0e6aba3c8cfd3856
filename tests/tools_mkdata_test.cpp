// The data builder as a command: what --check refuses to read, a build that
// fails leaving the earlier outputs as they were, and messages that show the
// bytes a terminal would hide. Each run is the mkdata binary.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct run_result {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Mkdata : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tools_mkdata_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // mkdata with these words; a run that does not end in 20 s is killed (-1).
  run_result run(std::vector<std::string> words) {
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    pid_t child = fork();
    if (child == 0) {
      alarm(20);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      std::vector<char*> argv;
      std::string name = BIN_DIR "/mkdata";
      argv.push_back(name.data());
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run_result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // A small tmpfs at dir/name; false (the test skipped) unless root may mount.
  bool mount_small(const std::string& name, const char* size) {
    fs::create_directories(dir_ / name);
    if (mount("tmpfs", (dir_ / name).c_str(), "tmpfs", 0, size) != 0) return false;
    mounted_ = (dir_ / name).string();
    return true;
  }

  // Fills a disk until only about `left` bytes are free.
  static void fill(const fs::path& folder, size_t left) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    std::string block(4096, 'x');
    fs::space_info space = fs::space(folder);
    for (size_t free = space.available; free > left + block.size(); free -= block.size()) {
      filler.write(block.data(), block.size());
    }
  }

  fs::path dir_;
  std::string mounted_;
};

const std::string data_dir = std::string(TEST_SOURCE_DIR) + "/../data";
const std::string font_dir = "/usr/share/consolefonts";

// Data files that are not regular files are refused without a read; an empty
// one is said to be empty, and no read goes on without end.
TEST_F(Mkdata, CheckRefusesWhatIsNoFileAndEndsInTime) {
  struct {
    const char* name;
    void (*make)(const fs::path&);
    const char* line;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "lurpafi.d1: not a file"},
      {"fifo", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, "lurpafi.d1: not a file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "lurpafi.d1: not a file"},
      {"empty", [](const fs::path& p) { spit(p, ""); }, "lurpafi.d1: empty"},
      {"a gigabyte", [](const fs::path& p) { spit(p, ""); fs::resize_file(p, 1u << 30); },
       "lurpafi.d1: more than 1208264 bytes"},
  };
  fs::path folder = dir_ / "check";
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    spit(folder / "lurpafi.d2", slurp(MAGAZINE_DIR "/lurpafi.d2"));
    c.make(folder / "lurpafi.d1");
    run_result r = run({"--check", folder.string()});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(folder.string() + "/" + c.line + "\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("lurpafi.d2: fits"), std::string::npos) << c.name << "\n" << r.out;
  }
}

// A build that cannot write one of its outputs changes none: not the files
// written before the one that failed, and no temporary stays. The message
// names the file and the reason.
TEST_F(Mkdata, FailedBuildLeavesTheEarlierOutputs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  struct {
    const char* name;
    size_t left;          // bytes left free on the disk
    const char* failing;  // the output named in the message
  } cases[] = {
      {"no room at all", 0, "lurpafi.d1"},
      {"room for the first output only", 320 * 1024, "lurpafi.d2"},
  };
  for (const auto& c : cases) {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    if (!mount_small("disk", "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    fs::path disk = dir_ / "disk";
    fs::create_directories(disk / "out");
    fs::create_directories(disk / "previews");
    const char* earlier[] = {"out/lurpafi.d1", "out/lurpafi.d2", "intro_picture.cpp"};
    for (const char* name : earlier) spit(disk / name, std::string("the earlier ") + name);
    fill(disk, c.left);
    run_result r = run({data_dir, font_dir, (disk / "out").string(), (disk / "intro_picture.cpp").string(),
                        (disk / "previews").string()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "mkdata: cannot write " + (disk / "out").string() + "/" + c.failing +
                         ": No space left on device; no output was changed\n")
        << c.name;
    for (const char* name : earlier) {
      EXPECT_EQ(slurp(disk / name), std::string("the earlier ") + name) << c.name << ": " << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(disk)) {
      std::string name = entry.path().filename().string();
      EXPECT_NE(name[0], '.') << c.name << ": " << name << " left behind";
    }
    EXPECT_TRUE(fs::is_empty(disk / "previews")) << c.name;
  }
}

// A bad article source is named with its line, the bytes a terminal would
// swallow or act on shown as \xHH; an empty article or a folder in its place
// is said to be so. Nothing is written.
TEST_F(Mkdata, ArticleMessagesShowTheBytes) {
  struct {
    const char* name;
    std::string line6;  // line 6 of the article becomes this (empty: kept)
    std::string before; // put before the whole article
    int kind;           // 0 the text, 1 an empty file, 2 a folder
    std::string message;
  } cases[] = {
      {"NUL", std::string("ab\0cd", 5), "", 0, "03.txt:6: character \\x00 (column 3)"},
      {"TAB", "ab\tcd", "", 0, "03.txt:6: character \\x09 (column 3)"},
      {"CR", "ab\rcd", "", 0, "03.txt:6: character \\x0D (column 3)"},
      {"escape", "ab\x1b[2Jcd", "", 0, "03.txt:6: character \\x1B (column 3)"},
      {"byte order mark", "", "\xEF\xBB\xBF", 0, "03.txt:1: character \\xEF\\xBB\\xBF (column 1)"},
      {"empty", "", "", 1, "03.txt: empty"},
      {"folder", "", "", 2, "03.txt: not a file"},
  };
  fs::path data = dir_ / "data";
  for (const auto& c : cases) {
    fs::remove_all(data);
    fs::copy(data_dir, data, fs::copy_options::recursive);
    fs::path article = data / "articles" / "03.txt";
    std::string text = slurp(article);
    if (!c.line6.empty()) {
      size_t at = 0;
      for (int i = 0; i < 5; i++) at = text.find('\n', at) + 1;
      text.replace(at, text.find('\n', at) - at, c.line6);
    }
    if (c.kind == 0) spit(article, c.before + text);
    if (c.kind == 1) spit(article, "");
    if (c.kind == 2) {
      fs::remove(article);
      fs::create_directory(article);
    }
    fs::create_directories(dir_ / "out");
    run_result r = run({data.string(), font_dir, (dir_ / "out").string(), (dir_ / "out/intro.cpp").string()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    for (char b : r.err) EXPECT_TRUE(b == '\n' || uint8_t(b) >= 0x20) << c.name << ": byte " << int(uint8_t(b));
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << c.name;
  }
}

}  // namespace
