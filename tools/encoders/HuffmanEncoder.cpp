// Huffman encoder: symbol counts scaled to 16-bit weights (coarsened where
// that makes the stream smaller), the tree built by the decoder's rule,
// header fields most significant bit first, code bits least significant bit
// first.
#include <algorithm>
#include <array>
#include <numeric>

#include "Encoders.h"

namespace {

constexpr int kSymbolCount = 256;
constexpr int kNodeCount = 2 * kSymbolCount - 1;

struct Code {
  std::array<uint64_t, 4> bits{};  // root-to-leaf path, first step in bit 0
  int length = 0;
};

class MsbWriter {
 public:
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used_));
      used_ = (used_ + 1) & 7;
    }
  }
  // 6 bits k, then the value in k + 1 bits.
  void PutSized(uint64_t value) {
    const int width = value == 0 ? 1 : 64 - __builtin_clzll(value);
    Put(static_cast<uint64_t>(width - 1), 6);
    Put(value, width);
  }
  std::vector<uint8_t> bytes;

 private:
  int used_ = 0;
};

int SizedBits(uint64_t value) { return 6 + (value == 0 ? 1 : 64 - __builtin_clzll(value)); }

// Each weight as a difference from the previous one in 16-bit arithmetic,
// the shorter way round: 3 bits m, a sign bit, then m * 2 + 2 bits.
struct WeightStep {
  int m;
  bool minus;
  uint16_t d;
};

WeightStep StepFor(int symbol, uint16_t previous, uint16_t weight) {
  const uint16_t up = static_cast<uint16_t>(weight - previous);
  const uint16_t down = static_cast<uint16_t>(previous - weight);
  WeightStep step;
  step.minus = symbol > 0 && down < up;
  step.d = symbol == 0 ? weight : step.minus ? down : up;
  step.m = 0;
  while (step.m < 7 && (step.d >> (step.m * 2 + 2)) != 0) ++step.m;
  return step;
}

uint64_t WeightTableBits(const std::array<uint16_t, kSymbolCount>& weights) {
  uint64_t bits = 0;
  uint16_t previous = 0;
  for (int i = 0; i < kSymbolCount; ++i) {
    bits += 4 + StepFor(i, previous, weights[i]).m * 2 + 2;
    previous = weights[i];
  }
  return bits;
}

void PutWeightTable(MsbWriter& writer, const std::array<uint16_t, kSymbolCount>& weights) {
  uint16_t previous = 0;
  for (int i = 0; i < kSymbolCount; ++i) {
    const WeightStep step = StepFor(i, previous, weights[i]);
    writer.Put(static_cast<uint64_t>(step.m), 3);
    writer.Put(step.minus ? 1 : 0, 1);
    writer.Put(step.d, step.m * 2 + 2);
    previous = weights[i];
  }
}

std::array<uint16_t, kSymbolCount> Weights(const uint64_t* counts) {
  const uint64_t maxCount = *std::max_element(counts, counts + kSymbolCount);
  std::array<uint16_t, kSymbolCount> weights{};
  for (int i = 0; i < kSymbolCount; ++i) {
    if (counts[i] == 0) continue;
    const uint64_t scaled = maxCount <= 0xFFFF ? counts[i] : counts[i] * 0xFFFF / maxCount;
    weights[i] = static_cast<uint16_t>(std::max<uint64_t>(scaled, 1));
  }
  return weights;
}

// Parent and side of every node under the decoder's rule: leaves sorted by
// (weight, index) and the inner nodes in creation order (their weights never
// decrease) are two ordered queues; the smaller head, a leaf on equal
// weights, is the parentless node of least weight and lowest index.
struct Tree {
  int parent[kNodeCount];
  int side[kNodeCount];
};

