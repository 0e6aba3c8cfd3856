// The column drawer: every recorded face column becomes a vertical run of
// texture-mapped, depth-shaded pixels in one plane of the unchained page.
// The code image holds 200 row steps, one per pixel row, each with its row's
// offset below the column's top; the drawer performs the steps of rows 0 to
// the column's last directly, in one loop, each storing at the offset its
// step holds, and the last without the steps that would follow its store.
// Two drawing styles use it:
// the plain style paints the current frame, the echo style paints each
// screen column from an older frame chosen by a travelling sine wave.
#include "display/vga_regs.h"
#include "intro/intro_state.h"
#include "pc/pc.h"

namespace intro {

uint8_t* texture;
uint8_t* column_code;
int16_t echo_phase;

// The row step's machine: a byte accumulator, the 8.8 values and their
// steps, the column's top offset and the texel address.
enum column_register : uint8_t { R_A, R_U, R_V, R_S, R_DU, R_DV, R_DS, R_TOP, R_X, REGISTER_COUNT };

// Instructions, each an opcode byte and its operands.
enum column_opcode : uint8_t {
  OP_TEXEL_ADDRESS = 0x01,  // row reg, column reg: X = row.high * 256 + column.high      (3 bytes)
  OP_LOAD_TEXEL = 0x02,     // dst, mask16: dst = texture[X & mask]                          (4 bytes)
  OP_ADD_SHIFTED = 0x03,    // dst, src, shift: dst += src >> shift, 16-bit                  (4 bytes)
  OP_STORE = 0x04,          // src, segment16, base reg, displacement16: byte to memory      (7 bytes)
  OP_ADD = 0x05,            // dst, src: dst += src, 16-bit                                  (3 bytes)
  OP_RETURN = 0x06,         // end of the run                                                (1 byte)
};

constexpr int ROW_OFFSET_AT = 16;   // the row's 16-bit offset below the column top

// Copy 0 of the row step: fetch, shade, store, then shade, v and u steps.
static const uint8_t row_step[ROW_STEP_BYTES] = {
    OP_TEXEL_ADDRESS, R_V, R_U,
    OP_LOAD_TEXEL, R_A, 0xFF, 0x7F,                      // the 32 KiB texture
    OP_ADD_SHIFTED, R_A, R_S, 8,                         // the shade's integer part
    OP_STORE, R_A, 0x00, 0xA0, R_TOP, 0x00, 0x00,        // video memory, top + row * 80
    OP_ADD_SHIFTED, R_S, R_DS, 0,
    OP_ADD, R_V, R_DV,
    OP_ADD, R_U, R_DU,
};
static_assert(sizeof row_step == ROW_STEP_BYTES, "a row step is 28 bytes");

int16_t build_column_code() {
  column_code = static_cast<uint8_t*>(farmalloc(COLUMN_CODE_BYTES));
  if (column_code == nullptr) return 0;
  for (int r = 0; r < COLUMN_ROWS; r++) {
    uint8_t* copy = column_code + r * ROW_STEP_BYTES;
    for (int i = 0; i < ROW_STEP_BYTES; i++) copy[i] = row_step[i];
    uint16_t offset = static_cast<uint16_t>(r * 80);
    copy[ROW_OFFSET_AT] = static_cast<uint8_t>(offset);
    copy[ROW_OFFSET_AT + 1] = static_cast<uint8_t>(offset >> 8);
  }
  return 1;
}

static uint16_t code_word(uint16_t at) {
  return static_cast<uint16_t>(column_code[at] | (column_code[at + 1] << 8));
}

// The row steps of rows 0 to last: fetch the texel at row v.high, column
// u.high (inside the 32 KiB texture), add the shade's integer part, store
// at the column's top plus the step's row offset, then step shade, v and u,
// all 16-bit.
static void column_run(uint16_t u, uint16_t v, uint16_t shade, uint16_t du, uint16_t dv,
                       uint16_t ds, uint16_t top, uint16_t last) {
  for (uint16_t r = 0;; r++) {
    uint8_t texel = texture[((v & 0xFF00) | (u >> 8)) & (TEXTURE_BYTES - 1)];
    uint16_t row_offset = code_word(static_cast<uint16_t>(r * ROW_STEP_BYTES + ROW_OFFSET_AT));
    pokeb(0xA000, static_cast<uint16_t>(top + row_offset), static_cast<uint8_t>(texel + (shade >> 8)));
    if (r == last) return;
    shade = static_cast<uint16_t>(shade + ds);
    v = static_cast<uint16_t>(v + dv);
    u = static_cast<uint16_t>(u + du);
  }
}

// Column x of face place j of slot s, from its upper edge's row down to its
// lower edge's row inclusive. The sequencer index must select the map mask.
void draw_column(uint16_t s, uint16_t j, int16_t x, uint16_t page) {
  int at = s * SLOT_BYTES + j * SCREEN_COLUMNS + x;
  int16_t h = static_cast<int16_t>(bottom_y[at] - top_y[at]);
  if (h <= 0) return;  // a column needs at least two rows
  int8_t tu = static_cast<int8_t>(top_u[at]), bu = static_cast<int8_t>(bottom_u[at]);
  int8_t tv = static_cast<int8_t>(top_v[at]), bv = static_cast<int8_t>(bottom_v[at]);
  int8_t ts = static_cast<int8_t>(top_shade[at]), bs = static_cast<int8_t>(bottom_shade[at]);

  uint16_t u = static_cast<uint16_t>(tu * 256);
  uint16_t v = static_cast<uint16_t>(tv * 256);
  uint16_t shade = static_cast<uint16_t>(ts * 64);
  uint16_t du = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bu - tu) * 256) / h));
  uint16_t dv = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bv - tv) * 256) / h));
  uint16_t ds = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bs - ts) * 64) / h));
  uint16_t top = static_cast<uint16_t>(top_y[at] * 80 + x / 4 + page);

  outp(VGA_SEQ_INDEX + 1, static_cast<uint8_t>(1 << (x % 4)));

  // The code holds 200 rows, as many as the page has: a taller column is cut
  // at its 200th row.
  column_run(u, v, shade, du, dv, ds, top, static_cast<uint16_t>(h < COLUMN_ROWS ? h : COLUMN_ROWS - 1));
}

void draw_current_slot(uint16_t page) {
  outp(VGA_SEQ_INDEX, 0x02);
  for (int16_t j = 0; j < face_count[slot]; j++) {
    for (int16_t x = last_column[slot][j]; x > first_column[slot][j]; x--) draw_column(slot, j, x, page);
  }
}

// Each column shows the frame 4 - k frames old, k = -3..3 following a sine
// of 120 columns per period that travels 2 degrees a frame with echo_phase.
void draw_echo(uint16_t page) {
  outp(VGA_SEQ_INDEX, 0x02);
  for (int16_t x = 299; x >= 21; x--) {
    int16_t k = static_cast<int16_t>(sine_table[(3 * x + echo_phase) % 360] / 8200);
    uint16_t s = static_cast<uint16_t>((k + slot + 4) % 8);
    for (int16_t j = 0; j < face_count[s]; j++) {
      if (first_column[s][j] < x && x <= last_column[s][j]) draw_column(s, j, x, page);
    }
  }
}

}  // namespace intro
