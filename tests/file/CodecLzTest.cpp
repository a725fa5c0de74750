// LzDecode: the stream format token by token, the block and doubling copies
// against a byte-by-byte reading of the format, round trips through the
// encoder, and streams that must fail without touching memory they do not own.
#include <gtest/gtest.h>

#include <algorithm>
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
  // The comma expression gives the return type std::ostream& and removes this overload for types
  // without a name member.
  return os << c.name;
}

// Goes through the characters, so the terminating zero of the literal never enters the bytes.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes a stream token by token, exactly as the format lays them out.
class LzStream {
 public:
  explicit LzStream(uint8_t escape) : escape_(escape) {}

  // A literal equal to the escape byte is written twice, because a single escape byte opens a
  // match. Literal(0x41) with escape 0x41 adds two body bytes but still stands for one output
  // byte.
  LzStream& Literal(uint8_t byte) {
    body_.push_back(byte);
    if (byte == escape_) body_.push_back(byte);
    return *this;
  }
  LzStream& Literals(const std::string& text) {
    for (char c : text) Literal(static_cast<uint8_t>(c));
    return *this;
  }
  // distanceCode 0-2: field bytes follow (Distance = field + 1); 3: previous + 1.
  LzStream& Match(size_t length, unsigned distanceCode, uint32_t field = 0, bool forceExtension = false) {
    // The stored length starts at 4, so length must be at least 4; a smaller one would wrap
    // around.
    const size_t lengthField = length - 4;
    // Five bits hold fields 0 to 31, that is lengths 4 to 35. Forcing the extension for a short
    // length gives a second valid spelling of the same match.
    const bool extended = forceExtension || lengthField > 31;
    // Low length bits go to bits 3-7, the extension flag to bit 2 and the distance code to bits
    // 0-1. Length 36 with code 0 has field 32: the low bits are 0, so v is 4 and the extension
    // byte is 1.
    const unsigned v = static_cast<unsigned>(lengthField & 31) << 3 | (extended ? 4u : 0u) | distanceCode;
    EXPECT_LT(v, 255u) << "no code byte carries 255";
    body_.push_back(escape_);
    // The code byte must differ from the escape, or the pair would read as an escaped literal.
    // Values from the escape upward move up by one, which is why v may be 254 at most: 255 would
    // wrap to 0.
    body_.push_back(static_cast<uint8_t>(v < escape_ ? v : v + 1));
    // Carries the length bits above the low five. With 255 here and 31 below, the field is 8191
    // and the length 8195, the longest one.
    if (extended) body_.push_back(static_cast<uint8_t>(lengthField >> 5));
    if (distanceCode != 3) {
      // Low byte first, and one byte more than the code says: code 0 writes one byte, code 2
      // writes three.
      for (unsigned i = 0; i <= distanceCode; ++i) body_.push_back(static_cast<uint8_t>(field >> (8 * i)));
    }
    return *this;
  }
  // The shortest explicit distance field for a distance.
  LzStream& MatchAt(size_t length, size_t distance) {
    const uint32_t field = static_cast<uint32_t>(distance - 1);
    // The limits apply to distance - 1: distance 256 still fits one byte, 257 needs two and 65537
    // needs three.
    return Match(length, field <= 0xFF ? 0 : field <= 0xFFFF ? 1 : 2, field);
  }
  LzStream& Raw(std::initializer_list<uint8_t> bytes) {
    body_.insert(body_.end(), bytes);
    return *this;
  }
  // Puts the header in front of the body: decoded size and total size, both low byte first, then
  // the escape byte. decodedSize is taken as given and not compared with the tokens, so the
  // failing cases can announce a wrong size. The total counts the header too, so an empty body
  // gives 9.
  Bytes Finish(uint32_t decodedSize) const {
    const uint32_t total = static_cast<uint32_t>(body_.size() + VN_LZ_HEADER_SIZE);
    Bytes stream(total);
    for (int i = 0; i < 4; ++i) {
      stream[i] = static_cast<uint8_t>(decodedSize >> (8 * i));
      stream[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    }
    stream[8] = escape_;
    std::copy(body_.begin(), body_.end(), stream.begin() + VN_LZ_HEADER_SIZE);
    return stream;
  }

 private:
  uint8_t escape_;
  Bytes body_;
};

// The format read literally, one byte at a time; nullopt where the stream
// does not describe a valid output.
std::optional<Bytes> ReferenceDecode(const Bytes& stream) {
  // Bytes 0 to 8 are read without further checks below, so a shorter stream has to leave here.
  if (stream.size() < 9) return std::nullopt;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(stream[at]) | static_cast<uint32_t>(stream[at + 1]) << 8 |
           static_cast<uint32_t>(stream[at + 2]) << 16 | static_cast<uint32_t>(stream[at + 3]) << 24;
  };
  const uint32_t decoded = u32(0);
  const uint32_t total = u32(4);
  const uint8_t e = stream[8];
  // The total may be smaller than the stream; bytes after it are ignored. It may not be larger,
  // since the loop below relies on total as its only read limit.
  if (total < 9 || total > stream.size()) return std::nullopt;
  Bytes out;
  // Starting at 0 makes a code 3 in the first match mean distance 1.
  size_t previous = 0;
  size_t i = 9;
  while (i < total) {
    const uint8_t b = stream[i++];
    if (b != e) {
      out.push_back(b);
      continue;
    }
    // Each byte of a token needs its own check, because the loop condition covers just the first
    // one.
    if (i >= total) return std::nullopt;
    const uint8_t c = stream[i++];
    if (c == e) {
      out.push_back(e);
      continue;
    }
    // Undoes the shift made when writing: with escape 16, code byte 17 gives v = 16, while code
    // byte 15 stays 15. Equality was handled above as a literal.
    const unsigned v = c > e ? c - 1u : c;
    size_t length = v >> 3;
    if (v & 4) {
      if (i >= total) return std::nullopt;
      length |= static_cast<size_t>(stream[i++]) << 5;
    }
    length += 4;
    size_t distance;
    // Code 3 has no distance bytes. It uses the last distance plus one, and the result becomes the
    // new previous distance, so a run of code 3 matches steps back one byte farther each time.
    if ((v & 3) == 3) {
      distance = previous + 1;
    } else {
      size_t field = 0;
      for (unsigned k = 0; k <= (v & 3); ++k) {
        if (i >= total) return std::nullopt;
        field |= static_cast<size_t>(stream[i++]) << (8 * k);
      }
      distance = field + 1;
    }
    previous = distance;
    // A match may reach back to the first output byte but not before it. This also rejects any
    // match while the output is empty.
    if (distance > out.size()) return std::nullopt;
    // The source index is worked out anew after each push, so a match longer than its distance
    // reads bytes it has just written. After "abc", distance 3 and length 10 append "abcabcabca".
    for (size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
  }
  // The announced size is compared only at the end, so this one check covers both too much and too
  // little output.
  if (out.size() != decoded) return std::nullopt;
  return out;
}

// Decodes into a buffer of exactly the announced size, so that a sanitizer
// build sees any write past it.
std::optional<Bytes> Decode(const Bytes& stream) {
  // A null destination asks for the size alone. It comes from the header, so a stream with broken
  // tokens can pass this call and still fail in the second one.
  const int64_t size = LzDecode(stream.data(), stream.size(), nullptr, 0);
  if (size < 0) return std::nullopt;
  Bytes out(static_cast<size_t>(size));
  const int64_t result = LzDecode(stream.data(), stream.size(), out.data(), out.size());
  if (result < 0) return std::nullopt;
  // A successful decode has to return the same size that the measuring call announced.
  EXPECT_EQ(result, size);
  return out;
}

// mt19937 gives a fixed sequence for a seed, so a stream and its expected output can each call
// this with the same arguments and get equal bytes.
Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---- The format, one hand-made stream per rule

struct FormatCase {
  const char* name;
  // Stored as builders and run inside the test body, so a failed expectation in LzStream is
  // reported for the case that caused it.
  std::function<Bytes()> stream;
  std::function<Bytes()> expected;
};

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes all;
  for (size_t i = 0; i < times; ++i) all.insert(all.end(), unit.begin(), unit.end());
  return all;
}

