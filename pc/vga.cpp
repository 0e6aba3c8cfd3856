// The VGA adapter: 256 KiB of video memory in four planes behind the 64 KiB
// processor window at A000h, the sequencer, graphics controller, CRT
// controller, attribute controller, DAC and miscellaneous output registers,
// the refresh timing as a device on the virtual clock, and the scanout that
// turns memory and registers into one RGB frame.
//
// Video memory is held as one 32-bit word per plane offset, plane p in bits
// 8p..8p+7, so that the four latches, a four-plane write and a scanout fetch
// are each one word.
#include <cstring>

#include "pc/machine.h"
#include "pc/vga.h"

namespace {

constexpr uint8_t SEQ_COUNT = 5;
constexpr uint8_t GC_COUNT = 9;
constexpr uint8_t CRTC_COUNT = 25;
constexpr uint8_t AC_COUNT = 21;

// Register indexes used by name.
constexpr uint8_t SEQ_CLOCKING = 0x01, SEQ_MAP_MASK = 0x02, SEQ_MEMORY_MODE = 0x04;
constexpr uint8_t GC_SET_RESET = 0x00, GC_ENABLE_SET_RESET = 0x01, GC_COLOUR_COMPARE = 0x02,
                  GC_DATA_ROTATE = 0x03, GC_READ_MAP = 0x04, GC_MODE = 0x05, GC_MISC = 0x06,
                  GC_DONT_CARE = 0x07, GC_BIT_MASK = 0x08;
constexpr uint8_t CRTC_H_TOTAL = 0x00, CRTC_H_DISPLAY_END = 0x01, CRTC_V_TOTAL = 0x06,
                  CRTC_OVERFLOW = 0x07, CRTC_PRESET_ROW = 0x08, CRTC_MAX_SCAN = 0x09,
                  CRTC_START_HIGH = 0x0C, CRTC_START_LOW = 0x0D, CRTC_V_RETRACE_START = 0x10,
                  CRTC_V_RETRACE_END = 0x11, CRTC_V_DISPLAY_END = 0x12, CRTC_OFFSET = 0x13,
                  CRTC_UNDERLINE = 0x14, CRTC_MODE = 0x17, CRTC_LINE_COMPARE = 0x18;
constexpr uint8_t AC_MODE = 0x10, AC_PLANE_ENABLE = 0x12, AC_PANNING = 0x13, AC_COLOUR_SELECT = 0x14;
constexpr uint8_t AC_PALETTE_SOURCE = 0x20;  // index bit 5: the display owns the palette

uint32_t vga_vram[65536];
uint32_t vga_latch;
uint8_t vga_misc;
uint8_t vga_seq_index, vga_seq[SEQ_COUNT];
uint8_t vga_gc_index, vga_gc[GC_COUNT];
uint8_t vga_crtc_index, vga_crtc[CRTC_COUNT];
uint8_t vga_ac_index;      // with the palette address source in bit 5
bool vga_ac_expect_data;   // the 3C0h flip-flop: false = the next write is an index
uint8_t vga_ac[AC_COUNT];
uint8_t vga_dac[256][3];
uint8_t vga_dac_index;     // the entry the next data access uses
uint8_t vga_dac_phase;     // 0, 1, 2: red, green, blue of that entry
bool vga_dac_reading;      // last index set through 3C7h (read) or 3C8h (write)
uint8_t vga_dac_pending[3];
uint8_t vga_pel_mask;
uint64_t vga_changes;

// The refresh position: scan line 0 of frame 0 began at vga_anchor. Frames are
// counted from there; vga_frame_no is the frame whose retrace comes next (or is
// in progress when vga_in_retrace).
vga_timing vga_clock_timing;
uint64_t vga_anchor;
uint64_t vga_frame_no;
bool vga_in_retrace;
uint64_t vga_retraces;

// The scan line the last status read fell in. A program polls the status
// many times per line; the divisions that place a time on a line are done
// once per line, and reads within it reuse them.
struct vga_line_span {
  bool valid;
  uint64_t from, until;  // the times that lie on this line
  uint64_t line;         // the line within the frame
  uint64_t start;        // vga_line_time of its count since the anchor
};
vga_line_span vga_status_span;

// Plane enable bits 0-3 widened to byte lanes of a memory word.
uint32_t vga_lanes(uint8_t planes) {
  uint32_t mask = 0;
  for (int p = 0; p < 4; p++)
    if (planes & (1 << p)) mask |= 0xFFu << (8 * p);
  return mask;
}

// ---- refresh timing ----------------------------------------------------------

vga_timing vga_compute_timing() {
  vga_timing t;
  const uint8_t* c = vga_crtc;
  uint32_t hz = (vga_misc & 0x0C) == 0x04 ? 28322000u : 25175000u;
  if (vga_seq[SEQ_CLOCKING] & 0x08) hz /= 2;
  t.dot_clock_hz = hz;
  uint16_t char_dots = (vga_seq[SEQ_CLOCKING] & 0x01) ? 8 : 9;
  t.dots_per_line = uint16_t((c[CRTC_H_TOTAL] + 5) * char_dots);
  t.lines_per_frame = uint16_t(c[CRTC_V_TOTAL] + ((c[CRTC_OVERFLOW] & 0x01) << 8) +
                               ((c[CRTC_OVERFLOW] & 0x20) << 4) + 2);
  t.retrace_start = uint16_t(c[CRTC_V_RETRACE_START] + ((c[CRTC_OVERFLOW] & 0x04) << 6) +
                             ((c[CRTC_OVERFLOW] & 0x80) << 2));
  // The retrace ends at the first line whose low four bits equal the end
  // field: one to sixteen lines after it starts.
  uint16_t length = uint16_t((c[CRTC_V_RETRACE_END] - t.retrace_start) & 0x0F);
  t.retrace_lines = length ? length : 16;
  return t;
}

bool vga_same_timing(const vga_timing& a, const vga_timing& b) {
  return a.dot_clock_hz == b.dot_clock_hz && a.dots_per_line == b.dots_per_line &&
         a.lines_per_frame == b.lines_per_frame && a.retrace_start == b.retrace_start &&
         a.retrace_lines == b.retrace_lines;
}

// Start of scan line `line` counted from the anchor.
uint64_t vga_line_time(uint64_t line) {
  return clock_at(vga_anchor, line, vga_clock_timing.dots_per_line, vga_clock_timing.dot_clock_hz);
}

// Whole scan lines since the anchor at time `now`.
uint64_t vga_lines_since_anchor(uint64_t now) {
  if (now <= vga_anchor) return 0;
  unsigned __int128 dots = (unsigned __int128)(now - vga_anchor) * vga_clock_timing.dot_clock_hz;
  return uint64_t(dots / ((unsigned __int128)PS_PER_SECOND * vga_clock_timing.dots_per_line));
}

bool vga_has_retrace() {
  return vga_clock_timing.retrace_start < vga_clock_timing.lines_per_frame;
}

uint16_t vga_retrace_end_line() {
  uint32_t end = uint32_t(vga_clock_timing.retrace_start) + vga_clock_timing.retrace_lines;
  return uint16_t(end < vga_clock_timing.lines_per_frame ? end : vga_clock_timing.lines_per_frame);
}

// The next retrace start or end, worked out once whenever the refresh
// position or the timing changes: the clock asks for it far more often.
uint64_t vga_next_due;

// On demand (real time, asked for by the host): the edges are events on the
// clock only while something needs them, a program reading the status port
// or a changed picture the host is to be told of at the next retrace, so
// that a still screen wakes the host thread for nothing. While they are not
// events the refresh position is left behind, and brought up to the time
// in one step when it is looked at; the retraces passed are counted all
// the same.
constexpr uint64_t STATUS_WATCH_SPAN = 100000000000;  // 100 ms after a status read
bool vga_on_demand;
bool vga_edges_left;         // the clock was told of no edge: the position lags
uint64_t vga_status_read_at;
uint64_t vga_changes_told;   // vga_changes at the last retrace the host was told of

void vga_schedule() {
  if (!vga_has_retrace()) {
    vga_next_due = NEVER;
    return;
  }
  uint64_t frame_line = vga_frame_no * vga_clock_timing.lines_per_frame;
  vga_next_due = vga_line_time(frame_line + (vga_in_retrace ? vga_retrace_end_line()
                                                            : vga_clock_timing.retrace_start));
}

// Retrace n has begun: the host is told, on demand only when the picture
// changed since it was last told.
void vga_tell_host(uint64_t n) {
  const pc_host& host = pc_host_callbacks();
  if (!host.retrace) return;
  if (vga_on_demand) {
    if (vga_changes == vga_changes_told) return;
    vga_changes_told = vga_changes;
  }
  host.retrace(n);
}

// Runs the edges due by `now` one by one; the host is told of the retraces
// only when they are events.
void vga_run_edges(uint64_t now, bool tell_host) {
  while (vga_next_due != NEVER && vga_next_due <= now) {
    if (!vga_in_retrace) {
      vga_in_retrace = true;
      vga_schedule();
      uint64_t n = vga_retraces++;
      if (tell_host) vga_tell_host(n);
    } else {
      vga_in_retrace = false;
      vga_frame_no++;
      vga_schedule();
    }
  }
}

// The refresh position the edges up to `now` leave, reached at once: the
// whole scan lines since the anchor place it, and the edges of the line
// after them that already fall by `now` (a time's rounding) run as usual.
void vga_catch_up(uint64_t now) {
  vga_edges_left = false;
  if (vga_next_due == NEVER || vga_next_due > now) return;
  const vga_timing& t = vga_clock_timing;
  uint64_t count = vga_lines_since_anchor(now);
  uint64_t frame = count / t.lines_per_frame;
  uint64_t line = count % t.lines_per_frame;
  // Retraces begun since the anchor, counted as the frame number and the
  // one in progress.
  uint64_t begun_before = vga_frame_no + (vga_in_retrace ? 1 : 0);
  vga_frame_no = line < vga_retrace_end_line() ? frame : frame + 1;
  vga_in_retrace = line >= t.retrace_start && line < vga_retrace_end_line();
  uint64_t begun_after = vga_frame_no + (vga_in_retrace ? 1 : 0);
  if (begun_after > begun_before) vga_retraces += begun_after - begun_before;
  vga_schedule();
  vga_run_edges(now, false);
}

// Whether the edges must be events now.
bool vga_edges_needed() {
  if (!vga_on_demand) return true;
  if (clock_now() < vga_status_read_at + STATUS_WATCH_SPAN) return true;
  return pc_host_callbacks().retrace && vga_changes != vga_changes_told;
}

uint64_t vga_next_event() {
  if (!vga_on_demand) return vga_next_due;
  if (!vga_edges_needed()) {
    vga_edges_left = true;
    return NEVER;
  }
  if (vga_edges_left) vga_catch_up(clock_now());
  return vga_next_due;
}

void vga_advance(uint64_t now) {
  if (vga_edges_left) {
    vga_catch_up(now);
    return;
  }
  vga_run_edges(now, true);
}

// The timing registers changed. The counters run on: the current scan line
// keeps its number under the new totals (line 0 if it lies beyond them).
void vga_retime() {
  vga_timing next = vga_compute_timing();
  if (vga_same_timing(next, vga_clock_timing)) return;
  uint64_t now = clock_now();
  vga_advance(now);
  uint64_t line = vga_lines_since_anchor(now) % vga_clock_timing.lines_per_frame;
  vga_clock_timing = next;
  if (line >= next.lines_per_frame) line = 0;
  uint64_t into_frame = clock_at(0, line, next.dots_per_line, next.dot_clock_hz);
  if (into_frame > now) {
    into_frame = 0;
    line = 0;
  }
  vga_anchor = now - into_frame;
  vga_frame_no = 0;
  vga_in_retrace = false;
  if (vga_has_retrace() && line >= next.retrace_start) {
    if (line < vga_retrace_end_line())
      vga_in_retrace = true;
    else
      vga_frame_no = 1;
  }
  vga_schedule();
  vga_status_span.valid = false;
  clock_reschedule();
}

// The first time at which vga_lines_since_anchor gives n: the anchor plus
// n lines rounded up to a whole picosecond.
uint64_t vga_first_time_of_line(uint64_t n) {
  const vga_timing& t = vga_clock_timing;
  unsigned __int128 scaled = (unsigned __int128)n * PS_PER_SECOND * t.dots_per_line;
  unsigned __int128 offset = (scaled + t.dot_clock_hz - 1) / t.dot_clock_hz;
  return offset >= NEVER - vga_anchor ? NEVER : vga_anchor + uint64_t(offset);
}

// Input status 1: bit 3 during the vertical retrace, bit 0 while the display
// is not being drawn (horizontal or vertical blanking).
uint8_t vga_input_status() {
  uint64_t now = clock_now();
  vga_status_read_at = now;
  if (vga_edges_left) {
    // A program watches the retrace again: its edges are events from now on.
    vga_catch_up(now);
    clock_reschedule();
  }
  vga_advance(now);
  const vga_timing& t = vga_clock_timing;
  uint8_t status = vga_in_retrace ? 0x08 : 0x00;
  vga_line_span& span = vga_status_span;
  if (!span.valid || now < span.from || now >= span.until) {
    uint64_t count = vga_lines_since_anchor(now);
    span.line = count % t.lines_per_frame;
    span.start = vga_line_time(count);
    // Only times from the anchor on follow the line arithmetic; earlier ones
    // are worked out afresh.
    span.valid = now >= vga_anchor;
    span.from = vga_first_time_of_line(count);
    span.until = vga_first_time_of_line(count + 1);
  }
  uint64_t line = span.line;
  // Within a line the product fits 64 bits (the clock is below 2^25 Hz).
  uint64_t elapsed = now - span.start;
  unsigned __int128 dots = elapsed < (uint64_t(1) << 38)
                               ? elapsed * t.dot_clock_hz / PS_PER_SECOND
                               : (unsigned __int128)elapsed * t.dot_clock_hz / PS_PER_SECOND;
  uint16_t char_dots = (vga_seq[SEQ_CLOCKING] & 0x01) ? 8 : 9;
  uint64_t shown_dots = uint64_t(vga_crtc[CRTC_H_DISPLAY_END] + 1) * char_dots;
  uint16_t shown_lines = uint16_t(vga_crtc[CRTC_V_DISPLAY_END] +
                                  ((vga_crtc[CRTC_OVERFLOW] & 0x02) << 7) +
                                  ((vga_crtc[CRTC_OVERFLOW] & 0x40) << 3) + 1);
  if (line >= shown_lines || dots >= shown_dots) status |= 0x01;
  return status;
}

// ---- registers -----------------------------------------------------------------

void vga_crtc_write(uint8_t value) {
  uint8_t i = vga_crtc_index;
  if (i >= CRTC_COUNT) return;
  // Bit 7 of the vertical retrace end register protects 00h-07h, except the
  // line compare's bit 8 in the overflow register.
  if (i <= 0x07 && (vga_crtc[CRTC_V_RETRACE_END] & 0x80)) {
    if (i != CRTC_OVERFLOW) return;
    value = uint8_t((vga_crtc[CRTC_OVERFLOW] & ~0x10) | (value & 0x10));
  }
  vga_crtc[i] = value;
  switch (i) {
    case CRTC_H_TOTAL: case CRTC_V_TOTAL: case CRTC_OVERFLOW:
    case CRTC_V_RETRACE_START: case CRTC_V_RETRACE_END:
      vga_retime();
      break;
    default:
      break;
  }
}

void vga_ac_write(uint8_t value) {
  if (!vga_ac_expect_data) {
    vga_ac_index = value & 0x3F;
  } else {
    uint8_t i = vga_ac_index & 0x1F;
    // The palette registers take writes only while the processor owns them.
    bool palette = i < 0x10;
    if (i < AC_COUNT && !(palette && (vga_ac_index & AC_PALETTE_SOURCE)))
      vga_ac[i] = palette ? uint8_t(value & 0x3F) : value;
  }
  vga_ac_expect_data = !vga_ac_expect_data;
}

void vga_dac_data_write(uint8_t value) {
  vga_dac_pending[vga_dac_phase] = value & 0x3F;
  if (++vga_dac_phase == 3) {
    memcpy(vga_dac[vga_dac_index], vga_dac_pending, 3);
    vga_dac_phase = 0;
    vga_dac_index++;
  }
}

uint8_t vga_dac_data_read() {
  uint8_t value = vga_dac[vga_dac_index][vga_dac_phase];
  if (++vga_dac_phase == 3) {
    vga_dac_phase = 0;
    vga_dac_index++;
  }
  return value;
}

uint8_t vga_indexed(const uint8_t* regs, uint8_t count, uint8_t index) {
  return index < count ? regs[index] : 0xFF;
}

// ---- scanout -------------------------------------------------------------------

uint32_t vga_rgb(uint8_t entry) {
  const uint8_t* c = vga_dac[entry];
  auto widen = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
  return (widen(c[0]) << 16) | (widen(c[1]) << 8) | widen(c[2]);
}

// The DAC entry the attribute controller sends for a 4-bit pixel value.
uint8_t vga_attribute(uint8_t value) {
  uint8_t p = vga_ac[value & vga_ac[AC_PLANE_ENABLE] & 0x0F];
  uint8_t select = vga_ac[AC_COLOUR_SELECT];
  if (vga_ac[AC_MODE] & 0x80) p = uint8_t((p & 0x0F) | ((select & 0x03) << 4));
  return uint8_t((p & 0x3F) | ((select & 0x0C) << 4));
}

// Each byte of a plane spread to one bit per nibble: pixel k (from the left)
// in bit 4k, so four planes combine into eight 4-bit pixel values.
struct vga_spread_table {
  uint32_t v[256];
  constexpr vga_spread_table() : v() {
    for (int b = 0; b < 256; b++)
      for (int k = 0; k < 8; k++)
        if (b & (0x80 >> k)) v[b] |= 1u << (4 * k);
  }
};
constexpr vga_spread_table vga_spread;

// What one scan line of memory words becomes: the CRT controller's
// addressing (0 byte, 1 word, 2 doubleword) and the pixel colours.
struct vga_line_format {
  int addressing;
  bool wide_pixels;
  uint32_t colour[256];    // 256 colours: one per byte
  uint32_t pair[256][2];   // 16 colours: two pixels per byte of nibbles
};

// The memory address the CRT controller puts out for counter value ma.
inline uint16_t vga_scan_address(uint16_t ma, int addressing) {
  switch (addressing) {
    case 2: return uint16_t((ma << 2) | ((ma >> 12) & 3));  // doubleword
    case 1: {                                                // word
      int wrap_bit = (vga_crtc[CRTC_MODE] & 0x20) ? 15 : 13;
      return uint16_t((ma << 1) | ((ma >> wrap_bit) & 1));
    }
    default: return ma;                                      // byte
  }
}

template <int addressing, bool wide_pixels>
void vga_draw_chars(const vga_line_format& f, uint32_t* dst, uint16_t ma, uint32_t count) {
  for (uint32_t ch = 0; ch < count; ch++) {
    uint32_t w = vga_vram[vga_scan_address(uint16_t(ma + ch), addressing)];
    if (wide_pixels) {
      dst[0] = f.colour[w & 0xFF];
      dst[1] = f.colour[(w >> 8) & 0xFF];
      dst[2] = f.colour[(w >> 16) & 0xFF];
      dst[3] = f.colour[w >> 24];
      dst += 4;
    } else {
      uint32_t v = vga_spread.v[w & 0xFF] | (vga_spread.v[(w >> 8) & 0xFF] << 1) |
                   (vga_spread.v[(w >> 16) & 0xFF] << 2) | (vga_spread.v[w >> 24] << 3);
      for (int k = 0; k < 4; k++) {
        const uint32_t* two = f.pair[(v >> (8 * k)) & 0xFF];
        dst[2 * k] = two[0];
        dst[2 * k + 1] = two[1];
      }
      dst += 8;
    }
  }
}

// `count` character clocks of one scan line from counter value ma.
void vga_draw_line(const vga_line_format& f, uint32_t* dst, uint16_t ma, uint32_t count) {
  if (f.wide_pixels) {
    switch (f.addressing) {
      case 2: vga_draw_chars<2, true>(f, dst, ma, count); break;
      case 1: vga_draw_chars<1, true>(f, dst, ma, count); break;
      default: vga_draw_chars<0, true>(f, dst, ma, count); break;
    }
  } else {
    switch (f.addressing) {
      case 2: vga_draw_chars<2, false>(f, dst, ma, count); break;
      case 1: vga_draw_chars<1, false>(f, dst, ma, count); break;
      default: vga_draw_chars<0, false>(f, dst, ma, count); break;
    }
  }
}

void vga_blank(vga_frame* out) {
  memset(out->pixels, 0, sizeof(uint32_t) * out->width * out->height);
}

// The plane offset a chain-4 processor access reaches: address bits 1-0 pick
// the plane, and in their place the memory sees bits 15-14. The CRT
// controller's doubleword addressing rotates the same way (bits 13-12 of its
// counter into bits 1-0), so a chained picture is scanned out whole.
inline uint16_t vga_chain4_offset(uint16_t offset) {
  return uint16_t((offset & 0xFFFC) | (offset >> 14));
}

// Whether the A000h window is decoded: processor access enabled and the
// graphics controller's memory map at A0000h.
bool vga_window_open() {
  return (vga_misc & 0x02) && ((vga_gc[GC_MISC] >> 2) & 0x03) < 2;
}

}  // namespace

