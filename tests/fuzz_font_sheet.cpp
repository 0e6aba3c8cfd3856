// Arbitrary bytes as a font sheet picture, unpacked into the planes of mode
// 12h: the decoder must stay inside the given bytes and the plane memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/iff.h"
#include "pc/machine.h"
#include "pc/pc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = false;
  if (!booted) {
    pc_config config;
    pc_host host = {};
    pc_boot(config, host);
    REGS regs = {};
    regs.x.ax = 0x0012;
    int86(0x10, &regs, &regs);
    booted = true;
  }
  std::vector<uint8_t> sheet(data, data + size);  // exact size for the sanitizer
  decode_font_sheet(sheet.data(), static_cast<uint32_t>(sheet.size()));
  return 0;
}
