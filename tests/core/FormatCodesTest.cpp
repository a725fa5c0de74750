// Character codes of the formatter: output in every unit size and byte
// order, the code of %s/%c/%S/%C arguments by wide mode, and conversion of
// those arguments to the output code.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/VnFormat.h"
#include "core/VnMemory.h"

namespace {

// Formats the same kinds of arguments under different output codes and compares the exact units
// produced. The leading parameters of FormatStringN give the output code, the wide mode flag, the
// code of narrow arguments and the code of wide ones; the format itself is written in the output
// code. Swapped builds big-endian formats and expectations, and Bytes compares by length, so zero
// bytes inside the data count too.
std::string Bytes(const void* data, size_t size) { return std::string((const char*)data, size); }

std::u16string Swapped(std::u16string text) {
  // The shift is done in int and the cast drops the excess: 0x3042 gives 0x304230, then 0x4230.
  for (char16_t& unit : text) unit = (char16_t)(unit << 8 | unit >> 8);
  return text;
}

TEST(FormatCodes, Utf16OutputInWideMode) {
  char16_t buffer[64];
  // Wide mode: %s/%c are wide (UTF-16LE), %S/%C narrow (UTF-8 here).
  int units = FormatStringN(VN_CHARCODE_UTF16LE, 1, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 64,
                            u"%s|%S|%c|%C|%3S|%-3s|", u"日本", "\xC3\xA9", u'あ', 'z', "\xE6\x97\xA5", u"\U0001F600");
  // Width is measured in output units after conversion. The three UTF-8 bytes under %3S become one
  // unit and get two spaces; the surrogate pair under %-3s is two units and gets one.
  EXPECT_EQ(std::u16string(buffer, (size_t)units), u"日本|é|あ|z|  日|\U0001F600 |");
}

TEST(FormatCodes, Utf8OutputInNarrowMode) {
  char buffer[64];
  // Narrow mode: %s/%c narrow, %S/%C wide.
  int units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 64,
                            "%s|%S|%c|%C|%lS|%hs", "ab", u"日本", 'q', u'é', u"w", "n");
  // The l and h modifiers state the argument's width explicitly, here agreeing with what S and s
  // mean in narrow mode.
  EXPECT_EQ(Bytes(buffer, (size_t)units), "ab|\xE6\x97\xA5\xE6\x9C\xAC|q|\xC3\xA9|w|n");
}

TEST(FormatCodes, Utf32OutputWithSupplementaryCharacters) {
  char32_t buffer[32];
  int units = FormatStringN(VN_CHARCODE_UTF32LE, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 32,
                            U"<%s|%S|%c|%C|%d>", "\xF0\x9F\x98\x80", u"\U0001F600", 'x', u'ü', -12);
  // Four UTF-8 bytes and a UTF-16 surrogate pair each end up as a single UTF-32 unit.
  EXPECT_EQ(std::u32string(buffer, (size_t)units), U"<\U0001F600|\U0001F600|x|ü|-12>");
}

TEST(FormatCodes, BigEndianOutputs) {
  std::u16string format16 = Swapped(u"[%s%d%c]");
  char16_t buffer16[32];
  int units = FormatStringN(VN_CHARCODE_UTF16BE, 1, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer16, 32,
                            format16.c_str(), u"あ", 42, u'z');
  EXPECT_EQ(std::u16string(buffer16, (size_t)units), Swapped(u"[あ42z]"));
  // A zero terminator reads the same in either byte order, so it needs no swap.
  EXPECT_EQ(buffer16[units], 0);

  const unsigned char format32[] = {0, 0, 0, '%', 0, 0, 0, 'x', 0, 0, 0, '-', 0, 0, 0, '%', 0, 0, 0, 'S', 0, 0, 0, 0};
  unsigned char buffer32[64];
  // Capacity is 16 because the 64-byte buffer holds 16 four-byte units.
  units = FormatStringN(VN_CHARCODE_UTF32BE, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer32, 16, format32,
                        0xAB, u"é");
  const unsigned char want[] = {0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0, '-', 0, 0, 0, 0xE9, 0, 0, 0, 0};
  EXPECT_EQ(units, 4);
  // The compared 20 bytes are four characters and the four-byte terminator.
  EXPECT_EQ(Bytes(buffer32, sizeof want), Bytes(want, sizeof want));
}

TEST(FormatCodes, ShiftJisOutput) {
  char buffer[64];
  // "あ%d%S%C|%4S|%s" in Shift-JIS; %s is Shift-JIS too, %S/%C are UTF-16LE.
  int units = FormatStringN(VN_CHARCODE_SHIFT_JIS, 0, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, buffer, 64,
                            "\x82\xA0%d%S%C|%4S|%s", 7, u"い", u'う', u"あ", "\x83\x41");
  // The kana under %4S takes two bytes, leaving two fill spaces. The literal is split before "7"
  // because a hex escape would otherwise absorb that digit.
  EXPECT_EQ(Bytes(buffer, (size_t)units), "\x82\xA0" "7" "\x82\xA2\x82\xA4|  \x82\xA0|\x83\x41");
}

TEST(FormatCodes, UnmappableCharactersAreDropped) {
  char buffer[32];
  int units = FormatStringN(VN_CHARCODE_SHIFT_JIS, 0, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, buffer, 32,
                            "[%C][%S][%3C]", u'é', u"aéb", u'é');
  // A dropped character still counts as one unit for the width, so %3C leaves 3 - 1 = 2 spaces and
  // nothing else.
  EXPECT_EQ(Bytes(buffer, (size_t)units), "[][ab][  ]");
}

TEST(FormatCodes, LongConvertedStringUsesAllocatedScratch) {
  std::u16string wide(300, u'ж');  // 600 UTF-8 bytes, past the 512-byte stack scratch
  std::vector<char> buffer(1024);
  int units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer.data(),
                            buffer.size(), "[%S]", wide.c_str());
  std::string want = "[";
  for (int i = 0; i < 300; ++i) want += "\xD0\xB6";
  want += "]";
  EXPECT_EQ(Bytes(buffer.data(), (size_t)units), want);

  // Without that scratch the directive outputs nothing.
  TrackedFailNthAlloc(1);
  units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer.data(), buffer.size(),
                        "[%S]%d", wide.c_str(), 5);
  TrackedFailNthAlloc(0);
  // The call goes on after the failure, and %d printing 5 shows that the failed %S still consumed
  // its argument.
  EXPECT_EQ(Bytes(buffer.data(), (size_t)units), "[]5");
}

TEST(FormatCodes, UnsupportedOutputCodeWritesNothing) {
  char buffer[8] = "#######";
  EXPECT_EQ(FormatStringN(437, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 8, "abc"), 0);
  // The seven marks survive, so not even a terminator was written.
  EXPECT_STREQ(buffer, "#######");
}

TEST(FormatCodes, ConveniencesUseTheCurrentCodes) {
  char16_t wide[32];
  // These calls name no codes; the narrow texts are plain ASCII letters, which read alike in the
  // ASCII-compatible codes.
  int units = WideFormat(wide, u"%s %S %d", u"wide", "narrow", 3);
  EXPECT_EQ(std::u16string(wide, (size_t)units), u"wide narrow 3");
  units = WideFormatN(wide, 4, u"%s", u"abcdef");
  EXPECT_EQ(std::u16string(wide, (size_t)units), u"abc");

  char narrow[32];
  units = NarrowFormatN(narrow, 32, "%s/%S/%x", "n", u"w", 255);
  EXPECT_EQ(Bytes(narrow, (size_t)units), "n/w/ff");
  EXPECT_EQ(narrow[units], '\0');
}

}  // namespace
