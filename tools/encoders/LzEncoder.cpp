// LZ encoder: hash chains over 5-byte prefixes plus the latest position of
// each 4-byte prefix, matches chosen by the bytes they save (a match costs
// 2-6 bytes), one step of lazy evaluation. A 4-byte match saves a byte only
// within 256 bytes (one distance byte), where the latest position is the
// nearest, so the chains need to hold only 5-byte prefixes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Encoders.h"

namespace {

constexpr size_t kHeaderSize = 9;
constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8191 + 4;  // 5 low bits in the code, 8 in the extension byte
constexpr size_t kMaxShortMatch = 31 + 4;
// Buckets as many as window positions (within these bounds): fewer
// positions of other prefixes on a chain, so fewer cache misses per match.
constexpr int kMinHashBits = 10;
constexpr int kMaxHashBits = 20;
constexpr int kMaxNearHashBits = 16;
constexpr size_t kChainPrefix = 5;
constexpr size_t kNearDistance = 256;  // the reach of one distance byte

// A chain slot: the previous position with the same hash, and the bytes 4-7
// of this slot's own position, so that most candidates are judged from the
// one cache line the walk reads anyway.
struct ChainLink {
  uint32_t previous;
  uint32_t tail;
};

struct Match {
  size_t length = 0;
  size_t distance = 0;
  long gain = 0;  // bytes saved against literals
};

class LzEncoder {
 public:
  LzEncoder(const uint8_t* data, size_t size, const LzEncodeOptions& options)
      : data_(data), size_(size), options_(options) {
    size_t window = size_t{1} << std::clamp(options.windowBits, 8, 24);
    while (window / 2 >= size && window > 256) window /= 2;
    windowMask_ = window - 1;
    hashBits_ = std::clamp(std::countr_zero(window), kMinHashBits, kMaxHashBits);
    head_.assign(size_t{1} << hashBits_, 0);
    nearHashBits_ = std::min(hashBits_, kMaxNearHashBits);
    nearHead_.assign(size_t{1} << nearHashBits_, 0);
    prev_.assign(window, ChainLink{0, 0});
  }

  std::vector<uint8_t> Encode() {
    escape_ = LeastFrequentByte();
    out_.assign(kHeaderSize, 0);
    out_.reserve(size_ / 2 + 64);
    size_t pos = 0;
    while (pos < size_) {
      Match match = FindMatch(pos);
      if (match.gain <= 0) {
        Insert(pos);
        EmitLiteral(data_[pos++]);
        continue;
      }
      // Lazy: a literal now is worth it when the match one byte later saves more.
      while (options_.lazy && pos + 1 < size_ && match.length < static_cast<size_t>(options_.niceLength)) {
        Insert(pos);
        Match next = FindMatch(pos + 1);
        long literalLoss = data_[pos] == escape_ ? 1 : 0;
        if (next.gain <= match.gain + literalLoss) break;
        EmitLiteral(data_[pos++]);
        match = next;
      }
      EmitMatch(match);
      for (size_t p = pos; p < pos + match.length; ++p) Insert(p);
      pos += match.length;
    }
    const uint64_t total = out_.size();
    if (size_ > UINT32_MAX || total > UINT32_MAX) return {};
    PutU32(0, static_cast<uint32_t>(size_));
    PutU32(4, static_cast<uint32_t>(total));
    out_[8] = escape_;
    return std::move(out_);
  }

 private:
  uint8_t LeastFrequentByte() const {
    size_t counts[256] = {};
    for (size_t i = 0; i < size_; ++i) ++counts[data_[i]];
    return static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
  }

  uint32_t NearHash(size_t pos) const {
    uint32_t word;
    memcpy(&word, data_ + pos, 4);
    return (word * 2654435761u) >> (32 - nearHashBits_);
  }

