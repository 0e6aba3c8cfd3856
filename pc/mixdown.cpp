// The machine's sound mixdown: every sound device's output brought to one
// 48 kHz stereo stream.
//
// The Sound Blaster's direct output and the parallel-port DAC hold a level
// between writes: their output is a sum of steps. Their sample clock is the
// timer interrupt that writes them, so the held levels are sampled at
// counter 0's real interrupt rate (PIT_HZ / reload), on a grid placed half a
// period after the interrupt's writes so that each point sees exactly one
// interrupt's value, and each change starts at its interrupt's own time on
// that grid. Each change adds a band-limited step into the 48 kHz output,
// taken from a table of sub-sample phases: the hold's images below 20 kHz
// come out as a true hold's, and nothing above the host's band folds back.
// The line output the levels reach is AC-coupled: a first-order high-pass of
// a few hertz, so that a held level decays to exact silence and a step is a
// short thump. A frame is final once no later change can reach it: the
// level stream keeps up with the clock, written to or not. The UltraSound
// renders frames at its own output rate, which go through a libsoxr
// resampler. Both streams are added into one ring of output frames at the
// frame of their own time, so the two stay aligned. Frames nobody takes
// within the ring's length give way to newer ones.
//
// The work falls in two sides. The feeding side (the grid, the steps, the
// blocks of input, the segments' positions and the rests on silence) runs
// on the machine's thread, as the devices call it. The converting side (the
// resampler, the ring, the 16-bit samples) takes its orders as commands:
// a block to convert, a drain, a new segment, a new ratio, a take. Without
// a sink they run at once; with one (mixdown_deliver_start) they queue for
// a second thread, which runs them in the same order and so makes the same
// samples, while the machine goes on.
#include <soxr.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "pc/kaiser.h"
#include "pc/machine.h"
#include "pc/mixdown.h"

