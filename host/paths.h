// Where the host binaries find things outside the machine: the installed data
// folder (found from the binary's own place, so that an install under any
// prefix works), the settings file, and the folder captures go to.
#pragma once

#include <string>

#include "host/options.h"

// The installed data folder, share/lurpafi beside the binary's bin/ (the path
// from the one to the other is fixed at build time); empty when the binary's
// place is unknown.
std::string paths_installed_data();

// The data file names missing from the folder (nothing by that name), as
// "lurpafi.d1 and lurpafi.d2"; empty when both are there.
std::string paths_missing_data(const std::string& dir);

// Enters the DOS current directory: --dir when given; else the current folder
// when it holds lurpafi.d1; else the installed data folder when that does.
// False with *error when --dir cannot be entered. For the reader (program
// "LURPAFI"), *notice becomes a line saying which data files the folder
// entered lacks and where it looked, or stays empty.
bool paths_enter_dir(const host_machine_options& options, const char* program, std::string* error,
                     std::string* notice);

// The user's home folder ($HOME, else the password database's).
std::string paths_home();
// "~" and "~/..." with the home folder in the tilde's place; anything else as it is.
std::string paths_expand_home(const std::string& path);
// The path made absolute against the current folder.
std::string paths_absolute(const std::string& path);

// $XDG_CONFIG_HOME/lurpafi/lurpafi.conf, ~/.config when that is unset or relative.
std::string paths_settings_file();
// The pictures folder: XDG_PICTURES_DIR of user-dirs.dirs in the config
// folder, else ~/Pictures.
std::string paths_pictures_dir();

// Where captures go when --captures does not say: captures/ in the folder the
// program starts in when that is writable and not the installed data folder,
// else lurpafi/ in the pictures folder.
std::string paths_default_captures();

// Makes the folder and any missing parents; false with errno set.
bool paths_make_folders(const std::string& path);

// The --help lines on where the data and the settings are found, for the
// window programs.
std::string paths_usage_notes();
