// Whole runs of the reader on the headless machine: pcrun in a child process,
// its stdout and exit status, frames and sound captured to files.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct run_result {
  std::string out;
  int status;
};

// A fresh folder holding the data files the test asks for.
inline std::string make_magazine_dir(const std::string& name, bool with_d1, bool with_d2) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/lurpafi_" + name + "_" +
                    std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (with_d1) std::filesystem::copy_file(MAGAZINE_DIR "/lurpafi.d1", dir + "/lurpafi.d1");
  if (with_d2) std::filesystem::copy_file(MAGAZINE_DIR "/lurpafi.d2", dir + "/lurpafi.d2");
  return dir;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Runs pcrun with the options and PROGRAM given; stdin is empty.
inline run_result run_pcrun(const std::vector<std::string>& args) {
  std::string command = BIN_DIR "/pcrun";
  for (const std::string& a : args) command += " " + shell_quote(a);
  command += " </dev/null 2>/dev/null";
  run_result result{"", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
