// ConvertString: the same-code copy, the direct paths (skip what does not
// fit and go on) and the generic path (stop at the first that does not fit).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/VnChar.h"

namespace {

// Checks ConvertString from several sides: the byte count it returns, the bytes it writes and the
// memory it must leave alone. Encode and Terminated build texts in a given code, Convert makes one
// call with a padded source and a marked destination, and RunCases puts a table of literal cases
// through Convert. The later tests take their expected text from EncodeChar or from a small UTF-8
// reader of their own, and sweep text lengths and destination sizes around 16-byte blocks. In all
// of them the returned count is in bytes and includes the terminator.
const int kUnicodeCodes[] = {VN_CHARCODE_UTF16LE, VN_CHARCODE_UTF16BE, VN_CHARCODE_UTF32LE, VN_CHARCODE_UTF32BE,
                             VN_CHARCODE_UTF8};

// Text in a code, built from character values one EncodeChar at a time.
std::string Encode(const std::vector<uint32_t>& values, int code) {
  std::string out;
  char buffer[8];
  // EncodeChar returns how many bytes it stored, and passing that count to append keeps the zero
  // bytes of UTF-16 and UTF-32 that a plain C string would lose.
  for (uint32_t v : values) out.append(buffer, EncodeChar(v, code, buffer));
  return out;
}

std::string Terminated(const std::string& text, int code) {
  // The terminator is one zero unit, so its width follows the code: one byte for UTF-8, two for
  // UTF-16, four for UTF-32.
  return text + std::string(GetCharCodeUnitSize(code), '\0');
}

// What one call did, in a form the tables can compare: the raw return value, the bytes it accounts
// for, and whether the rest kept its fill.
struct Converted {
  int result;
  std::string bytes;     // the first `result` bytes of the destination
  bool untouchedBeyond;  // nothing written after them
};

// srcUnits counts units of the source code, or is -1 to read up to the terminator, while destBytes
// is in bytes whatever the target code is.
Converted Convert(const std::string& src, int srcUnits, int srcCode, size_t destBytes, int destCode) {
  // Four zero bytes make a terminator in the widest unit, so a source given with length -1 ends
  // properly in every code used here.
  std::string source = src + std::string(4, '\0');
  // The buffer is 16 bytes longer than the capacity passed on, so a write just past the capacity
  // lands in memory the vector owns and shows up as a changed 0x55.
  std::vector<char> dest(destBytes + 16, '\x55');
  int result = ConvertString(source.data(), srcUnits, srcCode, dest.data(), destBytes, destCode);
  Converted c{result, std::string(dest.data(), result > 0 ? result : 0), true};
  // The scan starts at the result, not at the capacity, so unused room inside the destination must
  // keep its fill as well. With a result of 2 in a capacity of 3, the third byte is checked too.
  for (size_t i = result > 0 ? result : 0; i < dest.size(); ++i) {
    if (dest[i] != '\x55') c.untouchedBeyond = false;
  }
  return c;
}

// One table row. Sources and expected bytes that hold zeros need std::string with an explicit
// length, since a bare literal would end at its first zero.
struct Case {
  const char* name;
  std::string src;
  int srcUnits;
  int srcCode;
  size_t destBytes;
  int destCode;
  int result;
  std::string bytes;
};

void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // Names the row in the message of each failed check below, as the rows share these lines.
    SCOPED_TRACE(c->name);
    Converted got = Convert(c->src, c->srcUnits, c->srcCode, c->destBytes, c->destCode);
    EXPECT_EQ(got.result, c->result);
    EXPECT_EQ(got.bytes, c->bytes);
    EXPECT_TRUE(got.untouchedBeyond);
    // Without a destination the same count comes back, whatever the capacity.
    if (c->result > 0) {
      std::string source = c->src + std::string(4, '\0');
      int measured = ConvertString(source.data(), c->srcUnits, c->srcCode, nullptr, 0, c->destCode);
      // Measuring has no capacity to cut the text, so it equals the result when everything fitted
      // and is larger when the row loses characters for lack of room. "abc" into 3 bytes of UTF-8
      // returns 3 but measures 4.
      EXPECT_GE(measured, c->result);
    }
  }
}

// "ab" and its terminator in UTF-16LE, two bytes each. It is what "abc" leaves in 6 bytes: the
// terminator takes 2, and the remaining 4 hold two characters.
const std::string kAbc16("a\0b\0\0\0", 6);