// ---- processor access to video memory ------------------------------------------------

uint8_t vga_memory_read(uint16_t offset) {
  if (!vga_window_open()) return 0xFF;
  uint16_t at = offset;
  uint8_t plane = vga_gc[GC_READ_MAP] & 0x03;
  if (vga_seq[SEQ_MEMORY_MODE] & 0x08) {        // chain 4
    at = vga_chain4_offset(offset);
    plane = offset & 3;
  } else if (vga_gc[GC_MODE] & 0x10) {          // host odd/even
    at = offset & 0xFFFE;
    plane = uint8_t((plane & 2) | (offset & 1));
  }
  vga_latch = vga_vram[at];
  if (vga_gc[GC_MODE] & 0x08) {
    // Read mode 1: a bit is set where every plane that counts matches its
    // colour compare bit.
    uint8_t result = 0xFF;
    for (int p = 0; p < 4; p++) {
      if (!(vga_gc[GC_DONT_CARE] & (1 << p))) continue;
      uint8_t want = (vga_gc[GC_COLOUR_COMPARE] & (1 << p)) ? 0xFF : 0x00;
      result &= uint8_t(~((vga_latch >> (8 * p)) ^ want));
    }
    return result;
  }
  return uint8_t(vga_latch >> (8 * plane));
}

