// Static Huffman decoding. The header (read most significant bit first)
// carries the decoded size, the coded size and 256 symbol weights as
// differences; the tree is rebuilt from the weights and the code bits follow
// from the next whole byte, least significant bit first.
#include "file/VnCodec.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSymbolCount = 256;
constexpr int kNodeCount = 2 * kSymbolCount - 1;  // leaves 0-255, inner 256-510
constexpr int kRoot = kNodeCount - 1;
constexpr int kTableBits = 9;
constexpr unsigned kTableMask = (1u << kTableBits) - 1;
constexpr unsigned kEntryNodeShift = 6;

// Children of the inner nodes, and the lookup of the next 9 code bits: the
// number of bits used in bits 0-3 and the node they lead to (a leaf, or
// where to continue for longer codes) from bit 6, so that the low six bits
// are the shift count itself.
struct HuffmanTree {
  uint16_t child[kNodeCount - kSymbolCount][2];
  uint16_t table[1u << kTableBits];
};

// Reads the header fields, most significant bit first, never past the end.
struct HeaderBits {
  const uint8_t* data;
  size_t size;
  size_t bitPos;
  bool overrun;
};

uint64_t ReadHeaderBits(HeaderBits& reader, unsigned count);
void BuildTree(const uint16_t* weights, HuffmanTree& tree);
void BuildTable(HuffmanTree& tree);

}  // namespace

