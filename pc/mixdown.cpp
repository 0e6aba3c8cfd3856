// The machine's sound mixdown: every sound device's output brought to one
// 48 kHz stereo stream.
//
// The Sound Blaster's direct output and the parallel-port DAC hold a level
// between writes. Their sample clock is the timer interrupt that writes
// them, so the held levels are sampled at counter 0's real interrupt rate
// (PIT_HZ / reload), on a grid placed half a period after the interrupt's
// writes so that each point sees exactly one interrupt's value. A write
// brings the grid up to its own time; without writes the grid follows the
// clock a few milliseconds behind, so that an interrupt delivered late (its
// handler runs with the time of its due moment) still lands on its own
// point. The UltraSound renders frames at its own output rate. Each stream
// goes through its own libsamplerate converter and is added into one ring of
// output frames at the frame of its own time, so the two stay aligned.
// Frames nobody takes within the ring's length give way to newer ones.
#include <samplerate.h>

#include <algorithm>
#include <cstring>

#include "pc/machine.h"
#include "pc/mixdown.h"

namespace {

constexpr uint32_t RING_FRAMES = 1u << 19;  // about 11 s of output
constexpr uint32_t BLOCK = 1024;            // input frames per conversion
constexpr uint32_t OUT_CAPACITY = BLOCK * 13 + 64;
constexpr uint64_t LEVEL_LAG = PS_PER_SECOND / 200;  // 5 ms
constexpr uint32_t MIN_GRID_HZ = 4000;  // slower timers sample the levels at 48 kHz
constexpr uint32_t QUIET_FRAMES = 4096; // zero input after which a converter rests
constexpr int CONVERTER = SRC_LINEAR;

struct stream {
  SRC_STATE* src;
  int channels;
  double ratio;          // output rate / input rate
  uint64_t out_frame;    // output frame its next converted frame goes to
  float in[BLOCK * 2];
  uint32_t pending;      // input frames waiting in `in`
  uint32_t quiet;        // zero input frames fed in a row
  bool resting;          // converter idle on silence; output frames only counted
  double rest_frames;    // output frames owed while resting (with fraction)
};

float ring[RING_FRAMES * 2];
uint64_t read_frame;
uint64_t ring_written;  // one past the furthest frame any stream added to
float converted[OUT_CAPACITY * 2];

stream levels;
stream card;

// The level grid.
uint8_t held[2];
float held_value;
uint64_t grid_next;      // time of the next grid point
uint64_t grid_step;      // whole picoseconds per point
uint64_t grid_rem, grid_den, grid_acc;  // exact fraction of the period
uint32_t seen_reload;    // reload last seen by a write

// The UltraSound's stream.
uint32_t card_rate;      // 0 while the card is silent
uint64_t card_epoch;
uint64_t card_frames;    // rendered since card_epoch
int16_t card_frames_in[BLOCK * 2];

uint64_t advanced_to;

uint64_t frame_at(uint64_t time) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(time) * MIXDOWN_RATE) / PS_PER_SECOND);
}

// Frames up to `ahead` must fit: the oldest unread ones give way.
void ring_keep_room(uint64_t ahead) {
  while (ahead > read_frame + RING_FRAMES) {
    uint32_t slot = static_cast<uint32_t>(read_frame & (RING_FRAMES - 1)) * 2;
    ring[slot] = ring[slot + 1] = 0.0f;
    read_frame++;
  }
}

// Adds a stream's converted frames at its place in the ring, in at most two
// runs (the ring wraps once at most).
void ring_add(stream& s, const float* frames, long count) {
  ring_keep_room(s.out_frame + static_cast<uint64_t>(count));
  long done = 0;
  while (done < count) {
    uint32_t first = static_cast<uint32_t>((s.out_frame + done) & (RING_FRAMES - 1));
    long run = std::min<long>(count - done, RING_FRAMES - first);
    float* slot = ring + 2 * first;
    const float* from = frames + done * s.channels;
    if (s.channels == 1) {
      for (long i = 0; i < run; i++) {
        slot[2 * i] += from[i];
        slot[2 * i + 1] += from[i];
      }
    } else {
      for (long i = 0; i < 2 * run; i++) slot[i] += from[i];
    }
    done += run;
  }
  s.out_frame += static_cast<uint64_t>(count);
  if (s.out_frame > ring_written) ring_written = s.out_frame;
}

void stream_convert(stream& s) {
  if (s.pending == 0) return;
  if (!s.src) {
    s.out_frame += static_cast<uint64_t>(s.pending * s.ratio);
    s.pending = 0;
    return;
  }
  SRC_DATA data{};
  data.data_in = s.in;
  data.input_frames = s.pending;
  data.src_ratio = s.ratio;
  while (data.input_frames > 0) {
    data.data_out = converted;
    data.output_frames = OUT_CAPACITY;
    if (src_process(s.src, &data) != 0) break;
    ring_add(s, converted, data.output_frames_gen);
    data.data_in += data.input_frames_used * s.channels;
    data.input_frames -= data.input_frames_used;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
  }
  s.pending = 0;
}

// One input frame; a long run of silence rests the converter (its state is
// all zeros then, as after a reset), and the first sound wakes it.
void stream_feed(stream& s, const float* frame) {
  bool zero = frame[0] == 0.0f && (s.channels == 1 || frame[1] == 0.0f);
  if (s.resting) {
    if (zero) {
      s.rest_frames += s.ratio;
      return;
    }
    uint64_t whole = static_cast<uint64_t>(s.rest_frames);
    s.out_frame += whole;
    s.resting = false;
    s.quiet = 0;
    if (s.src) src_reset(s.src);
  }
  s.quiet = zero ? s.quiet + 1 : 0;
  for (int c = 0; c < s.channels; c++) s.in[s.pending * s.channels + c] = frame[c];
  s.pending++;
  if (s.pending == BLOCK) stream_convert(s);
  if (s.quiet >= QUIET_FRAMES) {
    stream_convert(s);
    s.resting = true;
    s.rest_frames = 0;
  }
}