// The plain write of the planar modes (neither chain 4 nor odd/even, as in
// the unchained 256-colour mode and the 16-colour modes): write mode 0 with
// no rotation, no set/reset, the data unchanged by the logical function and
// every bit enabled, so that the byte goes as it is into each plane the map
// mask enables, the latches unused. The intro's every pixel is one.
static bool vga_plain_planar_write() {
  return (vga_seq[SEQ_MEMORY_MODE] & 0x0C) == 0x04 && (vga_gc[GC_MODE] & 0x03) == 0 &&
         vga_gc[GC_DATA_ROTATE] == 0 && (vga_gc[GC_ENABLE_SET_RESET] & 0x0F) == 0 &&
         vga_gc[GC_BIT_MASK] == 0xFF;
}

void vga_memory_write(uint16_t offset, uint8_t value) {
  if (!vga_window_open()) return;
  if (vga_plain_planar_write()) {
    static constexpr uint32_t plane_lanes[16] = {
        0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000, 0x00FF00FF,
        0x00FFFF00, 0x00FFFFFF, 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF,
        0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF};
    uint32_t lanes = plane_lanes[vga_seq[SEQ_MAP_MASK] & 0x0F];
    vga_vram[offset] = (vga_vram[offset] & ~lanes) | (value * 0x01010101u & lanes);
    vga_changes++;
    return;
  }
  uint16_t at = offset;
  uint8_t planes = vga_seq[SEQ_MAP_MASK] & 0x0F;
  if (vga_seq[SEQ_MEMORY_MODE] & 0x08) {        // chain 4
    at = vga_chain4_offset(offset);
    planes &= uint8_t(1 << (offset & 3));
  } else if (!(vga_seq[SEQ_MEMORY_MODE] & 0x04)) {  // odd/even
    at = offset & 0xFFFE;
    planes &= (offset & 1) ? 0x0A : 0x05;
  }
  uint32_t data;
  switch (vga_gc[GC_MODE] & 0x03) {
    case 0: {
      uint8_t rotate = vga_gc[GC_DATA_ROTATE] & 0x07;
      uint8_t v = rotate ? uint8_t((value >> rotate) | (value << (8 - rotate))) : value;
      data = v * 0x01010101u;
      uint32_t enabled = vga_lanes(vga_gc[GC_ENABLE_SET_RESET]);
      data = (data & ~enabled) | (vga_lanes(vga_gc[GC_SET_RESET]) & enabled);
      switch ((vga_gc[GC_DATA_ROTATE] >> 3) & 0x03) {
        case 1: data &= vga_latch; break;
        case 2: data |= vga_latch; break;
        case 3: data ^= vga_latch; break;
        default: break;
      }
      uint32_t bits = vga_gc[GC_BIT_MASK] * 0x01010101u;
      data = (data & bits) | (vga_latch & ~bits);
      break;
    }
    case 1:
      data = vga_latch;
      break;
    default:
      // Write modes 2 and 3 are not part of this adapter's model.
      return;
  }
  uint32_t lanes = vga_lanes(planes);
  vga_vram[at] = (vga_vram[at] & ~lanes) | (data & lanes);
  vga_changes++;
}

