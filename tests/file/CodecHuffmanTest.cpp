// HuffmanDecode: hand-made streams that show the header and the tree rule,
// round trips through the encoder (codes shorter and longer than the 9-bit
// lookup), the archive's head/tail form, and streams that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Encoders.h"
#include "file/VnCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Test cases print as their names.
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
  return os << c.name;
}

// Header fields, most significant bit first.
class HeaderWriter {
 public:
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void PutSized(uint64_t value, int width) {
    Put(static_cast<uint64_t>(width - 1), 6);
    Put(value, width);
  }
  // One weight step: 3 bits m, sign, m * 2 + 2 bits d.
  void PutStep(int m, bool minus, uint16_t d) {
    Put(static_cast<uint64_t>(m), 3);
    Put(minus ? 1 : 0, 1);
    Put(d, m * 2 + 2);
  }
  Bytes bytes;

 private:
  int used_ = 0;
};

uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  return r;
}

// A stream whose 256 weights all equal the first one: the tree is complete,
// the lower node index wins every tie, so a symbol's code is its own 8 bits,
// most significant first; read least significant bit first, the code byte is
// the symbol with its bits reversed.
Bytes EqualWeightStream(const std::string& text, int m0, uint16_t weight0, bool sign0) {
  HeaderWriter header;
  header.PutSized(text.size(), 16);
  header.PutSized(0, 1);  // coded size: not read by the decoder
  header.PutStep(m0, sign0, weight0);
  for (int i = 1; i < 256; ++i) header.PutStep(0, false, 0);
  Bytes stream = header.bytes;
  for (char c : text) stream.push_back(Reverse(static_cast<uint8_t>(c)));
  return stream;
}

std::optional<Bytes> Decode(const Bytes& stream) {
  const int64_t size = HuffmanDecode(stream.data(), stream.size(), nullptr, 0);
  if (size < 0 || size > (int64_t{1} << 24)) return std::nullopt;
  Bytes out(static_cast<size_t>(size));
  const int64_t result = HuffmanDecode(stream.data(), stream.size(), out.data(), out.size());
  if (result < 0) return std::nullopt;
  EXPECT_EQ(result, size);
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// ---- The format

struct FormatCase {
  const char* name;
  std::function<Bytes()> stream;
  std::string expected;
};

const FormatCase kFormatCases[] = {
    {"EqualWeightsOne", [] { return EqualWeightStream("Vantle!", 0, 1, false); }, "Vantle!"},
    {"EqualWeightsZero", [] { return EqualWeightStream("zero", 0, 0, false); }, "zero"},
    {"EqualWeights65535", [] { return EqualWeightStream("\x01\xfe\x80", 7, 65535, false); }, "\x01\xfe\x80"},
    {"FirstSignBitIgnored", [] { return EqualWeightStream("sign", 0, 1, true); }, "sign"},
    {"OneWeightedSymbolHasOneBitCode",
     [] {
       // Only 'a' weighs anything: the 255 others form the 0-side subtree
       // and 'a' is the root's 1-child, so each 'a' is a single 1 bit.
       HeaderWriter header;
       header.PutSized(11, 4);
       header.PutSized(0, 1);
       header.PutStep(0, false, 0);
       for (int i = 1; i < 256; ++i) {
         if (i == 'a') header.PutStep(1, false, 10);
         else if (i == 'a' + 1) header.PutStep(1, true, 10);  // back to 0
         else header.PutStep(0, false, 0);
       }
       Bytes stream = header.bytes;
       stream.push_back(0xFF);
       stream.push_back(0x07);  // 3 more bits, the rest unused
       return stream;
     },
     std::string(11, 'a')},
    {"EmptyOutputNeedsNoCodeBytes", [] { return EqualWeightStream("", 0, 1, false); }, ""},
};

class CodecHuffmanFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CodecHuffmanFormat, DecodesAsTheFormatSays) {
  const std::optional<Bytes> decoded = Decode(GetParam().stream());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, CodecHuffmanFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecHuffmanFormat, NullOutputMeasuresFromTheHeader) {
  const Bytes stream = EqualWeightStream("measure", 0, 1, false);
  EXPECT_EQ(HuffmanDecode(stream.data(), stream.size(), nullptr, 0), 7);
  EXPECT_EQ(HuffmanDecode(stream.data(), 2, nullptr, 0), -1);  // size field cut
}