namespace {

constexpr uint32_t RING_FRAMES = 1u << 19;  // about 11 s of output
constexpr uint32_t BLOCK = 1024;            // input frames per conversion
constexpr uint32_t OUT_CAPACITY = BLOCK + 64;
constexpr uint32_t MIN_GRID_HZ = 4000;  // slower timers sample the levels at 48 kHz
constexpr uint32_t QUIET_FRAMES = 4096; // zero input after which a stream rests
// The UltraSound's recipe, chosen by measurement (the tone spectrum test):
// the 16-bit recipe with its pass band widened to 20.4 kHz keeps every
// alias more than 70 dB below the tone, at the lowest cost and delay of the
// recipes that do.
constexpr unsigned long RECIPE = SOXR_LQ;
constexpr double PASSBAND_END = 0.85;  // of the host's band
constexpr unsigned long PHASE = SOXR_LINEAR_PHASE;

// The band-limited step: the integral of a windowed sinc. Its low-pass
// (cut-off 22.75 kHz, a Kaiser window of beta 7.9, 32 frames wide) is flat
// to 19.5 kHz (-0.03 dB), -0.9 dB at 21 kHz and 76 dB or more down from
// 26.5 kHz on, so that what folds back to below 21.5 kHz lies that far
// down. The step is tabled at STEP_PHASES sub-sample phases, and a step
// blends the two phases about its position.
constexpr int STEP_HALF = 16;                 // frames on each side of a step
constexpr int STEP_TAPS = 2 * STEP_HALF;
constexpr int STEP_PHASES = 256;
constexpr double STEP_CUTOFF = 22750.0 / MIXDOWN_RATE;  // cycles per frame
constexpr double STEP_BETA = 7.9;
constexpr uint32_t STEP_FRAMES = 256;         // open frames a step's shape is kept for

// The line output's coupling: the output stage drives the jack through an
// electrolytic capacitor, 4.7 uF in the output stages of the time, into the
// line input of an amplifier or powered speakers, nominally 10 kohm; the
// pair is a first-order high-pass at 1 / (2 pi * 10 kohm * 4.7 uF) = 3.4 Hz,
// which takes a full-scale level to below half a 16-bit step in half a
// second.
constexpr double COUPLING_HZ = 1.0 / (2 * M_PI * 10e3 * 4.7e-6);
constexpr float HALF_STEP = 0.5f / 32768;     // half a 16-bit step

// With a second thread the two sides run on two cores, and a cache line
// that one side writes and the other reads moves between them at every
// write: each side's state lies on cache lines of its own.
constexpr size_t LINE = 64;

// One device's stream into the ring, as the feeding side keeps it. Its
// position is kept exactly as a fraction: a segment of input starts at
// output frame `start` plus start_rest / ratio_den, and each input frame
// moves it on by ratio_num / ratio_den output frames. A segment ends when
// the ratio changes or the resampler wakes from a rest.
struct alignas(LINE) stream {
  uint8_t id;            // STREAM_LEVELS or STREAM_CARD
  unsigned channels;
  uint64_t ratio_num, ratio_den;  // output frames per input frame
  uint64_t start;
  uint64_t start_rest;
  uint64_t fed;          // input frames of the segment, rested ones included
  float in[BLOCK * 2];
  uint32_t pending;      // input frames waiting in `in`
  uint32_t quiet;        // zero input frames fed in a row
  bool resting;          // resampler drained and idle on silence
};

// The same stream as the converting side keeps it.
struct alignas(LINE) converter {
  soxr_t resampler;      // null for a one-to-one stream
  unsigned channels;
  double input_rate, output_rate;  // the ratio the resampler was made for
  uint64_t start;        // output frame of the segment's first input frame
  uint64_t emitted;      // output frames the resampler gave for the segment
};

constexpr uint8_t STREAM_LEVELS = 0;
constexpr uint8_t STREAM_CARD = 1;

// What a take needs from the feeding side: the output frame each stream
// has reached while it rests (its resampler gives nothing then), and
// whether the card's stream counts at all.
constexpr uint64_t NOT_RESTING = UINT64_MAX;
struct take_reach {
  uint64_t levels_rested;
  uint64_t card_rested;
  bool card_on;
};

enum command_kind : uint8_t { COMMAND_CONVERT, COMMAND_DRAIN, COMMAND_SEGMENT, COMMAND_RATIO, COMMAND_TAKE };
struct alignas(LINE) command {
  command_kind kind;
  uint8_t stream;
  uint32_t count;        // convert: input frames in `frames`
  uint64_t start;        // segment: its first output frame
  double input_rate, output_rate;  // ratio
  bool one_to_one;       // ratio: the stream needs no resampler
  take_reach reach;      // take
  float frames[BLOCK * 2];
};

// The ring is allocated at the first boot and written through once, before
// a second thread shares it: a page written first faults once, where a page
// read first faults twice (for the zero page, then for its copy at the first
// write), and each such copy stops the other thread's core to flush the
// stale mapping. Where the host has huge pages the ring lies on them, and a
// few faults fill it.
constexpr size_t HUGE_PAGE = size_t(1) << 21;
constexpr size_t RING_BYTES = RING_FRAMES * 2 * sizeof(float);
float* ring;  // allocated at the first boot, for the process's life
alignas(LINE) uint64_t read_frame;
alignas(LINE) uint64_t ring_written;  // one past the furthest frame any stream added to
alignas(LINE) float converted[OUT_CAPACITY * 2];

stream levels;
stream card;
converter converters[2];

// The level grid: a change that point n sees starts at grid_origin +
// n * period (the point's interrupt), and the point lies half a period
// later, the period being grid_num / grid_den picoseconds. grid_acc carries
// the exact remainder from point to point.
uint8_t held[2];
float held_value;
float sampled_value;     // the held levels as the last grid point saw them
uint64_t grid_origin;
uint64_t grid_num, grid_den;
uint64_t grid_whole, grid_rest;  // the period, grid_num / grid_den, in those terms
uint64_t grid_half;      // half a period, to the picosecond below
uint64_t grid_index;
uint64_t grid_change;    // where a change point grid_index sees starts
uint64_t grid_acc;       // grid_index * grid_num mod grid_den
uint64_t grid_next;      // time of point grid_index
uint32_t seen_reload;    // reload last seen by a write

// The steps: step_table holds the band-limited step less the whole step at
// STEP_PHASES + 1 phases, frame k of phase p at (k - STEP_HALF + 1 -
// p / STEP_PHASES) frames from the step. Frames from synth_frame on are
// still open, and a step may reach those from open_frame on: its shape goes
// into step_shape at once, whose entry i is frame shape_base + i, and its
// height waits in the step queue until the frames reach its first one. The
// frames are made final in runs of many steps, as the mixdown advances or
// the queue or the shape's buffer fills. The queue holds one entry per
// frame at most, so a run made final up to a new step's frame leaves room.
struct queued_step {
  uint64_t first;  // the first frame the step reaches
  float height;
};
constexpr uint32_t STEP_QUEUE = 64;
bool step_table_built;
float step_table[(STEP_PHASES + 1) * STEP_TAPS];
float step_shape[STEP_FRAMES];
uint64_t shape_base;
uint64_t synth_frame;    // the first frame not yet final
uint64_t open_frame;     // the first frame a new step may reach
uint64_t shaped_until;   // one past the last frame the shape of a step begun reaches
float synth_level;       // the held levels' sum of the steps begun
queued_step step_queue[STEP_QUEUE];
uint32_t step_head, step_tail;  // steps taken in, steps begun; both count on, mod 2^32
// The coupling's high-pass: its last input and output.
float coupling_coefficient;
float coupling_in, coupling_out;

// The UltraSound's stream.
uint32_t card_rate;      // 0 while the card is silent
uint64_t card_epoch;
uint64_t card_frames;    // rendered since card_epoch
int16_t card_frames_in[BLOCK * 2];

uint64_t advanced_to;

// Time to output frames without a wide division: a span of SPAN_PS
// picoseconds holds exactly SPAN_FRAMES frames, so the frame at `time` is
// whole spans' frames plus the rest's.
constexpr uint64_t SPAN_PS = PS_PER_SECOND / 8000;
constexpr uint64_t SPAN_FRAMES = MIXDOWN_RATE / 8000;
static_assert(PS_PER_SECOND % 8000 == 0 && MIXDOWN_RATE % 8000 == 0, "a span is whole picoseconds and frames");
uint64_t frame_at(uint64_t time) {
  uint64_t rest = time % SPAN_PS * SPAN_FRAMES;
  return time / SPAN_PS * SPAN_FRAMES + rest / SPAN_PS;
}

// Adds mono frames to both channels of stereo ones, in groups of a fixed
// size, which the compiler turns into vector code (the ring is never the
// source).
constexpr size_t FRAME_GROUP = 8;
void ring_add_mono(float* __restrict to, const float* __restrict from, size_t count) {
  size_t i = 0;
  for (; i + FRAME_GROUP <= count; i += FRAME_GROUP) {
    for (size_t j = i; j < i + FRAME_GROUP; j++) {
      to[2 * j] += from[j];
      to[2 * j + 1] += from[j];
    }
  }
  for (; i < count; i++) {
    to[2 * i] += from[i];
    to[2 * i + 1] += from[i];
  }
}

// Frames up to `ahead` must fit: the oldest unread ones give way.
void ring_keep_room(uint64_t ahead) {
  while (ahead > read_frame + RING_FRAMES) {
    uint32_t slot = static_cast<uint32_t>(read_frame & (RING_FRAMES - 1)) * 2;
    ring[slot] = ring[slot + 1] = 0.0f;
    read_frame++;
  }
}

// Adds a stream's output frames at its place in the ring, in at most two
// runs (the ring wraps once at most). Frames already taken are left out.
void ring_add(converter& c, const float* frames, size_t count) {
  uint64_t at = c.start + c.emitted;
  c.emitted += count;
  if (at < read_frame) {
    uint64_t late = std::min<uint64_t>(read_frame - at, count);
    frames += late * c.channels;
    count -= static_cast<size_t>(late);
    at += late;
  }
  ring_keep_room(at + count);
  size_t done = 0;
  while (done < count) {
    uint32_t first = static_cast<uint32_t>((at + done) & (RING_FRAMES - 1));
    size_t run = std::min<size_t>(count - done, RING_FRAMES - first);
    float* slot = ring + 2 * first;
    const float* from = frames + done * c.channels;
    if (c.channels == 1) {
      ring_add_mono(slot, from, run);
    } else {
      for (size_t i = 0; i < 2 * run; i++) slot[i] += from[i];
    }
    done += run;
  }
  if (at + count > ring_written) ring_written = at + count;
}

void converter_convert(converter& c, const float* from, size_t left) {
  if (!c.resampler) {
    ring_add(c, from, left);
    return;
  }
  while (left > 0) {
    size_t used = 0;
    size_t made = 0;
    if (soxr_process(c.resampler, from, left, &used, converted, OUT_CAPACITY, &made) != 0) break;
    ring_add(c, converted, made);
    from += used * c.channels;
    left -= used;
    if (used == 0 && made == 0) break;
  }
}

// Gives out what the resampler still holds (the tail its filter delays)
// and makes it ready for a fresh signal.
void converter_drain(converter& c) {
  if (!c.resampler) return;
  for (;;) {
    size_t made = 0;
    if (soxr_process(c.resampler, nullptr, 0, nullptr, converted, OUT_CAPACITY, &made) != 0 || made == 0) break;
    ring_add(c, converted, made);
  }
  soxr_clear(c.resampler);
}

// A resampler for the new ratio, unless the one there is made for it; none
// for a one-to-one stream.
void converter_set_ratio(converter& c, double input_rate, double output_rate, bool one_to_one) {
  if (c.resampler && (c.input_rate != input_rate || c.output_rate != output_rate || one_to_one)) {
    soxr_delete(c.resampler);
    c.resampler = nullptr;
  }
  c.input_rate = input_rate;
  c.output_rate = output_rate;
  if (!c.resampler && !one_to_one) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(RECIPE, PHASE);
    quality.passband_end = PASSBAND_END;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    c.resampler = soxr_create(input_rate, output_rate, c.channels, &error, &io, &quality, &runtime);
    if (error) c.resampler = nullptr;
  }
}

