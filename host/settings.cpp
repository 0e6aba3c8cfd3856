// The settings file reader. Each line is checked on its own: a bad one is
// reported and skipped, and the rest still apply.
#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/paths.h"

// The largest settings file read; a longer one is not a settings file.
static constexpr size_t SETTINGS_MAX_BYTES = 64 * 1024;

struct usage_option {
  std::string name;   // without the dashes
  std::string value;  // the value's placeholder (N, DIR, 'YYYY...'), empty for a flag
  std::string help;   // its lines of the usage, each ending in a newline
};

// The option of the usage text with that name; false when there is none.
static bool find_option(const std::string& usage, const std::string& name, usage_option* found) {
  size_t at = 0;
  while (at < usage.size()) {
    size_t end = usage.find('\n', at);
    if (end == std::string::npos) end = usage.size();
    std::string line = usage.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 4, "  --") != 0) continue;
    size_t name_end = line.find(' ', 4);
    if (line.substr(4, name_end - 4) != name) continue;
    found->name = name;
    found->value.clear();
    size_t value_at = line.find_first_not_of(' ', name_end);
    // Two spaces or more part an option from its help; one, from its value.
    if (name_end != std::string::npos && value_at == name_end + 1) {
      size_t value_end =
          line[value_at] == '\'' ? line.find('\'', value_at + 1) + 1 : line.find(' ', value_at);
      found->value = line.substr(value_at, value_end - value_at);
    }
    found->help = line + "\n";
    // The help's further lines are indented deeper than an option.
    while (at < usage.size() && usage.compare(at, 5, "     ") == 0) {
      end = usage.find('\n', at);
      if (end == std::string::npos) end = usage.size();
      found->help += usage.substr(at, end - at) + "\n";
      at = end + 1;
    }
    return true;
  }
  return false;
}

// Control bytes of the file quoted as \xHH, so that a message cannot drive
// the terminal.
static std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

static std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// One line's setting; false with *error (and *help when the name is known).
static bool take_line(const std::string& line, const std::string& usage, const settings_take& take,
                      std::string* error, std::string* help) {
  size_t equals = line.find('=');
  // Without the '=', the first word is taken as the name for its help.
  std::string name = trimmed(line.substr(0, equals == std::string::npos ? line.find(' ') : equals));
  usage_option option;
  bool known = name != "help" && name != "version" && find_option(usage, name, &option);
  if (known) *help = option.help;
  if (equals == std::string::npos) {
    *error = "a setting is NAME = VALUE, not \"" + line + "\"";
    return false;
  }
  if (!known) {
    *error = "no setting \"" + name +
             "\" (the settings are the options --help lists, "
             "without the dashes)";
    return false;
  }
  std::string value = trimmed(line.substr(equals + 1));
  if (option.value.empty()) {
    if (value == "no") return true;
    if (value != "yes") {
      *error = name + " is yes or no, not \"" + value + "\"";
      return false;
    }
    return take("--" + name, "", error);
  }
  if (value.empty()) {
    *error = name + " needs a value";
    return false;
  }
  if (option.value == "DIR" || option.value == "FILE") value = paths_expand_home(value);
  return take("--" + name, value, error);
}

void settings_read(const std::string& path, const std::string& usage, const settings_take& take,
                   const std::string& who, std::string* messages) {
  messages->clear();
  // A FIFO would wait for a writer: opened without waiting, then refused.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      *messages = who + ": cannot read " + path + ": " + std::strerror(errno) + "\n";
    }
    return;
  }
  struct stat info;
  std::string text;
  bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<uint64_t>(info.st_size) <= SETTINGS_MAX_BYTES;
  if (readable) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= SETTINGS_MAX_BYTES) {
      text.append(buffer, static_cast<size_t>(n));
    }
    if (n < 0 || text.size() > SETTINGS_MAX_BYTES) readable = false;
  }
  close(fd);
  if (!readable) {
    *messages = who + ": cannot read " + path + ": not a settings file (a text file of at most " +
                std::to_string(SETTINGS_MAX_BYTES / 1024) + " KiB)\n";
    return;
  }
  size_t at = 0;
  for (int number = 1; at < text.size(); number++) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string error, help;
    if (!take_line(line, usage, take, &error, &help)) {
      *messages +=
          who + ": " + path + ":" + std::to_string(number) + ": " + shown(error) + "\n" + help;
    }
  }
}