void BuildTree(const std::array<uint16_t, kSymbolCount>& weights, Tree& tree) {
  constexpr int kInnerCount = kNodeCount - kSymbolCount;
  std::array<int, kSymbolCount> leaves;
  std::iota(leaves.begin(), leaves.end(), 0);
  std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return weights[a] < weights[b]; });
  uint32_t innerWeight[kInnerCount];
  int leafHead = 0;
  int innerHead = 0;  // inner nodes from kSymbolCount + innerHead on have no parent yet
  for (int made = 0; made < kInnerCount; ++made) {
    int pair[2];
    uint32_t sum = 0;
    for (int& pick : pair) {
      if (leafHead < kSymbolCount && (innerHead == made || weights[leaves[leafHead]] <= innerWeight[innerHead])) {
        pick = leaves[leafHead++];
        sum += weights[pick];
      } else {
        pick = kSymbolCount + innerHead;
        sum += innerWeight[innerHead++];
      }
    }
    innerWeight[made] = sum;
    for (int s = 0; s < 2; ++s) {
      tree.parent[pair[s]] = kSymbolCount + made;
      tree.side[pair[s]] = s;
    }
  }
}

// Code lengths, from the root down (a parent's index is above its children's).
std::array<int, kSymbolCount> CodeLengths(const Tree& tree) {
  int depth[kNodeCount];
  depth[kNodeCount - 1] = 0;
  for (int node = kNodeCount - 2; node >= 0; --node) depth[node] = depth[tree.parent[node]] + 1;
  std::array<int, kSymbolCount> lengths;
  for (int i = 0; i < kSymbolCount; ++i) lengths[i] = depth[i];
  return lengths;
}

std::array<Code, kSymbolCount> Codes(const std::array<uint16_t, kSymbolCount>& weights) {
  Tree tree;
  BuildTree(weights, tree);
  std::array<Code, kSymbolCount> codes;
  for (int symbol = 0; symbol < kSymbolCount; ++symbol) {
    int path[kNodeCount];
    int depth = 0;
    for (int node = symbol; node != kNodeCount - 1; node = tree.parent[node]) path[depth++] = tree.side[node];
    Code& code = codes[symbol];
    code.length = depth;
    for (int i = 0; i < depth; ++i) {
      if (path[depth - 1 - i]) code.bits[i / 64] |= uint64_t{1} << (i % 64);
    }
  }
  return codes;
}

// The weights need not be the counts: coarser ones cost fewer header bits
// (each is sent as a difference) and often give the same or a nearly as good
// tree. Of the counts shifted right by 0-15 bits (a used symbol keeps at
// least 1), the set with the fewest header and code bits together wins.
struct ChosenWeights {
  std::array<uint16_t, kSymbolCount> weights;
  uint64_t codeBits;  // of the counts under the tree these weights build
};

ChosenWeights ChooseWeights(const uint64_t* counts) {
  const std::array<uint16_t, kSymbolCount> exact = Weights(counts);
  ChosenWeights best{exact, 0};
  uint64_t bestBits = UINT64_MAX;
  for (int shift = 0; shift < 16; ++shift) {
    std::array<uint16_t, kSymbolCount> weights{};
    bool coarser = false;
    for (int i = 0; i < kSymbolCount; ++i) {
      if (exact[i] == 0) continue;
      weights[i] = static_cast<uint16_t>(std::max(exact[i] >> shift, 1));
      coarser |= weights[i] > 1;
    }
    Tree tree;
    BuildTree(weights, tree);
    const std::array<int, kSymbolCount> lengths = CodeLengths(tree);
    uint64_t codeBits = 0;
    for (int i = 0; i < kSymbolCount; ++i) codeBits += counts[i] * static_cast<uint64_t>(lengths[i]);
    const uint64_t bits = WeightTableBits(weights) + codeBits;
    if (bits < bestBits) {
      bestBits = bits;
      best = {weights, codeBits};
    }
    if (!coarser) break;  // all weights 1 already: further shifts change nothing
  }
  return best;
}

// The stream size is in the header, whose width depends on it: settle it.
uint64_t StreamSize(uint64_t size, uint64_t tableBits, uint64_t codeBits) {
  uint64_t total = 0;
  for (;;) {
    const uint64_t headerBits = static_cast<uint64_t>(SizedBits(size)) + SizedBits(total) + tableBits;
    const uint64_t next = (headerBits + 7) / 8 + (codeBits + 7) / 8;
    if (next == total) return total;
    total = next;
  }
}