// A mixed value as a 16-bit sample: scaled, clipped, truncated toward zero.
constexpr size_t SAMPLE_GROUP = 16;
int16_t sample_of(float value) {
  float v = value * 32768.0f;
  v = v < -32768.0f ? -32768.0f : v;
  v = v > 32767.0f ? 32767.0f : v;
  return static_cast<int16_t>(v);
}

// Mixed values as samples, their place cleared for the frames to come, in
// one pass: in groups of a fixed size, which the compiler turns into vector
// code as wide as the processor has.
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
__attribute__((target_clones("avx2", "default")))
#endif
void samples_take(int16_t* __restrict to, float* __restrict from, size_t count) {
  size_t i = 0;
  for (; i + SAMPLE_GROUP <= count; i += SAMPLE_GROUP) {
    for (size_t j = 0; j < SAMPLE_GROUP; j++) {
      to[i + j] = sample_of(from[i + j]);
      from[i + j] = 0.0f;
    }
  }
  for (; i < count; i++) {
    to[i] = sample_of(from[i]);
    from[i] = 0.0f;
  }
}

// Moves up to max_frames of the frames every stream has reached out of the
// ring as samples, and clears their place for the frames to come.
size_t converter_take(const take_reach& reach, int16_t* out, size_t max_frames) {
  const converter& level_side = converters[STREAM_LEVELS];
  const converter& card_side = converters[STREAM_CARD];
  uint64_t ready = reach.levels_rested != NOT_RESTING ? reach.levels_rested : level_side.start + level_side.emitted;
  if (reach.card_on) {
    uint64_t card_ready = reach.card_rested != NOT_RESTING ? reach.card_rested : card_side.start + card_side.emitted;
    if (card_ready < ready) ready = card_ready;
  }
  size_t count = ready > read_frame ? static_cast<size_t>(ready - read_frame) : 0;
  if (count > max_frames) count = max_frames;
  size_t done = 0;
  while (done < count) {
    uint32_t first = static_cast<uint32_t>((read_frame + done) & (RING_FRAMES - 1));
    size_t run = std::min<size_t>(count - done, RING_FRAMES - first);
    samples_take(out + 2 * done, ring + 2 * first, 2 * run);
    done += run;
  }
  read_frame += count;
  return count;
}

