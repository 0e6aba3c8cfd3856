// The resource file lurpafi.d1 and picture files: each piece is read by a
// fixed offset and length into a far block of its own, opened, read and
// closed within one call. A block is zeroed before the read, so whatever a
// short or damaged file does not supply reads as zero bytes.
#pragma once

#include <cstdint>

constexpr uint32_t LOGO_PIECE_OFFSET = 242316;
constexpr uint32_t LOGO_PIECE_BYTES = 22606;
constexpr uint32_t FONT_SHEET_PIECE_OFFSET = 264922;
constexpr uint32_t FONT_SHEET_PIECE_BYTES = 37144;

// A new far block of LOGO_PIECE_BYTES + 1 bytes holding the logo piece; null
// when the file cannot be opened or the block cannot be allocated. The caller
// frees the block.
uint8_t* read_resource(const char* name);

// Reads and decodes the logo into destination (64000 bytes) and loads its
// colours: 0 on success, 0xFF on failure.
uint8_t load_logo(const char* name, uint8_t* destination);

// A new far block of FONT_SHEET_PIECE_BYTES holding the font sheet piece;
// null on failure. The caller frees the block.
uint8_t* read_font_sheet_piece(const char* name);

// The whole file in a new far block followed by one spare zero byte; its
// length in *length when length is not null. Null on failure.
uint8_t* read_whole_file(const char* name, uint32_t* length);

// decode_iff_picture of a whole picture file into destination (64000 bytes);
// 0xFF when the file cannot be read.
uint8_t load_picture_file(const char* name, uint8_t* destination);