void vga_fill_planes(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3) {
  uint32_t word = plane0 | (plane1 << 8) | (plane2 << 16) | (uint32_t(plane3) << 24);
  for (uint32_t& w : vga_vram) w = word;
  vga_changes++;
}

// ---- ports -------------------------------------------------------------------------

uint8_t vga_port_read(uint16_t port) {
  switch (port) {
    case 0x3C0: return vga_ac_index;
    case 0x3C1: return vga_indexed(vga_ac, AC_COUNT, vga_ac_index & 0x1F);
    case 0x3C4: return vga_seq_index;
    case 0x3C5: return vga_indexed(vga_seq, SEQ_COUNT, vga_seq_index);
    case 0x3C6: return vga_pel_mask;
    case 0x3C7: return vga_dac_reading ? 0x03 : 0x00;
    case 0x3C8: return vga_dac_index;
    case 0x3C9: bus_read_has_effect(); return vga_dac_data_read();
    case 0x3CC: return vga_misc;
    case 0x3CE: return vga_gc_index;
    case 0x3CF: return vga_indexed(vga_gc, GC_COUNT, vga_gc_index);
    case 0x3D4: return vga_crtc_index;
    case 0x3D5: return vga_indexed(vga_crtc, CRTC_COUNT, vga_crtc_index);
    case 0x3DA:
      vga_ac_expect_data = false;
      return vga_input_status();
    default: return 0xFF;
  }
}