// ---- the commands and the second thread -----------------------------------------

constexpr uint32_t QUEUE_SLOTS = 64;
// Queued commands that wake a sleeping converter: each wake costs two
// context switches, so the converter sleeps until it has a good batch.
constexpr uint32_t WAKE_BATCH = 32;
constexpr size_t SINK_FRAMES = 4096;

void (*sink)(const int16_t* stereo, size_t frames);  // set while a second thread converts
std::thread converting_thread;
std::mutex queue_lock;
std::condition_variable queue_filled, queue_emptied;
command queue[QUEUE_SLOTS];
uint32_t queue_head, queue_tail;  // slots written, slots done; both count on, mod 2^32
bool converter_waiting, feeder_waiting;
bool feeding_ended;
command direct;                   // the one command at a time without a second thread
alignas(LINE) int16_t sink_frames[SINK_FRAMES * 2];

void command_run(const command& order) {
  converter& c = converters[order.stream];
  switch (order.kind) {
    case COMMAND_CONVERT:
      converter_convert(c, order.frames, order.count);
      break;
    case COMMAND_DRAIN:
      converter_drain(c);
      break;
    case COMMAND_SEGMENT:
      c.start = order.start;
      c.emitted = 0;
      break;
    case COMMAND_RATIO:
      converter_set_ratio(c, order.input_rate, order.output_rate, order.one_to_one);
      break;
    case COMMAND_TAKE:
      for (;;) {
        size_t frames = converter_take(order.reach, sink_frames, SINK_FRAMES);
        if (frames == 0) break;
        sink(sink_frames, frames);
        if (frames < SINK_FRAMES) break;
      }
      break;
  }
}

// The slot the next command is written into.
command& command_next() {
  if (!sink) return direct;
  std::unique_lock<std::mutex> hold(queue_lock);
  while (queue_head - queue_tail == QUEUE_SLOTS) {
    feeder_waiting = true;
    queue_emptied.wait(hold);
  }
  return queue[queue_head % QUEUE_SLOTS];
}

// Runs the command just written, or hands it to the second thread.
void command_send() {
  if (!sink) {
    command_run(direct);
    return;
  }
  std::lock_guard<std::mutex> hold(queue_lock);
  queue_head++;
  if (converter_waiting && queue_head - queue_tail >= WAKE_BATCH) {
    converter_waiting = false;
    queue_filled.notify_one();
  }
}

void converting_loop() {
  std::unique_lock<std::mutex> hold(queue_lock);
  for (;;) {
    if (queue_head == queue_tail) {
      if (feeding_ended) return;
      converter_waiting = true;
      queue_filled.wait(hold);
      continue;
    }
    // The command runs without the lock; its slot is free once it has run.
    const command& order = queue[queue_tail % QUEUE_SLOTS];
    hold.unlock();
    command_run(order);
    hold.lock();
    queue_tail++;
    if (feeder_waiting) {
      feeder_waiting = false;
      queue_emptied.notify_one();
    }
  }
}

// ---- the feeding side -----------------------------------------------------------

void stream_convert(stream& s) {
  if (s.pending == 0) return;
  command& order = command_next();
  order.kind = COMMAND_CONVERT;
  order.stream = s.id;
  order.count = s.pending;
  std::memcpy(order.frames, s.in, s.pending * s.channels * sizeof *s.in);
  command_send();
  s.pending = 0;
}

