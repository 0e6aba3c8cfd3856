// Frame and sound captures: PNG through libpng's simplified interface, WAV as
// a plain RIFF header followed by little-endian 16-bit stereo frames.
#include "host/capture.h"

#include <png.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/mixdown.h"

// Decided by the scanout width alone: 320 gives 640 and 360 gives 720, while 640 stays 640.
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

bool capture_write_png_stream(std::FILE* stream, const vga_frame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  png_image image;
  std::vector<uint8_t> rgb;
  shown_rgb(frame, &image, &rgb);
  // To a stream: the library's own write to a named file removes that file
  // when a write fails, whatever it was.
  int ok = png_image_write_to_stdio(&image, stream, 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool capture_write_png(const char* path, const vga_frame& frame, std::string* why) {
  std::string reason;
  if (frame.width == 0 || frame.height == 0) {
    if (why) *why = "no frame";
    return false;
  }
  safe_file out;
  if (!safe_file_open(&out, path, &reason)) {
    if (why) *why = reason;
    return false;
  }
  errno = 0;
  if (!capture_write_png_stream(out.stream, frame)) {
    reason = std::strerror(errno ? errno : EIO);
    safe_file_discard(&out);
    if (why) *why = reason;
    return false;
  }
  if (!safe_file_commit(&out, &reason)) {
    if (why) *why = reason;
    return false;
  }
  return true;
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

// The picture comes back at its stored width, so a 320-pixel frame reads as 640; the doubling is
// not undone. On failure the frame is left untouched.
bool capture_read_png(const char* path, vga_frame* frame) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Checked before anything is decoded, which bounds the number of pixels written into the
  // caller's frame.
  if (image.width == 0 || image.height == 0 || image.width > VGA_FRAME_MAX_WIDTH ||
      image.height > VGA_FRAME_MAX_HEIGHT) {
    png_image_free(&image);
    return false;
  }
  // Must precede PNG_IMAGE_SIZE, which computes the buffer size from the format, and makes libpng
  // convert whatever the file holds to 8-bit RGB.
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
// The RIFF size field holds 36 + data bytes, so data may reach 0xFFFFFFFF - 36 = 4294967259 before
// that field overflows.
static constexpr uint32_t WAV_DATA_MAX = 0xFFFFFFFFu - WAV_HEADER_BYTES + 8;

static void put_le(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static void wav_header(uint8_t header[WAV_HEADER_BYTES], uint32_t data_bytes) {
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 36 when there is no data.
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

// The count of data bytes on disk, read by a signal handler.
static uint32_t wav_written(capture_wav* wav) {
  return std::atomic_ref<uint32_t>(wav->written).load(std::memory_order_relaxed);
}

static bool wav_start(capture_wav* wav) {
  wav->fd = fileno(wav->out.stream);
  std::setvbuf(wav->out.stream, nullptr, _IONBF, 0);  // the writes are gathered here
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, 0);
  if (std::fwrite(header, 1, sizeof header, wav->out.stream) != sizeof header) {
    wav->failed = true;
    wav->reason = std::strerror(errno ? errno : EIO);
  }
  return true;
}

bool capture_wav_open(capture_wav* wav, const char* path, std::string* why) {
  *wav = capture_wav{};
  std::string reason;
  if (!safe_file_open(&wav->out, path, &reason)) {
    if (why) *why = reason;
    return false;
  }
  return wav_start(wav);
}

bool capture_wav_open_new(capture_wav* wav, const std::string& folder, std::string (*name)(int n),
                          int limit, std::string* path, std::string* why) {
  *wav = capture_wav{};
  if (!safe_file_open_new(&wav->out, folder, name, limit, path, why)) return false;
  wav->keep_cut_short = true;
  return wav_start(wav);
}

// Writes the buffered frames; what a failing write took still counts, in
// whole frames, so that the header can say what the file holds.
static void wav_flush(capture_wav* wav) {
  if (wav->buffered > 0) {
    errno = 0;
    size_t put = std::fwrite(wav->buffer, 1, wav->buffered, wav->out.stream);
    if (put != wav->buffered) {
      wav->failed = true;
      wav->reason = std::strerror(errno ? errno : EIO);
    }
    std::atomic_ref<uint32_t>(wav->written).store(wav_written(wav) + static_cast<uint32_t>(put & ~size_t{3}),
                                                  std::memory_order_relaxed);
  }
  wav->buffered = 0;
}

void capture_wav_append(capture_wav* wav, const int16_t* stereo, size_t frames) {
  if (!wav->out.stream || wav->failed) return;
  size_t samples = frames * 2;
  while (samples > 0) {
    size_t room = (CAPTURE_WAV_BUFFER - wav->buffered) / 2;
    size_t piece = samples < room ? samples : room;
    if (wav->data_bytes > WAV_DATA_MAX - piece * 2) {
      wav_flush(wav);
      wav->failed = true;
      if (wav->reason.empty()) wav->reason = "the format's 4 GiB limit was reached";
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

// The header for what is on disk; a regular file is cut to it (the bytes of
// a frame that went only in part).
static bool wav_write_header(capture_wav* wav, uint32_t data_bytes) {
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, data_bytes);
  if (pwrite(wav->fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (!wav->out.temporary.empty()) return ftruncate(wav->fd, WAV_HEADER_BYTES + data_bytes) == 0;
  return true;
}

bool capture_wav_close(capture_wav* wav, std::string* why) {
  if (!wav->out.stream) return false;
  if (!wav->failed) wav_flush(wav);
  bool ok = !wav->failed;
  std::string reason = wav->reason;
  if (!wav_write_header(wav, wav_written(wav))) {
    if (reason.empty()) reason = std::strerror(errno ? errno : EIO);
    ok = false;
  }
  std::string closing;
  if (!safe_file_close(&wav->out, &closing)) {
    if (reason.empty()) reason = closing;
    ok = false;
  }
  if (ok || wav->keep_cut_short) {
    if (!safe_file_place(&wav->out, &closing)) {
      if (reason.empty()) reason = closing;
      ok = false;
    }
  } else {
    safe_file_discard(&wav->out);
  }
  if (why) *why = reason;
  return ok;
}

void capture_wav_finish_at_signal(capture_wav* wav) {
  if (!wav->out.stream || wav->out.temporary.empty()) return;
  if (!wav->keep_cut_short) {
    unlink(wav->out.temporary.c_str());
    return;
  }
  wav_write_header(wav, wav_written(wav));
  rename(wav->out.temporary.c_str(), wav->out.place.c_str());
}

double capture_wav_seconds(const capture_wav* wav) {
  return static_cast<double>(wav->written) / (MIXDOWN_RATE * 4);
}
