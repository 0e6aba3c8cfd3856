// The column drawer: every recorded face column becomes a vertical run of
// texture-mapped, depth-shaded pixels in one plane of the unchained page.
// The run is straight-line code of 200 row steps, one per pixel row, that a
// planted return cuts at the column's last row. Two drawing styles use it:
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
constexpr int SHADE_STEP_AT = 18;   // where the return is planted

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

// Runs column_code from its first byte to the planted return. A byte that is
// no instruction, or an instruction cut by the end of the code, ends the run.
static void column_run(uint16_t* reg) {
  uint16_t pc = 0;
  for (;;) {
    if (pc >= COLUMN_CODE_BYTES) return;
    uint16_t left = static_cast<uint16_t>(COLUMN_CODE_BYTES - pc);
    const uint8_t* op = column_code + pc;
    switch (op[0]) {
      case OP_TEXEL_ADDRESS:
        if (left < 3 || op[1] >= REGISTER_COUNT || op[2] >= REGISTER_COUNT) return;
        reg[R_X] = static_cast<uint16_t>((reg[op[1]] & 0xFF00) | (reg[op[2]] >> 8));
        pc = static_cast<uint16_t>(pc + 3);
        break;
      case OP_LOAD_TEXEL:
        // The step's mask keeps the address in the texture's 32 KiB; the
        // run keeps it there too whatever a step says.
        if (left < 4 || op[1] >= REGISTER_COUNT) return;
        reg[op[1]] = texture[reg[R_X] & code_word(static_cast<uint16_t>(pc + 2)) & (TEXTURE_BYTES - 1)];
        pc = static_cast<uint16_t>(pc + 4);
        break;
      case OP_ADD_SHIFTED:
        if (left < 4 || op[1] >= REGISTER_COUNT || op[2] >= REGISTER_COUNT || op[3] > 15) return;
        reg[op[1]] = static_cast<uint16_t>(reg[op[1]] + (reg[op[2]] >> op[3]));
        pc = static_cast<uint16_t>(pc + 4);
        break;
      case OP_STORE:
        if (left < 7 || op[1] >= REGISTER_COUNT || op[4] >= REGISTER_COUNT) return;
        pokeb(code_word(static_cast<uint16_t>(pc + 2)),
              static_cast<uint16_t>(reg[op[4]] + code_word(static_cast<uint16_t>(pc + 5))),
              static_cast<uint8_t>(reg[op[1]]));
        pc = static_cast<uint16_t>(pc + 7);
        break;
      case OP_ADD:
        if (left < 3 || op[1] >= REGISTER_COUNT || op[2] >= REGISTER_COUNT) return;
        reg[op[1]] = static_cast<uint16_t>(reg[op[1]] + reg[op[2]]);
        pc = static_cast<uint16_t>(pc + 3);
        break;
      default:  // OP_RETURN and anything else
        return;
    }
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

  uint16_t reg[REGISTER_COUNT] = {};
  reg[R_U] = static_cast<uint16_t>(tu * 256);
  reg[R_V] = static_cast<uint16_t>(tv * 256);
  reg[R_S] = static_cast<uint16_t>(ts * 64);
  reg[R_DU] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bu - tu) * 256) / h));
  reg[R_DV] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bv - tv) * 256) / h));
  reg[R_DS] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int16_t>((bs - ts) * 64) / h));
  reg[R_TOP] = static_cast<uint16_t>(top_y[at] * 80 + x / 4 + page);

  outp(VGA_SEQ_INDEX + 1, static_cast<uint8_t>(1 << (x % 4)));

  // The code holds 200 rows, as many as the page has: a taller column is cut
  // at its 200th row rather than planting the return past the code.
  uint16_t last = static_cast<uint16_t>(h < COLUMN_ROWS ? h : COLUMN_ROWS - 1);
  uint8_t* planted = column_code + last * ROW_STEP_BYTES + SHADE_STEP_AT;
  uint8_t saved = *planted;
  *planted = OP_RETURN;
  column_run(reg);
  *planted = saved;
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