// In Code3AfterDistance5CopiesFrom6Back the first match appends "bcde", giving 10 bytes. Code 3
// then means distance 6 and starts at index 4, which yields "efbc". In CodeBelowEscapeIsItself the
// raw code byte 0x10 is v = 16: length field 2 for length 6, and distance code 0 with field 1 for
// distance 2.
const FormatCase kFormatCases[] = {
    {"TotalSizeNineIsEmpty", [] { return LzStream(0xFF).Finish(0); }, [] { return Bytes{}; }},
    {"LiteralsOnly", [] { return LzStream(0xFF).Literals("Vantle").Finish(6); },
     [] { return ToBytes("Vantle"); }},
    {"EscapeTwiceIsOneLiteral", [] { return LzStream(0x41).Literals("AbA").Finish(3); },
     [] { return ToBytes("AbA"); }},
    {"Length4Distance1RepeatsLastByte", [] { return LzStream(0xFF).Literals("x").MatchAt(4, 1).Finish(5); },
     [] { return ToBytes("xxxxx"); }},
    {"KnownMatch", [] { return LzStream(0xFF).Literals("abcde").MatchAt(5, 5).Finish(10); },
     [] { return ToBytes("abcdeabcde"); }},
    {"OverlappingMatchRepeatsPeriod", [] { return LzStream(0xFF).Literals("abc").MatchAt(10, 3).Finish(13); },
     [] { return ToBytes("abcabcabcabca"); }},
    {"Code3AfterDistance5CopiesFrom6Back",
     [] { return LzStream(0xFF).Literals("abcdef").MatchAt(4, 5).Match(4, 3).Finish(14); },
     [] { return ToBytes("abcdefbcdeefbc"); }},
    {"Code3InFirstMatchCopiesFrom1Back", [] { return LzStream(0xFF).Literals("ab").Match(6, 3).Finish(8); },
     [] { return ToBytes("abbbbbbb"); }},
    {"CodeAboveEscapeIsOneLess",  // length 6: v = 16 = escape, so the code byte is 17
     [] { return LzStream(0x10).Literals("pq").MatchAt(6, 2).Finish(8); }, [] { return ToBytes("pqpqpqpq"); }},
    {"CodeBelowEscapeIsItself", [] { return LzStream(0x11).Literals("pq").Raw({0x11, 0x10, 0x01}).Finish(8); },
     [] { return ToBytes("pqpqpqpq"); }},
    {"ExtendedLength36", [] { return LzStream(0xFF).Literals("z").MatchAt(36, 1).Finish(37); },
     [] { return Bytes(37, 'z'); }},
    {"ExtensionByteZeroKeepsShortLength",
     [] { return LzStream(0xFF).Literals("z").Match(7, 0, 0, true).Finish(8); }, [] { return Bytes(8, 'z'); }},
    {"LongestMatch8195", [] { return LzStream(0x00).Literals("ab").MatchAt(8195, 2).Finish(8197); },
     [] {
       // 4099 pairs are 8198 bytes, one more than the two literals plus 8195 matched bytes, so the
       // last byte is cut off.
       Bytes data = Repeat(ToBytes("ab"), 4099);
       data.resize(8197);
       return data;
     }},
    {"TwoByteDistance257",
     [] { return LzStream(0x00).Literals(std::string(257, 'a').replace(0, 1, "b")).MatchAt(4, 257).Finish(261); },
     [] { return Concat({ToBytes(std::string(257, 'a').replace(0, 1, "b")), ToBytes("baaa")}); }},
    {"ThreeByteDistance65537",
     [] {
       // Escape 0 also occurs in the random bytes, and Literal doubles it there. The distance
       // equals the whole output so far, so the match starts at the very first byte.
       LzStream s(0x00);
       for (uint8_t b : RandomBytes(65537, 7)) s.Literal(b);
       return s.MatchAt(20, 65537).Finish(65557);
     },
     [] {
       Bytes data = RandomBytes(65537, 7);
       data.insert(data.end(), data.begin(), data.begin() + 20);
       return data;
     }},
};

