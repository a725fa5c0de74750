// Key derivation (CRC-32 of the even and the odd bytes), the default key
// text setting and the scrambling phases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file/VnArchive_.h"

namespace {

std::string Hex(const uint8_t* key) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < kArchiveKeySize; ++i) {
    out += kDigits[key[i] >> 4];
    out += kDigits[key[i] & 15];
  }
  return out;
}

TEST(ArchiveKeyTest, Crc32IsTheStandardOne) {
  EXPECT_EQ(ArchiveCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ArchiveCrc32("", 0), 0u);
}

// Expected keys were computed with zlib's crc32 over s[0::2] and s[1::2].
TEST(ArchiveKeyTest, KeysAreTheCrcHalves) {
  struct Case {
    std::string text;
    const char* key;
  };
  std::string bytes1to63;
  for (int i = 1; i < 64; ++i) bytes1to63 += static_cast<char>(i);
  const Case cases[] = {
      {"", "c3372e846ec440"},          // extended by the default key text
      {"abc", "b36bfc10ef3bba"},       // shorter than 4: extended
      {"abcd", "fb7884e99bbecd"},      // 4 bytes: as it is
      {"secret", "a8a2feda887e3c"},
      {"123456789", "233e5f55918b1a"},
      {"VnArKey8", "c3372e846ec440"},  // the default key text itself
      {bytes1to63, "c3cf18a9bffc20"},
  };
  for (const Case& c : cases) {
    uint8_t key[kArchiveKeySize];
    MakeArchiveKey(c.text.data(), c.text.size(), key);
    EXPECT_EQ(Hex(key), c.key) << "text of " << c.text.size() << " bytes";
  }
}

TEST(ArchiveKeyTest, DefaultKeyTextIsASettingOfEightAsciiCharacters) {
  EXPECT_STREQ(GetArchiveDefaultKeyText(), "VnArKey8");
  const char* refused[] = {"short", "ninechars", "\xE3\x81\x82\x61\x62\x63\x64\x65", ""};
  for (const char* text : refused) EXPECT_EQ(SetArchiveDefaultKeyText(text), -1) << text;
  EXPECT_EQ(SetArchiveDefaultKeyText(nullptr), -1);
  EXPECT_STREQ(GetArchiveDefaultKeyText(), "VnArKey8");

  ASSERT_EQ(SetArchiveDefaultKeyText("Other#K8"), 0);
  uint8_t withOther[kArchiveKeySize], expected[kArchiveKeySize];
  MakeArchiveKey("ab", 2, withOther);
  MakeArchiveKey("abOther#K8", 10, expected);
  EXPECT_EQ(Hex(withOther), Hex(expected));
  ASSERT_EQ(SetArchiveDefaultKeyText("VnArKey8"), 0);
}

TEST(ArchiveKeyTest, ScramblingXorsWithTheKeyFromThePhaseOn) {
  const uint8_t key[kArchiveKeySize] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // Lengths below and above the word-wise block, phases 0..20 and a large one.
  for (size_t length : {1u, 6u, 7u, 55u, 56u, 111u, 112u, 113u, 1000u}) {
    for (int64_t phase : {int64_t{0}, int64_t{3}, int64_t{6}, int64_t{20}, int64_t{1} << 40}) {
      std::string data(length, '\0');
      for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + 1);
      std::string scrambled = data;
      ScrambleBytes(scrambled.data(), length, phase, key);
      for (size_t i = 0; i < length; ++i) {
        uint8_t want = static_cast<uint8_t>(data[i]) ^ key[(phase + static_cast<int64_t>(i)) % 7];
        ASSERT_EQ(static_cast<uint8_t>(scrambled[i]), want) << "length " << length << " phase " << phase << " at " << i;
      }
      ScrambleBytes(scrambled.data(), length, phase, key);
      EXPECT_EQ(scrambled, data);
    }
  }
}

// A read from position p continues the phase of the whole file.
TEST(ArchiveKeyTest, ScramblingInPiecesEqualsScramblingWhole) {
  const uint8_t key[kArchiveKeySize] = {1, 2, 4, 8, 16, 32, 64};
  std::string whole(500, 'x'), pieces(500, 'x');
  ScrambleBytes(whole.data(), whole.size(), 1234, key);
  for (size_t at = 0; at < pieces.size(); at += 37) {
    size_t n = std::min<size_t>(37, pieces.size() - at);
    ScrambleBytes(pieces.data() + at, n, 1234 + static_cast<int64_t>(at), key);
  }
  EXPECT_EQ(whole, pieces);
}

}  // namespace
