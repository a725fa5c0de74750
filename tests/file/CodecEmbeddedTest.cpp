// EmbeddedDecode: the Base64 text with its size prefix around an LZ stream,
// round trips through the encoder, and texts that must fail (also when the
// scratch allocation fails, without leaking it).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Encoders.h"
#include "core/VnMemory.h"
#include "file/VnCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Test cases print as their names.
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
  // The comma expression in the return type drops this overload for types without a name member
  // and still yields std::ostream&.
  return os << c.name;
}

// The LZ stream of literals only, escape byte 0xFF.
Bytes LiteralStream(const std::string& text) {
  const uint32_t total = static_cast<uint32_t>(9 + text.size());
  // Both sizes are little endian with just the low byte filled in, so text may hold at most 246
  // bytes (9 + 246 = 255). For "abc" the header is 3, 0, 0, 0, 12, 0, 0, 0, 0xFF.
  Bytes stream = {static_cast<uint8_t>(text.size()), 0, 0, 0, static_cast<uint8_t>(total), 0, 0, 0, 0xFF};
  stream.insert(stream.end(), text.begin(), text.end());
  return stream;
}

// Measures first with a null output, then decodes into a buffer of exactly that size. A negative
// size comes back through result with an empty string; otherwise result holds the second call's
// return value.
std::string DecodeText(const std::string& text, int64_t* result) {
  const int64_t size = EmbeddedDecode(text.data(), text.size(), nullptr, 0);
  *result = size;
  if (size < 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  *result = EmbeddedDecode(text.data(), text.size(), out.data(), out.size());
  return out;
}

// ---- The format

struct FormatCase {
  const char* name;
  std::string text;
  // Also the input from which LiteralStream rebuilds the stream, so it must not contain the escape
  // byte 0xFF.
  std::string expected;
};

// The prefix is the stream size as four little-endian bytes in 6 characters: "Cg" holds the bits
// 000010 100000, whose first eight make 10.
const FormatCase kFormatCases[] = {
    // 12 stream bytes: prefix "DAAA" + "AA", then four whole groups.
    {"WholeGroups", "DAAAAA" "AwAAAAwAAAD/YWJj", "abc"},
    // 10 bytes end with a group of 2 characters, 11 bytes with one of 3.
    {"LastGroupOfTwo", "CgAAAA" "AQAAAAoAAAD/YQ", "a"},
    {"LastGroupOfThree", "CwAAAA" "AgAAAAsAAAD/YWI", "ab"},
};

class CodecEmbeddedFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CodecEmbeddedFormat, DecodesAsTheFormatSays) {
  int64_t result = 0;
  EXPECT_EQ(DecodeText(GetParam().text, &result), GetParam().expected);
  EXPECT_EQ(result, static_cast<int64_t>(GetParam().expected.size()));
  // The encoder writes exactly this text for the same stream.
  const Bytes stream = LiteralStream(GetParam().expected);
  EXPECT_EQ(EmbeddedEncodeStream(stream.data(), stream.size()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, CodecEmbeddedFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 5 bytes split into 3 + 2: "AQID" carries 1, 2, 3 and "BAU" carries 4, 5.
TEST(CodecEmbeddedFormat, FiveBytesEndWithAGroupOfThree) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  const std::string text = EmbeddedEncodeStream(bytes, sizeof bytes);
  EXPECT_EQ(text, "BQAAAA" "AQID" "BAU");
  // Five bytes cannot hold an LZ header, so the text is refused.
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), nullptr, 0), -1);
}

// sizeof counts the terminator too, so 25 characters are passed, of which the prefix claims 6 +
// 16. Neither '!' nor NUL is a Base64 character, so decoding them would fail.
TEST(CodecEmbeddedFormat, TerminatorAndTrailingCharactersAreNotRead) {
  static const char kText[] = "DAAAAA" "AwAAAAwAAAD/YWJj" "!!";
  char out[3];
  EXPECT_EQ(EmbeddedDecode(kText, sizeof kText, out, sizeof out), 3);
  EXPECT_EQ(0, memcmp(out, "abc", 3));
}

// "DQ" announces 13 bytes, which adds a group of 2 characters for one zero byte. The LZ header's
// own total of 12 decides where the stream ends.
TEST(CodecEmbeddedFormat, BytesAfterTheLzStreamAreIgnored) {
  const std::string text = std::string("DQAAAA") + "AwAAAAwAAAD/YWJj" "AA";  // 13 bytes, stream of 12
  char out[3];
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), out, sizeof out), 3);
  EXPECT_EQ(0, memcmp(out, "abc", 3));
}

TEST(CodecEmbeddedFormat, MeasuringAllocatesNothing) {
  const int before = TrackedCount();
  // With the first allocation set to fail, a measuring call that needed scratch memory would
  // return -1 instead of 3.
  TrackedFailNthAlloc(1);
  const std::string text = "DAAAAA" "AwAAAAwAAAD/YWJj";
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), nullptr, 0), 3);
  TrackedFailNthAlloc(0);
  EXPECT_EQ(TrackedCount(), before);
}

// ---- Round trips through the encoder

