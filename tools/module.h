// The background music: a four-channel tracker module ("M.K.", 31 samples)
// made from a text score, with its samples synthesised by the builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest Amiga period of each note C-1 .. B-3 (finetune 0).
extern const uint16_t module_periods[36];

// Parses the score and writes the module. False with "path:line: what".
//
// Score lines, '#' starting a comment:
//   title TEXT
//   sample N NAME KIND LENGTH VOLUME      KIND: saw square triangle kick snare hat
//   order P P P ...                       pattern numbers in playing order
//   pattern P                             then 64 rows of four cells split by '|'
// A cell is NOTE SAMPLE EFFECT: "C-2", "F#3" or "---"; two hex digits (00 none);
// three hex digits, the command and its parameter.
bool module_build(const std::string& path, const std::string& score, std::vector<uint8_t>& module,
                  std::string& error);
