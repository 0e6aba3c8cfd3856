// IFF writing. Chunks are a tag, a big-endian 32-bit length and the data,
// padded to an even length; a form is the tag "FORM", its length, its type
// and its chunks.
#include "tools/iff_write.h"

#include <cstring>

namespace {

// Builds IFF pictures in memory. Both writers pack the pixels into a body row by row, then pass it
// with a 20-byte header and the colours to form, which nests them as BMHD, CMAP and BODY. The
// helpers append to the vector they are given, so the order of calls is the byte order of the
// result. byterun1_unpack reverses the packing and is not used by the writers.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(tag[i]));
}

void put_be16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  put_be16(out, static_cast<uint16_t>(value >> 16));
  put_be16(out, static_cast<uint16_t>(value));
}

void put_chunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& data) {
  put_tag(out, tag);
  // The length leaves out the pad byte: 5 bytes of data are stored with length 5 but take 8 + 5 +
  // 1 = 14 bytes.
  put_be32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

std::vector<uint8_t> bitmap_header(uint16_t width, uint16_t height, uint8_t planes) {
  std::vector<uint8_t> h;
  put_be16(h, width);
  put_be16(h, height);
  put_be16(h, 0);  // x origin
  put_be16(h, 0);  // y origin
  h.push_back(planes);
  h.push_back(0);  // no mask
  h.push_back(1);  // ByteRun1
  h.push_back(0);  // pad
  put_be16(h, 0);  // transparent colour
  // 320 x 5 = 1600 and 200 x 6 = 1200, which is 4:3.
  bool low_resolution = width == 320 && height == 200;  // pixels 5:6 on a 4:3 screen
  h.push_back(low_resolution ? 5 : 1);
  h.push_back(low_resolution ? 6 : 1);
  put_be16(h, width);
  put_be16(h, height);
  return h;
}

std::vector<uint8_t> colour_map(const std::vector<rgb>& colours) {
  std::vector<uint8_t> c;
  for (const rgb& colour : colours) {
    c.push_back(colour.r);
    c.push_back(colour.g);
    c.push_back(colour.b);
  }
  return c;
}

std::vector<uint8_t> form(const char* type, const std::vector<uint8_t>& header, const std::vector<rgb>& colours,
                          const std::vector<uint8_t>& body) {
  std::vector<uint8_t> chunks;
  // The type goes in first so that the FORM length counts its 4 bytes.
  put_tag(chunks, type);
  put_chunk(chunks, "BMHD", header);
  put_chunk(chunks, "CMAP", colour_map(colours));
  put_chunk(chunks, "BODY", body);
  std::vector<uint8_t> out;
  put_tag(out, "FORM");
  put_be32(out, static_cast<uint32_t>(chunks.size()));
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

}  // namespace

void byterun1_pack(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  uint32_t i = 0;
  while (i < length) {
    uint32_t run = 1;
    while (i + run < length && run < 128 && data[i + run] == data[i]) run++;
    // A run of 5 is stored as 1 - 5 = -4 (0xFC) and the byte. The limit of 128 gives -127 at the
    // lowest, so -128, which the unpacker skips, is not written.
    if (run >= 3 || (run == 2 && i + run == length)) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int32_t>(run)));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal record reaches up to the next run of three equal bytes.
    uint32_t start = i;
    // Takes at least one byte, since three equal bytes at start would have been a run above. A B B
    // B becomes the literal 0, A and then the repeat -2, B; a mere pair stays in the literal.
    while (i < length && i - start < 128) {
      if (i + 2 < length && data[i] == data[i + 1] && data[i] == data[i + 2]) break;
      i++;
    }
    out.push_back(static_cast<uint8_t>(i - start - 1));
    out.insert(out.end(), data + start, data + i);
  }
}

uint32_t byterun1_unpack(const uint8_t* data, uint32_t size, uint32_t length, std::vector<uint8_t>& out) {
  uint32_t at = 0;
  // Counted from what out already holds, so rows can be unpacked one after another into the same
  // vector.
  uint32_t target = static_cast<uint32_t>(out.size()) + length;
  while (out.size() < target && at < size) {
    int8_t n = static_cast<int8_t>(data[at++]);
    if (n >= 0) {
      for (int k = 0; k <= n && at < size; k++) out.push_back(data[at++]);
    } else if (n != -128) {
      if (at >= size) break;
      uint8_t value = data[at++];
      for (int k = 0; k < 1 - n; k++) out.push_back(value);
    }
  }
  // The last record may overshoot the target; its surplus is dropped, though at has passed the
  // whole record.
  if (out.size() > target) out.resize(target);
  return at;
}

std::vector<uint8_t> iff_write_pbm(uint16_t width, uint16_t height, const std::vector<rgb>& colours,
                                   const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> body;
  for (uint16_t y = 0; y < height; y++) byterun1_pack(&pixels[static_cast<size_t>(y) * width], width, body);
  return form("PBM ", bitmap_header(width, height, 8), colours, body);
}

std::vector<uint8_t> iff_write_ilbm(uint16_t width, uint16_t height, uint8_t planes,
                                    const std::vector<rgb>& colours, const std::vector<uint8_t>& pixels) {
  // Rounds a plane row up to whole 16-bit words: 320 pixels take 40 bytes, 321 take 42.
  uint16_t row_bytes = static_cast<uint16_t>((width + 15) / 16 * 2);
  std::vector<uint8_t> body;
  std::vector<uint8_t> plane_row(row_bytes);
  for (uint16_t y = 0; y < height; y++) {
    for (uint8_t p = 0; p < planes; p++) {
      // The loop below only sets bits, so those of the previous plane row must be cleared first.
      std::memset(plane_row.data(), 0, row_bytes);
      for (uint16_t x = 0; x < width; x++) {
        // Pixel 10 is bit 0x20 of byte 1. Colour 5 sets its bit in planes 0 and 2.
        if (pixels[static_cast<size_t>(y) * width + x] & (1 << p)) plane_row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      byterun1_pack(plane_row.data(), row_bytes, body);
    }
  }
  return form("ILBM", bitmap_header(width, height, planes), colours, body);
}
