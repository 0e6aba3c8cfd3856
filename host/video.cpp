// Video recordings through FFmpeg's libraries. Output frame k is the picture
// on screen at start + k / fps: a retrace's scanout is the picture of the
// display period that just ended, so the instants in that period get it and
// the instants before it the picture handed over last. The pictures are
// scaled to the output by nearest pixels (every mode fills the same 4:3
// area), so that the 70 Hz and 60 Hz modes and the mode changes play at the
// machine's own speed. The sound is the mixdown from the same instant on.
//
// The machine's thread only scans out changed pictures into a small pool
// and queues them with how many output frames they cover; the worker
// converts each picture once and encodes it, a second worker encodes the
// sound, and both write into the file. An MP4 is written in fragments, so
// that a file whose disk filled still plays up to its last whole fragment.
#include "host/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "files/safe_file.h"
#include "pc/machine.h"
#include "pc/mixdown.h"
#include "pc/vga.h"

// Scanned-out pictures on their way to the worker.
static constexpr int VIDEO_PICTURES = 6;
// Output frames the worker may be behind by, in seconds' worth: beyond it
// the machine waits (pcrun) or the frames are left out (the window).
static constexpr int VIDEO_BEHIND_SECONDS = 2;
// The encoders' own threads, fixed so that the same run encodes the same on
// any machine.
static constexpr int VIDEO_ENCODER_THREADS = 4;
static constexpr int VIDEO_IO_BUFFER = 1 << 16;

struct video_item {
  int picture;     // a pool slot, or -1: the picture converted last again
  uint64_t first;  // output frame number of the first frame
  uint64_t count;
};

struct video_state {
  std::atomic<bool> open;
  bool start_pending;  // the start is the machine's first call after the open
  video_settings settings;
  uint64_t start;
  std::string path;
  safe_file out;  // the file as files/safe_file.h writes it, by its descriptor
  bool target_existed;
  int fd = -1;
  int write_errno;
  int pic_x, pic_y, pic_w, pic_h;  // the 4:3 picture's place in the output

  AVFormatContext* format;
  AVCodecContext* picture_codec;
  AVCodecContext* sound_codec;
  AVStream* picture_stream;
  AVStream* sound_stream;
  SwsContext* scaler;
  SwrContext* resampler;
  AVFrame* picture_frame;
  AVFrame* sound_frame;
  AVPacket* picture_packet;
  AVPacket* sound_packet;
  int64_t sound_pts;
  bool trailer_needed;

  // shared between the threads, under `lock`
  std::mutex lock;
  std::condition_variable worker_wake, sound_wake, machine_wake;
  std::mutex mux_lock;  // the two workers' writes into the file
  std::deque<video_item> items;
  uint64_t pending_frames;
  std::vector<int16_t> sound;
  uint64_t sound_next;  // mixdown frame number the next sound frame must have
  uint64_t sound_end;   // and the first one past the recording's end
  std::vector<int> free_pictures;
  bool finishing;
  std::string failure;
  std::atomic<bool> failed;
  vga_frame* pictures;
  std::thread worker, sound_worker;

  // the machine's thread's own
  uint64_t next_frame;
  bool held_any;
  uint64_t held_changes;
  uint64_t dropped;
  bool stopped;
};
static video_state rec;

// ---- the libraries -------------------------------------------------------------------

// FFmpeg's libraries are loaded at the first recording, not at the start:
// they bring a hundred more libraries with them, whose loading and
// relocation would cost every run of the host binaries some tens of
// milliseconds, and most runs record nothing. The calls go through this
// table; the libraries are the ones the build compiled against.
struct ffmpeg_calls {
  decltype(&::av_channel_layout_copy) av_channel_layout_copy;
  decltype(&::av_channel_layout_default) av_channel_layout_default;
  decltype(&::av_dict_free) av_dict_free;
  decltype(&::av_dict_set) av_dict_set;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_get_buffer) av_frame_get_buffer;
  decltype(&::av_frame_make_writable) av_frame_make_writable;
  decltype(&::av_freep) av_freep;
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_malloc) av_malloc;
  decltype(&::av_opt_set) av_opt_set;
  decltype(&::av_samples_set_silence) av_samples_set_silence;
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet;
  decltype(&::avcodec_send_frame) avcodec_send_frame;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
  decltype(&::av_write_trailer) av_write_trailer;
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
  decltype(&::avformat_free_context) avformat_free_context;
  decltype(&::avformat_new_stream) avformat_new_stream;
  decltype(&::avformat_write_header) avformat_write_header;
  decltype(&::avio_alloc_context) avio_alloc_context;
  decltype(&::avio_context_free) avio_context_free;
  decltype(&::avio_flush) avio_flush;
  decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2;
  decltype(&::swr_convert) swr_convert;
  decltype(&::swr_free) swr_free;
  decltype(&::swr_get_out_samples) swr_get_out_samples;
  decltype(&::swr_init) swr_init;
  decltype(&::sws_freeContext) sws_freeContext;
  decltype(&::sws_getCachedContext) sws_getCachedContext;
  decltype(&::sws_scale) sws_scale;
};
static ffmpeg_calls ff;
static bool ffmpeg_loaded;

