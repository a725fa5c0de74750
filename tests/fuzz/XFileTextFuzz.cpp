// Arbitrary bytes after the text header of an X file, loaded and freed.
// The header itself is fixed so that every mutation reaches the tokens and
// the templates; the header checks are covered by the unit tests.
#include "XFileFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadXImageOnce("xof 0303txt 0032" + std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