class CodecLzFormat : public ::testing::TestWithParam<FormatCase> {};

// Both decoders are held against the hand-written result, not just against each other. This also
// establishes the reference decoder that the random streams below depend on.
TEST_P(CodecLzFormat, DecodesAsTheFormatSays) {
  const Bytes stream = GetParam().stream();
  const Bytes expected = GetParam().expected();
  const std::optional<Bytes> decoded = Decode(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, expected);
  const std::optional<Bytes> reference = ReferenceDecode(stream);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(*reference, expected);
}

// The names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Streams, CodecLzFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized tests run under the suite name Streams/CodecLzFormat, so a plain TEST can use
// CodecLzFormat without mixing two fixtures in one suite.
TEST(CodecLzFormat, NullOutputMeasuresFromTheHeader) {
  const Bytes stream = LzStream(0xFF).Literals("abc").MatchAt(30, 3).Finish(33);
  EXPECT_EQ(LzDecode(stream.data(), stream.size(), nullptr, 0), 33);
}

TEST(CodecLzFormat, StreamMayBeFollowedByOtherBytes) {
  Bytes stream = LzStream(0xFF).Literals("abc").Finish(3);
  // Code byte 0x05 has the extension flag and distance code 1. After the extension byte 0x00 its
  // two distance bytes would be missing.
  stream.insert(stream.end(), {0xFF, 0x05, 0x00});  // would be a bad match if read
  uint8_t out[3];
  EXPECT_EQ(LzDecode(stream.data(), stream.size(), out, sizeof out), 3);
  EXPECT_EQ(0, memcmp(out, "abc", 3));
}