Bytes RandomBytes(size_t size, uint32_t seed) {
  // The fixed seed gives the same bytes on every run, so a failing case can be repeated.
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

struct RoundTripCase {
  const char* name;
  std::function<Bytes()> data;
};

const RoundTripCase kRoundTrips[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{0}; }},
    {"TwoBytes", [] { return Bytes{0xFF, 0xFE}; }},
    {"Run", [] { return Bytes(5000, 7); }},
    {"Random", [] { return RandomBytes(30001, 4); }},
    {"ShaderLikePackage", [] {
       // A size table followed by similar blobs, as a shader package is.
       Bytes data;
       Bytes blob = RandomBytes(700, 5);
       for (int i = 0; i < 40; ++i) {
         data.push_back(static_cast<uint8_t>(i));
         data.push_back(0);
         // The changes add up: each blob differs from the one before in a single byte. The
         // position stays inside the blob, since 39 * 17 = 663 is below 700.
         blob[static_cast<size_t>(i) * 17 % blob.size()] ^= 0x5A;
         data.insert(data.end(), blob.begin(), blob.end());
       }
       return data;
     }},
};

class CodecEmbeddedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecEmbeddedRoundTrip, EncoderTextDecodesToTheInput) {
  const Bytes data = GetParam().data();
  const std::string text = EmbeddedEncode(data);
  // The encoder must write neither '=' padding nor line breaks.
  for (char c : text) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/');
  // For the empty input data() may be null, which turns the call below into a measuring one; 0 is
  // expected either way.
  Bytes out(data.size());
  const int before = TrackedCount();
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), out.data(), out.size()), static_cast<int64_t>(data.size()));
  EXPECT_EQ(out, data);
  EXPECT_EQ(TrackedCount(), before);  // the scratch stream is freed
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodecEmbeddedRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten characters at width 4 give lines of 4, 4 and 2. The extern declaration comes first because a
// const array at namespace scope would otherwise have internal linkage.
TEST(CodecEmbeddedEncoder, CppSourceSplitsTheTextIntoLiterals) {
  const std::string source = EmbeddedCppSource("kPackage", "ABCDEFGHIJ", 4);
  EXPECT_EQ(source,
            "extern const char kPackage[];\n"
            "const char kPackage[] =\n"
            "    \"ABCD\"\n"
            "    \"EFGH\"\n"
            "    \"IJ\";\n");
}

// ---- Texts that must fail

struct BadCase {
  const char* name;
  std::function<std::string()> text;
};

// 22 characters: 6 of prefix and 16 of body for the 12-byte stream of "abc". The cases below cut
// or replace characters by position, so a change here shifts what they hit.
const std::string kGood = "DAAAAA" "AwAAAAwAAAD/YWJj";

// Most cases break one rule of the valid text. "CAAAAA" announces 8 bytes, one less than the
// 9-byte LZ header; "CwAAAA" announces 11 while the LZ header claims 12. The NUL is built with a
// count because a literal would end at it.
const BadCase kBadCases[] = {
    {"ShorterThanPrefix", [] { return std::string("DAAAA"); }},
    {"BadCharacterInPrefix", [] { return std::string("DA=AAA") + kGood.substr(6); }},
    {"BadCharacterInBody", [] { return kGood.substr(0, 10) + "-" + kGood.substr(11); }},
    {"PaddingCharacter", [] { return kGood.substr(0, kGood.size() - 1) + "="; }},
    {"NulInBody", [] { return kGood.substr(0, 12) + std::string(1, '\0') + kGood.substr(13); }},
    {"FewerCharactersThanAnnounced", [] { return kGood.substr(0, kGood.size() - 1); }},
    {"PrefixBelowLzHeader", [] { return std::string("CAAAAA") + "AwAAAAwAAAD/"; }},
    {"LzTotalAbovePrefix", [] { return std::string("CwAAAA") + "AwAAAAwAAAD/YWI"; }},
    {"CorruptLzBody", [] { return std::string("DAAAAA") + "BAAAAAwAAAD/YWJj"; }},  // announces 4, has 3
};

class CodecEmbeddedBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(CodecEmbeddedBad, FailsAndFreesItsScratch) {
  const std::string text = GetParam().text();
  // Larger than any size these texts announce, so a lack of room cannot be the cause of the -1.
  char out[16];
  const int before = TrackedCount();
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), out, sizeof out), -1);
  EXPECT_EQ(TrackedCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Texts, CodecEmbeddedBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecEmbeddedBad, FailedScratchAllocationFails) {
  const std::string text = EmbeddedEncode(RandomBytes(1000, 6));
  Bytes out(1000);
  const int before = TrackedCount();
  TrackedFailNthAlloc(1);
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), out.data(), out.size()), -1);
  TrackedFailNthAlloc(0);
  EXPECT_EQ(TrackedCount(), before);
  // The same text and buffer succeed once allocation works again, which ties the -1 above to the
  // failed scratch block.
  EXPECT_EQ(EmbeddedDecode(text.data(), text.size(), out.data(), out.size()), 1000);
}

// The size of 100 is long enough for a prefix, so the null pointer is what must be refused, not a
// short length.
TEST(CodecEmbeddedBad, NullTextFails) { EXPECT_EQ(EmbeddedDecode(nullptr, 100, nullptr, 0), -1); }

}  // namespace
