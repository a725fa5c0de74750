// HuffmanDecode on arbitrary bytes: it returns the announced size or -1, and
// reads and writes only inside the input and a destination of exactly that size.
#include <cstdint>
#include <memory>

#include "file/VnCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t announced = HuffmanDecode(data, size, nullptr, 0);
  if (announced < 0) return 0;
  // Every output byte takes at least one code bit, so a larger announcement
  // must fail; it is tried against a small buffer instead of allocated.
  const size_t reachable = size * 8;
  const size_t capacity = static_cast<uint64_t>(announced) <= reachable ? static_cast<size_t>(announced) : 64;
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity == 0 ? 1 : capacity]);
  const int64_t result = HuffmanDecode(data, size, out.get(), capacity);
  if (result >= 0 && (result != announced || static_cast<size_t>(result) > capacity)) __builtin_trap();
  if (capacity > 0 && HuffmanDecode(data, size, out.get(), capacity - 1) != -1) __builtin_trap();
  return 0;
}
