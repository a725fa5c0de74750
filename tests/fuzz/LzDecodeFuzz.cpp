// LzDecode on arbitrary bytes: it returns the announced size or -1, and reads
// and writes only inside the input and a destination of exactly that size.
#include <cstdint>
#include <memory>

#include "file/VnCodec.h"

namespace {
// Enough for any stream a fuzz input can hold; larger announcements must fail
// against this capacity.
constexpr size_t kMaxOutput = size_t{1} << 24;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t announced = LzDecode(data, size, nullptr, 0);
  if (announced < 0) return 0;
  const size_t capacity = static_cast<size_t>(announced) < kMaxOutput ? static_cast<size_t>(announced) : kMaxOutput;
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity == 0 ? 1 : capacity]);
  const int64_t result = LzDecode(data, size, out.get(), capacity);
  if (result >= 0 && (result != announced || static_cast<size_t>(result) > capacity)) __builtin_trap();
  if (capacity > 0 && LzDecode(data, size, out.get(), capacity - 1) != -1) __builtin_trap();
  return 0;
}
