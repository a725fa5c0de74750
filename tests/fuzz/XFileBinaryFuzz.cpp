// Arbitrary binary X tokens: the first byte chooses 32-bit (even) or 64-bit
// (odd) floats, the rest follows the binary header. A load either fails or
// gives a base that frees completely.
#include "XFileFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* header = (data[0] & 1) ? "xof 0303bin 0064" : "xof 0303bin 0032";
  LoadXImageOnce(header + std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
