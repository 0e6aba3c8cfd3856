// An 8-bit D/A converter on LPT1's data register (378h): each byte written
// is the output level, unsigned, held until the next; reading the register
// gives back the byte last written, as a parallel port's data latch does.
#include "pc/core.h"
#include "pc/mixdown.h"

namespace {

constexpr uint16_t LPT1_DATA = 0x378;

uint8_t dac_latch;

uint8_t dac_read(uint16_t) { return dac_latch; }

void dac_write(uint16_t, uint8_t value) {
  dac_latch = value;
  mixdown_hold_level(MIXDOWN_LPT_DAC, clock_time, value);
}

}  // namespace

void lpt_dac_init() {
  dac_latch = 128;
  if (!pc_configuration().lpt_dac) return;
  bus_map_ports(LPT1_DATA, LPT1_DATA, dac_read, dac_write);
}
