// The two data files' fixed layouts: where each piece lies in lurpafi.d1
// and what the programs' readers expect to find there, and the article
// file's size. Used both to assemble the files and to check files given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t MODULE_END_LIMIT = 242316;
constexpr uint32_t LOGO_OFFSET = 242316;
constexpr uint32_t LOGO_BYTES = 22606;
constexpr uint32_t SHEET_OFFSET = 264922;
constexpr uint32_t SHEET_BYTES = 37144;
constexpr uint32_t RESOURCE_FILE_BYTES = 302066;

// Puts module, logo and font sheet at their places. False with a message
// naming the piece that does not fit.
bool layout_assemble(const std::vector<uint8_t>& module, const std::vector<uint8_t>& logo,
                     const std::vector<uint8_t>& sheet, std::vector<uint8_t>& file, std::string& error);

// The problems of a resource file, one line each; empty when it fits: its
// size, the module header and where the module ends, the logo's and the
// font sheet's tags within their pieces and bodies that unpack to a whole
// picture within them.
std::vector<std::string> layout_check_resource(const std::vector<uint8_t>& file);

// The problems of an article file: its size and the picture escapes.
std::vector<std::string> layout_check_articles(const std::vector<uint8_t>& file);

// The problems of the intro's picture: a PBM form of 320 x 200, 8 planes,
// ByteRun1, whose "CMAP" and "BODY" the intro's decoder finds at the real
// chunks; a 768-byte colour map of eight ramps of 32 entries, each from its
// colour at 32k down to black at 32k + 31 (ramp 0 black throughout); a body
// that unpacks to 64000 pixels whose top-left 256 x 128 use only ramp bases.
std::vector<std::string> layout_check_intro_picture(const std::vector<uint8_t>& picture);

// The end of the module that starts the file (header, patterns and sample
// data); 0 with what is wrong in error when the header is not one the
// player loads.
uint32_t layout_module_end(const std::vector<uint8_t>& file, std::string& error);
