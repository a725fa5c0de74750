// The encoders on arbitrary bytes: every LZ stream (several search settings)
// and every Huffman stream (whole, and head/tail with the uncoded middle)
// decodes with the library's decoders to exactly the input; the Huffman
// size worked out beforehand is the size written.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Encoders.h"
#include "file/VnCodec.h"

namespace {

void CheckLz(const uint8_t* data, size_t size, const LzEncodeOptions& options) {
  const std::vector<uint8_t> stream = LzEncode(data, size, options);
  if (stream.empty()) __builtin_trap();
  std::vector<uint8_t> out(size + 1);
  if (LzDecode(stream.data(), stream.size(), out.data(), size) != static_cast<int64_t>(size)) __builtin_trap();
  if (size > 0 && memcmp(out.data(), data, size) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the settings; the rest is the data.
  const uint8_t setting = size > 0 ? data[0] : 0;
  const uint8_t* input = size > 0 ? data + 1 : data;
  const size_t length = size > 0 ? size - 1 : 0;

  CheckLz(input, length, LzEncodeOptions{});
  LzEncodeOptions options;
  options.chainDepth = 1 + (setting & 7) * 73;
  options.niceLength = 4 + (setting >> 3 & 3) * 40;
  options.lazy = (setting & 0x20) != 0;
  options.windowBits = 8 + (setting >> 6) * 4;  // small windows: matches at their edge
  CheckLz(input, length, options);

  const std::vector<uint8_t> stream = HuffmanEncode(input, length);
  std::vector<uint8_t> out(length + 1);
  if (HuffmanDecode(stream.data(), stream.size(), out.data(), length) != static_cast<int64_t>(length)) {
    __builtin_trap();
  }
  if (length > 0 && memcmp(out.data(), input, length) != 0) __builtin_trap();

  const int kb = setting & 3;
  const HuffmanPartial partial = HuffmanEncodePartial(input, length, kb);
  if (HuffmanPartialSize(input, length, kb) != partial.bytes.size()) __builtin_trap();
  std::vector<uint8_t> headTail(length + 1);
  const int64_t coded = HuffmanDecode(partial.bytes.data(), partial.huffmanSize, headTail.data(), length);
  if (coded < 0) __builtin_trap();
  headTail.resize(static_cast<size_t>(coded));
  const std::vector<uint8_t> joined = HuffmanJoinPartial(headTail, partial.bytes.data() + partial.huffmanSize,
                                                         partial.bytes.size() - partial.huffmanSize, kb);
  if (joined.size() != length || (length > 0 && memcmp(joined.data(), input, length) != 0)) __builtin_trap();
  return 0;
}