struct ffmpeg_library {
  const char* name;  // the soname
  void* handle;
};
static ffmpeg_library ffmpeg_libraries[] = {
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr},
    {"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr},
    {"libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), nullptr},
};

template <typename call>
static bool ffmpeg_find(int library, const char* name, call* to, std::string* error) {
  *to = reinterpret_cast<call>(dlsym(ffmpeg_libraries[library].handle, name));
  if (!*to) *error = std::string(ffmpeg_libraries[library].name) + " has no " + name;
  return *to != nullptr;
}

static bool ffmpeg_load(std::string* error) {
  if (ffmpeg_loaded) return true;
  for (ffmpeg_library& library : ffmpeg_libraries) {
    if (!library.handle) library.handle = dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
      *error = std::string("video recording needs ") + library.name + ", which cannot be loaded: " + dlerror();
      return false;
    }
  }
  bool found = true;
  found = found && ffmpeg_find(0, "av_channel_layout_copy", &ff.av_channel_layout_copy, error);
  found = found && ffmpeg_find(0, "av_channel_layout_default", &ff.av_channel_layout_default, error);
  found = found && ffmpeg_find(0, "av_dict_free", &ff.av_dict_free, error);
  found = found && ffmpeg_find(0, "av_dict_set", &ff.av_dict_set, error);
  found = found && ffmpeg_find(0, "av_frame_alloc", &ff.av_frame_alloc, error);
  found = found && ffmpeg_find(0, "av_frame_free", &ff.av_frame_free, error);
  found = found && ffmpeg_find(0, "av_frame_get_buffer", &ff.av_frame_get_buffer, error);
  found = found && ffmpeg_find(0, "av_frame_make_writable", &ff.av_frame_make_writable, error);
  found = found && ffmpeg_find(0, "av_freep", &ff.av_freep, error);
  found = found && ffmpeg_find(0, "av_log_set_level", &ff.av_log_set_level, error);
  found = found && ffmpeg_find(0, "av_malloc", &ff.av_malloc, error);
  found = found && ffmpeg_find(0, "av_opt_set", &ff.av_opt_set, error);
  found = found && ffmpeg_find(0, "av_samples_set_silence", &ff.av_samples_set_silence, error);
  found = found && ffmpeg_find(0, "av_strerror", &ff.av_strerror, error);
  found = found && ffmpeg_find(1, "av_packet_alloc", &ff.av_packet_alloc, error);
  found = found && ffmpeg_find(1, "av_packet_free", &ff.av_packet_free, error);
  found = found && ffmpeg_find(1, "av_packet_rescale_ts", &ff.av_packet_rescale_ts, error);
  found = found && ffmpeg_find(1, "avcodec_alloc_context3", &ff.avcodec_alloc_context3, error);
  found = found && ffmpeg_find(1, "avcodec_find_encoder_by_name", &ff.avcodec_find_encoder_by_name, error);
  found = found && ffmpeg_find(1, "avcodec_free_context", &ff.avcodec_free_context, error);
  found = found && ffmpeg_find(1, "avcodec_open2", &ff.avcodec_open2, error);
  found = found && ffmpeg_find(1, "avcodec_parameters_from_context", &ff.avcodec_parameters_from_context, error);
  found = found && ffmpeg_find(1, "avcodec_receive_packet", &ff.avcodec_receive_packet, error);
  found = found && ffmpeg_find(1, "avcodec_send_frame", &ff.avcodec_send_frame, error);
  found = found && ffmpeg_find(2, "av_interleaved_write_frame", &ff.av_interleaved_write_frame, error);
  found = found && ffmpeg_find(2, "av_write_trailer", &ff.av_write_trailer, error);
  found = found && ffmpeg_find(2, "avformat_alloc_output_context2", &ff.avformat_alloc_output_context2, error);
  found = found && ffmpeg_find(2, "avformat_free_context", &ff.avformat_free_context, error);
  found = found && ffmpeg_find(2, "avformat_new_stream", &ff.avformat_new_stream, error);
  found = found && ffmpeg_find(2, "avformat_write_header", &ff.avformat_write_header, error);
  found = found && ffmpeg_find(2, "avio_alloc_context", &ff.avio_alloc_context, error);
  found = found && ffmpeg_find(2, "avio_context_free", &ff.avio_context_free, error);
  found = found && ffmpeg_find(2, "avio_flush", &ff.avio_flush, error);
  found = found && ffmpeg_find(3, "swr_alloc_set_opts2", &ff.swr_alloc_set_opts2, error);
  found = found && ffmpeg_find(3, "swr_convert", &ff.swr_convert, error);
  found = found && ffmpeg_find(3, "swr_free", &ff.swr_free, error);
  found = found && ffmpeg_find(3, "swr_get_out_samples", &ff.swr_get_out_samples, error);
  found = found && ffmpeg_find(3, "swr_init", &ff.swr_init, error);
  found = found && ffmpeg_find(4, "sws_freeContext", &ff.sws_freeContext, error);
  found = found && ffmpeg_find(4, "sws_getCachedContext", &ff.sws_getCachedContext, error);
  found = found && ffmpeg_find(4, "sws_scale", &ff.sws_scale, error);
  ffmpeg_loaded = found;
  return found;
}