void stream_drain(stream& s) {
  stream_convert(s);
  command& order = command_next();
  order.kind = COMMAND_DRAIN;
  order.stream = s.id;
  command_send();
}

void stream_send_start(const stream& s) {
  command& order = command_next();
  order.kind = COMMAND_SEGMENT;
  order.stream = s.id;
  order.start = s.start;
  command_send();
}

// The exact output position the segment has reached with its input, in
// 1/ratio_den frames.
unsigned __int128 stream_position(const stream& s) {
  return static_cast<unsigned __int128>(s.start) * s.ratio_den + s.start_rest +
         static_cast<unsigned __int128>(s.fed) * s.ratio_num;
}

// A new segment from where the input has reached: the fraction of a frame
// is carried, so gaps and rate changes lose no time.
void stream_new_segment(stream& s) {
  unsigned __int128 position = stream_position(s);
  s.start = static_cast<uint64_t>(position / s.ratio_den);
  s.start_rest = static_cast<uint64_t>(position % s.ratio_den);
  s.fed = 0;
  stream_send_start(s);
}

// Gives the stream a new ratio from its current position on.
void stream_set_ratio(stream& s, uint64_t num, uint64_t den, double input_rate, double output_rate) {
  stream_drain(s);
  stream_new_segment(s);
  // The remainder is re-expressed in the new denominator (to the nearest
  // below): a fraction of a frame at most, once per change of rate.
  s.start_rest = static_cast<uint64_t>(static_cast<unsigned __int128>(s.start_rest) * den / s.ratio_den);
  s.ratio_num = num;
  s.ratio_den = den;
  command& order = command_next();
  order.kind = COMMAND_RATIO;
  order.stream = s.id;
  order.input_rate = input_rate;
  order.output_rate = output_rate;
  order.one_to_one = num == den;
  command_send();
  s.quiet = 0;
  s.resting = false;
}

// A long run of silence drains a stream's resampler and rests it, the
// frames that pass only counted; the first sound wakes it. Input goes in a
// block at a time, and a rest begins at the end of the block in which the
// run of silence grew long enough.
void stream_wake(stream& s) {
  stream_new_segment(s);
  s.resting = false;
  s.quiet = 0;
}

void stream_block_done(stream& s) {
  if (s.pending == BLOCK) stream_convert(s);
  if (s.quiet >= QUIET_FRAMES) {
    stream_drain(s);
    s.resting = true;
  }
}

// Silent frames into the level stream: only counted while it rests.
void level_feed_silence(uint64_t count) {
  stream& s = levels;
  while (count > 0) {
    if (s.resting) {
      s.fed += count;
      return;
    }
    uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(count, BLOCK - s.pending));
    std::fill(s.in + s.pending, s.in + s.pending + run, 0.0f);
    s.pending += run;
    s.fed += run;
    s.quiet += run;
    count -= run;
    stream_block_done(s);
  }
}

// The UltraSound's frames into its stream.
void card_feed(const int16_t* frames, size_t count) {
  stream& s = card;
  size_t i = 0;
  while (i < count) {
    if (s.resting) {
      while (i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
        s.fed++;
        i++;
      }
      if (i == count) return;
      stream_wake(s);
    }
    size_t run = std::min<size_t>(count - i, BLOCK - s.pending);
    float* to = s.in + 2 * s.pending;
    for (size_t j = 0; j < run; j++, i++) {
      int16_t left = frames[2 * i], right = frames[2 * i + 1];
      to[2 * j] = left / 32768.0f;
      to[2 * j + 1] = right / 32768.0f;
      s.quiet = left == 0 && right == 0 ? s.quiet + 1 : 0;
    }
    s.pending += uint32_t(run);
    s.fed += run;
    stream_block_done(s);
  }
}

void stream_restart(stream& s, uint64_t num, uint64_t den, double input_rate, double output_rate,
                    uint64_t out_frame) {
  stream_set_ratio(s, num, den, input_rate, output_rate);
  s.start = out_frame;
  s.start_rest = 0;
  stream_send_start(s);
}

// The output frame a resting stream has reached: every frame its input has
// covered.
uint64_t stream_rested(const stream& s) {
  return s.resting ? static_cast<uint64_t>(stream_position(s) / s.ratio_den) : NOT_RESTING;
}

// The step table: the low-pass's impulse response, sampled every
// 1 / STEP_PHASES frame across its width, summed by the trapezoid rule and
// scaled so that the step ends at exactly 1, less 1. Entry (p, k) lies at
// sample (k + 1) * STEP_PHASES - p of the sum, which step_sums holds.
constexpr int STEP_SAMPLES = STEP_TAPS * STEP_PHASES;
double step_sums[STEP_SAMPLES + 1];