// ---- The fast copies against the byte-by-byte reading

struct CopyProfile {
  const char* name;
  // Limits the explicit distances only, and the bytes produced so far limit them too. A code 3
  // match can go one beyond the previous distance and so exceed this.
  size_t maxDistance;
  // Inclusive, and at least 4, since lengths are drawn from 4 up to this value.
  size_t maxLength;
  // Chance out of 100 that a token is a literal; the first token is one regardless.
  int literalPercent;
};

const CopyProfile kCopyProfiles[] = {
    {"ShortOverlapping", 8, 40, 30},       // doubling copies, distance < length
    {"AroundWideCopy", 40, 40, 20},        // distances and lengths around 16
    {"Long", 70000, 8195, 10},             // all three field widths, long blocks
    {"RepeatDistances", 20, 300, 5},       // many code 3 matches
    {"LiteralRuns", 40, 40, 94},           // literal runs shorter and longer than 16 bytes
};

// Random valid token streams; every match ends anywhere, also within the
// last 16 bytes of the output, where the wide copy must not be used.
Bytes RandomStream(const CopyProfile& profile, uint32_t seed) {
  std::mt19937 rng(seed);
  // A random escape byte moves the point where code bytes shift by one, so the seeds cover
  // different mappings.
  LzStream stream(static_cast<uint8_t>(rng()));
  size_t produced = 0;
  size_t previous = 0;
  const size_t target = 2000 + rng() % 30000;
  while (produced < target) {
    // The first token must be a literal: a match would have nothing to copy, and the distance draw
    // below would divide by zero.
    if (produced == 0 || static_cast<int>(rng() % 100) < profile.literalPercent) {
      // Mostly the letters a to d, with any byte value one time in eight, which now and then hits
      // the escape byte.
      stream.Literal(static_cast<uint8_t>(rng() % 8 == 0 ? rng() : 'a' + rng() % 4));
      ++produced;
      continue;
    }
    const size_t length = 4 + rng() % (profile.maxLength - 3);
    // Such a length cannot be combined with code 3. Length 67 has field 63: low bits 31, extended,
    // so v would be 248 + 4 + 3 = 255, which no code byte can carry.
    const bool code255 = length > 35 && ((length - 4) & 31) == 31;
    if (previous + 1 <= produced && !code255 && rng() % 4 == 0) {
      stream.Match(length, 3);
      // Must follow the decoder's own rule exactly, or the check against produced would test the
      // wrong distance and let an invalid match through.
      previous = previous + 1;
    } else {
      const size_t distance = 1 + rng() % std::min(produced, profile.maxDistance);
      stream.MatchAt(length, distance);
      previous = distance;
    }
    // Counts output bytes, not stream bytes. The last match may overshoot the target, and Finish
    // announces the size actually reached.
    produced += length;
  }
  return stream.Finish(static_cast<uint32_t>(produced));
}

class CodecLzCopies : public ::testing::TestWithParam<CopyProfile> {};