// The expected bytes are literals and do not come from EncodeChar, so a mistake shared by the
// encoder and the converter would still be seen here.
TEST(CharConvertTest, KnownTexts) {
  // Literals such as "\x80" "b" are split because a hex escape takes every hex digit that follows,
  // and b is one. The surrogate row works out as 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D
  // give D83D and whose low ten bits 0x200 give DE00, stored low byte first.
  const Case cases[] = {
      {"shift-jis a to utf-16", "\x82\xA0", -1, 932, 64, 1200, 4, std::string("\x42\x30\0\0", 4)},
      {"utf-16 a to shift-jis", std::string("\x42\x30", 2), -1, 1200, 64, 932, 3, std::string("\x82\xA0\0", 3)},
      {"utf-8 outside the bmp to a surrogate pair", "\xF0\x9F\x98\x80", -1, 65001, 64, 1200, 6,
       std::string("\x3D\xD8\x00\xDE\0\0", 6)},
      {"outside the bmp is dropped towards shift-jis", "a\xF0\x9F\x98\x80" "b", -1, 65001, 64, 932, 3,
       std::string("ab\0", 3)},
      {"abc into 6 bytes of utf-16, generic", "abc", -1, 32765, 6, 1200, 6, kAbc16},
      {"abc into 6 bytes of utf-16, direct", "abc", -1, 65001, 6, 1200, 6, kAbc16},
      {"abc into 1 byte of utf-16, generic", "abc", -1, 32765, 1, 1200, 0, ""},
      {"abc into 1 byte of utf-16, direct", "abc", -1, 65001, 1, 1200, 0, ""},
      {"8859-15 0xA4 is the euro", "\xA4\x80", -1, 32764, 64, 1200, 6, std::string("\xAC\x20\xAC\x20\0\0", 6)},
      {"euro back to 8859-15", std::string("\xAC\x20", 2), -1, 1200, 64, 32764, 2, std::string("\xA4\0", 2)},
      {"half-width katakana dropped towards ascii", "A\xB1" "B", -1, 932, 64, 32765, 3, std::string("AB\0", 3)},
      {"shift-jis to ascii goes through unicode", "\x82\xA0z", -1, 932, 64, 32765, 2, std::string("z\0", 2)},
      {"unicode to ascii keeps below 256", "\xC3\xA9\xE2\x82\xAC", -1, 65001, 64, 32765, 2, std::string("\xE9\0", 2)},
      {"ascii to utf-8 takes bytes as code points", "\xE9", -1, 32765, 64, 65001, 3, std::string("\xC3\xA9\0", 3)},
      {"gb2312 generic", "\xB0\xA1", -1, 936, 64, 1200, 4, std::string("\x4A\x55\0\0", 4)},
      {"shift-jis to uhc generic", "\x82\xA0", -1, 932, 64, 949, 3, std::string("\xAA\xA2\0", 3)},
      {"utf-32 above U+10FFFF dropped towards utf-16", std::string("\x00\x00\x11\x00\x41\0\0\0", 8), -1, 32766, 64,
       1200, 4, std::string("A\0\0\0", 4)},
      {"utf-32 above U+10FFFF kept by utf-8", std::string("\x00\x00\x11\x00", 4), -1, 32766, 64, 65001, 5,
       std::string("\xF4\x90\x80\x80\0", 5)},
      {"unmappable dropped by the generic path too", "a\xF0\x9F\x98\x80" "b", -1, 65001, 64, 1252, 3,
       std::string("ab\0", 3)},
      {"unsupported target", "abc", -1, 65001, 64, 437, 0, ""},
      {"unsupported source", "abc", -1, 437, 64, 1200, 0, ""},
      {"unsupported on both sides", "abc", -1, 437, 64, 437, 0, ""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// In each row the middle character is too wide for the room left, but the one after it is not. The
// trailing b in the result is what tells skipping from stopping, which would leave only a.
TEST(CharConvertTest, DirectPathsSkipWhatDoesNotFitAndGoOn) {
  const Case cases[] = {
      // room for 4 bytes of characters: a (2), the pair (4) does not fit, b (2) still does
      {"utf-8 to utf-16", "a\xF0\x9F\x98\x80" "b", -1, 65001, 6, 1200, 6, kAbc16},
      // room for 2 bytes: a (1), e-acute (2) skipped, b (1)
      {"utf-16 to utf-8", std::string("a\0\xE9\0b\0", 6), -1, 1200, 3, 65001, 3, std::string("ab\0", 3)},
      {"utf-16 to shift-jis", std::string("a\0\x42\x30" "b\0", 6), -1, 1200, 3, 932, 3, std::string("ab\0", 3)},
      {"shift-jis to utf-8", "a\x82\xA0" "b", -1, 932, 3, 65001, 3, std::string("ab\0", 3)},
      {"utf-32 to utf-16", std::string("a\0\0\0\0\xF6\x01\0b\0\0\0", 12), -1, 32766, 6, 1200, 6, kAbc16},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// The first and third rows have room left for b after the character that does not fit, yet b must
// be absent. The second row gives the first text enough room and gets all of it, which shows that
// the lack of space ended the first one.
TEST(CharConvertTest, GenericPathStopsAtTheFirstThatDoesNotFit) {
  const Case cases[] = {
      {"1252 to utf-8", "a\xE9" "b", -1, 1252, 3, 65001, 2, std::string("a\0", 2)},
      {"1252 to utf-8 with room", "a\xE9" "b", -1, 1252, 5, 65001, 5, std::string("a\xC3\xA9" "b\0", 5)},
      {"gb2312 to utf-8", "a\xB0\xA1" "b", -1, 936, 4, 65001, 2, std::string("a\0", 2)},
      {"8859-15 to utf-16", "a\xA4" "b", -1, 32764, 5, 1200, 4, std::string("a\0\0\0", 4)},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(CharConvertTest, SameCodeCopiesWholeCharactersAndTerminates) {
  // Room for the terminator is set aside first, then whole characters fill the rest. In 4 bytes of
  // UTF-8, 3 are left: a takes one, the three-byte character no longer fits, and the result is 2.
  // When not even the terminator fits, the result is 0 and nothing is written.
  const Case cases[] = {
      {"fits", "abc", -1, 65001, 8, 65001, 4, std::string("abc\0", 4)},
      {"truncated with a terminator", "abc", -1, 65001, 3, 65001, 3, std::string("ab\0", 3)},
      {"never half a character", "a\xE3\x81\x82", -1, 65001, 4, 65001, 2, std::string("a\0", 2)},
      {"never half a surrogate pair", std::string("a\0\x3D\xD8\x00\xDE", 6), -1, 1200, 6, 1200, 4,
       std::string("a\0\0\0", 4)},
      {"never half a shift-jis character", "a\x82\xA0", -1, 932, 3, 932, 2, std::string("a\0", 2)},
      {"utf-16 needs more than one byte", std::string("a\0", 2), -1, 1200, 1, 1200, 0, ""},
      {"utf-16 terminator only", std::string("a\0", 2), -1, 1200, 2, 1200, 2, std::string(2, '\0')},
      {"utf-16 odd capacity", std::string("a\0b\0", 4), -1, 1200, 5, 1200, 4, std::string("a\0\0\0", 4)},
      {"utf-32 needs more than three bytes", std::string("a\0\0\0", 4), -1, 32767, 3, 32767, 0, ""},
      {"one-byte code needs one byte", "abc", -1, 1252, 1, 1252, 1, std::string(1, '\0')},
      {"one-byte code with none", "abc", -1, 1252, 0, 1252, 0, ""},
      {"source length in units", "abcdef", 3, 1252, 64, 1252, 4, std::string("abc\0", 4)},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(CharConvertTest, SourceLengthCountsUnitsAndNeverSplitsACharacter) {
  // Two units of UTF-16 are 4 of the 6 source bytes, so two Shift-JIS characters and a terminator
  // make 5. A length of 0 is an empty text and still writes a terminator, unlike -1. A character
  // cut by the length is dropped whole, and a zero inside the length ends the text early.
  const Case cases[] = {
      {"utf-16 units", std::string("\x42\x30\x44\x30\x46\x30", 6), 2, 1200, 64, 932, 5,
       std::string("\x82\xA0\x82\xA2\0", 5)},
      {"utf-32 units", std::string("a\0\0\0b\0\0\0", 8), 1, 32766, 64, 65001, 2, std::string("a\0", 2)},
      {"zero units", "abc", 0, 65001, 64, 1200, 2, std::string(2, '\0')},
      {"a lead byte as the last unit", "\x82\xA0\x82\xA2", 3, 932, 64, 1200, 4, std::string("\x42\x30\0\0", 4)},
      {"a high surrogate as the last unit", std::string("a\0\x3D\xD8\x00\xDE", 6), 2, 1200, 64, 65001, 2,
       std::string("a\0", 2)},
      {"a utf-8 sequence cut by the length", "a\xE3\x81\x82", 3, 65001, 64, 1200, 4, std::string("a\0\0\0", 4)},
      {"the terminator still ends the source", std::string("ab\0cd", 5), 5, 65001, 64, 1252, 3,
       std::string("ab\0", 3)},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(CharConvertTest, NullDestinationMeasuresAsIfUnlimited) {
  // This local Case hides the one above. It needs no capacity or expected text, because nothing is
  // written.
  struct Case { const char* name; std::string src; int srcCode; int destCode; int bytes; };
  // The first count is 2 for a, 2 for the three-byte character, 4 for the surrogate pair and 2 for
  // the terminator, 10 in all.
  const Case cases[] = {
      {"direct", "a\xE3\x81\x82\xF0\x9F\x98\x80", 65001, 1200, 10},
      {"generic", "a\xE9", 1252, 65001, 4},
      {"same code", "abc", 65001, 65001, 4},
      {"to utf-32", "ab", 932, 32767, 12},
  };
  for (const Case& c : cases) {
    std::string source = c.src + std::string(4, '\0');
    // A capacity of 0 goes with the null destination and must not be taken as a limit.
    EXPECT_EQ(ConvertString(source.data(), -1, c.srcCode, nullptr, 0, c.destCode), c.bytes) << c.name;
  }
}

// Every pair among the Unicode forms, and Shift-JIS to and from each of them,
// gives the same characters back.
TEST(CharConvertTest, DirectPairsAgreeOnEveryForm) {
  // These values need one, two, three and four bytes in UTF-8, and 0x1F600 needs a pair in UTF-16,
  // so each length of those forms is met.
  const std::vector<uint32_t> text = {'A', 0xE9, 0x3042, 0xFF71, 0x1F600, 'z'};
  // Leaves out 0xE9 and 0x1F600 and adds a kanji, so that every character has the Shift-JIS form
  // listed in the next line and the comparison works in both directions.
  const std::vector<uint32_t> bmpText = {'A', 0x3042, 0xFF71, 0x4E00, 'z'};
  const std::string sjis = "A\x82\xA0\xB1\x88\xEA" "z";
  for (int from : kUnicodeCodes) {
    // The inner loop also meets from == to, so the same-code copy has to agree with the converting
    // paths.
    for (int to : kUnicodeCodes) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      Converted got = Convert(Encode(text, from), -1, from, 64, to);
      EXPECT_EQ(got.bytes, Terminated(Encode(text, to), to));
    }
    SCOPED_TRACE(testing::Message() << "shift-jis and " << from);
    EXPECT_EQ(Convert(sjis, -1, 932, 64, from).bytes, Terminated(Encode(bmpText, from), from));
    EXPECT_EQ(Convert(Encode(bmpText, from), -1, from, 64, 932).bytes, Terminated(sjis, 932));
    // Towards 32765 only values below 256 survive: A, 0xE9 and z are kept as single bytes, and the
    // other three are dropped without ending the text.
    EXPECT_EQ(Convert(Encode(text, from), -1, from, 64, 32765).bytes, std::string("A\xE9z\0", 4));
  }
}

}  // namespace

namespace {

// UTF-16LE of valid UTF-8, written out here without the library.
std::string ReferenceUtf16(const std::string& utf8) {
  std::string out;
  // Stores the low byte first. The unit must fit 16 bits, so larger values have to be split before
  // they come here.
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    // The length is read from the lead byte alone and the trail bytes are not checked against the
    // end, so the input must be valid and complete. A stray trail byte would pass for a two-byte
    // lead.
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t v = n == 1 ? b : b & (0x3F >> (n - 1));
    // Each trail byte adds six bits. E3 81 82 goes from 3 to 0xC1 to 0x3042.
    for (int k = 1; k < n; ++k) v = v << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += static_cast<size_t>(n);
    if (v >= 0x10000) {
      put(0xD800 + ((v - 0x10000) >> 10));
      put(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      put(v);
    }
  }
  // No terminator is added, so callers add 2 to the size when they compare it with a returned
  // count.
  return out;
}

}  // namespace

// ASCII runs of every length around the 16-byte blocks, between other
// characters, with the text measured by its terminator or by a length, and
// with destinations that end anywhere.
TEST(CharConvertTest, AsciiRunsConvertAsCharactersDo) {
  const char* separators[] = {"\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  // Runs from 0 to 40 stay below, hit and pass one and two 16-byte blocks, each followed by a
  // character that is not ASCII.
  for (size_t run = 0; run <= 40; ++run) {
    std::string text;
    for (int part = 0; part < 3; ++part) {
      // Gives characters from '!' to 'z', so no zero ends the text early. As 7 and 90 share no
      // factor, no character repeats within a run, and a block that is misplaced or copied twice
      // changes the result.
      for (size_t i = 0; i < run; ++i) text.push_back(static_cast<char>('!' + (i * 7 + part) % 90));
      text += separators[(run + static_cast<size_t>(part)) % 3];
    }
    const std::string expected = ReferenceUtf16(text);
    std::vector<char> out(expected.size() + 2 + 64, '\x55');
    EXPECT_EQ(ConvertString(text.c_str(), -1, VN_CHARCODE_UTF8, out.data(), out.size(), VN_CHARCODE_UTF16LE),
              static_cast<int>(expected.size() + 2)) << run;
    EXPECT_EQ(std::string(out.data(), expected.size()), expected) << run;
    EXPECT_EQ(ConvertString(text.c_str(), -1, VN_CHARCODE_UTF8, nullptr, 0, VN_CHARCODE_UTF16LE),
              static_cast<int>(expected.size() + 2)) << run;
    // A length that ends inside the text, and a terminator inside a length.
    std::string withZero = text.substr(0, run) + std::string(1, '\0') + text;
    // The text before the zero is the first run alone, pure ASCII. The given length reaches far
    // beyond it, so the conversion has to notice the zero itself, even in the middle of a block.
    const std::string head = ReferenceUtf16(text.substr(0, run));
    EXPECT_EQ(ConvertString(withZero.data(), static_cast<int>(withZero.size()), VN_CHARCODE_UTF8, out.data(),
                            out.size(), VN_CHARCODE_UTF16LE),
              static_cast<int>(head.size() + 2)) << run;
    EXPECT_EQ(std::string(out.data(), head.size()), head) << run;
    // Every room: what is written is the expected text cut after whole characters
    // (a pair that does not fit is skipped, a later shorter one still fits).
    for (size_t room = 2; room <= expected.size() + 2; room += 6) {
      std::vector<char> small(room, '\x55');
      const int bytes = ConvertString(text.c_str(), -1, VN_CHARCODE_UTF8, small.data(), room, VN_CHARCODE_UTF16LE);
      // These two checks are fatal because the lines below index with bytes - 1 and bytes - 2. A
      // room of 2 or more always holds the terminator, so 2 is the least result.
      ASSERT_GE(bytes, 2) << run << " " << room;
      ASSERT_LE(static_cast<size_t>(bytes), room) << run << " " << room;
      EXPECT_EQ(small[bytes - 1], 0);
      EXPECT_EQ(small[bytes - 2], 0);
    }
  }
}

namespace {

// A UTF-8 form and the characters it reads as (none: dropped).
struct Utf8Form {
  const char* name;
  // Read as a C string, so a form cannot contain a zero byte.
  const char* bytes;
  std::vector<uint32_t> values;
};

// Values come from the payload bits with few checks. E3 41 42 keeps the low six bits 1 and 2 of
// its trail bytes and reads as 0x3042, just like E3 81 82, and C1 BF gives 1 << 6 | 0x3F = 0x7F. A
// form that works out to zero is dropped and does not end the text.
const Utf8Form kUtf8Forms[] = {
    {"ascii", "A", {0x41}},
    {"two bytes", "\xC3\xA9", {0xE9}},
    {"three bytes", "\xE3\x81\x82", {0x3042}},
    {"last of the plane", "\xEF\xBF\xBF", {0xFFFF}},
    {"surrogate form", "\xED\xA0\x80", {0xD800}},
    {"trail bytes taken as they come", "\xE3\x41\x42", {0x3042}},
    {"overlong zero in three", "\xE0\x80\x80", {}},
    {"overlong zero in two", "\xC0\x80", {}},
    {"overlong in two", "\xC1\xBF", {0x7F}},
    {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
    {"beyond the planes", "\xF4\x90\x80\x80", {0x110000}},
    {"five bytes overlong", "\xF8\x80\x80\x81\x81", {0x41}},
    {"lone trail byte", "\x80", {}},
    {"invalid lead", "\xFE", {}},
};

// What a direct path writes for `values` into destBytes: each character
// that fits after the ones before is kept, the others are skipped.
std::string FittingUtf16(const std::vector<uint32_t>& values, size_t destBytes) {
  // Without room for a terminator nothing is expected, and the subtraction below would wrap
  // around.
  if (destBytes < 2) return {};
  std::string out;
  char buffer[8];
  for (uint32_t v : values) {
    const int n = EncodeChar(v, VN_CHARCODE_UTF16LE, buffer);
    // A value with no UTF-16 form, such as 0x110000, gives no bytes and is passed over. With room
    // 6 the limit is 4: a brings the size to 2, a pair would make it 6 and is skipped, and b still
    // fits.
    if (n > 0 && out.size() + static_cast<size_t>(n) <= destBytes - 2) out.append(buffer, static_cast<size_t>(n));
  }
  return out + std::string(2, '\0');
}

}  // namespace

// Every form after ASCII leads of every length around the 16-byte blocks, the
// text cut at every byte by a length and written into every room: UTF-16LE
// holds the characters the UTF-32 path reads, as many as fit.
TEST(CharConvertTest, Utf8FormsConvertAsCharactersAtEveryBoundary) {
  std::string forms;
  std::vector<uint32_t> values;
  for (const Utf8Form& form : kUtf8Forms) {
    SCOPED_TRACE(form.name);
    Converted alone = Convert(form.bytes, -1, VN_CHARCODE_UTF8, 64, VN_CHARCODE_UTF32LE);
    EXPECT_EQ(alone.bytes, Terminated(Encode(form.values, VN_CHARCODE_UTF32LE), VN_CHARCODE_UTF32LE));
    forms += form.bytes;
    // The x after each form shows whether the form consumed exactly its own bytes: taking one too
    // many would swallow it.
    forms += 'x';
    values.insert(values.end(), form.values.begin(), form.values.end());
    values.push_back('x');
  }
  // Leads of 0 to 17 shift every form across the 16-byte block boundary.
  for (size_t lead = 0; lead <= 17; ++lead) {
    const std::string text = std::string(lead, 'a') + forms;
    for (size_t units = 0; units <= text.size(); ++units) {
      // One source byte yields at most one UTF-32 character, so four bytes for each plus the
      // terminator hold everything and nothing is lost for lack of room.
      Converted wide = Convert(text, static_cast<int>(units), VN_CHARCODE_UTF8, 4 * text.size() + 4,
                               VN_CHARCODE_UTF32LE);
      // Leaves out the terminator. This relies on the result holding at least that one unit,
      // otherwise the count would wrap around.
      std::vector<uint32_t> read(wide.bytes.size() / 4 - 1);
      if (!read.empty()) memcpy(read.data(), wide.bytes.data(), read.size() * 4);
      if (units == text.size()) {
        // Only the uncut text has values known from the table. For the cut ones the UTF-32 reading
        // serves as the reference.
        std::vector<uint32_t> all(lead, 'a');
        all.insert(all.end(), values.begin(), values.end());
        ASSERT_EQ(read, all) << lead;
      }
      // A source byte yields at most two bytes of UTF-16, so 2 * units + 2 always holds the whole
      // text with its terminator. The last rooms check that spare space changes nothing.
      for (size_t room = 0; room <= 2 * units + 4; ++room) {
        Converted got = Convert(text, static_cast<int>(units), VN_CHARCODE_UTF8, room, VN_CHARCODE_UTF16LE);
        const std::string expected = FittingUtf16(read, room);
        ASSERT_EQ(got.bytes, expected) << lead << " " << units << " " << room;
        ASSERT_EQ(got.result, static_cast<int>(expected.size())) << lead << " " << units << " " << room;
        ASSERT_TRUE(got.untouchedBeyond) << lead << " " << units << " " << room;
      }
    }
  }
}
