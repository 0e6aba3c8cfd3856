// The settings file: "name = value" lines with the host options' own names
// (scale = 2, fullscreen = yes, captures = ~/Pictures/lurpafi), read before
// the command line so that the command line wins.
#pragma once

#include <functional>
#include <string>

// Takes one option as the command line would give it ("--scale", "2"; a flag
// with an empty value); false with *error saying why the value is bad.
using settings_take =
    std::function<bool(const std::string& option, const std::string& value, std::string* error)>;

// Reads the settings at path and hands each to take. The names, whether each
// takes a value and its help come from usage, the binary's option lines
// ("  --scale N   help..."); --help and --version are not settings. A flag
// is set with "yes" and left as it is with "no"; "~/" starts a DIR or FILE
// value at the home folder. Blank lines and lines starting with '#' are
// skipped. A bad line is skipped and reported in *messages as "WHO: PATH:LINE:
// why" with the option's help after it; a file that is there but cannot be
// read is reported as such. A missing file is no settings.
void settings_read(const std::string& path, const std::string& usage, const settings_take& take,
                   const std::string& who, std::string* messages);