// The reference runs first: if it rejects a stream, the generator is at fault and not LzDecode.
// The seed in the message is enough to rebuild the stream.
TEST_P(CodecLzCopies, MatchTheByteByByteCopy) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const Bytes stream = RandomStream(GetParam(), seed);
    const std::optional<Bytes> reference = ReferenceDecode(stream);
    ASSERT_TRUE(reference.has_value()) << "seed " << seed;
    const std::optional<Bytes> decoded = Decode(stream);
    ASSERT_TRUE(decoded.has_value()) << "seed " << seed;
    ASSERT_EQ(*decoded, *reference) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, CodecLzCopies, ::testing::ValuesIn(kCopyProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips through the encoder

Bytes Text(size_t size) {
  static const char* const kWords[] = {"vertex ", "normal ", "0.500000 ", "-1.000000 ", "face ",
                                       "material ", "\"tex.png\" ", "{\n", "}\n", "\t"};
  std::mt19937 rng(3);
  Bytes text;
  while (text.size() < size) {
    // 10 is the number of entries in kWords and has to change with it.
    const char* word = kWords[rng() % 10];
    text.insert(text.end(), word, word + strlen(word));
  }
  // Cuts the last word, so the text has exactly the requested size.
  text.resize(size);
  return text;
}

// A match at the previous distance + 1 whose length would need the code byte
// 255: length 67 (low bits 31, extended) right after a match at distance 2000.
Bytes RepeatDistanceWithCode255() {
  Bytes data = RandomBytes(2000, 11);
  // Bytes 2000 to 2049 repeat bytes 0 to 49, a match at distance 2000.
  for (size_t i = 0; i < 50; ++i) data.push_back(data[i]);
  // Byte 2050 + i repeats byte 49 + i, which is distance 2001, the previous distance plus one.
  // These 67 bytes therefore invite code 3 with the one value it cannot write.
  for (size_t i = 0; i < 67; ++i) data.push_back(data[49 + i]);
  Bytes tail = RandomBytes(100, 12);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

// Every value occurs equally often, so whichever escape byte the encoder takes, it also occurs as
// data.
Bytes AllByteValuesEvenly(size_t rounds) {
  Bytes data;
  for (size_t r = 0; r < rounds; ++r) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b));
  }
  return data;
}

// A 300-byte block repeated at the given distance, after random filler.
Bytes BlockAtDistance(size_t distance) {
  const Bytes block = RandomBytes(300, 21);
  Bytes filler = RandomBytes(distance > 300 ? distance - 300 : 0, 22);
  Bytes data = Concat({block, filler});
  // Matters only for distances below 300, where the block alone is too long. Otherwise block and
  // filler already add up to the distance, for example 300 + 725 = 1025.
  data.resize(distance);
  return Concat({data, block, RandomBytes(50, 23)});
}

// Four-byte groups that come back after 256 (or 257) bytes, ending the input
// with one so that the last positions have too few bytes for a chain prefix.
Bytes FourByteRepeats(size_t distance, size_t count) {
  Bytes data = RandomBytes(distance, 24);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = data.size() - distance;
    // Copied out first, because inserting a vector's own range into itself is not allowed. The
    // distance must be at least 4 for the group to exist.
    Bytes next(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // A new seed each round keeps the filler from repeating, so the four-byte groups are the
    // intended matches.
    const Bytes filler = RandomBytes(distance - 4, 25 + static_cast<unsigned>(i));
    data.insert(data.end(), next.begin(), next.end());
    data.insert(data.end(), filler.begin(), filler.end());
  }
  const Bytes last(data.end() - static_cast<std::ptrdiff_t>(distance), data.end() - static_cast<std::ptrdiff_t>(distance) + 4);
  return Concat({data, last});
}

// windowBits 10: 1,024 bytes back at most.
constexpr int kSmallWindow = 10;

struct RoundTripCase {
  const char* name;
  std::function<Bytes()> data;
  // Rows that leave this out run with the encoder's default window.
  int windowBits = LzEncodeOptions{}.windowBits;
};

