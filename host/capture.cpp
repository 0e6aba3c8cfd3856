// Frame and sound captures: PNG through libpng's simplified interface, WAV as
// a plain RIFF header followed by little-endian 16-bit stereo frames.
#include "host/capture.h"

#include <png.h>

#include <bit>
#include <cstring>
#include <vector>

#include "pc/mixdown.h"

static int widening(const vga_frame& frame) { return frame.width <= 360 ? 2 : 1; }

// The frame as shown, 8-bit RGB rows, in a PNG image description.
static void shown_rgb(const vga_frame& frame, png_image* image, std::vector<uint8_t>* pixels) {
  int scale = widening(frame);
  uint32_t width = frame.width * scale;
  std::vector<uint8_t>& rgb = *pixels;
  rgb.resize(static_cast<size_t>(width) * frame.height * 3);
  uint8_t* out = rgb.data();
  for (int y = 0; y < frame.height; y++) {
    const uint32_t* row = frame.pixels + static_cast<size_t>(y) * frame.width;
    for (int x = 0; x < frame.width; x++) {
      for (int i = 0; i < scale; i++) {
        *out++ = static_cast<uint8_t>(row[x] >> 16);
        *out++ = static_cast<uint8_t>(row[x] >> 8);
        *out++ = static_cast<uint8_t>(row[x]);
      }
    }
  }
  std::memset(image, 0, sizeof *image);
  image->version = PNG_IMAGE_VERSION;
  image->width = width;
  image->height = frame.height;
  image->format = PNG_FORMAT_RGB;
}

bool capture_write_png(const char* path, const vga_frame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  png_image image;
  std::vector<uint8_t> rgb;
  shown_rgb(frame, &image, &rgb);
  int ok = png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool capture_png_fast(const vga_frame& frame, std::vector<uint8_t>* png) {
  if (frame.width == 0 || frame.height == 0) return false;
  png_image image;
  std::vector<uint8_t> rgb;
  shown_rgb(frame, &image, &rgb);
  image.flags |= PNG_IMAGE_FLAG_FAST;
  // The worst case for filtered rows that do not compress, and the headers.
  png_alloc_size_t size = rgb.size() + rgb.size() / 64 + image.height + 4096;
  png->resize(size);
  int ok = png_image_write_to_memory(&image, png->data(), &size, 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  png->resize(ok ? size : 0);
  return ok != 0;
}

bool capture_read_png(const char* path, vga_frame* frame) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  if (image.width == 0 || image.height == 0 || image.width > VGA_FRAME_MAX_WIDTH ||
      image.height > VGA_FRAME_MAX_HEIGHT) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  frame->width = static_cast<uint16_t>(image.width);
  frame->height = static_cast<uint16_t>(image.height);
  const uint8_t* in = rgb.data();
  for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; i++, in += 3) {
    frame->pixels[i] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  }
  return true;
}

// ---- WAV --------------------------------------------------------------------------

static constexpr uint32_t WAV_HEADER_BYTES = 44;
static constexpr uint32_t WAV_DATA_MAX = 0xFFFFFFFFu - WAV_HEADER_BYTES + 8;

static void put_le(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static void wav_header(uint8_t header[WAV_HEADER_BYTES], uint32_t data_bytes) {
  std::memcpy(header, "RIFF", 4);
  put_le(header + 4, WAV_HEADER_BYTES - 8 + data_bytes, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put_le(header + 16, 16, 4);  // format chunk size
  put_le(header + 20, 1, 2);   // PCM
  put_le(header + 22, 2, 2);   // channels
  put_le(header + 24, MIXDOWN_RATE, 4);
  put_le(header + 28, MIXDOWN_RATE * 4, 4);  // bytes per second
  put_le(header + 32, 4, 2);                 // bytes per frame
  put_le(header + 34, 16, 2);                // bits per sample
  std::memcpy(header + 36, "data", 4);
  put_le(header + 40, data_bytes, 4);
}

bool capture_wav_open(capture_wav* wav, const char* path) {
  *wav = capture_wav{};
  wav->file = std::fopen(path, "wb");
  if (!wav->file) return false;
  std::setvbuf(wav->file, nullptr, _IONBF, 0);  // the writes are gathered here
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, 0);
  if (std::fwrite(header, 1, sizeof header, wav->file) != sizeof header) wav->failed = true;
  return true;
}

static void wav_flush(capture_wav* wav) {
  if (wav->buffered > 0 && std::fwrite(wav->buffer, 1, wav->buffered, wav->file) != wav->buffered) {
    wav->failed = true;
  }
  wav->buffered = 0;
}

void capture_wav_append(capture_wav* wav, const int16_t* stereo, size_t frames) {
  if (!wav->file || wav->failed) return;
  size_t samples = frames * 2;
  while (samples > 0) {
    size_t room = (CAPTURE_WAV_BUFFER - wav->buffered) / 2;
    size_t piece = samples < room ? samples : room;
    if (wav->data_bytes > WAV_DATA_MAX - piece * 2) {
      wav->failed = true;
      return;
    }
    uint8_t* bytes = wav->buffer + wav->buffered;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes, stereo, piece * 2);
    } else {
      for (size_t i = 0; i < piece; i++) put_le(bytes + 2 * i, static_cast<uint16_t>(stereo[i]), 2);
    }
    wav->buffered += piece * 2;
    wav->data_bytes += static_cast<uint32_t>(piece * 2);
    stereo += piece;
    samples -= piece;
    if (wav->buffered == CAPTURE_WAV_BUFFER) {
      wav_flush(wav);
      if (wav->failed) return;
    }
  }
}

bool capture_wav_close(capture_wav* wav) {
  if (!wav->file) return false;
  if (!wav->failed) wav_flush(wav);
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, wav->data_bytes);
  bool ok = !wav->failed;
  if (std::fseek(wav->file, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, wav->file) != sizeof header) {
    ok = false;
  }
  if (std::fclose(wav->file) != 0) ok = false;
  wav->file = nullptr;
  return ok;
}
