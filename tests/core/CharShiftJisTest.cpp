// Shift-JIS to UTF-16LE has its own converter (runs of double-byte
// characters in one loop, one-byte runs in 16-byte blocks, the room filled
// by chunks). Here it is held to the per-character rules for every byte,
// every lead and trail pair, and texts that cross its block and chunk
// boundaries at every length and room.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/VnChar.h"

namespace {

bool IsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The per-character rules, with ConvertChar as the mapping: characters up to
// the terminator or `units` bytes (a lead byte cut short ends the text),
// unmapped ones dropped, each stored while two bytes and the terminator fit.
// destBytes SIZE_MAX: no destination. Returns the expected result bytes
// (empty when the result is 0).
std::string Reference(const std::string& src, int units, size_t destBytes) {
  if (destBytes < 2) return {};
  const size_t limit = units < 0 ? src.size() : std::min(src.size(), size_t(units));
  std::string out;
  for (size_t i = 0; i < limit;) {
    const uint8_t b0 = uint8_t(src[i]);
    if (b0 == 0) break;
    uint32_t value = b0;
    if (IsLead(b0)) {
      if (i + 1 >= limit || src[i + 1] == 0) break;
      value = uint32_t(b0) << 8 | uint8_t(src[i + 1]);
      i += 2;
    } else {
      ++i;
    }
    const uint32_t unit = ConvertChar(value, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE);
    if (unit == 0 || out.size() + 2 > destBytes - 2) continue;
    out.push_back(char(unit & 0xFF));
    out.push_back(char(unit >> 8));
  }
  return out + std::string(2, '\0');
}

// Converts into a destination of destBytes (SIZE_MAX: none) and checks the
// result, the bytes and that nothing past them was written.
void ExpectAsReference(const std::string& src, int units, size_t destBytes) {
  const std::string expected = Reference(src, units, destBytes);
  const std::string source = src + std::string(1, '\0');
  if (destBytes == SIZE_MAX) {
    ASSERT_EQ(ConvertString(source.data(), units, VN_CHARCODE_SHIFT_JIS, nullptr, 0, VN_CHARCODE_UTF16LE),
              int(expected.size()));
    return;
  }
  std::vector<char> dest(destBytes + 40, '\x55');
  const int result =
      ConvertString(source.data(), units, VN_CHARCODE_SHIFT_JIS, dest.data(), destBytes, VN_CHARCODE_UTF16LE);
  ASSERT_EQ(result, int(expected.size()));
  ASSERT_EQ(std::string(dest.data(), expected.size()), expected);
  for (size_t i = expected.size(); i < dest.size(); ++i) ASSERT_EQ(dest[i], '\x55') << "written at " << i;
}

// Bytes that keep the block path busy: ASCII and half-width katakana.
std::string Singles(size_t n, size_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const size_t k = (i * 7 + seed * 13) % 120;
    s.push_back(char(k < 90 ? 0x21 + k : 0xA1 + (k - 90) * 2));
  }
  return s;
}

// Pieces that texts are made of: every kind of byte the converter tells apart.
std::string Piece(uint32_t pick, uint32_t length) {
  switch (pick % 9) {
    case 0: return Singles(length, pick);                      // ASCII and katakana run
    case 1: return "\x82\xA0\x82\xA2\x88\xEA\x8E\x9A";         // kana and kanji
    case 2: return "\xE0\x40\xEA\xA4\xFA\x40\xFC\x4B";         // upper leads
    case 3: return "\x81\x20";                                 // lead with an invalid trail
    case 4: return "\x80\xA0\xFD\xFE\xFF";                     // one-byte characters outside the runs
    case 5: return "\x82\x82\x82";                             // a lead as trail, then a lead
    case 6: return std::string(length, 'x');                   // long ASCII
    case 7: return "\xB1\xB2\xDF\xA1";                         // katakana only
    default: return "\x81\x7F\x81\xFD\x9F\xFC";                // unmapped pairs
  }
}

