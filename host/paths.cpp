// Host paths: the installed data folder beside the binary, the DOS current
// directory chosen from it, the XDG settings and pictures folders.
#include "host/paths.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Anything by that name, a broken link included: data files a user put in a
// folder are theirs to get right, and the reader says what it makes of them.
static bool present(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

static std::string current_folder() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return "";
  return cwd;
}

// The folder a path leads to, with every link and ".." resolved; empty when
// it does not exist.
static std::string real_folder(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string result = real;
  std::free(real);
  return result;
}

std::string paths_installed_data() {
  std::string binary = real_folder("/proc/self/exe");
  size_t slash = binary.rfind('/');
  if (slash == std::string::npos) return "";
  return std::filesystem::path(binary.substr(0, slash) + "/" LURPAFI_DATA_FROM_BIN)
      .lexically_normal()
      .string();
}

std::string paths_missing_data(const std::string& dir) {
  bool d1 = present(dir + "/lurpafi.d1"), d2 = present(dir + "/lurpafi.d2");
  if (d1 && d2) return "";
  if (!d1 && !d2) return "lurpafi.d1 and lurpafi.d2";
  return d1 ? "lurpafi.d2" : "lurpafi.d1";
}

bool paths_enter_dir(const host_machine_options& options, const char* program, std::string* error,
                     std::string* notice) {
  notice->clear();
  std::string looked;  // the folders looked in before the one entered
  if (!options.dir.empty()) {
    if (chdir(options.dir.c_str()) != 0) {
      *error = "cannot enter " + options.dir + ": " + std::strerror(errno);
      return false;
    }
  } else if (!present("lurpafi.d1")) {
    std::string installed = paths_installed_data();
    bool entered =
        !installed.empty() && present(installed + "/lurpafi.d1") && chdir(installed.c_str()) == 0;
    if (!entered && !real_folder(installed).empty())
      looked = " nor in the installed data folder " + installed;
  }
  if (strcasecmp(program, "LURPAFI") != 0) return true;
  std::string here = current_folder();
  std::string missing = paths_missing_data(here.empty() ? "." : here);
  if (missing.empty()) return true;
  *notice = "no " + missing + " in " + (here.empty() ? "the current folder" : here) + looked +
            "; --dir DIR names the folder that holds the magazine's data files";
  return true;
}

std::string paths_home() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string paths_expand_home(const std::string& path) {
  if (path == "~") return paths_home();
  if (path.compare(0, 2, "~/") == 0) return paths_home() + path.substr(1);
  return path;
}

std::string paths_absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string here = current_folder();
  return here.empty() ? path : here + "/" + path;
}

static std::string config_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  return paths_home() + "/.config";
}

std::string paths_settings_file() { return config_folder() + "/lurpafi/lurpafi.conf"; }

std::string paths_pictures_dir() {
  // user-dirs.dirs holds lines such as XDG_PICTURES_DIR="$HOME/Pictures": a
  // quoted absolute path or one relative to $HOME.
  std::ifstream dirs(config_folder() + "/user-dirs.dirs");
  std::string line;
  static const char key[] = "XDG_PICTURES_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.compare(0, sizeof key - 1, key) != 0 || line.back() != '"') continue;
    std::string value = line.substr(sizeof key - 1, line.size() - sizeof key);
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      return paths_home() + value.substr(5);
    }
    if (!value.empty() && value[0] == '/') return value;
  }
  return paths_home() + "/Pictures";
}

std::string paths_default_captures() {
  std::string here = current_folder();
  std::string installed = real_folder(paths_installed_data());
  if (!here.empty() && access(here.c_str(), W_OK) == 0 &&
      (installed.empty() || real_folder(here) != installed)) {
    return here + "/captures";
  }
  return paths_pictures_dir() + "/lurpafi";
}

bool paths_make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); at++) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string paths_usage_notes() {
  std::string installed = paths_installed_data();
  return "Without --dir, a folder that has no lurpafi.d1 runs from the installed data folder,\n"
         "share/lurpafi/ beside the binary's bin/ (here " +
         (installed.empty() ? std::string("unknown") : installed) +
         "); data files in the current folder win.\n"
         "Settings: " +
         paths_settings_file() +
         ", one NAME = VALUE a line, the names of the options\n"
         "above without the dashes (scale = 2, fullscreen = yes, captures = ~/Pictures/lurpafi"
         "); the command line wins.\n";
}