int64_t HuffmanDecode(const void* stream, size_t streamSize, void* out, size_t outCapacity) {
  if (stream == nullptr) return -1;
  HeaderBits header = {static_cast<const uint8_t*>(stream), streamSize, 0, false};
  const uint64_t decodedSize = ReadHeaderBits(header, ReadHeaderBits(header, 6) + 1);
  ReadHeaderBits(header, ReadHeaderBits(header, 6) + 1);  // coded size: not needed
  if (header.overrun || decodedSize > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (out == nullptr) return static_cast<int64_t>(decodedSize);
  if (decodedSize > outCapacity) return -1;

  uint16_t weights[kSymbolCount];
  uint16_t weight = 0;
  for (int symbol = 0; symbol < kSymbolCount; ++symbol) {
    const unsigned m = static_cast<unsigned>(ReadHeaderBits(header, 3));
    const bool minus = ReadHeaderBits(header, 1) != 0;
    const uint16_t d = static_cast<uint16_t>(ReadHeaderBits(header, m * 2 + 2));
    if (symbol == 0) {
      weight = d;
    } else {
      weight = static_cast<uint16_t>(minus ? weight - d : weight + d);
    }
    weights[symbol] = weight;
  }
  if (header.overrun) return -1;

  HuffmanTree tree;
  BuildTree(weights, tree);
  BuildTable(tree);

  const uint8_t* in = header.data + (header.bitPos + 7) / 8;
  const uint8_t* const inEnd = header.data + streamSize;
  uint8_t* dst = static_cast<uint8_t*>(out);
  uint8_t* const dstEnd = dst + decodedSize;
  // Bit buffer, least significant bit next. Bits above bitCount are either
  // zero or the bytes that follow, so refilling over them is harmless.
  uint64_t bits = 0;
  unsigned bitCount = 0;
  auto refill = [&]() {
    if (inEnd - in >= 8) {
      uint64_t word;
      memcpy(&word, in, 8);
      bits |= word << bitCount;
      in += (63 - bitCount) >> 3;
      bitCount |= 56;
    } else {
      while (bitCount <= 56 && in < inEnd) {
        bits |= static_cast<uint64_t>(*in++) << bitCount;
        bitCount += 8;
      }
    }
  };

  // After a whole-word refill at least 56 bits are buffered: six codes of up
  // to 9 bits decode without checks. A longer code, and the last bytes of
  // either buffer, go through the careful steps below.
  constexpr int kCodesPerRefill = 56 / kTableBits;
  while (dst < dstEnd) {
    if (dstEnd - dst >= kCodesPerRefill && inEnd - in >= 8) {
      refill();
      int k = 0;
      for (; k < kCodesPerRefill; ++k) {
        const unsigned entry = tree.table[bits & kTableMask];
        if ((entry >> kEntryNodeShift) >= kSymbolCount) break;
        bits >>= entry & 63;
        bitCount -= entry & 63;
        *dst++ = static_cast<uint8_t>(entry >> kEntryNodeShift);
      }
      if (k == kCodesPerRefill) continue;
    }
    if (bitCount < kTableBits) refill();
    const unsigned entry = tree.table[bits & kTableMask];
    const unsigned used = entry & 63;
    unsigned node = entry >> kEntryNodeShift;
    // Near the end the lookup sees zero padding; only the bits it used count.
    if (used > bitCount) return -1;
    bits >>= used;
    bitCount -= used;
    while (node >= kSymbolCount) {
      if (bitCount == 0) {
        refill();
        if (bitCount == 0) return -1;
      }
      node = tree.child[node - kSymbolCount][bits & 1];
      bits >>= 1;
      --bitCount;
    }
    *dst++ = static_cast<uint8_t>(node);
  }
  return static_cast<int64_t>(decodedSize);
}

namespace {

uint64_t ReadHeaderBits(HeaderBits& reader, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const size_t byte = reader.bitPos >> 3;
    if (byte >= reader.size) {
      reader.overrun = true;
      return 0;
    }
    const unsigned bit = (reader.data[byte] >> (7 - (reader.bitPos & 7))) & 1;
    value = value << 1 | bit;
    ++reader.bitPos;
  }
  return value;
}

// Repeatedly joins the parentless node of least weight (earliest on ties)
// with the least of the rest. Leaves sorted by (weight, index) and the inner
// nodes in creation order (their weights never decrease, their indices grow)
// are two ordered queues, so taking the smaller head, a leaf on equal
// weights, picks exactly that node without scanning.
void BuildTree(const uint16_t* weights, HuffmanTree& tree) {
  uint32_t weight[kNodeCount];
  uint32_t leafOrder[kSymbolCount];
  for (int i = 0; i < kSymbolCount; ++i) {
    weight[i] = weights[i];
    leafOrder[i] = static_cast<uint32_t>(weights[i]) << 8 | static_cast<uint32_t>(i);
  }
  std::sort(leafOrder, leafOrder + kSymbolCount);
  int leafNext = 0;
  int innerNext = kSymbolCount;  // inner nodes innerNext..node-1 have no parent yet
  for (int node = kSymbolCount; node < kNodeCount; ++node) {
    auto take = [&]() -> int {
      const bool leafLeft = leafNext < kSymbolCount;
      const bool innerLeft = innerNext < node;
      if (leafLeft && (!innerLeft || weight[leafOrder[leafNext] & 0xFF] <= weight[innerNext])) {
        return static_cast<int>(leafOrder[leafNext++] & 0xFF);
      }
      return innerNext++;
    };
    const int first = take();
    const int second = take();
    weight[node] = weight[first] + weight[second];
    tree.child[node - kSymbolCount][0] = static_cast<uint16_t>(first);
    tree.child[node - kSymbolCount][1] = static_cast<uint16_t>(second);
  }
}

// For every value of the next 9 bits, walks from the root until a leaf or
// until the 9 bits are used.
void BuildTable(HuffmanTree& tree) {
  for (unsigned index = 0; index <= kTableMask; ++index) {
    unsigned node = kRoot;
    unsigned used = 0;
    while (node >= kSymbolCount && used < kTableBits) {
      node = tree.child[node - kSymbolCount][(index >> used) & 1];
      ++used;
    }
    tree.table[index] = static_cast<uint16_t>(node << kEntryNodeShift | used);
  }
}

}  // namespace