void vga_port_write(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0: vga_ac_write(value); break;
    case 0x3C2:
      vga_misc = value;
      vga_retime();
      break;
    case 0x3C4: vga_seq_index = value; break;
    case 0x3C5:
      if (vga_seq_index < SEQ_COUNT) vga_seq[vga_seq_index] = value;
      if (vga_seq_index == SEQ_CLOCKING) vga_retime();
      break;
    case 0x3C6: vga_pel_mask = value; break;
    case 0x3C7:
      vga_dac_index = value;
      vga_dac_phase = 0;
      vga_dac_reading = true;
      break;
    case 0x3C8:
      vga_dac_index = value;
      vga_dac_phase = 0;
      vga_dac_reading = false;
      break;
    case 0x3C9: vga_dac_data_write(value); break;
    case 0x3CE: vga_gc_index = value; break;
    case 0x3CF:
      if (vga_gc_index < GC_COUNT) vga_gc[vga_gc_index] = value;
      break;
    case 0x3D4: vga_crtc_index = value; break;
    case 0x3D5: vga_crtc_write(value); break;
    default: return;
  }
  vga_changes++;
}

// ---- scanout -------------------------------------------------------------------------

void vga_scanout(vga_frame* out) {
  const uint8_t* c = vga_crtc;
  bool graphics = vga_gc[GC_MISC] & 0x01;
  bool wide_pixels = vga_ac[AC_MODE] & 0x40;   // 256 colours: two dots per pixel
  uint16_t chars = uint16_t(c[CRTC_H_DISPLAY_END] + 1);
  uint32_t width = wide_pixels ? chars * 4u : chars * 8u;
  uint32_t height = c[CRTC_V_DISPLAY_END] + ((c[CRTC_OVERFLOW] & 0x02) << 7) +
                    ((c[CRTC_OVERFLOW] & 0x40) << 3) + 1u;
  if (!graphics) {
    width = 640;
    height = 400;
  }
  if (width > VGA_FRAME_MAX_WIDTH) width = VGA_FRAME_MAX_WIDTH;
  if (height > VGA_FRAME_MAX_HEIGHT) height = VGA_FRAME_MAX_HEIGHT;
  out->width = uint16_t(width);
  out->height = uint16_t(height);
  if (!graphics || (vga_seq[SEQ_CLOCKING] & 0x20) || !(vga_ac_index & AC_PALETTE_SOURCE)) {
    vga_blank(out);
    return;
  }

  vga_line_format format;
  format.addressing = (c[CRTC_UNDERLINE] & 0x40) ? 2 : (c[CRTC_MODE] & 0x40) ? 0 : 1;
  format.wide_pixels = wide_pixels;
  // Colour of every pixel value, through the attribute controller, the pel
  // mask and the DAC; 16-colour pixels go by pairs (one nibble each).
  if (wide_pixels) {
    for (int v = 0; v < 256; v++) {
      uint8_t entry = uint8_t(((vga_attribute(uint8_t(v >> 4)) & 0x0F) << 4) |
                              (vga_attribute(uint8_t(v & 0x0F)) & 0x0F));
      format.colour[v] = vga_rgb(entry & vga_pel_mask);
    }
  } else {
    uint32_t sixteen[16];
    for (int v = 0; v < 16; v++) sixteen[v] = vga_rgb(vga_attribute(uint8_t(v)) & vga_pel_mask);
    for (int v = 0; v < 256; v++) {
      format.pair[v][0] = sixteen[v & 0x0F];
      format.pair[v][1] = sixteen[v >> 4];
    }
  }

  uint16_t row_start = uint16_t((c[CRTC_START_HIGH] << 8) | c[CRTC_START_LOW]);
  uint16_t row_step = uint16_t(c[CRTC_OFFSET] * 2);
  uint8_t max_scan = c[CRTC_MAX_SCAN] & 0x1F;
  bool double_scan = c[CRTC_MAX_SCAN] & 0x80;
  uint16_t line_compare = uint16_t(c[CRTC_LINE_COMPARE] + ((c[CRTC_OVERFLOW] & 0x10) << 4) +
                                   ((c[CRTC_MAX_SCAN] & 0x40) << 3));
  uint8_t row_scan = c[CRTC_PRESET_ROW] & 0x1F;
  bool second_of_pair = false;
  uint8_t pan = vga_ac[AC_PANNING];
  uint32_t shift = wide_pixels ? (pan >> 1) & 3u : pan & 7u;
  uint32_t pixels_per_char = wide_pixels ? 4 : 8;
  uint32_t whole_chars = width / pixels_per_char;
  uint32_t line[VGA_FRAME_MAX_WIDTH + 8];
  // A scan line that repeats the previous one (same address, same pan) is
  // copied rather than fetched again.
  bool have_previous = false;
  uint16_t previous_start = 0;
  uint32_t previous_shift = 0;

  for (uint32_t y = 0; y < height; y++) {
    uint32_t* row = out->pixels + y * width;
    if (have_previous && row_start == previous_start && shift == previous_shift) {
      memcpy(row, row - width, width * sizeof(uint32_t));
    } else if (shift == 0) {
      vga_draw_line(format, row, row_start, whole_chars);
    } else {
      vga_draw_line(format, line, row_start, whole_chars + 1);
      memcpy(row, line + shift, width * sizeof(uint32_t));
    }
    have_previous = true;
    previous_start = row_start;
    previous_shift = shift;

    if (y == line_compare) {
      // The split: the lines below start again from address 0, unpanned when
      // the attribute mode control asks for it.
      row_start = 0;
      row_scan = 0;
      second_of_pair = false;
      if (vga_ac[AC_MODE] & 0x20) shift = 0;
      continue;
    }
    if (double_scan) {
      second_of_pair = !second_of_pair;
      if (second_of_pair) continue;
    }
    if (row_scan >= max_scan) {
      row_scan = 0;
      row_start = uint16_t(row_start + row_step);
    } else {
      row_scan++;
    }
  }
}