const RoundTripCase kRoundTrips[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{0x42}; }},
    {"Run15", [] { return Bytes(15, 0); }},
    {"Run16", [] { return Bytes(16, 0); }},
    {"Run17", [] { return Bytes(17, 0); }},
    {"RunLongerThanLongestMatch", [] { return Bytes(100000, 0xAA); }},
    {"Random100K", [] { return RandomBytes(100000, 1); }},
    {"Text", [] { return Text(200000); }},
    {"BlockRepeatedFarBack", [] {
       // The second copy starts 71,000 bytes after the first and the third 70,000 after the
       // second. A match at either distance needs three distance bytes.
       Bytes block = RandomBytes(70000, 2);
       return Concat({block, RandomBytes(1000, 3), block, block});
     }},
    {"PeriodThree", [] { return Repeat(ToBytes("xyz"), 3000); }},
    {"EveryByteValueEvenly", [] { return AllByteValuesEvenly(64); }},
    {"MatchesEndingNearTheEnd", [] {
       // Each byte from index 40 to the end equals the one 40 before it, so the repetition runs up
       // to the final byte.
       Bytes block = RandomBytes(40, 4);
       return Concat({block, block, Bytes(block.begin(), block.begin() + 5)});
     }},
    {"RepeatDistanceWithCode255", RepeatDistanceWithCode255},
    {"RepeatJustInsideTheWindow", [] { return BlockAtDistance(1023); }, kSmallWindow},
    {"RepeatAtTheWindowSize", [] { return BlockAtDistance(1024); }, kSmallWindow},
    {"RepeatJustOutsideTheWindow", [] { return BlockAtDistance(1025); }, kSmallWindow},
    {"LongRunAcrossTheWindowEdge", [] { return Concat({RandomBytes(1000, 26), Bytes(20000, 7), RandomBytes(1000, 27)}); }, kSmallWindow},
    {"FourByteRepeatsAtOneDistanceByte", [] { return FourByteRepeats(256, 40); }, kSmallWindow},
    {"FourByteRepeatsJustBeyond", [] { return FourByteRepeats(257, 40); }, kSmallWindow},
    {"TextLongerThanTheWindow", [] { return Text(50000); }, kSmallWindow},
};

class CodecLzRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecLzRoundTrip, EncoderOutputDecodesToTheInput) {
  const Bytes data = GetParam().data();
  LzEncodeOptions options;
  options.windowBits = GetParam().windowBits;
  const Bytes stream = LzEncode(data, options);
  // Even empty input has to produce the nine header bytes.
  ASSERT_GE(stream.size(), 9u);
  const std::optional<Bytes> decoded = Decode(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, data);
  // The encoder only writes what the format defines.
  const std::optional<Bytes> reference = ReferenceDecode(stream);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(*reference, data);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodecLzRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodecLzEncoder, TakesFourByteMatchesWithinOneDistanceByte) {
  // Each group saves a byte as a match (3 bytes for 4); 40 groups, 41 matches.
  const Bytes data = FourByteRepeats(256, 40);
  // At distance 257 the field takes two bytes, so a match costs four bytes for four and saves
  // nothing.
  const Bytes literalsOnly = LzEncode(FourByteRepeats(257, 40));
  EXPECT_LE(LzEncode(data).size() + 40, literalsOnly.size() + 1);
}

TEST(CodecLzEncoder, CompressesRepetitiveDataAndBarelyGrowsRandomData) {
  const Bytes text = Text(200000);
  EXPECT_LT(LzEncode(text).size(), text.size() / 4);
  // After one literal, 99,999 zeros need 13 matches of at most 8195 bytes. At four bytes each,
  // plus the header, that is about 62 bytes, well below the limit.
  EXPECT_LT(LzEncode(Bytes(100000, 0)).size(), 200u);
  const Bytes random = RandomBytes(100000, 5);
  // Random data grows by the header and by one byte for each literal equal to the escape. A given
  // value occurs about 390 times in 100,000 random bytes, so 1,000 leaves room.
  EXPECT_LT(LzEncode(random).size(), random.size() + random.size() / 100);
}

// ---- Streams that must fail

struct BadCase {
  const char* name;
  std::function<Bytes()> stream;
  size_t capacity;  // of the destination; SIZE_MAX: the announced size
};

