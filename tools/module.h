// The background music: a four-channel tracker module ("M.K.", 31 samples)
// made from two text sources, the instruments (synthesis parameters) and
// the song (order and patterns in a tracker's notation). data/music/README.md
// describes both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest Amiga period of each note C-1 .. B-3 (finetune 0).
extern const uint16_t module_periods[36];

struct module_text {
  std::string path;  // named in errors
  std::string text;
};

// Synthesises the instruments, assembles the song and writes the module.
// False with "path:line: what".
//
// Instruments, '#' starting a comment:
//   sample NN NAME KIND VOLUME KEY=VALUE ...     KIND: tone (looped) or drum
// Song:
//   title TEXT
//   order P P P ...                        pattern numbers in playing order (repeatable)
//   pattern P                              then 64 rows "RR | CELL | CELL | CELL | CELL"
// A cell is NOTE SAMPLE EFFECT: "C-2", "F#3" or "..."; two hex digits or "..";
// three hex digits (the command and its parameter) or "...".
bool module_build(const module_text& instruments, const module_text& song, std::vector<uint8_t>& module,
                  std::string& error);
