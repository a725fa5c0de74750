// EmbeddedDecode on arbitrary text: it returns the announced size or -1, and
// reads and writes only inside the text and a destination of exactly that size.
#include <cstdint>
#include <memory>

#include "file/VnCodec.h"

namespace {
constexpr size_t kMaxOutput = size_t{1} << 24;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const int64_t announced = EmbeddedDecode(text, size, nullptr, 0);
  if (announced < 0) return 0;
  const size_t capacity = static_cast<size_t>(announced) < kMaxOutput ? static_cast<size_t>(announced) : kMaxOutput;
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity == 0 ? 1 : capacity]);
  const int64_t result = EmbeddedDecode(text, size, out.get(), capacity);
  if (result >= 0 && (result != announced || static_cast<size_t>(result) > capacity)) __builtin_trap();
  return 0;
}
