// Writing IFF pictures: ByteRun1 packing, the PBM form (one byte per pixel)
// and the ILBM form (interleaved bit planes).
#pragma once

#include <cstdint>
#include <vector>

struct rgb {
  uint8_t r, g, b;
};

// Packs one row with ByteRun1: runs of 3 or more equal bytes (and a pair
// that ends the row) become repeat records, the rest literal records of up
// to 128 bytes. Records never reach past the row.
void byterun1_pack(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);

// Unpacks ByteRun1 records until length bytes are out or the input ends.
// The number of input bytes used; out is cut at length.
uint32_t byterun1_unpack(const uint8_t* data, uint32_t size, uint32_t length, std::vector<uint8_t>& out);

// A "PBM " form: BMHD (width x height, 8 planes, ByteRun1), CMAP of the given
// colours, BODY of the pixels packed row by row.
std::vector<uint8_t> iff_write_pbm(uint16_t width, uint16_t height, const std::vector<rgb>& colours,
                                   const std::vector<uint8_t>& pixels);

// An "ILBM" form of planes bit planes: BODY rows of plane 0 first, each plane
// row packed by itself. pixels holds one colour index per pixel.
std::vector<uint8_t> iff_write_ilbm(uint16_t width, uint16_t height, uint8_t planes,
                                    const std::vector<rgb>& colours, const std::vector<uint8_t>& pixels);