// Overwrites just the total in bytes 4 to 7 and leaves the length of the vector alone, so the two
// can disagree. The stream needs at least eight bytes.
Bytes WithTotal(Bytes stream, uint32_t total) {
  for (int i = 0; i < 4; ++i) stream[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  return stream;
}

// TotalBeyondSource claims 13 bytes of a 12-byte stream. MatchPastAnnouncedSize would produce 2 +
// 20 bytes where 10 are announced. Code byte 0x04 sets the extension flag with nothing after it,
// and 0x02 asks for three distance bytes where one follows.
const BadCase kBadCases[] = {
    {"ShorterThanHeader", [] { return Bytes{3, 0, 0, 0, 9, 0, 0}; }, SIZE_MAX},
    {"TotalBeyondSource", [] { return WithTotal(LzStream(0xFF).Literals("abc").Finish(3), 13); }, SIZE_MAX},
    {"TotalBelowHeader", [] { return WithTotal(LzStream(0xFF).Finish(0), 8); }, SIZE_MAX},
    {"DecodedSizeBeyondCapacity", [] { return LzStream(0xFF).Literals("abcd").Finish(4); }, 3},
    {"MatchBeforeStart", [] { return LzStream(0xFF).Literals("ab").MatchAt(4, 3).Finish(6); }, SIZE_MAX},
    {"Code3AtStart", [] { return LzStream(0xFF).Match(4, 3).Finish(4); }, SIZE_MAX},
    {"MatchPastAnnouncedSize", [] { return LzStream(0xFF).Literals("ab").MatchAt(20, 2).Finish(10); }, SIZE_MAX},
    {"LiteralPastAnnouncedSize", [] { return LzStream(0xFF).Literals("abcdef").Finish(5); }, SIZE_MAX},
    {"EscapedLiteralPastAnnouncedSize", [] { return LzStream(0x61).Literals("bba").Finish(2); }, SIZE_MAX},
    {"BodyEndsBeforeAnnouncedSize", [] { return LzStream(0xFF).Literals("abc").Finish(4); }, SIZE_MAX},
    {"EscapeIsLastByte", [] { return LzStream(0xFF).Literals("ab").Raw({0xFF}).Finish(6); }, SIZE_MAX},
    {"ExtensionByteMissing", [] { return LzStream(0xFF).Literals("ab").Raw({0xFF, 0x04}).Finish(6); }, SIZE_MAX},
    {"DistanceBytesMissing", [] { return LzStream(0xFF).Literals("ab").Raw({0xFF, 0x02, 0x01}).Finish(6); }, SIZE_MAX},
};

class CodecLzBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(CodecLzBad, FailsWithoutWritingPastTheBuffer) {
  const Bytes stream = GetParam().stream();
  // -1 when the header itself is bad; the capacity then falls back to 0.
  const int64_t announced = LzDecode(stream.data(), stream.size(), nullptr, 0);
  const size_t capacity = GetParam().capacity != SIZE_MAX ? GetParam().capacity
                          : announced > 0                 ? static_cast<size_t>(announced)
                                                          : 0;
  // The 16 bytes behind the capacity are a guard: they belong to the vector, so a write past the
  // end shows up as a changed value even without a sanitizer.
  Bytes out(capacity + 16, 0xCD);
  EXPECT_EQ(LzDecode(stream.data(), stream.size(), out.data(), capacity), -1);
  for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "byte " << i;
  // The literal reading of the format rejects the stream too.
  if (GetParam().capacity == SIZE_MAX) {
    // DecodedSizeBeyondCapacity is left out because its stream is valid; only the destination is
    // too small.
    EXPECT_FALSE(ReferenceDecode(stream).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, CodecLzBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The size of 100 passes a length check, so it is the null pointer that has to be refused.
TEST(CodecLzBad, NullStreamFails) { EXPECT_EQ(LzDecode(nullptr, 100, nullptr, 0), -1); }

// Every shorter total size of a valid stream is a truncated stream, and
// every single-byte change decodes either to the announced size or fails.
TEST(CodecLzBad, TruncatedAndAlteredStreamsStayInsideTheirBuffers) {
  // Text gives matches, random bytes give literals and the zeros give a long run, so cuts and
  // changes fall on different kinds of token.
  const Bytes data = Concat({Text(3000), RandomBytes(500, 9), Bytes(300, 0)});
  const Bytes stream = LzEncode(data);
  for (uint32_t total = 9; total < stream.size(); ++total) {
    // The total is lowered along with the data, so the header stays consistent and the failure has
    // to come from the tokens, which no longer reach the announced size.
    const Bytes cut = WithTotal(Bytes(stream.begin(), stream.begin() + total), total);
    ASSERT_FALSE(Decode(cut).has_value()) << "total " << total;
  }
  std::mt19937 rng(21);
  // Starts at the escape byte. The size fields before it stay intact, so Decode keeps allocating
  // the original output size.
  for (size_t at = 8; at < stream.size(); ++at) {
    Bytes altered = stream;
    // Adds 1 to 255 modulo 256, so the byte always changes.
    altered[at] = static_cast<uint8_t>(altered[at] + 1 + rng() % 255);
    const std::optional<Bytes> decoded = Decode(altered);
    const std::optional<Bytes> reference = ReferenceDecode(altered);
    // A changed literal can still be a valid stream, so success is allowed; what counts is that
    // both decoders agree on it and on the bytes.
    ASSERT_EQ(decoded.has_value(), reference.has_value()) << "byte " << at;
    if (decoded) {
      ASSERT_EQ(*decoded, *reference) << "byte " << at;
    }
  }
}

}  // namespace
