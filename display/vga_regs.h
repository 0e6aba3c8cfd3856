// VGA register layer: small named operations that each program one register,
// or a few bits of one, by direct port access; the BIOS mode sets; the wait
// for the vertical retrace; and the few mode 13h memory helpers.
//
// An operation that changes some bits reads the register first and writes
// back only those bits; the ones that set a whole register say so.
#pragma once

#include <cstdint>

// ---- ports ---------------------------------------------------------------------
constexpr uint16_t VGA_AC_INDEX = 0x3C0;     // attribute index and data, alternating
constexpr uint16_t VGA_AC_READ = 0x3C1;
constexpr uint16_t VGA_MISC_WRITE = 0x3C2;
constexpr uint16_t VGA_SEQ_INDEX = 0x3C4;
constexpr uint16_t VGA_DAC_READ_INDEX = 0x3C7;
constexpr uint16_t VGA_DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t VGA_DAC_DATA = 0x3C9;
constexpr uint16_t VGA_MISC_READ = 0x3CC;
constexpr uint16_t VGA_GC_INDEX = 0x3CE;
constexpr uint16_t VGA_CRTC_INDEX = 0x3D4;
constexpr uint16_t VGA_STATUS_1 = 0x3DA;     // bit 3: vertical retrace

constexpr uint16_t VGA_SEGMENT = 0xA000;
constexpr uint8_t BIOS_MODE_BYTE = 0x49;     // in the BIOS data area, segment 0040h

// Indexed registers: index written at port, data at port + 1.
uint8_t vga_get_reg(uint16_t index_port, uint8_t index);
void vga_set_reg(uint16_t index_port, uint8_t index, uint8_t value);

// ---- latched drawing in mode 12h -------------------------------------------------
// Write mode 1 (read-modify-write of GC 05h bit 0) and map mask 0Fh: a read
// loads the four plane latches, a write stores them.
void set_write_mode_latched();
// Write mode 0: clears bits 0 and 1 of GC 05h.
void set_write_mode_plain();
// One latched copy of a byte of all four planes, offsets in segment A000h.
void latch_copy(uint16_t source, uint16_t destination);

// ---- operations the programs call ---------------------------------------------------
void set_unchained_mode();
void set_display_start(int16_t address);
void set_max_scan_line(int16_t n);
void set_line_compare(int16_t n);
void set_line_offset(int16_t n);
void set_pel_panning(int16_t n);
void screen_off();
void screen_on();
void wait_vertical_retrace();
void restore_text_mode();
void set_dac_colour(int16_t index, int16_t red, int16_t green, int16_t blue);

// ---- further operations of the layer ------------------------------------------------
void bios_refresh_on();
void bios_refresh_off();
void shift_rows_left(int16_t row, int16_t rows, int16_t pixels);
void vram_access_off();
void vram_access_on();
int16_t is_mode_13h();
void set_vblank_start(int16_t n);
void set_vblank_end(int16_t n);
void sync_350_lines();
void sync_480_lines();
void sync_400_lines();
void set_preset_row_scan(int16_t n);
void set_overscan_blank(int16_t colour);
void set_overscan(int16_t colour);
void adjust_crtc_timing();
void split_no_pan_on();
void split_no_pan_off();
void set_crtc_protect(int16_t on);
void set_mode_13h();
void clear_screen_13h();
void put_byte_13h(uint16_t offset, int16_t value);
void put_pixel_13h(int16_t x, int16_t y, int16_t colour);
uint8_t get_pixel_13h(int16_t x, int16_t y);
void fill_rect_13h(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t colour);