// ---- formats -----------------------------------------------------------------------

struct video_format {
  const char* extension;
  const char* muxer;
  const char* picture_encoders[2];  // the first this build has is taken
  const char* sound_encoder;
};
static const video_format formats[] = {
    {".mp4", "mp4", {"libx264", nullptr}, "aac"},
    {".webm", "webm", {"libvpx-vp9", "libvpx"}, "libopus"},
};

// By the name's ending; a pipe or a device, whatever its name, gets the
// first (MP4).
static const video_format* format_of(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
    struct stat info;
    bool stream = stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    return stream ? &formats[0] : nullptr;
  }
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const video_format& format : formats) {
    if (extension == format.extension) return &format;
  }
  return nullptr;
}

static const AVCodec* picture_encoder(const video_format& format) {
  for (const char* name : format.picture_encoders) {
    if (!name) break;
    if (const AVCodec* codec = ff.avcodec_find_encoder_by_name(name)) return codec;
  }
  return nullptr;
}

bool video_format_usable(const std::string& path, std::string* error) {
  const video_format* format = format_of(path);
  if (!format) {
    *error = "a video file's name ends in .mp4 or .webm (or it is a pipe or a device)";
    return false;
  }
  if (!ffmpeg_load(error)) return false;
  if (!picture_encoder(*format) || !ff.avcodec_find_encoder_by_name(format->sound_encoder)) {
    *error = std::string("this build's FFmpeg libraries cannot encode ") + format->extension;
    return false;
  }
  return true;
}

// ---- the file ----------------------------------------------------------------------