void step_table_build() {
  const double window_scale = 1 / bessel_i0(STEP_BETA);
  auto impulse = [&](int j) {
    double x = double(j) / STEP_PHASES - STEP_HALF;  // frames from the step
    double r = x / STEP_HALF;
    double window = bessel_i0(STEP_BETA * std::sqrt(std::max(0.0, 1 - r * r))) * window_scale;
    double arg = 2 * M_PI * STEP_CUTOFF * x;
    return 2 * STEP_CUTOFF * (x == 0 ? 1 : std::sin(arg) / arg) * window;
  };
  double sum = 0, previous = impulse(0);
  step_sums[0] = 0;
  for (int j = 1; j <= STEP_SAMPLES; j++) {
    double value = impulse(j);
    sum += (previous + value) / (2 * STEP_PHASES);
    previous = value;
    step_sums[j] = sum;
  }
  const double whole = sum;
  for (int p = 0; p <= STEP_PHASES; p++) {
    for (int k = 0; k < STEP_TAPS; k++) {
      step_table[p * STEP_TAPS + k] = float(step_sums[(k + 1) * STEP_PHASES - p] / whole - 1);
    }
  }
}

// The first frame a step at `time` or later can reach.
uint64_t step_reach(uint64_t time) {
  uint64_t frame = frame_at(time);
  return frame + 1 > STEP_HALF ? frame + 1 - STEP_HALF : 0;
}

void level_synth(uint64_t end);

// One step's shape into the open frames, blended from two phases: a fixed
// count, which the compiler turns into vector code as wide as the processor
// has (multiplies and adds apart, so that every processor gives the same
// sums).
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
__attribute__((target_clones("avx2", "default")))
#endif
void step_shape_add(float* __restrict to, const float* at, const float* next, float early, float late) {
  for (uint32_t k = 0; k < uint32_t(STEP_TAPS); k++) to[k] += early * at[k] + late * next[k];
}

// A change of the held levels by `height` at `time`: the frames before its
// step are made final, and its shape and height go into the open ones. A
// step that would reach a final frame (one at boot, or after a finish)
// starts at the first open one.
void step_add(uint64_t time, float height) {
  // The step's place in 1 / STEP_PHASES frames counted from its span's
  // start, and what is left of it in 1 / SPAN_PS of a phase: two divisions
  // by a constant, the frame and the phase then a shift and a mask.
  uint64_t spans = time / SPAN_PS;
  uint64_t scaled = (time - spans * SPAN_PS) * (SPAN_FRAMES * STEP_PHASES);  // below 2^38
  uint64_t phases = scaled / SPAN_PS;
  uint64_t frame = spans * SPAN_FRAMES + phases / STEP_PHASES;
  uint32_t phase = static_cast<uint32_t>(phases % STEP_PHASES);
  float blend = float(static_cast<uint32_t>(scaled - phases * SPAN_PS)) * (1.0f / SPAN_PS);
  if (frame + 1 < open_frame + STEP_HALF) {
    frame = open_frame + STEP_HALF - 1;
    phase = 0;
    blend = 0.0f;
  }
  uint64_t first = frame + 1 - STEP_HALF;
  open_frame = first;
  bool shape_full = first + STEP_TAPS > shape_base + STEP_FRAMES;
  if (shape_full || step_head - step_tail == STEP_QUEUE) level_synth(first);
  // The shape's frames must fit the buffer: what is still open moves to
  // its start.
  if (shape_full) {
    uint64_t gone = first - shape_base;
    uint32_t kept = gone < STEP_FRAMES ? static_cast<uint32_t>(STEP_FRAMES - gone) : 0;
    std::memmove(step_shape, step_shape + (STEP_FRAMES - kept), kept * sizeof *step_shape);
    std::fill(step_shape + kept, step_shape + STEP_FRAMES, 0.0f);
    shape_base = first;
  }
  const float* at = step_table + phase * STEP_TAPS;
  const float* next = phase < STEP_PHASES ? at + STEP_TAPS : at;
  float late = height * blend, early = height - late;
  step_shape_add(step_shape + (first - shape_base), at, next, early, late);
  // Steps that begin at the same frame share an entry: the heights are
  // multiples of 1/128 far inside a float's precision, so their sum joins
  // the level exactly as they would one by one.
  queued_step& last = step_queue[(step_head - 1) % STEP_QUEUE];
  if (step_head != step_tail && last.first == first) {
    last.height += height;
  } else {
    step_queue[step_head % STEP_QUEUE] = {first, height};
    step_head++;
  }
}