// Short data, or a HuffmanKB of 255, is coded whole; else its first and
// last HuffmanKB KiB only.
bool CodedWhole(size_t size, int huffmanKB) {
  return huffmanKB >= 255 || size <= static_cast<size_t>(huffmanKB) * 1024 * 2;
}

}  // namespace

std::vector<uint8_t> HuffmanEncode(const uint8_t* data, size_t size) {
  uint64_t counts[kSymbolCount] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  const ChosenWeights chosen = ChooseWeights(counts);
  const std::array<uint16_t, kSymbolCount>& weights = chosen.weights;
  const std::array<Code, kSymbolCount> codes = Codes(weights);
  const uint64_t total = StreamSize(size, WeightTableBits(weights), chosen.codeBits);

  MsbWriter header;
  header.PutSized(size);
  header.PutSized(total);
  PutWeightTable(header, weights);
  std::vector<uint8_t> out = std::move(header.bytes);
  out.reserve(total);
  // Code bits from the next whole byte, least significant bit first.
  uint64_t pending = 0;
  int pendingBits = 0;
  for (size_t i = 0; i < size; ++i) {
    const Code& code = codes[data[i]];
    for (int word = 0; word * 64 < code.length; ++word) {
      int remaining = std::min(64, code.length - word * 64);
      uint64_t bits = code.bits[word];
      while (remaining > 0) {
        const int step = std::min(remaining, 56 - pendingBits);  // pendingBits < 8 here
        pending |= (bits & ((uint64_t{1} << step) - 1)) << pendingBits;
        pendingBits += step;
        bits >>= step;
        remaining -= step;
        while (pendingBits >= 8) {
          out.push_back(static_cast<uint8_t>(pending));
          pending >>= 8;
          pendingBits -= 8;
        }
      }
    }
  }
  if (pendingBits > 0) out.push_back(static_cast<uint8_t>(pending));
  return out;
}

std::vector<uint8_t> HuffmanEncode(const std::vector<uint8_t>& data) {
  return HuffmanEncode(data.data(), data.size());
}

HuffmanPartial HuffmanEncodePartial(const uint8_t* data, size_t size, int huffmanKB) {
  HuffmanPartial result;
  const size_t part = static_cast<size_t>(huffmanKB) * 1024;
  if (CodedWhole(size, huffmanKB)) {
    result.bytes = HuffmanEncode(data, size);
    result.huffmanSize = result.bytes.size();
    return result;
  }
  std::vector<uint8_t> headTail(data, data + part);
  headTail.insert(headTail.end(), data + size - part, data + size);
  result.bytes = HuffmanEncode(headTail);
  result.huffmanSize = result.bytes.size();
  result.bytes.insert(result.bytes.end(), data + part, data + size - part);
  return result;
}

std::vector<uint8_t> HuffmanJoinPartial(const std::vector<uint8_t>& headTail, const uint8_t* middle,
                                        size_t middleSize, int huffmanKB) {
  const size_t part = std::min(static_cast<size_t>(huffmanKB) * 1024, headTail.size());
  std::vector<uint8_t> joined(headTail.begin(), headTail.begin() + part);
  joined.insert(joined.end(), middle, middle + middleSize);
  joined.insert(joined.end(), headTail.begin() + part, headTail.end());
  return joined;
}

size_t HuffmanPartialSize(const uint8_t* data, size_t size, int huffmanKB) {
  const size_t part = static_cast<size_t>(huffmanKB) * 1024;
  const bool whole = CodedWhole(size, huffmanKB);
  uint64_t counts[kSymbolCount] = {};
  if (whole) {
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  } else {
    for (size_t i = 0; i < part; ++i) ++counts[data[i]];
    for (size_t i = size - part; i < size; ++i) ++counts[data[i]];
  }
  const size_t coded = whole ? size : part * 2;
  const ChosenWeights chosen = ChooseWeights(counts);
  return static_cast<size_t>(StreamSize(coded, WeightTableBits(chosen.weights), chosen.codeBits)) + (size - coded);
}