  uint32_t ChainHash(size_t pos) const {
    uint32_t word;
    memcpy(&word, data_ + pos, 4);
    const uint64_t prefix = word | static_cast<uint64_t>(data_[pos + 4]) << 32;
    return static_cast<uint32_t>((prefix * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
  }

  // Positions are inserted in increasing order, each once; the tables hold
  // position + 1 so that 0 means none.
  void Insert(size_t pos) {
    if (pos < inserted_) return;
    inserted_ = pos + 1;
    if (pos + kMinMatch > size_) return;
    nearHead_[NearHash(pos)] = static_cast<uint32_t>(pos + 1);
    if (pos + kChainPrefix > size_) return;
    const uint32_t h = ChainHash(pos);
    prev_[pos & windowMask_] = ChainLink{head_[h], Tail(pos)};
    head_[h] = static_cast<uint32_t>(pos + 1);
  }

  // Bytes 4-7 at pos, little-endian; bytes past the end count as 0.
  uint32_t Tail(size_t pos) const {
    uint32_t tail = 0;
    if (pos + 8 <= size_) {
      memcpy(&tail, data_ + pos + 4, 4);
      return tail;
    }
    for (size_t i = pos + 4; i < size_; ++i) tail |= static_cast<uint32_t>(data_[i]) << (8 * (i - pos - 4));
    return tail;
  }

  size_t MatchLength(size_t from, size_t pos, size_t limit) const {
    size_t length = 0;
    while (length + 8 <= limit) {
      uint64_t a;
      uint64_t b;
      memcpy(&a, data_ + from + length, 8);
      memcpy(&b, data_ + pos + length, 8);
      if (a != b) return length + static_cast<size_t>(__builtin_ctzll(a ^ b) >> 3);
      length += 8;
    }
    while (length < limit && data_[from + length] == data_[pos + length]) ++length;
    return length;
  }

  // Whether the match can use distance code 3 (previous distance + 1). Not
  // when the code would be 255 (low length bits 31, extended, code 3): with
  // the escape byte excluded, code bytes carry only 0-254.
  bool UsesRepeat(size_t length, size_t distance) const {
    if (distance != lastDistance_ + 1) return false;
    const size_t field = length - kMinMatch;
    return !(field > 31 && (field & 31) == 31);
  }

  long Cost(size_t length, size_t distance) const {
    long cost = 2 + (length > kMaxShortMatch ? 1 : 0);
    if (UsesRepeat(length, distance)) return cost;
    const size_t field = distance - 1;
    return cost + (field <= 0xFF ? 1 : field <= 0xFFFF ? 2 : 3);
  }

  void Consider(Match& best, size_t length, size_t distance) const {
    if (length < kMinMatch) return;
    const long gain = static_cast<long>(length) - Cost(length, distance);
    // A match saving nothing is never taken, so it is not kept either.
    if (gain > best.gain || (gain == best.gain && gain > 0 && length > best.length)) {
      best.length = length;
      best.distance = distance;
      best.gain = gain;
    }
  }

  // The shortest length at this distance that Consider would prefer to best
  // (the extension byte only makes longer matches dearer, so it is left out).
  size_t NeededLength(const Match& best, size_t distance) const {
    const size_t cost = static_cast<size_t>(Cost(kMinMatch, distance));
    const size_t needed = best.gain > 0 ? std::max(best.length + 1, static_cast<size_t>(best.gain) + cost) : cost + 1;
    return std::max(needed, kMinMatch);
  }

  Match FindMatch(size_t pos) const {
    Match best;
    if (pos + kMinMatch > size_) return best;
    const size_t limit = std::min(kMaxMatch, size_ - pos);
    const size_t nice = std::min(limit, static_cast<size_t>(std::max(options_.niceLength, 4)));
    const size_t window = windowMask_ + 1;
    // The repeat distance costs no distance bytes.
    const size_t repeat = lastDistance_ + 1;
    if (repeat <= pos && repeat < window) Consider(best, MatchLength(pos - repeat, pos, limit), repeat);
    const uint32_t near = nearHead_[NearHash(pos)];
    if (near != 0 && pos - (near - 1) <= std::min(kNearDistance, window - 1)) {
      Consider(best, MatchLength(near - 1, pos, limit), pos - (near - 1));
    }
    if (pos + kChainPrefix > size_) return best;
    const uint32_t tail = Tail(pos);
    uint32_t candidate = head_[ChainHash(pos)];
    int chain = options_.chainDepth;
    for (int depth = 0; candidate != 0 && depth < chain; ++depth) {
      const size_t from = candidate - 1;
      const size_t distance = pos - from;
      if (distance >= window) break;
      const ChainLink link = prev_[from & windowMask_];
      // Later candidates lie farther back and cost as much or more: only one
      // as long as the shortest match that would beat the best can win, so
      // its bytes 4-7 (from the link) and its last byte must agree first.
      const size_t needed = NeededLength(best, distance);
      const size_t tailBytes = std::min(needed, size_t{8}) - kMinMatch;
      const uint32_t tailMask = tailBytes == 4 ? UINT32_MAX : (uint32_t{1} << (8 * tailBytes)) - 1;
      if (needed <= limit && ((link.tail ^ tail) & tailMask) == 0 &&
          (needed <= 8 || data_[from + needed - 1] == data_[pos + needed - 1])) {
        Consider(best, MatchLength(from, pos, limit), distance);
        if (best.length >= nice) break;
        // A good match already: look less far for a better one.
        if (best.length >= 16 && chain == options_.chainDepth) chain = std::max(depth + 1, chain / 4);
      }
      const uint32_t next = link.previous;
      if (next >= candidate) break;  // the slot was reused by a newer position
      candidate = next;
    }
    return best;
  }

  void EmitLiteral(uint8_t byte) {
    out_.push_back(byte);
    if (byte == escape_) out_.push_back(byte);
  }

  void EmitMatch(const Match& match) {
    const size_t field = match.length - kMinMatch;
    const bool extended = match.length > kMaxShortMatch;
    const bool repeat = UsesRepeat(match.length, match.distance);
    const size_t distanceField = match.distance - 1;
    const unsigned distanceCode = repeat ? 3 : distanceField <= 0xFF ? 0 : distanceField <= 0xFFFF ? 1 : 2;
    const unsigned v = static_cast<unsigned>(field & 31) << 3 | (extended ? 4u : 0u) | distanceCode;
    out_.push_back(escape_);
    out_.push_back(static_cast<uint8_t>(v < escape_ ? v : v + 1));
    if (extended) out_.push_back(static_cast<uint8_t>(field >> 5));
    if (!repeat) {
      for (unsigned i = 0; i <= distanceCode; ++i) out_.push_back(static_cast<uint8_t>(distanceField >> (8 * i)));
    }
    lastDistance_ = match.distance;
  }

  void PutU32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  const uint8_t* data_;
  size_t size_;
  LzEncodeOptions options_;
  size_t windowMask_ = 0;
  int hashBits_ = kMinHashBits;
  std::vector<uint32_t> head_;
  int nearHashBits_ = kMinHashBits;
  std::vector<uint32_t> nearHead_;
  std::vector<ChainLink> prev_;
  size_t inserted_ = 0;
  size_t lastDistance_ = 0;
  uint8_t escape_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size, const LzEncodeOptions& options) {
  if (size > UINT32_MAX) return {};
  return LzEncoder(data, size, options).Encode();
}

std::vector<uint8_t> LzEncode(const std::vector<uint8_t>& data, const LzEncodeOptions& options) {
  return LzEncode(data.data(), data.size(), options);
}