// Makes the frames before `end` final: the steps, through the coupling,
// into the level stream. Once the steps have passed and the coupling's
// output has fallen below half a 16-bit step, the output is exactly silent
// until the next step.
void level_synth(uint64_t end) {
  if (end > open_frame) open_frame = end;
  stream& s = levels;
  uint64_t next_first = step_head != step_tail ? step_queue[step_tail % STEP_QUEUE].first : NEVER;
  while (synth_frame < end) {
    if (synth_frame >= shaped_until && coupling_out == 0.0f && synth_frame < next_first) {
      uint64_t quiet_end = std::min(end, next_first);
      level_feed_silence(quiet_end - synth_frame);
      synth_frame = quiet_end;
      continue;
    }
    if (s.resting) stream_wake(s);
    // As many frames as the block holds, straight into it.
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(end - synth_frame, BLOCK - s.pending));
    // The state in locals: the stores into the block could otherwise alias
    // it, and it would be reloaded at every frame.
    float* to = s.in + s.pending;
    uint32_t quiet = s.quiet;
    uint64_t frame = synth_frame, shaped = shaped_until;
    float level = synth_level, last_in = coupling_in, out = coupling_out;
    const float coefficient = coupling_coefficient;
    uint32_t done = 0;
    while (done < count) {
      if (frame == next_first) {
        // The steps that begin at this frame: their heights join the level.
        do {
          level += step_queue[step_tail % STEP_QUEUE].height;
          step_tail++;
        } while (step_tail != step_head && step_queue[step_tail % STEP_QUEUE].first == frame);
        shaped = frame + STEP_TAPS;
        next_first = step_tail != step_head ? step_queue[step_tail % STEP_QUEUE].first : NEVER;
      }
      float in = level;
      if (frame < shaped) {
        in += step_shape[frame - shape_base];
        step_shape[frame - shape_base] = 0.0f;
      }
      // The input's change first: added to the level itself, a small output
      // would round to the level's precision and stop decaying.
      out = coefficient * (out + (in - last_in));
      last_in = in;
      frame++;
      bool settled = frame >= shaped;
      if (settled && std::fabs(out) < HALF_STEP) out = 0.0f;
      to[done++] = out;
      quiet = out == 0.0f ? quiet + 1 : 0;
      if (settled && out == 0.0f) break;  // silent until the next step
    }
    synth_level = level;
    shaped_until = shaped;
    coupling_in = last_in;
    coupling_out = out;
    s.pending += done;
    s.fed += done;
    s.quiet = quiet;
    synth_frame += done;
    stream_block_done(s);
  }
}

// Regrids the levels from `origin` on.
void grid_set(uint32_t reload, uint64_t origin) {
  uint32_t timer_hz = PIT_HZ / reload;
  if (timer_hz < MIN_GRID_HZ) {
    grid_num = PS_PER_SECOND;
    grid_den = MIXDOWN_RATE;
  } else {
    grid_num = uint64_t(reload) * PS_PER_SECOND;
    grid_den = PIT_HZ;
  }
  grid_whole = grid_num / grid_den;
  grid_rest = grid_num % grid_den;
  grid_half = grid_num / (2 * grid_den);
  grid_origin = origin;
  grid_index = 0;
  grid_change = origin;
  grid_acc = 0;
  grid_next = origin + grid_half;
}

void grid_step() {
  grid_index++;
  grid_change += grid_whole;
  grid_acc += grid_rest;
  if (grid_acc >= grid_den) {
    grid_acc -= grid_den;
    grid_change++;
  }
  grid_next = grid_change + grid_half;
}

// Moves the grid to its first point at or after `until`: the next one, or
// one estimated from below and stepped on from there.
void grid_pass(uint64_t until) {
  grid_step();
  if (grid_next >= until) return;
  unsigned __int128 periods = static_cast<unsigned __int128>(until - grid_origin - grid_half) * grid_den;
  uint64_t n = std::max<uint64_t>(grid_index, static_cast<uint64_t>(periods / grid_num));
  unsigned __int128 span = static_cast<unsigned __int128>(n) * grid_num;
  grid_index = n;
  grid_change = grid_origin + static_cast<uint64_t>(span / grid_den);
  grid_acc = static_cast<uint64_t>(span % grid_den);
  grid_next = grid_change + grid_half;
  while (grid_next < until) grid_step();
}

// Samples the held levels at every grid point before `until`: the first of
// them sees any change since the last point, the others the same levels.
void level_sample(uint64_t until) {
  if (grid_next >= until) return;
  if (held_value != sampled_value) {
    step_add(grid_change, held_value - sampled_value);
    sampled_value = held_value;
  }
  grid_pass(until);
}

// The levels up to `until`, and every frame no later change can reach made
// final: a change written from now on starts at the next point's interrupt
// or later (or, on a new grid, at its write).
void level_run(uint64_t until) {
  level_sample(until);
  level_synth(step_reach(std::min(grid_change, until)));
}

// A new timer rate regrids the levels from the first write at that rate, so
// the grid keeps its half-period distance from the interrupt's writes.
void level_check_reload(uint64_t when) {
  uint32_t reload = pit_reload();
  if (reload == seen_reload || reload == 0) return;
  seen_reload = reload;
  grid_set(reload, when);
}