uint64_t vga_change_count() { return vga_changes; }

uint8_t vga_plane_byte(uint8_t plane, uint16_t offset) {
  return uint8_t(vga_vram[offset] >> (8 * (plane & 3)));
}

vga_timing vga_current_timing() { return vga_clock_timing; }

uint64_t vga_retrace_count() {
  if (vga_edges_left) vga_catch_up(clock_now());
  return vga_retraces;
}

void vga_retrace_on_change() {
  if (pc_configuration().deterministic) return;
  vga_on_demand = true;
  vga_changes_told = vga_changes;
  clock_reschedule();
}

void vga_init() {
  memset(vga_vram, 0, sizeof vga_vram);
  vga_latch = 0;
  vga_misc = 0;
  vga_seq_index = vga_gc_index = vga_crtc_index = 0;
  memset(vga_seq, 0, sizeof vga_seq);
  memset(vga_gc, 0, sizeof vga_gc);
  memset(vga_crtc, 0, sizeof vga_crtc);
  memset(vga_ac, 0, sizeof vga_ac);
  vga_ac_index = 0;
  vga_ac_expect_data = false;
  memset(vga_dac, 0, sizeof vga_dac);
  vga_dac_index = vga_dac_phase = 0;
  vga_dac_reading = false;
  vga_pel_mask = 0xFF;
  vga_changes = 0;
  vga_retraces = 0;
  vga_on_demand = false;
  vga_edges_left = false;
  vga_status_read_at = 0;
  vga_changes_told = 0;
  vga_anchor = clock_now();
  vga_frame_no = 0;
  vga_in_retrace = false;
  vga_clock_timing = vga_compute_timing();
  vga_schedule();
  vga_status_span.valid = false;

  bus_map_ports(0x3C0, 0x3CF, vga_port_read, vga_port_write);
  bus_map_ports(0x3D4, 0x3D5, vga_port_read, vga_port_write);
  bus_map_ports(0x3DA, 0x3DA, vga_port_read, vga_port_write);
  clock_add_device(vga_next_event, vga_advance);
  video_bios_init();
}
