// PSF console font reading. Version 1: a 4-byte header (magic 36 04, mode,
// height), 256 or 512 glyphs of one byte per scan line, then a table of
// 16-bit code points per glyph, each glyph's list ended by FFFF (FFFE starts
// a sequence). Version 2: a 32-byte header (magic, version, header size,
// flags, count, bytes per glyph, height, width), the glyphs, then a UTF-8
// table with each glyph's list ended by FF (FE starts a sequence).
#include "tools/psf_font.h"

#include <zlib.h>

#include "tools/cp437.h"
#include "tools/file_read.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
         static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// A console font is a few kilobytes packed and at most some hundred
// unpacked; the limits keep a file that is none from being read without end.
constexpr size_t PACKED_LIMIT = 1u << 20, UNPACKED_LIMIT = 4u << 20;

// The font's bytes, unpacked when gzip packed them (as the console fonts
// are), as they are otherwise.
bool read_gz(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::string packed;
  if (!file_read(path, PACKED_LIMIT, packed, error)) return false;
  if (packed.size() < 2 || static_cast<uint8_t>(packed[0]) != 0x1F || static_cast<uint8_t>(packed[1]) != 0x8B) {
    out.assign(packed.begin(), packed.end());
    return true;
  }
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    error = path + ": cannot be unpacked";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  uint8_t buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (out.size() > UNPACKED_LIMIT) status = Z_MEM_ERROR;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    error = path + ": not a packed font (" + (out.size() > UNPACKED_LIMIT ? "too large unpacked" : "broken") + ")";
    return false;
  }
  return true;
}

// Code points of a version 1 table, until a glyph's list ends or a sequence starts.
void read_table_v1(const std::vector<uint8_t>& d, size_t at, psf_font& font) {
  uint32_t glyph = 0;
  bool in_sequence = false;
  while (at + 1 < d.size() && glyph < font.glyph_count) {
    uint16_t value = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
    at += 2;
    if (value == 0xFFFF) {
      glyph++;
      in_sequence = false;
    } else if (value == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence) {
      font.unicode.push_back({value, glyph});
    }
  }
}

void read_table_v2(const std::vector<uint8_t>& d, size_t at, psf_font& font) {
  uint32_t glyph = 0;
  bool in_sequence = false;
  while (at < d.size() && glyph < font.glyph_count) {
    uint8_t lead = d[at];
    if (lead == 0xFF) {
      glyph++;
      in_sequence = false;
      at++;
      continue;
    }
    if (lead == 0xFE) {
      in_sequence = true;
      at++;
      continue;
    }
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    if (at + length > d.size()) break;
    std::vector<uint32_t> points;
    if (utf8_decode(std::string(d.begin() + at, d.begin() + at + length), points) && !in_sequence) {
      font.unicode.push_back({points[0], glyph});
    }
    at += length;
  }
}

}  // namespace

bool psf_read(const std::string& path, psf_font& font, std::string& error) {
  std::vector<uint8_t> d;
  if (!read_gz(path, d, error)) return false;
  font = psf_font{};
  size_t glyphs_at;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    font.glyph_count = (d[2] & 1) ? 512 : 256;
    font.width = 8;
    font.height = d[3];
    font.bytes_per_glyph = d[3];
    glyphs_at = 4;
  } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
    glyphs_at = le32(d, 8);
    font.glyph_count = le32(d, 16);
    font.bytes_per_glyph = le32(d, 20);
    font.height = le32(d, 24);
    font.width = le32(d, 28);
  } else {
    error = path + ": not a console font";
    return false;
  }
  uint64_t glyph_bytes = static_cast<uint64_t>(font.glyph_count) * font.bytes_per_glyph;
  if (font.bytes_per_glyph == 0 || glyphs_at + glyph_bytes > d.size()) {
    error = path + ": glyphs run past the end of the file";
    return false;
  }
  font.glyphs.assign(d.begin() + glyphs_at, d.begin() + glyphs_at + glyph_bytes);
  size_t table_at = glyphs_at + glyph_bytes;
  if (d[0] == 0x36) {
    if (d[2] & 0x06) read_table_v1(d, table_at, font);
  } else if (le32(d, 12) & 1) {
    read_table_v2(d, table_at, font);
  }
  if (font.unicode.empty()) {
    error = path + ": has no Unicode table";
    return false;
  }
  return true;
}

int32_t psf_glyph_for(const psf_font& font, uint32_t code_point) {
  for (const auto& entry : font.unicode) {
    if (entry.first == code_point) return static_cast<int32_t>(entry.second);
  }
  return -1;
}

bool psf_cp437_glyphs(const std::vector<psf_font>& fonts, uint8_t glyphs[256][16], std::string& error) {
  // Shapes that console fonts carry under a neighbouring code point: the
  // pointers right and left as the wide triangles.
  static const uint32_t alias[][2] = {{0x25BA, 0x25B6}, {0x25C4, 0x25C0}, {0x00A0, 0x0020}};
  error.clear();
  for (int code = 0; code < 256; code++) {
    for (int k = 0; k < 16; k++) glyphs[code][k] = 0;
    if (code == 0) continue;
    uint32_t wanted[2] = {cp437_unicode[code], 0};
    for (const auto& a : alias) {
      if (a[0] == wanted[0]) wanted[1] = a[1];
    }
    bool found = false;
    for (uint32_t point : wanted) {
      if (point == 0) continue;
      for (const psf_font& font : fonts) {
        if (font.width != 8 || font.height != 16) continue;
        int32_t glyph = psf_glyph_for(font, point);
        if (glyph < 0) continue;
        for (int k = 0; k < 16; k++) glyphs[code][k] = font.glyphs[static_cast<size_t>(glyph) * font.bytes_per_glyph + k];
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) error += (error.empty() ? "no glyph for" : ",") + std::string(" ") + utf8_encode(cp437_unicode[code]);
  }
  return error.empty();
}