void card_run(uint64_t now) {
  uint32_t rate = ultrasound_output_rate();
  if (rate != card_rate) {
    stream_drain(card);
    card_rate = rate;
    if (rate == 0) return;
    stream_restart(card, MIXDOWN_RATE, rate, rate, MIXDOWN_RATE, frame_at(now));
    card_epoch = now;
    card_frames = 0;
  }
  if (card_rate == 0 || now <= card_epoch) return;
  uint64_t due = static_cast<uint64_t>((static_cast<unsigned __int128>(now - card_epoch) * card_rate) / PS_PER_SECOND);
  while (card_frames < due) {
    uint64_t count = due - card_frames;
    if (count > BLOCK) count = BLOCK;
    ultrasound_render(card_frames_in, count);
    card_feed(card_frames_in, count);
    card_frames += count;
  }
}

}  // namespace

void mixdown_hold_level(mixdown_source source, uint64_t when, uint8_t level) {
  // The frames are made final as the mixdown advances; a write only needs
  // the levels before it sampled.
  level_sample(when);
  level_check_reload(when);
  held[source] = level;
  // Exact in any order: small whole numbers and a power of two.
  held_value = float(int32_t{held[0]} + int32_t{held[1]} - 256) * (1.0f / 128.0f);
}

void mixdown_advance(uint64_t now) {
  if (now <= advanced_to) return;
  advanced_to = now;
  card_run(now);
  level_run(now);
}

// The feeding side of a take: every block so far goes to its resampler,
// and the reach of the resting streams is noted.
static take_reach take_prepare() {
  mixdown_advance(clock_now());
  stream_convert(levels);
  stream_convert(card);
  return take_reach{stream_rested(levels), stream_rested(card), card_rate != 0};
}

size_t mixdown_take(int16_t* out, size_t max_frames) {
  return converter_take(take_prepare(), out, max_frames);
}

void mixdown_deliver_start(void (*to)(const int16_t* stereo, size_t frames)) {
  mixdown_deliver_end();
  queue_head = queue_tail = 0;
  converter_waiting = feeder_waiting = feeding_ended = false;
  sink = to;
  converting_thread = std::thread(converting_loop);
}

void mixdown_deliver() {
  take_reach reach = take_prepare();
  if (!sink) return;
  command& order = command_next();
  order.kind = COMMAND_TAKE;
  order.reach = reach;
  command_send();
}

void mixdown_deliver_end() {
  if (!sink) return;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    feeding_ended = true;
    converter_waiting = false;
    queue_filled.notify_one();
  }
  converting_thread.join();
  sink = nullptr;
}

void mixdown_finish() {
  uint64_t now = clock_now();
  mixdown_advance(now);
  level_synth(frame_at(now));
  stream_drain(levels);
  stream_drain(card);
}

static void ring_prepare() {
  void* memory = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  memory = std::aligned_alloc(HUGE_PAGE, RING_BYTES);
  if (memory) madvise(memory, RING_BYTES, MADV_HUGEPAGE);
#endif
  if (!memory) memory = std::malloc(RING_BYTES);
  if (!memory) std::abort();
  std::memset(memory, 0, RING_BYTES);
  ring = static_cast<float*>(memory);
}

void mixdown_init() {
  mixdown_deliver_end();
  if (!ring) ring_prepare();
  levels.id = STREAM_LEVELS;
  card.id = STREAM_CARD;
  levels.channels = converters[STREAM_LEVELS].channels = 1;
  card.channels = converters[STREAM_CARD].channels = 2;
  for (stream* s : {&levels, &card}) {
    s->pending = 0;
    s->ratio_num = s->ratio_den = 1;
    s->start = s->start_rest = s->fed = 0;
  }
  for (converter& c : converters) {
    if (c.resampler) soxr_clear(c.resampler);
    c.start = c.emitted = 0;
  }
  // Only the frames between the reader and the furthest stream can hold sound.
  for (uint64_t f = read_frame; f < read_frame + RING_FRAMES && f < ring_written; f++) {
    uint32_t slot = static_cast<uint32_t>(f & (RING_FRAMES - 1)) * 2;
    ring[slot] = ring[slot + 1] = 0.0f;
  }
  read_frame = ring_written = 0;
  stream_restart(card, 1, 1, MIXDOWN_RATE, MIXDOWN_RATE, 0);
  stream_restart(levels, 1, 1, MIXDOWN_RATE, MIXDOWN_RATE, 0);
  held[0] = held[1] = 128;
  held_value = sampled_value = 0.0f;
  seen_reload = 65536;
  grid_set(65536, 0);
  if (!step_table_built) step_table_build();
  step_table_built = true;
  std::fill(std::begin(step_shape), std::end(step_shape), 0.0f);
  shape_base = synth_frame = open_frame = shaped_until = 0;
  synth_level = 0.0f;
  step_head = step_tail = 0;
  coupling_coefficient = float(std::exp(-2 * M_PI * COUPLING_HZ / MIXDOWN_RATE));
  coupling_in = coupling_out = 0.0f;
  card_rate = 0;
  card_epoch = card_frames = 0;
  advanced_to = 0;
}
