// Arbitrary bytes as a 320 x 200 IFF picture: decode_iff_picture must stay
// inside the given bytes and the 64000-byte destination.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/iff.h"
#include "pc/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = false;
  if (!booted) {
    pc_config config;
    pc_host host = {};
    pc_boot(config, host);
    booted = true;
  }
  std::vector<uint8_t> picture(data, data + size);  // exact size for the sanitizer
  std::vector<uint8_t> destination(PICTURE_BYTES);
  decode_iff_picture(picture.data(), static_cast<uint32_t>(picture.size()), destination.data());
  return 0;
}
