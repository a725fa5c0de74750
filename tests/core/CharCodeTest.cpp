// Single characters: narrow-code detection, unit sizes, measuring,
// decoding, encoding and mapping one character between codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/VnChar.h"

namespace {

// Detection runs once per process; these tests clear its result, run it
// under a chosen VN_OEMCP and put everything back afterwards.
class CharDetectTest : public ::testing::Test {
 protected:
  // Saves the three detection fields and the environment variable before each test changes them.
  void SetUp() override {
    saved_[0] = CharCode.narrowCharCode;
    saved_[1] = CharCode.narrowCharSet;
    saved_[2] = CharCode.wideCharCode;
    const char* oem = getenv("VN_OEMCP");
    // Kept apart from the text, because a variable set to an empty string must be restored
    // differently from one that was not set.
    hadOem_ = oem != nullptr;
    // Copied into a string, since a later setenv may invalidate the pointer getenv returned.
    if (hadOem_) savedOem_ = oem;
  }
  // Runs after a failed expectation too, so one failing test does not leave its code page behind
  // for the next.
  void TearDown() override {
    CharCode.narrowCharCode = saved_[0];
    CharCode.narrowCharSet = saved_[1];
    CharCode.wideCharCode = saved_[2];
    if (hadOem_) setenv("VN_OEMCP", savedOem_.c_str(), 1);
    else unsetenv("VN_OEMCP");
  }
  // Zero in these fields stands for "not yet determined", which makes the getters detect again.
  static void Forget() {
    CharCode.narrowCharCode = 0;
    CharCode.narrowCharSet = 0;
    CharCode.wideCharCode = 0;
  }
  // In order: narrow code, narrow character set, wide code. SetUp and TearDown must agree on this
  // order.
  int saved_[3];
  bool hadOem_ = false;
  std::string savedOem_;
};

// Besides the code pages with a mapping of their own, 437, 65001 and an unset variable are all
// expected to end at Shift-JIS, the default.
TEST_F(CharDetectTest, MapsTheOemCodePage) {
  struct Case { const char* oem; int charSet; int code; };
  const Case cases[] = {
      {"936", VN_CHARSET_GB2312, 936},      {"949", VN_CHARSET_UHC, 949},
      {"950", VN_CHARSET_BIG5, 950},        {"1252", VN_CHARSET_WINDOWS_1252, 1252},
      {"32764", VN_CHARSET_ISO_8859_15, 32764}, {"932", VN_CHARSET_SHIFT_JIS, 932},
      {"437", VN_CHARSET_SHIFT_JIS, 932},   {"65001", VN_CHARSET_SHIFT_JIS, 932},
      {nullptr, VN_CHARSET_SHIFT_JIS, 932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oem ? c.oem : "unset");
    if (c.oem) setenv("VN_OEMCP", c.oem, 1);
    else unsetenv("VN_OEMCP");
    // Without this, each case after the first would see the result detected for the case before
    // it.
    Forget();
    // The getters detect on first use.
    EXPECT_EQ(GetNarrowCharCode(), c.code);
    EXPECT_EQ(GetNarrowCharSet(), c.charSet);
    EXPECT_EQ(GetWideCharCode(), VN_CHARCODE_UTF16LE);
  }
}

// The environment asks for 936 while the fields already hold 1252. An explicit call to
// DetectNarrowCharCode must leave the fields as they are.
TEST_F(CharDetectTest, KeepsACharacterSetAlreadyDetermined) {
  setenv("VN_OEMCP", "936", 1);
  // Clears what an earlier detection may have left, so the three values set next are the only
  // state.
  Forget();
  CharCode.narrowCharSet = VN_CHARSET_WINDOWS_1252;
  CharCode.narrowCharCode = VN_CHARCODE_WINDOWS_1252;
  CharCode.wideCharCode = VN_CHARCODE_UTF16LE;
  DetectNarrowCharCode();
  EXPECT_EQ(CharCode.narrowCharCode, VN_CHARCODE_WINDOWS_1252);
  EXPECT_EQ(CharCode.narrowCharSet, VN_CHARSET_WINDOWS_1252);
}

TEST(CharCodeTest, UnitSizes) {
  // Pairs of code and expected bytes per unit. UTF-8 (65001) has one-byte units although its
  // characters can be longer, and -1 marks a code that is not supported.
  const int cases[][2] = {
      {932, 1}, {936, 1}, {949, 1}, {950, 1}, {1200, 2}, {1201, 2}, {1252, 1}, {32764, 1},
      {32765, 1}, {32766, 4}, {32767, 4}, {65001, 1}, {437, -1}, {0, -1}, {65000, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCharCodeUnitSize(c[0]), c[1]) << c[0];
}

// One input and what both functions must say about it. The two lengths are separate because they
// differ on failure: DecodeChar reports 0, GetCharByteLength reports -1.
struct ByteCase {
  const char* name;
  // Values with embedded zero bytes are built with an explicit length, as a plain literal would
  // end at the first zero.
  std::string bytes;
  int code;
  uint32_t value;  // DecodeChar
  int length;      // DecodeChar's byteLength
  int measured;    // GetCharByteLength
};

// The rows sit on the borders of the lead-byte ranges and on malformed input. For the unvalidated
// pair D800 0041 the expected value is 0x10000 plus the low ten bits of the second unit, 0x10041.
// The five-byte form F8 88 80 80 80 gives 8 << 18 = 0x200000, beyond Unicode but still decoded. A
// terminator counts as one full unit, not as length 0.
const ByteCase kByteCases[] = {
    {"sjis hiragana a", "\x82\xA0", 932, 0x82A0, 2, 2},
    {"sjis lead 0x9F", "\x9F\x40", 932, 0x9F40, 2, 2},
    {"sjis lead 0xFC", "\xFC\x40", 932, 0xFC40, 2, 2},
    {"sjis half-width katakana", "\xB1", 932, 0xB1, 1, 1},
    {"sjis 0xA0 is no lead", "\xA0\x40", 932, 0xA0, 1, 1},
    {"sjis 0xFD is no lead", "\xFD\x40", 932, 0xFD, 1, 1},
    {"sjis terminator", std::string(1, '\0'), 932, 0, 1, 1},
    {"gb2312 top bit", "\xB0\xA1", 936, 0xB0A1, 2, 2},
    {"big5 0x80 leads", "\x80\x41", 950, 0x8041, 2, 2},
    {"uhc ascii", "A", 949, 'A', 1, 1},
    {"1252 high byte", "\xE9", 1252, 0xE9, 1, 1},
    {"ascii high byte", "\xFF", 32765, 0xFF, 1, 1},
    {"utf16le bmp", std::string("\x42\x30", 2), 1200, 0x3042, 2, 2},
    {"utf16le pair", std::string("\x3D\xD8\x00\xDE", 4), 1200, 0x1F600, 4, 4},
    {"utf16le second unit not validated", std::string("\x00\xD8\x41\x00", 4), 1200, 0x10041, 4, 4},
    {"utf16le lone low surrogate", std::string("\x00\xDC", 2), 1200, 0xDC00, 2, 2},
    {"utf16be pair", std::string("\xD8\x3D\xDE\x00", 4), 1201, 0x1F600, 4, 4},
    {"utf16 terminator", std::string(2, '\0'), 1200, 0, 2, 2},
    {"utf32le", std::string("\x00\xF6\x01\x00", 4), 32766, 0x1F600, 4, 4},
    {"utf32be", std::string("\x00\x01\xF6\x00", 4), 32767, 0x1F600, 4, 4},
    {"utf32 terminator", std::string(4, '\0'), 32766, 0, 4, 4},
    {"utf8 one byte", "A", 65001, 'A', 1, 1},
    {"utf8 two bytes", "\xC3\xA9", 65001, 0xE9, 2, 2},
    {"utf8 three bytes", "\xE3\x81\x82", 65001, 0x3042, 3, 3},
    {"utf8 four bytes", "\xF0\x9F\x98\x80", 65001, 0x1F600, 4, 4},
    {"utf8 five bytes", "\xF8\x88\x80\x80\x80", 65001, 0x200000, 5, 5},
    {"utf8 six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", 65001, 0x7FFFFFFF, 6, 6},
    {"utf8 continuation first", "\x80", 65001, 0, 0, -1},
    {"utf8 0xFE first", "\xFE", 65001, 0, 0, -1},
    {"utf8 terminator", std::string(1, '\0'), 65001, 0, 1, 1},
    {"unsupported", "A", 437, 0, 0, -1},
};

TEST(CharCodeTest, DecodesAndMeasuresOneCharacter) {
  for (const ByteCase& c : kByteCases) {
    SCOPED_TRACE(c.name);
    // The zero padding gives a function that looks past a short sequence defined bytes to read.
    std::string bytes = c.bytes + std::string(4, '\0');
    // No row expects -99, so a DecodeChar that fails to store a length is noticed, also where 0 is
    // expected.
    int length = -99;
    EXPECT_EQ(DecodeChar(bytes.data(), c.code, &length), c.value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(GetCharByteLength(bytes.data(), c.code), c.measured);
  }
}

// The UTF-8 rows use the first value of each longer form, where a wrong limit would show: 0x80,
// 0x800, 0x10000, 0x200000 and 0x4000000. For UTF-16, 0x10FFFF is the last value that fits a pair
// and 0x110000 must be refused.
TEST(CharCodeTest, EncodesOneCharacter) {
  // Empty bytes mean that the value cannot be encoded and nothing may be written.
  struct Case { uint32_t value; int code; std::string bytes; };
  const Case cases[] = {
      {0x82A0, 932, "\x82\xA0"},
      {0x41, 932, "A"},
      {0xB0A1, 936, "\xB0\xA1"},
      {0x1A4, 1252, "\xA4"},  // the low byte only
      {0xE9, 32765, "\xE9"},
      {0x3042, 1200, std::string("\x42\x30", 2)},
      {0x1F600, 1200, std::string("\x3D\xD8\x00\xDE", 4)},
      {0x10FFFF, 1200, std::string("\xFF\xDB\xFF\xDF", 4)},
      {0x110000, 1200, ""},
      {0x1F600, 1201, std::string("\xD8\x3D\xDE\x00", 4)},
      {0x1F600, 32766, std::string("\x00\xF6\x01\x00", 4)},
      {0x1F600, 32767, std::string("\x00\x01\xF6\x00", 4)},
      {0x7F, 65001, "\x7F"},
      {0x80, 65001, "\xC2\x80"},
      {0x800, 65001, "\xE0\xA0\x80"},
      {0x10000, 65001, "\xF0\x90\x80\x80"},
      {0x200000, 65001, "\xF8\x88\x80\x80\x80"},
      {0x4000000, 65001, "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, 65001, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000, 65001, ""},
      {0, 1200, std::string(2, '\0')},
      {0, 32767, std::string(4, '\0')},
      {'A', 437, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value << " in " << std::dec << c.code);
    char out[8];
    // A known fill makes a stray write visible.
    memset(out, 0x55, sizeof(out));
    int n = EncodeChar(c.value, c.code, out);
    // A result that is not positive is read as an empty string; a negative one would turn into a
    // huge length.
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), c.bytes);
    // The longest expected encoding is six bytes, so this index stays inside the eight-byte
    // buffer.
    EXPECT_EQ(out[c.bytes.size()], 0x55);  // nothing beyond
    // With a null destination the function only measures, and must give the same count as when it
    // writes.
    EXPECT_EQ(EncodeChar(c.value, c.code, nullptr), n);
  }
}

// Capacity is in bytes. U+3042 needs three in UTF-8, so 2 is refused and 3 is accepted, and a null
// destination is held to the same limit. A zero character needs room for its whole unit: two bytes
// in UTF-16, four in UTF-32.
TEST(CharCodeTest, BoundedEncodingRefusesWhatDoesNotFit) {
  // A result of 0 stands both for too little room and for a value the code cannot express, as with
  // 0x110000 in UTF-16.
  struct Case { uint32_t value; int code; size_t capacity; bool nullDest; int result; };
  const Case cases[] = {
      {0x3042, 65001, 2, false, 0}, {0x3042, 65001, 3, false, 3}, {0x3042, 65001, 2, true, 0},
      {0x3042, 65001, 3, true, 3},  {0x1F600, 1200, 3, false, 0}, {0x1F600, 1200, 4, false, 4},
      {0, 1200, 1, false, 0},       {0, 1200, 2, false, 2},       {0, 32766, 3, true, 0},
      {0, 65001, 0, false, 0},      {0, 65001, 1, false, 1},      {0x110000, 1200, 8, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value << std::dec << " code " << c.code << " cap " << c.capacity);
    char out[8];
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(EncodeCharBounded(c.value, c.code, c.nullDest ? nullptr : out, c.capacity), c.result);
    if (c.result == 0) {
      // A refused character must not be written in part.
      EXPECT_EQ(out[0], 0x55);
    }
  }
}

// Table codes convert by way of Unicode: 0x82A0 in 932 is U+3042, which 949 writes as 0xAAA2. A
// result of 0 means there is no counterpart or a code is not supported.
TEST(CharCodeTest, ConvertsOneCharacterBetweenCodes) {
  struct Case { uint32_t value; int from; int to; uint32_t result; const char* why; };
  // Several rows pin down that the tables are not symmetric. In 932 the value 0x81E0 maps to
  // U+2252, but U+2252 maps back to 0x8790. In 32764 both 0x80 and 0xA4 give U+20AC, which returns
  // as 0xA4 only. A change that makes these round trips exact would fail here.
  const Case cases[] = {
      {0x82A0, 932, 1200, 0x3042, "shift-jis to unicode"},
      {0x3042, 65001, 932, 0x82A0, "unicode to shift-jis"},
      {0x82A0, 932, 949, 0xAAA2, "through unicode into another table"},
      {0xB0A1, 936, 1200, 0x554A, "gb2312"},
      {0xB0A1, 949, 1201, 0xAC00, "uhc"},
      {0xA440, 950, 65001, 0x4E00, "big5"},
      {0xB1, 932, 32765, 0xB1, "table code to ascii keeps the value"},
      {0x82A0, 932, 32765, 0, "table code to ascii above 255"},
      {0x1F600, 32765, 932, 0x1F600, "from ascii unchanged whatever the target"},
      {0x3042, 932, 932, 0x3042, "same code unchanged"},
      {0x1F600, 65001, 1201, 0x1F600, "unicode forms share values"},
      {0x1F600, 1200, 932, 0, "outside the bmp has no table entry"},
      {0xFF, 1200, 32765, 0xFF, "unicode to ascii below 256"},
      {0x100, 1200, 32765, 0, "unicode to ascii from 256"},
      {0x8140, 932, 932 + 1, 0, "unsupported target"},
      {0x41, 437, 1200, 0, "unsupported source"},
      {0x80, 1252, 1200, 0x20AC, "1252 euro"},
      {0x20AC, 1200, 1252, 0x80, "1252 euro back"},
      {0xA4, 32764, 1200, 0x20AC, "8859-15 replaces 0xA4"},
      {0x20AC, 1200, 32764, 0xA4, "its reverse entry is overwritten"},
      {0x80, 32764, 1200, 0x20AC, "0x80 keeps the 1252 mapping"},
      {0xA4, 1200, 32764, 0xA4, "the replaced byte's old reverse entry stays"},
      {0xBE, 32764, 1200, 0x0178, "8859-15 0xBE"},
      {0x0153, 1252, 32764, 0, "0x0153 is no byte value"},
      {0x9C, 1252, 32764, 0xBD, "1252 oe ligature is 8859-15 0xBD"},
      {0x2252, 1200, 932, 0x8790, "several bytes share a unit: the largest wins"},
      {0x2235, 1200, 932, 0xFA5B, "the largest of three"},
      {0x81E0, 932, 1200, 0x2252, "the smaller one still maps forward"},
  };
  for (const Case& c : cases) {
    // The reason is printed with a failure, since the numbers alone do not tell which rule was
    // broken.
    EXPECT_EQ(ConvertChar(c.value, c.from, c.to), c.result) << c.why;
  }
}

}  // namespace
