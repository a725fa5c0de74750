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

// Several symbols per lookup: the next 11 code bits give up to three whole
// codes. Bits 0-5 hold the bits they use, bits 6-7 how many, bits 8-31 the
// symbols in order. When the first code is longer than 11 bits the count is
// 0, the bits used 11 and bits 8-31 the inner node those 11 bits lead to.
constexpr int kMultiBits = 11;
constexpr unsigned kMultiMask = (1u << kMultiBits) - 1;
constexpr int kMultiSymbols = 3;
constexpr unsigned kMultiCountShift = 6;
constexpr uint32_t kMultiCountMask = 3u << kMultiCountShift;

// Children of the inner nodes, and the lookup of the next 9 code bits: the
// number of bits used in bits 0-3 and the node they lead to (a leaf, or
// where to continue for longer codes) from bit 6, so that the low six bits
// are the shift count itself.
struct HuffmanTree {
  uint16_t child[kNodeCount - kSymbolCount][2];
  uint16_t table[1u << kTableBits];
  uint32_t multi[1u << kMultiBits];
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
void BuildMultiTable(HuffmanTree& tree);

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
  BuildMultiTable(tree);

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

  // After a whole-word refill at least 56 bits are buffered: five lookups
  // of 11 bits, each decoding up to three codes, need no checks but the
  // room for fifteen symbols (each lookup stores four bytes). A code longer
  // than 11 bits walks on from where its entry left it; the last bytes of
  // either buffer go through the careful steps below.
  constexpr int kLookupsPerRefill = 56 / kMultiBits;
  constexpr ptrdiff_t kMultiRoom = kLookupsPerRefill * kMultiSymbols + 1;
  while (dst < dstEnd) {
    bool longCode = false;
    if (dstEnd - dst >= kMultiRoom && inEnd - in >= 8) {
      refill();
      int k = 0;
      for (; k < kLookupsPerRefill; ++k) {
        const uint32_t entry = tree.multi[bits & kMultiMask];
        if ((entry & kMultiCountMask) == 0) break;
        const uint32_t symbols = entry >> 8;
        memcpy(dst, &symbols, 4);
        dst += (entry >> kMultiCountShift) & 3;
        // The low six bits are the shift count itself, as the shift
        // instruction takes it: nothing is masked between two lookups.
        bits >>= entry & 63;
        bitCount -= entry & 63;
      }
      if (k == kLookupsPerRefill) continue;
      // At least 11 bits are buffered after at most four lookups.
      longCode = bitCount >= kMultiBits;
    }
    unsigned node;
    if (longCode) {
      // A code longer than 11 bits goes on from the node its first 11 reach.
      node = tree.multi[bits & kMultiMask] >> 8;
      bits >>= kMultiBits;
      bitCount -= kMultiBits;
    } else {
      if (bitCount < kTableBits) refill();
      const unsigned entry = tree.table[bits & kTableMask];
      const unsigned used = entry & 63;
      node = entry >> kEntryNodeShift;
      // Near the end the lookup sees zero padding; only the bits it used count.
      if (used > bitCount) return -1;
      bits >>= used;
      bitCount -= used;
    }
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

// For every value of the next 11 bits, the whole codes at their start:
// each step is a 9-bit lookup, valid when the code it found fits in the
// bits left (the lookup sees zeros beyond them).
void BuildMultiTable(HuffmanTree& tree) {
  for (unsigned index = 0; index <= kMultiMask; ++index) {
    unsigned used = 0, count = 0;
    uint32_t symbols = 0;
    while (count < static_cast<unsigned>(kMultiSymbols)) {
      const unsigned entry = tree.table[(index >> used) & kTableMask];
      const unsigned length = entry & 63;
      const unsigned node = entry >> kEntryNodeShift;
      if (node >= kSymbolCount || used + length > static_cast<unsigned>(kMultiBits)) break;
      symbols |= static_cast<uint32_t>(node) << (8 * count);
      used += length;
      ++count;
    }
    if (count == 0) {
      // The first code is longer than 9 bits: walk its next two. A leaf
      // there is a whole code of 10 or 11 bits; else the entry gives the
      // inner node to go on from.
      unsigned node = tree.table[index & kTableMask] >> kEntryNodeShift;
      unsigned length = kTableBits;
      while (length < static_cast<unsigned>(kMultiBits) && node >= kSymbolCount) {
        node = tree.child[node - kSymbolCount][(index >> length) & 1];
        ++length;
      }
      tree.multi[index] = node >= kSymbolCount ? node << 8 | static_cast<uint32_t>(kMultiBits)
                                               : node << 8 | 1u << kMultiCountShift | length;
      continue;
    }
    tree.multi[index] = symbols << 8 | count << kMultiCountShift | used;
  }
}

}  // namespace