class CharShiftJisTest : public testing::Test {
 protected:
  void TearDown() override { CharCode.shiftJisSinglesLinear = linear_; }
  // Runs `body` with the one-byte blocks on (as this platform's table allows)
  // and with them off, the table lookups alone.
  template <typename F>
  void BothWays(F body) {
    for (int linear : {linear_, 0}) {
      SCOPED_TRACE(linear != 0 ? "with one-byte blocks" : "lookups only");
      CharCode.shiftJisSinglesLinear = linear;
      body();
    }
  }
  // ConvertChar builds the table, and with it the flag.
  const int linear_ = (ConvertChar('a', VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE), CharCode.shiftJisSinglesLinear);
};

TEST_F(CharShiftJisTest, TheStandInTableTakesTheBlockPath) {
  EXPECT_EQ(linear_, 1);
  EXPECT_EQ(ConvertChar(0xB1, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE), 0xFF71u);
}

// Every one-byte value and every lead with every trail, alone and between
// runs of every length on both sides, so the character sits at every place
// of a 16-byte block and right after one.
TEST_F(CharShiftJisTest, EveryByteAndEveryPairConvertsAsItsCharacter) {
  BothWays([] {
    for (uint32_t b = 1; b < 256; ++b) {
      const std::string one(1, char(b));
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(one, -1, 64)) << b;
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(Singles(b % 37, b) + one + Singles(b % 19, b), -1, 256)) << b;
    }
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsLead(uint8_t(lead))) continue;
      std::string row;
      for (uint32_t trail = 1; trail < 256; ++trail) {
        const std::string pair{char(lead), char(trail)};
        row += pair;
        const std::string text = Singles((lead + trail) % 21, trail) + pair + Singles(trail % 18, lead);
        ASSERT_NO_FATAL_FAILURE(ExpectAsReference(pair, -1, 8)) << lead << " " << trail;
        ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text, -1, 2 * text.size() + 2)) << lead << " " << trail;
      }
      // The lead's whole row in one text: a trail that is a lead byte itself
      // is still the trail.
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(row, -1, 2 * row.size() + 2)) << lead;
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(row, -1, SIZE_MAX)) << lead;
      // A lead cut short by the terminator or by the length ends the text.
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(Singles(17, lead) + char(lead), -1, 128)) << lead;
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(Singles(17, lead) + char(lead) + "A", 18, 128)) << lead;
    }
  });
}

// Texts of mixed pieces, cut at every byte by a length and written into
// every room (and measured): the same bytes as the per-character rules,
// nothing written past them.
TEST_F(CharShiftJisTest, MixedTextsAtEveryLengthAndRoom) {
  BothWays([] {
    uint32_t state = 12345;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    for (int round = 0; round < 40; ++round) {
      std::string text;
      while (text.size() < 48 + size_t(round)) text += Piece(next(), next() % 24);
      SCOPED_TRACE(testing::Message() << "round " << round);
      for (size_t units = 0; units <= text.size(); ++units) {
        ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text, int(units), SIZE_MAX)) << units;
        for (size_t room = 0; room <= 2 * units + 4; ++room) {
          ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text, int(units), room)) << units << " " << room;
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text, -1, SIZE_MAX));
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text, -1, 2 * text.size() + 2));
      ASSERT_NO_FATAL_FAILURE(ExpectAsReference(text + std::string(1, '\0') + text, int(2 * text.size() + 1),
                                                4 * text.size() + 4));
    }
  });
}

// The unchanged big-endian path reads the same characters: the two agree,
// byte order aside, on a long text made of every piece.
TEST_F(CharShiftJisTest, AgreesWithTheBigEndianPath) {
  std::string text;
  for (uint32_t i = 0; i < 4000; ++i) text += Piece(i * 5 + i / 9, i % 40);
  std::vector<char> little(2 * text.size() + 2), big(2 * text.size() + 2);
  const int n = ConvertString(text.c_str(), -1, 932, little.data(), little.size(), VN_CHARCODE_UTF16LE);
  ASSERT_EQ(ConvertString(text.c_str(), -1, 932, big.data(), big.size(), VN_CHARCODE_UTF16BE), n);
  for (int i = 0; i + 1 < n; i += 2) {
    ASSERT_EQ(little[i], big[i + 1]) << i;
    ASSERT_EQ(little[i + 1], big[i]) << i;
  }
}

}  // namespace
