// String helpers with an explicit code and their narrow and wide forms.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/VnChar.h"

namespace {

// UTF-16 text re-encoded in `code`, with its terminator.
std::string In(int code, const std::u16string& text) {
  // The size bounds every sample passed through here: the converted text and its terminator must
  // fit in 256 bytes, which is 64 UTF-32 units.
  char buffer[256];
  int n = ConvertString(text.c_str(), -1, VN_CHARCODE_UTF16LE, buffer, sizeof(buffer), code);
  // The explicit length matters because wide encodings hold zero bytes inside the text. UTF-16
  // "ab" comes back as 6 bytes, terminator included, where a plain C-string constructor would stop
  // at the first zero.
  return std::string(buffer, n);
}

// The destination after an operation; bytes never written stay 'X'.
std::string Dest(const std::vector<char>& d) { return std::string(d.begin(), d.end()); }

// Each row runs one operation on a 12-byte buffer prefilled with 'X' and compares all 12 bytes, so
// a row checks both what was written and where writing stopped.
TEST(CharStringTest, CopiesAndAppends) {
  struct Case {
    const char* name;
    int code;
    std::string initial;  // destination before, 'X' fills the rest of 12 bytes
    // One signature for every operation, so a single loop can drive them all; an adapter ignores
    // the arguments its function does not take.
    int (*op)(int code, void* dst, size_t bytes, const void* src, int n);
    // Capacity in bytes whatever the code, and for appends it covers the text already in the
    // destination.
    size_t bytes;
    std::string src;
    // Counted in units of the code, not bytes, and read only by the n-copy rows.
    int n;
    std::string after;  // the whole 12 bytes
  };
  // These lambdas capture nothing, which is what lets them convert to the plain function pointer
  // in Case::op.
  auto copyBounded = [](int code, void* d, size_t b, const void* s, int) { return CodeStrCopyBounded(code, d, b, s); };
  auto nCopy = [](int code, void* d, size_t b, const void* s, int n) { return CodeStrNCopy(code, d, b, s, n); };
  auto cat = [](int code, void* d, size_t, const void* s, int) { return CodeStrCat(code, d, s); };
  auto catBounded = [](int code, void* d, size_t b, const void* s, int) { return CodeStrCatBounded(code, d, b, s); };
  auto copy = [](int code, void* d, size_t, const void* s, int) { return CodeStrCopy(code, d, s); };
  const std::string x12(12, 'X');
  // Bounded forms reserve the terminator first and then take whole characters. With 5 bytes of
  // UTF-16 there is room for one unit and the terminator, so the fifth byte stays 'X'. With 3
  // bytes of Shift-JIS, "a" plus a two-byte character would need 4, so only "a" is kept. The
  // n-copy differs: 3 units of "abcdef" leave no terminator, while 5 units of "abc" write two
  // zeros after the text.
  const Case cases[] = {
      {"copy", 65001, "", copy, 0, "abc", 0, std::string("abc\0XXXXXXXX", 12)},
      {"bounded copy fits", 65001, "", copyBounded, 8, "abc", 0, std::string("abc\0XXXXXXXX", 12)},
      {"bounded copy truncates", 65001, "", copyBounded, 3, "abc", 0, std::string("ab\0XXXXXXXXX", 12)},
      {"bounded copy without room", 65001, "", copyBounded, 0, "abc", 0, x12},
      {"bounded copy of utf-16 units", 1200, "", copyBounded, 5, In(1200, u"abc"), 0,
       std::string("a\0\0\0XXXXXXXX", 12)},
      {"bounded copy keeps characters whole", 932, "", copyBounded, 3, "a\x82\xA0", 0,
       std::string("a\0XXXXXXXXXX", 12)},
      {"bounded copy of utf-8 pairs whole", 65001, "", copyBounded, 4, "\xC3\xA9\xC3\xA9", 0,
       std::string("\xC3\xA9\0XXXXXXXXX", 12)},
      {"n-copy fills with zeros", 65001, "", nCopy, 12, "abc", 5, std::string("abc\0\0XXXXXXX", 12)},
      {"n-copy adds no terminator", 65001, "", nCopy, 12, "abcdef", 3, std::string("abcXXXXXXXXX", 12)},
      {"n-copy is clamped to the capacity", 65001, "", nCopy, 4, "abcdef", 10, std::string("abcdXXXXXXXX", 12)},
      {"n-copy counts units", 1201, "", nCopy, 12, In(1201, u"ab"), 3, std::string("\0a\0b\0\0XXXXXX", 12)},
      {"append", 65001, "ab", cat, 0, "cd", 0, std::string("abcd\0XXXXXXX", 12)},
      {"append utf-32", 32766, In(32766, u"a"), cat, 0, In(32766, u"b"), 0,
       std::string("a\0\0\0b\0\0\0\0\0\0\0", 12)},
      {"bounded append fits", 65001, "ab", catBounded, 12, "cd", 0, std::string("abcd\0XXXXXXX", 12)},
      {"bounded append stops for the terminator", 65001, "ab", catBounded, 5, "cde", 0,
       std::string("abcd\0XXXXXXX", 12)},
      {"bounded append into a full buffer", 65001, "ab", catBounded, 3, "c", 0, std::string("ab\0XXXXXXXXX", 12)},
      {"bounded append keeps characters whole", 932, "a", catBounded, 4, "\x82\xA0\x82\xA2", 0,
       std::string("a\x82\xA0\0XXXXXXXX", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> d(12, 'X');
    // Copy rows leave the destination without any terminator; append rows need one, since the
    // append has to find the end of the existing text.
    if (!c.initial.empty()) {
      std::string init = c.initial;
      // Wide initial texts come from In and already end in a terminator. The one-byte ones are
      // plain literals whose terminator was lost in the std::string, so it is put back here.
      if (GetCharCodeUnitSize(c.code) == 1) init.push_back('\0');
      memcpy(d.data(), init.data(), init.size());
    }
    // Four zero bytes form a terminator for the widest unit, UTF-32, and so serve every code in
    // the table.
    std::string src = c.src + std::string(4, '\0');
    // Success is expected even where the text is cut or there is no room at all; truncation shows
    // only in the destination bytes.
    EXPECT_EQ(c.op(c.code, d.data(), c.bytes, src.data(), c.n), 0);
    EXPECT_EQ(Dest(d), c.after);
  }
  // Code 437 is the unsupported case: it is reported as -1, unlike truncation above, which returns
  // 0.
  char d[4];
  EXPECT_EQ(CodeStrCopy(437, d, "a"), -1);
  EXPECT_EQ(CodeStrCatBounded(437, d, 4, "a"), -1);
}

// Comparisons are held to exactly -1, 0 or 1, not just to a sign, so callers may rely on those
// values.
TEST(CharStringTest, LengthsAndComparisons) {
  enum Op { kLen, kCmp, kCmpNarrow, kICmp, kNCmp };
  // `expected` is a length for kLen and an ordering for the rest; `b` is unused by kLen and `n` is
  // read only by kNCmp.
  struct Case { const char* name; Op op; int code; std::string a; std::string b; int n; int expected; };
  // The folded rows pin the direction of folding: '[' (0x5B) sorts after "a" only if the letter
  // becomes 'A' (0x41), as 'a' itself is 0x61. They also rank a one-byte character before a
  // two-byte one, so 0xB1 comes before 0x82 0xA0 although its first byte is larger. In the narrow
  // rows a byte is widened without sign, making 0xE9 equal to U+00E9.
  const Case cases[] = {
      {"utf-16 length in units", kLen, 1200, In(1200, u"a\u3042\U0001F600"), "", 0, 4},
      {"shift-jis length in bytes", kLen, 932, In(932, u"a\u3042"), "", 0, 3},
      {"utf-32 length", kLen, 32767, In(32767, u"ab"), "", 0, 2},
      {"unsupported length", kLen, 437, "abc", "", 0, 0},
      {"less", kCmp, 65001, "abc", "abd", 0, -1},
      {"equal", kCmp, 65001, "abc", "abc", 0, 0},
      {"prefix first", kCmp, 65001, "ab", "abc", 0, -1},
      {"bytes are unsigned", kCmp, 1252, "\xE9", "a", 0, 1},
      {"big-endian units by value", kCmp, 1201, In(1201, u"\u0100"), In(1201, u"\u00FF"), 0, 1},
      {"utf-32be units by value", kCmp, 32767, In(32767, u"\u0100"), In(32767, u"\u00FF"), 0, 1},
      {"wide against bytes", kCmpNarrow, 1200, In(1200, u"abc"), "abc", 0, 0},
      {"big-endian against bytes", kCmpNarrow, 1201, In(1201, u"abc"), "abc", 0, 0},
      {"shorter against bytes", kCmpNarrow, 1200, In(1200, u"ab"), "abc", 0, -1},
      {"units against unsigned bytes", kCmpNarrow, 1200, In(1200, u"\u00E9"), "\xE9", 0, 0},
      {"unit above any byte", kCmpNarrow, 1200, In(1200, u"\u3042"), "\xFF", 0, 1},
      {"case folded", kICmp, 65001, "Hello", "hELLO", 0, 0},
      {"folded less", kICmp, 65001, "abc", "ABD", 0, -1},
      {"folding puts [ after letters", kICmp, 65001, "[", "a", 0, 1},
      {"ended string first", kICmp, 65001, "a", "a\xE3\x81\x82", 0, -1},
      {"shorter character first", kICmp, 932, "\xB1", "\x82\xA0", 0, -1},
      {"only ascii letters fold", kICmp, 1252, "\xE9", "\xC9", 0, 1},
      {"utf-16 case folded", kICmp, 1201, In(1201, u"Ab\u3042"), In(1201, u"aB\u3042"), 0, 0},
      {"n units equal", kNCmp, 65001, "abcx", "abcy", 3, 0},
      {"n units differ", kNCmp, 65001, "abcx", "abcy", 4, -1},
      {"n zero", kNCmp, 65001, "a", "b", 0, 0},
      {"n past the end", kNCmp, 1200, In(1200, u"ab"), In(1200, u"ab"), 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = c.a + std::string(4, '\0');
    std::string b = c.b + std::string(4, '\0');
    int got = 0;
    switch (c.op) {
      case kLen: got = CodeStrLen(c.code, a.data()); break;
      case kCmp: got = CodeStrCmp(c.code, a.data(), b.data()); break;
      case kCmpNarrow: got = CodeStrCmpNarrow(c.code, a.data(), b.data()); break;
      case kICmp: got = CodeStrICmp(c.code, a.data(), b.data()); break;
      case kNCmp: got = CodeStrNCmp(c.code, a.data(), b.data(), c.n); break;
    }
    EXPECT_EQ(got, c.expected);
    // Swapping the arguments must negate the result, and equal texts stay 0. The narrow comparison
    // cannot be swapped this way because its two sides have different unit types.
    if (c.op == kCmp || c.op == kICmp) {
      int back = c.op == kCmp ? CodeStrCmp(c.code, b.data(), a.data()) : CodeStrICmp(c.code, b.data(), a.data());
      EXPECT_EQ(back, -c.expected) << "swapped";
    }
  }
}

// A search that stepped by bytes would find a false match inside a two-byte character, so several
// rows place the wanted byte value in a trail position ahead of, or behind, the real match.
TEST(CharStringTest, SearchesStepByWholeCharacters) {
  enum Op { kStr, kChr, kRChr };
  // `offset` is in bytes from the start of the text, even for wide codes, and -1 stands for a null
  // result. `needle` serves kStr and `value` the two character searches.
  struct Case { const char* name; Op op; int code; std::string text; std::string needle; uint32_t value; int offset; };
  // Character values are whole characters: 0x82A0 is lead byte then trail byte, and 0x1F600
  // matches a surrogate pair at its first unit. Searching for 0 finds the terminator itself, at
  // offset 3 in "abc".
  const Case cases[] = {
      // 0x95 0x5C is one character whose trail byte equals '\'
      {"substring skips trail bytes", kStr, 932, "\x95\x5C\x8E\xA6\\x", "\\", 0, 4},
      {"substring", kStr, 65001, "abcabc", "ca", 0, 2},
      {"substring missing", kStr, 65001, "abcabc", "cb", 0, -1},
      {"empty needle", kStr, 65001, "abc", "", 0, 0},
      {"needle longer than the text", kStr, 65001, "ab", "abc", 0, -1},
      {"utf-16 substring", kStr, 1200, In(1200, u"x\u3042y"), In(1200, u"y").substr(0, 2), 0, 4},
      {"character skips trail bytes", kChr, 932, "\x95\x5C\\", "", '\\', 2},
      {"shift-jis character by value", kChr, 932, "a\x82\xA0", "", 0x82A0, 1},
      {"surrogate pair by value", kChr, 1200, In(1200, u"a\U0001F600"), "", 0x1F600, 2},
      {"character missing", kChr, 65001, "abc", "", 'z', -1},
      {"terminator", kChr, 65001, "abc", "", 0, 3},
      {"last dot", kRChr, 65001, "a.b.c", "", '.', 3},
      {"last character skips trail bytes", kRChr, 932, "\\\x95\x5C", "", '\\', 0},
      {"last missing", kRChr, 1201, In(1201, u"abc"), "", 'z', -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text + std::string(4, '\0');
    std::string needle = c.needle + std::string(4, '\0');
    void* found = c.op == kStr   ? CodeStrStr(c.code, text.data(), needle.data())
                  : c.op == kChr ? CodeStrChr(c.code, text.data(), c.value)
                                 : CodeStrRChr(c.code, text.data(), c.value);
    if (c.offset < 0) EXPECT_EQ(found, nullptr);
    else EXPECT_EQ(found, text.data() + c.offset);
  }
}

// The change is made in place and only to characters that are ASCII letters in their own encoding.
// The overlong pair 0xC1 0xA1 would decode to 'a' (1 * 64 + 0x21 = 0x61) yet must keep its bytes.
TEST(CharStringTest, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case { const char* name; int code; bool upper; std::string text; std::string after; };
  // The split literals are needed: a hex escape takes every hex digit that follows, so "\x80BC"
  // would be read as one escape.
  const Case cases[] = {
      // 0x83 0x61 is one character whose trail byte is 'a'
      {"shift-jis trail bytes stay", 932, true, "a\x83\x61z", "A\x83\x61Z"},
      {"utf-16be", 1201, true, In(1201, u"abC"), In(1201, u"ABC")},
      {"utf-32le", 32766, false, In(32766, u"AbC"), In(32766, u"abc")},
      {"non-ascii letters stay", 65001, false, "\xC3\x80" "BC", "\xC3\x80" "bc"},
      {"overlong forms stay", 65001, true, "\xC1\xA1" "a", "\xC1\xA1" "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text + std::string(4, '\0');
    EXPECT_EQ(c.upper ? CodeStrUpper(c.code, text.data()) : CodeStrLower(c.code, text.data()), 0);
    // Comparing the padding too shows that nothing at or after the terminator changed.
    EXPECT_EQ(text, c.after + std::string(4, '\0'));
  }
}

// INT_MIN is the edge case, since its magnitude does not fit in an int and negating it first would
// overflow.
TEST(CharStringTest, IntegersToText) {
  struct Case { int code; int value; std::string text; };
  // Lengths are given explicitly to keep the zero bytes, and the literals are split so that "\0"
  // followed by a digit is not read as a longer octal escape.
  const Case cases[] = {
      {65001, 0, std::string("0\0", 2)},
      {65001, -123, std::string("-123\0", 5)},
      {65001, INT_MAX, std::string("2147483647\0", 11)},
      {65001, INT_MIN, std::string("-2147483648\0", 12)},
      {1201, 42, std::string("\0" "4\0" "2\0\0", 6)},
      {32766, -7, std::string("-\0\0\0" "7\0\0\0\0\0\0\0", 12)},
  };
  for (const Case& c : cases) {
    char out[64];
    memset(out, 'X', sizeof(out));
    EXPECT_EQ(CodeIntToString(c.code, c.value, out), 0);
    // One byte more than the expected text is compared; it must still be 'X', so the terminator is
    // the last byte written.
    EXPECT_EQ(std::string(out, c.text.size() + 1), c.text + "X") << c.value;
  }
}

TEST(CharStringTest, TextToIntegers) {
  struct Case { int code; std::string text; int value; };
  // Out-of-range values saturate instead of wrapping: 2147483648 gives INT_MAX. Leading white
  // space and one sign are accepted, parsing stops at the first non-digit, and a sign with no
  // digit right after it gives 0.
  const Case cases[] = {
      {65001, "  -2147483649", INT_MIN},
      {65001, "x1", 0},
      {65001, "2147483647", INT_MAX},
      {65001, "2147483648", INT_MAX},
      {65001, "-2147483648", INT_MIN},
      {65001, "99999999999999999999999", INT_MAX},
      {65001, " \t\n\v\f\r+42abc", 42},
      {65001, "-", 0},
      {65001, "- 1", 0},
      {65001, "007", 7},
      {1201, In(1201, u"  -12x"), -12},
      {932, "\x82\xA0" "1", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text + std::string(4, '\0');
    EXPECT_EQ(CodeStringToInt(c.code, text.data()), c.value) << c.text;
  }
}

TEST(CharStringTest, TextTo64BitIntegers) {
  struct Case { std::string text; int64_t value; };
  // The digit limit counts leading zeros: 255 digits still parse to 5, while 256 give -1 although
  // the value is just as small. A caller cannot tell that -1 from a parsed "-1".
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"  +12", 12},
      {"x", 0},
      {std::string(255, '0') + "5", -1},  // 256 digits
      {std::string(254, '0') + "5", 5},   // 255 digits
  };
  for (const Case& c : cases) EXPECT_EQ(CodeStringToInt64(c.text.c_str()), c.value) << c.text;
  EXPECT_EQ(WideStringToInt64(u" -77"), -77);
}

TEST(CharStringTest, TextToReals) {
  struct Case { int code; std::string text; double value; };
  // An exponent without digits is ignored, so "1e+" is 1. Overflow gives a signed HUGE_VAL and
  // underflow 0. The long rows need digits and exponent combined before any range limit applies:
  // 400 ones alone exceed a double, but scaled by e-399 they are 1.11...
  const Case cases[] = {
      {65001, "3.25", 3.25},
      {65001, " \t-1.5e3", -1500.0},
      {65001, ".5", 0.5},
      {65001, "+7.", 7.0},
      {65001, "2E-2", 0.02},
      {65001, "1e", 1.0},
      {65001, "1e+", 1.0},
      {65001, "12.5x", 12.5},
      {65001, "abc", 0.0},
      {65001, ".", 0.0},
      {65001, "0.1000000000000000055511151231257827", 0.1},
      {65001, "1e400", HUGE_VAL},
      {65001, "-1e400", -HUGE_VAL},
      {65001, "1e-400", 0.0},
      {65001, "0." + std::string(56, '0') + "1e57", 1.0},
      {65001, std::string(400, '1') + "e-399", 1.1111111111111111},
      {1200, In(1200, u"6.5"), 6.5},
  };
  for (const Case& c : cases) {
    std::string text = c.text + std::string(4, '\0');
    // EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, so these rows do not
    // prove exact rounding.
    EXPECT_DOUBLE_EQ(CodeStringToReal(c.code, text.data()), c.value) << c.text;
  }
}

TEST(CharStringTest, NarrowAndWideFormsUseTheirCodes) {
  char16_t wide[16];
  EXPECT_EQ(WideStrCopy(wide, u"ab\u3042"), 0);
  EXPECT_EQ(WideStrLen(wide), 3);
  EXPECT_EQ(WideStrCmpNarrow(u"abc", "abc"), 0);
  EXPECT_EQ(WideStrICmp(u"ABC", u"abc"), 0);
  EXPECT_EQ(WideStrRChr(u"a.b.c", '.'), static_cast<const char16_t*>(u"a.b.c") + 3);
  // Reuses the buffer from the copy above; the comparison that follows depends on the new text
  // bringing its own terminator.
  EXPECT_EQ(WideIntToString(-5, wide), 0);
  EXPECT_EQ(WideStrCmp(wide, u"-5"), 0);
  EXPECT_EQ(WideStringToInt(u" 42"), 42);
  EXPECT_DOUBLE_EQ(WideStringToReal(u"2.5"), 2.5);

  // The narrow code is asked for at run time, so the sample is encoded for it and the length is
  // checked against the explicit-code form rather than a constant.
  const int narrow = GetNarrowCharCode();
  const std::string text = In(narrow, u"ab");
  char buffer[16];
  // This copy has to come first: it gives the uninitialised buffer the terminated "ab" that the
  // append and the later checks build on.
  EXPECT_EQ(NarrowStrCopyBounded(buffer, sizeof(buffer), text.c_str()), 0);
  EXPECT_EQ(NarrowStrLen(buffer), CodeStrLen(narrow, text.c_str()));
  EXPECT_EQ(NarrowStrCat(buffer, "c"), 0);
  EXPECT_EQ(NarrowStrCmp(buffer, "abc"), 0);
  EXPECT_EQ(NarrowStrChr(buffer, 'c'), buffer + 2);
  EXPECT_EQ(NarrowStringToInt("-3"), -3);
}

}  // namespace