void stream_restart(stream& s, double ratio, uint64_t out_frame) {
  stream_convert(s);
  if (s.src) src_reset(s.src);
  s.ratio = ratio;
  s.out_frame = out_frame;
  s.pending = 0;
  s.quiet = 0;
  s.resting = false;
  s.rest_frames = 0;
}

// The output frame the stream has reached, counting frames owed while it rests.
uint64_t stream_frontier(const stream& s) {
  return s.out_frame + (s.resting ? static_cast<uint64_t>(s.rest_frames) : 0);
}

// The levels taken so far are converted at the old rate before the new one
// takes over, at once rather than ramped.
void grid_set(uint32_t reload, uint64_t start) {
  stream_convert(levels);
  uint64_t num;
  uint64_t den;
  if (PIT_HZ / reload < MIN_GRID_HZ) {
    num = PS_PER_SECOND;
    den = MIXDOWN_RATE;
  } else {
    num = uint64_t(reload) * PS_PER_SECOND;
    den = PIT_HZ;
  }
  grid_step = num / den;
  grid_rem = num % den;
  grid_den = den;
  grid_acc = 0;
  grid_next = start + grid_step / 2;
  levels.ratio = double(MIXDOWN_RATE) * double(num) / (double(den) * double(PS_PER_SECOND));
  // A new rate is a step: without this the converter would glide to it
  // over many calls, bending the pitch.
  if (levels.src) src_set_ratio(levels.src, levels.ratio);
}

// Samples the held levels at every grid point before `until`.
void level_run(uint64_t until) {
  while (grid_next < until) {
    stream_feed(levels, &held_value);
    grid_next += grid_step;
    grid_acc += grid_rem;
    if (grid_acc >= grid_den) {
      grid_acc -= grid_den;
      grid_next++;
    }
  }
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
    stream_convert(card);
    card_rate = rate;
    if (rate == 0) return;
    stream_restart(card, double(MIXDOWN_RATE) / rate, frame_at(now));
    card_epoch = now;
    card_frames = 0;
  }
  if (card_rate == 0 || now <= card_epoch) return;
  uint64_t due = static_cast<uint64_t>((static_cast<unsigned __int128>(now - card_epoch) * card_rate) / PS_PER_SECOND);
  while (card_frames < due) {
    uint64_t count = due - card_frames;
    if (count > BLOCK) count = BLOCK;
    ultrasound_render(card_frames_in, count);
    for (uint64_t i = 0; i < count; i++) {
      float frame[2] = {card_frames_in[2 * i] / 32768.0f, card_frames_in[2 * i + 1] / 32768.0f};
      stream_feed(card, frame);
    }
    card_frames += count;
  }
}

}  // namespace

void mixdown_hold_level(mixdown_source source, uint64_t when, uint8_t level) {
  level_run(when);
  level_check_reload(when);
  held[source] = level;
  held_value = (float(held[0]) - 128.0f + float(held[1]) - 128.0f) / 128.0f;
}

void mixdown_advance(uint64_t now) {
  if (now <= advanced_to) return;
  advanced_to = now;
  card_run(now);
  if (now > LEVEL_LAG) level_run(now - LEVEL_LAG);
}

size_t mixdown_take(int16_t* out, size_t max_frames) {
  mixdown_advance(clock_now());
  stream_convert(levels);
  stream_convert(card);
  uint64_t ready = stream_frontier(levels);
  if (card_rate != 0 && stream_frontier(card) < ready) ready = stream_frontier(card);
  size_t count = ready > read_frame ? static_cast<size_t>(ready - read_frame) : 0;
  if (count > max_frames) count = max_frames;
  size_t done = 0;
  while (done < count) {
    uint32_t first = static_cast<uint32_t>((read_frame + done) & (RING_FRAMES - 1));
    size_t run = std::min<size_t>(count - done, RING_FRAMES - first);
    float* slot = ring + 2 * first;
    int16_t* to = out + 2 * done;
    for (size_t i = 0; i < 2 * run; i++) {
      float v = std::clamp(slot[i] * 32768.0f, -32768.0f, 32767.0f);
      to[i] = static_cast<int16_t>(v);
    }
    std::fill(slot, slot + 2 * run, 0.0f);
    done += run;
  }
  read_frame += count;
  return count;
}

void mixdown_init() {
  int error = 0;
  if (!levels.src) levels.src = src_new(CONVERTER, 1, &error);
  if (!card.src) card.src = src_new(CONVERTER, 2, &error);
  levels.channels = 1;
  card.channels = 2;
  levels.pending = card.pending = 0;
  stream_restart(levels, 1.0, 0);
  stream_restart(card, 1.0, 0);
  // Only the frames between the reader and the furthest stream can hold sound.
  for (uint64_t f = read_frame; f < read_frame + RING_FRAMES && f < ring_written; f++) {
    uint32_t slot = static_cast<uint32_t>(f & (RING_FRAMES - 1)) * 2;
    ring[slot] = ring[slot + 1] = 0.0f;
  }
  read_frame = ring_written = 0;
  held[0] = held[1] = 128;
  held_value = 0.0f;
  seen_reload = 65536;
  grid_set(65536, 0);
  card_rate = 0;
  card_epoch = card_frames = 0;
  advanced_to = 0;
}
