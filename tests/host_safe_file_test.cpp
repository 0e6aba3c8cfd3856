// Safe outputs: what each kind of target becomes when a write completes or
// is abandoned, and new names that pass over whatever exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/safe_file.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("host_safe_file_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the folder, temporaries included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

// Written through: a new file, an old one replaced, a link whose file is
// replaced (the link kept); abandoned: each as it was, nothing left beside.
TEST_F(SafeFile, TargetsWrittenWholeOrLeftAsTheyWere) {
  struct {
    const char* name;
    void (*make)(const fs::path& dir);
    const char* written;  // the file that gets the bytes
  } cases[] = {
      {"new", [](const fs::path&) {}, "out"},
      {"old file", [](const fs::path& d) { std::ofstream(d / "out") << "old"; }, "out"},
      {"link to a file",
       [](const fs::path& d) {
         std::ofstream(d / "real") << "old";
         fs::create_symlink(d / "real", d / "out");
       },
       "real"},
  };
  for (bool complete : {true, false}) {
    for (const auto& c : cases) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      c.make(dir_);
      std::vector<std::string> before = names();
      std::string before_bytes = slurp(dir_ / c.written);
      safe_file out;
      std::string why;
      ASSERT_TRUE(safe_file_open(&out, (dir_ / "out").string(), &why)) << c.name << ": " << why;
      ASSERT_EQ(std::fwrite("new bytes", 1, 9, out.stream), 9u);
      EXPECT_EQ(slurp(dir_ / c.written), before_bytes) << c.name << ": changed before it was complete";
      if (complete) {
        EXPECT_TRUE(safe_file_commit(&out, &why)) << c.name << ": " << why;
        EXPECT_EQ(slurp(dir_ / c.written), "new bytes") << c.name;
      } else {
        safe_file_discard(&out);
        EXPECT_EQ(slurp(dir_ / c.written), before_bytes) << c.name;
      }
      std::vector<std::string> after = names();
      if (complete && before.empty()) before = {"out"};
      EXPECT_EQ(after, before) << c.name << (complete ? " written" : " abandoned");
      if (std::string(c.written) == "real") EXPECT_TRUE(fs::is_symlink(dir_ / "out")) << c.name;
    }
  }
}

// A file that is replaced keeps its permissions (a private file stays
// private); a new one gets what the umask leaves.
TEST_F(SafeFile, ReplacedFilesKeepTheirPermissions) {
  mode_t mask = umask(022);
  std::ofstream(dir_ / "private") << "old";
  fs::permissions(dir_ / "private", fs::perms::owner_read | fs::perms::owner_write);
  std::string why;
  ASSERT_TRUE(safe_file_write((dir_ / "private").string(), "new", 3, &why)) << why;
  ASSERT_TRUE(safe_file_write((dir_ / "fresh").string(), "new", 3, &why)) << why;
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(slurp(dir_ / "private"), "new");
}

// A pipe is written directly and stays a pipe; a folder is refused.
TEST_F(SafeFile, PipesAreWrittenDirectlyAndFoldersRefused) {
  fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  safe_file out;
  std::string why;
  ASSERT_TRUE(safe_file_open(&out, fifo.string(), &why)) << why;
  EXPECT_TRUE(out.temporary.empty());
  std::fwrite("through", 1, 7, out.stream);
  EXPECT_TRUE(safe_file_commit(&out, &why)) << why;
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  close(reader);
  EXPECT_STREQ(got, "through");
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  EXPECT_FALSE(safe_file_open(&out, dir_.string(), &why));
  EXPECT_EQ(why, "it is a directory");
}

std::string numbered(int n) { return "shot-" + std::to_string(n) + ".png"; }

// A new name is never one that exists in any form, and a name given up
// leaves nothing.
TEST_F(SafeFile, NewNamesPassOverWhatExists) {
  std::ofstream(dir_ / numbered(1)) << "a file";
  fs::create_directory(dir_ / numbered(2));
  fs::create_symlink(dir_ / "nowhere", dir_ / numbered(3));
  safe_file out;
  std::string path, why;
  ASSERT_TRUE(safe_file_open_new(&out, dir_.string(), numbered, 10, &path, &why)) << why;
  EXPECT_EQ(path, (dir_ / numbered(4)).string());
  std::fwrite("four", 1, 4, out.stream);
  EXPECT_TRUE(safe_file_commit(&out, &why)) << why;
  EXPECT_EQ(slurp(dir_ / numbered(4)), "four");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  ASSERT_TRUE(safe_file_open_new(&out, dir_.string(), numbered, 10, &path, &why)) << why;
  EXPECT_EQ(path, (dir_ / numbered(5)).string());
  safe_file_discard(&out);
  EXPECT_FALSE(fs::exists(dir_ / numbered(5)));
  EXPECT_EQ(names().size(), 4u);

  EXPECT_FALSE(safe_file_open_new(&out, dir_.string(), numbered, 4, &path, &why));
  EXPECT_EQ(why, "every name up to shot-4.png is taken");
}

}  // namespace
