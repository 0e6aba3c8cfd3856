// The resource file's pieces and whole picture files, read into far blocks.
#include "display/resource.h"

#include <cstdio>
#include <cstring>

#include "display/iff.h"
#include "pc/pc.h"

// Reads of at most 64000 bytes each, the largest a real-mode read takes into
// one segment; piece k lands k x 64000 bytes into the block.
constexpr uint32_t READ_PIECE_BYTES = 64000;

// Reads length bytes from the file's current position into a new zeroed far
// block of block_bytes; null when it cannot be allocated. The counts the reads
// return are not needed: a short read leaves zeros.
static uint8_t* resource_read_block(std::FILE* file, uint32_t length, uint32_t block_bytes) {
  uint8_t* block = static_cast<uint8_t*>(farmalloc(block_bytes));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, block_bytes);
  uint32_t done = 0;
  while (done < length) {
    uint32_t piece = length - done < READ_PIECE_BYTES ? length - done : READ_PIECE_BYTES;
    if (std::fread(block + done, 1, piece, file) < piece) break;
    done += piece;
  }
  return block;
}

// Opens the file, seeks to offset and reads length bytes into a block of
// block_bytes; null on failure.
static uint8_t* resource_read_piece(const char* name, uint32_t offset, uint32_t length,
                                    uint32_t block_bytes) {
  std::FILE* file = dos_fopen_read(name);
  if (file == nullptr) return nullptr;
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  uint8_t* block = resource_read_block(file, length, block_bytes);
  std::fclose(file);
  return block;
}

uint8_t* read_resource(const char* name) {
  return resource_read_piece(name, LOGO_PIECE_OFFSET, LOGO_PIECE_BYTES, LOGO_PIECE_BYTES + 1);
}

uint8_t load_logo(const char* name, uint8_t* destination) {
  uint8_t* block = read_resource(name);
  if (block == nullptr) return 0xFF;
  uint8_t result = decode_iff_picture(block, LOGO_PIECE_BYTES, destination);
  farfree(block);
  return result;
}

uint8_t* read_font_sheet_piece(const char* name) {
  return resource_read_piece(name, FONT_SHEET_PIECE_OFFSET, FONT_SHEET_PIECE_BYTES,
                             FONT_SHEET_PIECE_BYTES);
}

uint8_t* read_whole_file(const char* name, uint32_t* length) {
  std::FILE* file = dos_fopen_read(name);
  if (file == nullptr) return nullptr;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // The block holds the file and a spare byte, counted in 32 bits.
  if (size < 0 || static_cast<unsigned long>(size) >= 0xFFFFFFFFul ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  uint32_t bytes = static_cast<uint32_t>(size);
  uint8_t* block = resource_read_block(file, bytes, bytes + 1);
  std::fclose(file);
  if (block != nullptr && length != nullptr) *length = bytes;
  return block;
}

uint8_t load_picture_file(const char* name, uint8_t* destination) {
  uint32_t length = 0;
  uint8_t* block = read_whole_file(name, &length);
  if (block == nullptr) return 0xFF;
  uint8_t result = decode_iff_picture(block, length, destination);
  farfree(block);
  return result;
}