static int io_write(void*, uint8_t* bytes, int size) {
  int done = 0;
  while (done < size) {
    ssize_t n = write(rec.fd, bytes + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rec.write_errno = n < 0 ? errno : ENOSPC;
      return AVERROR(rec.write_errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

static int64_t io_seek(void*, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat info;
    return fstat(rec.fd, &info) == 0 ? info.st_size : AVERROR(errno);
  }
  off_t at = lseek(rec.fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// A regular file (or none yet) gets a temporary name beside it; a pipe or a
// device is written as it is. The writes go straight to the descriptor. An
// output the caller opened (a new name) is taken over as it is.
static bool open_file(const std::string& path, safe_file* opened, bool* seekable,
                      std::string* error) {
  if (opened) {
    rec.out = *opened;
    *opened = safe_file{};
    rec.target_existed = false;
  } else {
    struct stat info;
    rec.target_existed = stat(path.c_str(), &info) == 0;
    if (!safe_file_open(&rec.out, path, error)) return false;
  }
  std::setvbuf(rec.out.stream, nullptr, _IONBF, 0);
  rec.fd = fileno(rec.out.stream);
  *seekable = !rec.out.temporary.empty() || lseek(rec.fd, 0, SEEK_CUR) >= 0;
  return true;
}

// ---- the encoders --------------------------------------------------------------------

static std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff.av_strerror(code, text, sizeof text);
  return text;
}

// Opens a configured encoder and adds its stream to the file.
static bool start_encoder(AVCodecContext* c, const AVCodec* codec, AVStream** stream,
                          std::string* error) {
  if (rec.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int status = ff.avcodec_open2(c, codec, nullptr);
  if (status < 0) {
    *error = std::string("cannot start the ") + codec->name + " encoder: " + av_text(status);
    return false;
  }
  *stream = ff.avformat_new_stream(rec.format, nullptr);
  (*stream)->time_base = c->time_base;
  ff.avcodec_parameters_from_context((*stream)->codecpar, c);
  return true;
}

static bool open_picture_codec(const video_format& format, std::string* error) {
  const AVCodec* codec = picture_encoder(format);
  AVCodecContext* c = rec.picture_codec = ff.avcodec_alloc_context3(codec);
  const video_settings& s = rec.settings;
  c->width = s.width;
  c->height = s.height;
  c->time_base = AVRational{1, s.fps};
  c->framerate = AVRational{s.fps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = 2 * s.fps;
  c->thread_count = VIDEO_ENCODER_THREADS;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_SMPTE170M;
  c->color_trc = AVCOL_TRC_SMPTE170M;
  if (std::strcmp(codec->name, "libx264") == 0) {
    // The fastest preset: the pictures are mostly still, and the slower
    // presets only shrink the file (to a half at "veryfast") for twice the
    // time.
    ff.av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    ff.av_opt_set(c->priv_data, "crf", "18", 0);
  } else {
    // VP9 and VP8 at their real-time speed, quality-bound.
    c->bit_rate = 0;
    ff.av_opt_set(c->priv_data, "deadline", "realtime", 0);
    ff.av_opt_set(c->priv_data, "cpu-used", "8", 0);
    ff.av_opt_set(c->priv_data, "crf", "24", 0);
    ff.av_opt_set(c->priv_data, "row-mt", "1", 0);
    if (std::strcmp(codec->name, "libvpx") == 0) c->bit_rate = 4000000;
  }
  return start_encoder(c, codec, &rec.picture_stream, error);
}

static bool open_sound_codec(const video_format& format, std::string* error) {
  const AVCodec* codec = ff.avcodec_find_encoder_by_name(format.sound_encoder);
  AVCodecContext* c = rec.sound_codec = ff.avcodec_alloc_context3(codec);
  c->sample_rate = MIXDOWN_RATE;
  ff.av_channel_layout_default(&c->ch_layout, 2);
  // The first format the encoder takes: planar float for AAC, packed 16-bit
  // for Opus.
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  c->bit_rate = 192000;
  c->time_base = AVRational{1, static_cast<int>(MIXDOWN_RATE)};
  // AAC's fast coder: its default search costs a core's tenth at real time.
  if (std::strcmp(codec->name, "aac") == 0) ff.av_opt_set(c->priv_data, "aac_coder", "fast", 0);
  if (!start_encoder(c, codec, &rec.sound_stream, error)) return false;

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (ff.swr_alloc_set_opts2(&rec.resampler, &c->ch_layout, c->sample_fmt, MIXDOWN_RATE, &stereo,
                          AV_SAMPLE_FMT_S16, MIXDOWN_RATE, 0, nullptr) < 0 ||
      ff.swr_init(rec.resampler) < 0) {
    *error = "cannot convert the sound for the encoder";
    return false;
  }
  AVFrame* f = rec.sound_frame = ff.av_frame_alloc();
  f->format = c->sample_fmt;
  f->sample_rate = MIXDOWN_RATE;
  ff.av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
  f->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  if (ff.av_frame_get_buffer(f, 0) < 0) {
    *error = "out of memory";
    return false;
  }
  return true;
}

// Where the 4:3 picture goes in the output: as large as fits, centred, on
// even pixels so that the half-size colour planes line up.
static void place_picture() {
  int w = rec.settings.width, h = rec.settings.height;
  int pw = w, ph = h;
  if (int64_t{w} * 3 > int64_t{h} * 4) pw = h * 4 / 3;
  else ph = w * 3 / 4;
  rec.pic_w = pw & ~1;
  rec.pic_h = ph & ~1;
  rec.pic_x = ((w - rec.pic_w) / 2) & ~1;
  rec.pic_y = ((h - rec.pic_h) / 2) & ~1;
}

static void fail(const std::string& message) {
  std::lock_guard<std::mutex> guard(rec.lock);
  if (rec.failed) return;
  rec.failure = message;
  rec.failed = true;
  rec.machine_wake.notify_all();
}

static void write_failed(int status) {
  int code = rec.write_errno ? rec.write_errno : 0;
  fail("cannot write " + rec.path + ": " + (code ? std::strerror(code) : av_text(status)));
}

// Sends one frame (null: the end) and writes every packet that comes out.
static void encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* packet) {
  if (rec.failed) return;
  int status = ff.avcodec_send_frame(codec, frame);
  if (status < 0) {
    fail("the " + std::string(codec->codec->name) + " encoder failed: " + av_text(status));
    return;
  }
  for (;;) {
    status = ff.avcodec_receive_packet(codec, packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
    if (status < 0) {
      fail("the " + std::string(codec->codec->name) + " encoder failed: " + av_text(status));
      return;
    }
    if (packet->duration == 0 && codec == rec.picture_codec) packet->duration = 1;
    ff.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard<std::mutex> guard(rec.mux_lock);
    status = ff.av_interleaved_write_frame(rec.format, packet);
    if (status < 0) {
      write_failed(status);
      return;
    }
  }
}

// ---- the worker -------------------------------------------------------------------------

static void convert_picture(const vga_frame& picture) {
  AVFrame* f = rec.picture_frame;
  if (ff.av_frame_make_writable(f) < 0) {
    fail("out of memory");
    return;
  }
  rec.scaler = ff.sws_getCachedContext(rec.scaler, picture.width, picture.height, AV_PIX_FMT_BGR0,
                                    rec.pic_w, rec.pic_h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                    nullptr, nullptr);
  if (!rec.scaler) {
    fail("cannot scale a " + std::to_string(picture.width) + " x " +
         std::to_string(picture.height) + " picture");
    return;
  }
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(picture.pixels)};
  int source_stride[1] = {picture.width * 4};
  uint8_t* target[3] = {
      f->data[0] + rec.pic_y * f->linesize[0] + rec.pic_x,
      f->data[1] + rec.pic_y / 2 * f->linesize[1] + rec.pic_x / 2,
      f->data[2] + rec.pic_y / 2 * f->linesize[2] + rec.pic_x / 2,
  };
  ff.sws_scale(rec.scaler, source, source_stride, 0, picture.height, target, f->linesize);
}

static void encode_sound_frames(bool last) {
  AVFrame* f = rec.sound_frame;
  int size = rec.sound_codec->frame_size > 0 ? rec.sound_codec->frame_size : 1024;
  for (;;) {
    int ready = ff.swr_get_out_samples(rec.resampler, 0);
    if (ready <= 0 || (ready < size && !last)) return;
    if (ff.av_frame_make_writable(f) < 0) {
      fail("out of memory");
      return;
    }
    int got = ff.swr_convert(rec.resampler, f->data, size, nullptr, 0);
    if (got <= 0) return;
    if (got < size) {
      bool small_last = rec.sound_codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
      if (small_last) {
        f->nb_samples = got;
      } else {
        ff.av_samples_set_silence(f->data, got, size - got, 2, rec.sound_codec->sample_fmt);
      }
    }
    f->pts = rec.sound_pts;
    rec.sound_pts += f->nb_samples;
    encode(rec.sound_codec, rec.sound_stream, f, rec.sound_packet);
    f->nb_samples = size;
  }
}

static void encode_sound(const std::vector<int16_t>& stereo) {
  if (rec.failed || stereo.empty()) return;
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(stereo.data())};
  if (ff.swr_convert(rec.resampler, nullptr, 0, source, static_cast<int>(stereo.size() / 2)) < 0) {
    fail("cannot convert the sound for the encoder");
    return;
  }
  encode_sound_frames(false);
}

// The sound's worker: AAC costs as much as the picture at times, so the two
// encode side by side.
static void sound_worker_main() {
  pthread_setname_np(pthread_self(), "video-sound");
  std::vector<int16_t> sound;
  for (;;) {
    bool finish;
    {
      std::unique_lock<std::mutex> guard(rec.lock);
      rec.sound_wake.wait(guard, [] { return !rec.sound.empty() || rec.finishing; });
      sound.swap(rec.sound);
      finish = rec.finishing && sound.empty();
    }
    if (finish) break;
    encode_sound(sound);
    sound.clear();
  }
  encode_sound_frames(true);
  encode(rec.sound_codec, rec.sound_stream, nullptr, rec.sound_packet);
}

static void worker_main() {
  pthread_setname_np(pthread_self(), "video");
  for (;;) {
    video_item item{};
    bool have_item = false, finish = false;
    {
      std::unique_lock<std::mutex> guard(rec.lock);
      rec.worker_wake.wait(guard, [] { return !rec.items.empty() || rec.finishing; });
      if (!rec.items.empty()) {
        item = rec.items.front();
        rec.items.pop_front();
        have_item = true;
      } else {
        finish = rec.finishing;
      }
    }
    if (have_item) {
      if (item.picture >= 0) {
        if (!rec.failed) convert_picture(rec.pictures[item.picture]);
        std::lock_guard<std::mutex> guard(rec.lock);
        rec.free_pictures.push_back(item.picture);
        rec.machine_wake.notify_all();
      }
      for (uint64_t i = 0; i < item.count && !rec.failed; i++) {
        rec.picture_frame->pts = static_cast<int64_t>(item.first + i);
        encode(rec.picture_codec, rec.picture_stream, rec.picture_frame, rec.picture_packet);
      }
      std::lock_guard<std::mutex> guard(rec.lock);
      rec.pending_frames -= item.count;
      rec.machine_wake.notify_all();
    } else if (finish) {
      break;
    }
  }
  encode(rec.picture_codec, rec.picture_stream, nullptr, rec.picture_packet);
}

// After both workers: the file's end.
static void finish_file() {
  if (rec.trailer_needed) {
    int status = ff.av_write_trailer(rec.format);
    if (status < 0 && !rec.failed) write_failed(status);
  }
  if (rec.format->pb) {
    ff.avio_flush(rec.format->pb);
    if (rec.format->pb->error < 0 && !rec.failed) write_failed(rec.format->pb->error);
  }
}

// ---- open and close -----------------------------------------------------------------------

static void free_everything() {
  if (rec.format) {
    if (rec.format->pb) {
      ff.av_freep(&rec.format->pb->buffer);
      ff.avio_context_free(&rec.format->pb);
    }
    ff.avformat_free_context(rec.format);
  }
  ff.avcodec_free_context(&rec.picture_codec);
  ff.avcodec_free_context(&rec.sound_codec);
  ff.sws_freeContext(rec.scaler);
  ff.swr_free(&rec.resampler);
  ff.av_frame_free(&rec.picture_frame);
  ff.av_frame_free(&rec.sound_frame);
  ff.av_packet_free(&rec.picture_packet);
  ff.av_packet_free(&rec.sound_packet);
  delete[] rec.pictures;
  rec.format = nullptr;
  rec.scaler = nullptr;
  rec.pictures = nullptr;
  safe_file_discard(&rec.out);
  rec.fd = -1;
  rec.items.clear();
  rec.sound.clear();
  rec.free_pictures.clear();
  rec.open = false;
}

static bool open_fail(std::string* error, const std::string& message) {
  *error = message;
  free_everything();
  return false;
}

static bool video_start(const std::string& path, const video_settings& settings, uint64_t start,
                        safe_file* opened, std::string* error) {
  if (rec.open) {
    *error = "a video is being recorded already";
    return false;
  }
  if (!video_format_usable(path, error)) return false;
  // The libraries' own messages stay off the terminal: what matters is
  // reported by the caller.
  ff.av_log_set_level(AV_LOG_QUIET);
  if (settings.width < 16 || settings.height < 16 || settings.width > 4096 ||
      settings.height > 4096 || (settings.width & 1) || (settings.height & 1)) {
    *error = "the video's size must be even, from 16 x 16 to 4096 x 4096";
    return false;
  }
  if (settings.fps < 1 || settings.fps > 240) {
    *error = "the frame rate must be from 1 to 240";
    return false;
  }
  const video_format& format = *format_of(path);
  rec.settings = settings;
  rec.start = start;
  rec.path = path;
  rec.write_errno = 0;
  rec.sound_pts = 0;
  rec.trailer_needed = false;
  rec.pending_frames = 0;
  rec.sound_next = static_cast<uint64_t>(static_cast<unsigned __int128>(start == NEVER ? 0 : start) *
                                         MIXDOWN_RATE / PS_PER_SECOND);
  rec.sound_end = ~0ull;
  rec.start_pending = start == NEVER;
  rec.stopped = false;
  rec.finishing = false;
  rec.failure.clear();
  rec.failed = false;
  rec.next_frame = 0;
  rec.held_any = false;
  rec.dropped = 0;
  place_picture();

  bool seekable = false;
  std::string why;
  if (!open_file(path, opened, &seekable, &why)) return open_fail(error, "cannot create " + path + ": " + why);
  if (ff.avformat_alloc_output_context2(&rec.format, nullptr, format.muxer, nullptr) < 0) {
    return open_fail(error, std::string("no ") + format.muxer + " writer in this build");
  }
  uint8_t* buffer = static_cast<uint8_t*>(ff.av_malloc(VIDEO_IO_BUFFER));
  rec.format->pb = ff.avio_alloc_context(buffer, VIDEO_IO_BUFFER, 1, nullptr, nullptr, io_write,
                                      seekable ? io_seek : nullptr);
  rec.format->pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  rec.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  if (!open_picture_codec(format, error) || !open_sound_codec(format, error)) {
    return open_fail(error, *error);
  }
  rec.picture_frame = ff.av_frame_alloc();
  rec.picture_frame->format = AV_PIX_FMT_YUV420P;
  rec.picture_frame->width = settings.width;
  rec.picture_frame->height = settings.height;
  rec.picture_packet = ff.av_packet_alloc();
  rec.sound_packet = ff.av_packet_alloc();
  if (ff.av_frame_get_buffer(rec.picture_frame, 0) < 0) return open_fail(error, "out of memory");
  // Black, in video levels, until the first picture and around the 4:3 area.
  AVFrame* f = rec.picture_frame;
  for (int y = 0; y < settings.height; y++) std::memset(f->data[0] + y * f->linesize[0], 16, settings.width);
  for (int p = 1; p < 3; p++) {
    for (int y = 0; y < settings.height / 2; y++) {
      std::memset(f->data[p] + y * f->linesize[p], 128, settings.width / 2);
    }
  }
  AVDictionary* options = nullptr;
  if (std::strcmp(format.muxer, "mp4") == 0) {
    // Fragments of a second at most; the first written once the sound's
    // priming is known, so that it starts in step with the picture.
    ff.av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
    ff.av_dict_set(&options, "frag_duration", "1000000", 0);
  }
  int status = ff.avformat_write_header(rec.format, &options);
  ff.av_dict_free(&options);
  if (status < 0) {
    int code = rec.write_errno;
    return open_fail(error, "cannot write " + path + ": " + (code ? std::strerror(code) : av_text(status)));
  }
  rec.trailer_needed = true;
  rec.pictures = new vga_frame[VIDEO_PICTURES];
  for (int i = 0; i < VIDEO_PICTURES; i++) rec.free_pictures.push_back(i);
  rec.open = true;
  rec.worker = std::thread(worker_main);
  rec.sound_worker = std::thread(sound_worker_main);
  return true;
}

bool video_open(const std::string& path, const video_settings& settings, uint64_t start,
                std::string* error, safe_file* opened) {
  bool started = video_start(path, settings, start, opened, error);
  if (!started && opened) safe_file_discard(opened);
  return started;
}

void video_end_at_signal() {
  if (!rec.open || rec.out.temporary.empty()) return;
  if (rec.target_existed) unlink(rec.out.temporary.c_str());
  else rename(rec.out.temporary.c_str(), rec.out.place.c_str());
}

bool video_recording() { return rec.open; }
bool video_failed() { return rec.open && rec.failed; }

// ---- the machine's side ------------------------------------------------------------------

// The machine's first call after an open that left the start to it.
static void begin_if_pending(uint64_t now) {
  if (!rec.start_pending) return;
  std::lock_guard<std::mutex> guard(rec.lock);
  rec.start = now;
  rec.sound_next = static_cast<uint64_t>(static_cast<unsigned __int128>(now) * MIXDOWN_RATE /
                                         PS_PER_SECOND);
  rec.start_pending = false;
}

// How many output instants not yet handed over lie at or before `limit`.
static uint64_t instants_through(uint64_t limit) {
  if (limit < rec.start) return 0;
  // Instant k is start + floor(k * 10^12 / fps): at or before limit while
  // k * 10^12 < (limit - start + 1) * fps.
  unsigned __int128 span = static_cast<unsigned __int128>(limit - rec.start + 1) * rec.settings.fps;
  uint64_t through = static_cast<uint64_t>((span - 1) / PS_PER_SECOND) + 1;
  return through > rec.next_frame ? through - rec.next_frame : 0;
}

static uint64_t retrace_period() {
  vga_timing t = vga_current_timing();
  uint64_t dots = uint64_t{t.dots_per_line} * t.lines_per_frame;
  if (t.dot_clock_hz == 0 || dots == 0) return PS_PER_SECOND / 60;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(dots) * PS_PER_SECOND / t.dot_clock_hz);
}

// Queues count frames of a picture slot (or of the last picture); false when
// they were left out, the worker being too far behind.
static bool hand_over(int picture, uint64_t count) {
  std::unique_lock<std::mutex> guard(rec.lock);
  uint64_t limit = uint64_t{VIDEO_BEHIND_SECONDS} * rec.settings.fps;
  if (rec.settings.drop_when_behind) {
    if (rec.pending_frames > limit && !rec.failed) {
      if (picture >= 0) rec.free_pictures.push_back(picture);
      rec.next_frame += count;
      rec.dropped += count;
      return false;
    }
  } else {
    rec.machine_wake.wait(guard, [&] { return rec.pending_frames <= limit || rec.failed; });
  }
  rec.items.push_back(video_item{picture, rec.next_frame, count});
  rec.next_frame += count;
  rec.pending_frames += count;
  rec.worker_wake.notify_one();
  return true;
}

static int take_picture_slot() {
  std::unique_lock<std::mutex> guard(rec.lock);
  if (!rec.settings.drop_when_behind) {
    rec.machine_wake.wait(guard, [] { return !rec.free_pictures.empty() || rec.failed; });
  }
  if (rec.free_pictures.empty() || rec.failed) return -1;
  int slot = rec.free_pictures.back();
  rec.free_pictures.pop_back();
  return slot;
}

// The picture on screen now for count instants: scanned out when it changed.
static void hand_over_screen(uint64_t count) {
  if (count == 0) return;
  uint64_t changes = vga_change_count();
  if (rec.held_any && changes == rec.held_changes) {
    hand_over(-1, count);
    return;
  }
  int slot = take_picture_slot();
  if (slot < 0) {
    rec.next_frame += count;
    rec.dropped += count;
    rec.held_any = false;  // the next instants scan the screen again
    return;
  }
  vga_scanout(&rec.pictures[slot]);
  if (hand_over(slot, count)) {
    rec.held_any = true;
    rec.held_changes = changes;
  } else {
    rec.held_any = false;
  }
}

void video_advance(uint64_t now) {
  if (!rec.open || rec.failed || rec.stopped) return;
  begin_if_pending(now);
  uint64_t period = retrace_period();
  if (now > period) {
    uint64_t count = instants_through(now - period);
    if (count > 0) {
      // Left out pictures leave nothing to repeat: the screen is scanned.
      if (rec.held_any) hand_over(-1, count);
      else hand_over_screen(count);
    }
  }
}

void video_retrace(uint64_t now) {
  if (!rec.open || rec.failed || rec.stopped) return;
  video_advance(now);
  hand_over_screen(instants_through(now));
}

void video_sound_until(uint64_t end) {
  std::lock_guard<std::mutex> guard(rec.lock);
  rec.sound_end = static_cast<uint64_t>(static_cast<unsigned __int128>(end) * MIXDOWN_RATE /
                                        PS_PER_SECOND);
}

void video_sound(const int16_t* stereo, size_t frames, uint64_t first) {
  if (!rec.open) return;
  std::lock_guard<std::mutex> guard(rec.lock);
  if (rec.finishing || rec.failed || rec.start_pending) return;
  uint64_t end = std::min<uint64_t>(first + frames, rec.sound_end);
  if (end <= rec.sound_next || end <= first) return;
  frames = end - first;
  if (first < rec.sound_next) {
    stereo += 2 * (rec.sound_next - first);
    frames -= rec.sound_next - first;
  } else if (first > rec.sound_next) {
    rec.sound.insert(rec.sound.end(), 2 * (first - rec.sound_next), 0);
  }
  rec.sound.insert(rec.sound.end(), stereo, stereo + 2 * frames);
  rec.sound_next = end;
  rec.sound_wake.notify_one();
}

void video_stop(uint64_t now) {
  if (!rec.open || rec.stopped) return;
  begin_if_pending(now);
  if (!rec.failed) {
    video_advance(now);
    if (now > 0) hand_over_screen(instants_through(now - 1));
  }
  video_sound_until(now);
  rec.stopped = true;
}

video_result video_close() {
  video_result result{};
  if (!rec.open) {
    result.message = "no video is being recorded";
    return result;
  }
  {
    std::lock_guard<std::mutex> guard(rec.lock);
    rec.finishing = true;
    rec.worker_wake.notify_one();
    rec.sound_wake.notify_one();
  }
  rec.worker.join();
  rec.sound_worker.join();
  finish_file();
  result.frames = rec.next_frame - rec.dropped;
  result.dropped = rec.dropped;
  result.ok = !rec.failed;
  result.message = rec.failure;
  std::string why;
  bool closed = safe_file_close(&rec.out, &why);
  rec.fd = -1;
  if (!closed && result.ok) {
    result.ok = false;
    result.message = "cannot write " + rec.path + ": " + why;
  }
  // What was written plays up to where it stopped; it takes the target's
  // place unless a file was there before, which stays as it was.
  if ((result.ok || !rec.target_existed) && !safe_file_place(&rec.out, &why) && result.ok) {
    result.ok = false;
    result.message = "cannot put " + rec.path + " in place: " + why;
  }
  free_everything();
  return result;
}