// ---- Round trips through the encoder

// Counts 1, 1, 2, 3, 5, ... make codes from 1 bit up to 25 bits: lengths
// on both sides of the 9-bit lookup and far past it.
Bytes FibonacciCounts() {
  Bytes data;
  uint32_t a = 1;
  uint32_t b = 1;
  for (int symbol = 0; symbol < 25; ++symbol) {
    data.insert(data.end(), a, static_cast<uint8_t>(symbol * 7));
    const uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::shuffle(data.begin(), data.end(), std::mt19937(5));
  return data;
}

// Few occurrences of each symbol: many equal weights, so the tie rule
// decides the tree, which encoder and decoder must build alike.
Bytes ManyTies(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data;
  for (int symbol = 0; symbol < 256; ++symbol) data.insert(data.end(), rng() % 4, static_cast<uint8_t>(symbol));
  std::shuffle(data.begin(), data.end(), rng);
  return data;
}

Bytes Text(size_t size) {
  static const char kText[] = "Resource files can be packed into archive files with the extension VNA. ";
  Bytes text;
  while (text.size() < size) text.insert(text.end(), kText, kText + sizeof kText - 1);
  text.resize(size);
  return text;
}

struct RoundTripCase {
  const char* name;
  std::function<Bytes()> data;
};

const RoundTripCase kRoundTrips[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{0x42}; }},
    {"Run", [] { return Bytes(10000, 'r'); }},
    {"Random", [] { return RandomBytes(100000, 1); }},
    {"Text", [] { return Text(50000); }},
    {"LongCodes", FibonacciCounts},
    {"CountsAbove16Bits", [] {
       Bytes data(300000, 'x');
       data.insert(data.end(), 3, 'y');
       return data;
     }},
    {"ManyTies1", [] { return ManyTies(1); }},
    {"ManyTies2", [] { return ManyTies(2); }},
    {"ManyTies3", [] { return ManyTies(3); }},
    // Near-equal counts: coarser weights than the counts win, and the tie
    // rule on them decides which symbols get the shorter codes.
    {"NearEqualLetters", [] {
       std::mt19937 rng(3);
       Bytes letters(40000);
       for (auto& b : letters) b = static_cast<uint8_t>('a' + rng() % 20);
       return letters;
     }},
    {"EveryByteValueOnce", [] {
       Bytes data(256);
       for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(255 - i);
       return data;
     }},
};

class CodecHuffmanRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecHuffmanRoundTrip, EncoderOutputDecodesToTheInput) {
  const Bytes data = GetParam().data();
  const Bytes stream = HuffmanEncode(data);
  EXPECT_EQ(HuffmanPartialSize(data.data(), data.size(), 255), stream.size());
  const std::optional<Bytes> decoded = Decode(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, data);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodecHuffmanRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes of 1 to 25 bits mixed, at every short length: several codes are
// decoded per lookup, and the last few bytes one at a time.
TEST(CodecHuffmanRoundTrip, MixedCodeLengthsAtEveryShortLength) {
  const Bytes source = FibonacciCounts();
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{8}, size_t{9}, size_t{15},
                   size_t{16}, size_t{17}, size_t{31}, size_t{32}, size_t{33}, size_t{63}, size_t{64}, size_t{65},
                   size_t{1000}, size_t{4099}}) {
    const Bytes data(source.end() - static_cast<std::ptrdiff_t>(n), source.end());
    const std::optional<Bytes> decoded = Decode(HuffmanEncode(data));
    ASSERT_TRUE(decoded.has_value()) << n;
    EXPECT_EQ(*decoded, data) << n;
  }
}

TEST(CodecHuffmanEncoder, TextShrinks) {
  const Bytes text = Text(50000);
  EXPECT_LT(HuffmanEncode(text).size(), text.size() * 3 / 4);
}

// ---- The archive's head/tail form

struct PartialCase {
  size_t size;
  int huffmanKB;
  bool split;  // only the first and the last huffmanKB KiB are coded
};

const PartialCase kPartialCases[] = {
    {0, 1, false},       {2047, 1, false},   {2048, 1, false},  {2049, 1, true},  {10000, 1, true},
    {10000, 0, true},    {5000, 2, true},    {4096, 2, false},  {300000, 255, false},
};

std::ostream& operator<<(std::ostream& os, const PartialCase& c) {
  return os << c.size << " bytes, HuffmanKB " << c.huffmanKB;
}

class CodecHuffmanPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(CodecHuffmanPartial, HeadAndTailDecodeAndJoinWithTheMiddle) {
  const PartialCase& c = GetParam();
  Bytes data = Text(c.size);
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<uint8_t>(i);  // head, middle, tail differ
  const HuffmanPartial coded = HuffmanEncodePartial(data.data(), data.size(), c.huffmanKB);
  EXPECT_EQ(HuffmanPartialSize(data.data(), data.size(), c.huffmanKB), coded.bytes.size());
  const Bytes stream(coded.bytes.begin(), coded.bytes.begin() + coded.huffmanSize);
  const std::optional<Bytes> headTail = Decode(stream);
  ASSERT_TRUE(headTail.has_value());
  if (!c.split) {
    EXPECT_EQ(coded.bytes.size(), coded.huffmanSize);
    EXPECT_EQ(*headTail, data);
    return;
  }
  const size_t part = static_cast<size_t>(c.huffmanKB) * 1024;
  ASSERT_EQ(headTail->size(), 2 * part);
  ASSERT_EQ(coded.bytes.size() - coded.huffmanSize, data.size() - 2 * part);
  EXPECT_EQ(0, memcmp(coded.bytes.data() + coded.huffmanSize, data.data() + part, data.size() - 2 * part));
  EXPECT_EQ(HuffmanJoinPartial(*headTail, coded.bytes.data() + coded.huffmanSize,
                               coded.bytes.size() - coded.huffmanSize, c.huffmanKB),
            data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodecHuffmanPartial, ::testing::ValuesIn(kPartialCases),
                         [](const auto& info) {
                           return "Size" + std::to_string(info.param.size) + "Kb" +
                                  std::to_string(info.param.huffmanKB);
                         });

// ---- Streams that must fail

TEST(CodecHuffmanBad, NullOrEmptyStreamFails) {
  uint8_t out[4];
  EXPECT_EQ(HuffmanDecode(nullptr, 10, out, sizeof out), -1);
  EXPECT_EQ(HuffmanDecode(out, 0, nullptr, 0), -1);
}

TEST(CodecHuffmanBad, DecodedSizeBeyondCapacityWritesNothing) {
  const Bytes stream = HuffmanEncode(Text(100));
  Bytes out(100, 0xCD);
  EXPECT_EQ(HuffmanDecode(stream.data(), stream.size(), out.data(), 99), -1);
  EXPECT_EQ(out, Bytes(100, 0xCD));
}

TEST(CodecHuffmanBad, SizeBeyondInt64Fails) {
  HeaderWriter header;
  header.PutSized(~uint64_t{0}, 64);
  header.PutSized(0, 1);
  for (int i = 0; i < 256; ++i) header.PutStep(0, false, 0);
  EXPECT_EQ(HuffmanDecode(header.bytes.data(), header.bytes.size(), nullptr, 0), -1);
}

// Every cut of a valid stream fails: in the header, in the weights, or when
// the code bits run out before the announced size.
TEST(CodecHuffmanBad, TruncatedStreamsFail) {
  const Bytes data = Text(3000);
  const Bytes stream = HuffmanEncode(data);
  Bytes out(data.size());
  for (size_t size = 0; size < stream.size(); ++size) {
    const Bytes cut(stream.begin(), stream.begin() + size);
    ASSERT_EQ(HuffmanDecode(cut.data(), cut.size(), out.data(), out.size()), -1) << "size " << size;
  }
}

// Forged weights and code bits decode to the announced size or fail, inside
// a buffer of exactly that size.
TEST(CodecHuffmanBad, AlteredAndRandomStreamsStayInsideTheirBuffers) {
  const Bytes stream = HuffmanEncode(FibonacciCounts());
  std::mt19937 rng(8);
  for (size_t at = 0; at < stream.size(); at += 1 + at / 64) {
    Bytes altered = stream;
    altered[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    const std::optional<Bytes> decoded = Decode(altered);
    if (decoded) {
      EXPECT_LE(decoded->size(), size_t{1} << 24);
    }
  }
  for (int i = 0; i < 300; ++i) {
    Bytes random = RandomBytes(rng() % 600, static_cast<uint32_t>(i));
    if (!random.empty()) random[0] &= 0x3F;  // keep most announced sizes small
    Decode(random);
  }
}

}  // namespace
