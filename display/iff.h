// IFF picture decoding: ByteRun1 bodies found by searching the loaded bytes
// for their chunk tags. One decoder unpacks a 320 x 200 picture of one byte
// per pixel into a buffer and loads its 256 colours; the other unpacks the
// font sheet's four bit planes into off-screen video memory of mode 12h.
//
// The loaded bytes are given with their length. Nothing past that length is
// ever read: the tag searches stop there, and an unpack that runs past it
// reads zero bytes, as if the data were followed by an empty block.
#pragma once

#include <cstdint>

constexpr uint16_t PICTURE_BYTES = 64000;        // 320 x 200, one byte per pixel
constexpr uint16_t FONT_SHEET_OFFSET = 38400;    // plane offset of sheet row 0
constexpr uint16_t FONT_SHEET_ROWS = 340;
constexpr uint16_t FONT_SHEET_ROW_BYTES = 80;

// Character code i's first-set glyph, relative to FONT_SHEET_OFFSET.
extern uint16_t glyph_table[256];

// 0 on success; 0xFF when "CMAP" or, after the 768 colour bytes, "BODY" is not
// found (the DAC is loaded by then). Writes DAC entries 0 to 255.
uint8_t decode_iff_picture(const uint8_t* picture, uint32_t length, uint8_t* destination);

// Unpacks a font sheet picture (CMAP first 8 colours, interleaved bit-plane
// BODY of 340 rows) into plane offsets 38400 on in the current mode 12h and
// loads DAC entries 0 to 7. Leaves the map mask at 08h. 1 on success, 0 when
// a tag is not found.
int16_t decode_font_sheet(const uint8_t* sheet, uint32_t length);

// Sets BIOS mode 12h, checks it took, reads the font sheet piece of the
// resource file and decodes it; fills glyph_table. 1 on success, 0 on failure.
int16_t load_font_sheet(const char* name);
