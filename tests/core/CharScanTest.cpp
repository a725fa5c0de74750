// CodeScanFormat: fields, widths, sizes, scan sets, text in other codes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "core/VnChar.h"

namespace {

// UTF-8 source and format; narrow fields in Shift-JIS, wide ones in UTF-16LE.
int Scan(const char* src, const char* format, ...) {
  // The arguments pass through varargs, so the compiler does not match them to the format. Each
  // pointer must refer to a type of the size that its conversion stores.
  va_list args;
  va_start(args, format);
  // The count is kept in a variable so that va_end runs before the return.
  int n = CodeScanFormat(VN_CHARCODE_UTF8, 0, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, src, format, args);
  va_end(args);
  return n;
}

// Source and format are untyped because their unit width depends on the code, and both must be in
// that same code. wideMode is passed through to choose the code of the text fields.
int ScanIn(int code, int wideMode, const void* src, const void* format, ...) {
  va_list args;
  va_start(args, format);
  int n = CodeScanFormat(code, wideMode, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, src, format, args);
  va_end(args);
  return n;
}

// Takes exactly n bytes and does not look for a terminator, which makes it fit for a field that
// has none.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// run declares its own variables, scans into them and returns the count, a colon and the fields as
// one string. One comparison then covers everything a row stored, and no row sees the values of
// another.
struct Case {
  const char* name;
  std::function<std::string()> run;  // the count and the fields, as text
  std::string expected;
};

void RunCases(const std::vector<Case>& cases) {
  // The checks are not fatal, so a failing row does not hide the ones after it.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Rows that expect no conversion preset their variable to 7, so "0:7" shows both that nothing was
// counted and that the variable was not written.
TEST(CharScanTest, Integers) {
  RunCases({
      {"two decimals", [] { int a = 0, b = 0; int n = Scan("12 -34", "%d %d", &a, &b);
                            return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b); }, "2:12,-34"},
      {"i with a hex prefix", [] { int a = 0; int n = Scan("0x1A", "%i", &a);
                                   return std::to_string(n) + ":" + std::to_string(a); }, "1:26"},
      {"i with an octal prefix", [] { int a = 0; int n = Scan("017", "%i", &a);
                                      return std::to_string(n) + ":" + std::to_string(a); }, "1:15"},
      {"i negative hex", [] { int a = 0; int n = Scan("-0x10", "%i", &a);
                              return std::to_string(n) + ":" + std::to_string(a); }, "1:-16"},
      {"0x without a digit is zero", [] { int a = 9; char rest[8] = {}; int n = Scan("0xg", "%i%s", &a, rest);
                                          // The expected "0xg" is the number 0 followed by the
                                          // rest "xg": only the zero is consumed, and the x is
                                          // left for the next field.
                                          return std::to_string(n) + ":" + std::to_string(a) + rest; }, "2:0xg"},
      {"unsigned", [] { unsigned a = 0; int n = Scan("4294967295", "%u", &a);
                        return std::to_string(n) + ":" + std::to_string(a); }, "1:4294967295"},
      {"octal and hex", [] { int a = 0, b = 0, c = 0; int n = Scan("777 ff 0XFF", "%o %x %X", &a, &b, &c);
                             // 777 in octal is 7 * 64 + 7 * 8 + 7 = 511. The hex conversions
                             // accept digits with or without the 0x prefix, in either case.
                             return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b) + "," +
                                    std::to_string(c); }, "3:511,255,255"},
      {"h stores 16 bits", [] { int32_t a[2] = {-1, -1}; int n = Scan("70000", "%hd", a);
                                // 70000 is 0x11170, and its low 16 bits 0x1170 are 4464. The
                                // second element must keep its -1, so the store may not reach
                                // beyond the first.
                                return std::to_string(n) + ":" + std::to_string([&] { int16_t h; std::memcpy(&h, a, sizeof h); return h; }()) + "," +
                                       std::to_string(a[1]); }, "1:4464,-1"},
      {"l stores 32 bits", [] { int32_t a[2] = {-1, -1}; int n = Scan("-5", "%ld", a);
                                return std::to_string(n) + ":" + std::to_string(a[0]) + "," + std::to_string(a[1]); },
       "1:-5,-1"},
      {"I64 stores 64 bits", [] { int64_t a = 0; int n = Scan("-9000000000", "%I64d", &a);
                                  // The value is too large for 32 bits, so a narrower store would
                                  // change it.
                                  return std::to_string(n) + ":" + std::to_string(a); }, "1:-9000000000"},
      {"width splits a number", [] { int a = 0, b = 0; int n = Scan("12345", "%3d%d", &a, &b);
                                     // The width ends the first number after three digits, and the
                                     // second field goes on with the next one without needing a
                                     // space.
                                     return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b); },
       "2:123,45"},
      {"suppressed field is not counted", [] { int a = 0; int n = Scan("1 2", "%*d %d", &a);
                                               // The suppressed field consumes the 1 but takes no
                                               // pointer, so the single argument belongs to the
                                               // second field.
                                               return std::to_string(n) + ":" + std::to_string(a); }, "1:2"},
      {"no digits stops", [] { int a = 7; int n = Scan("abc", "%d", &a);
                               return std::to_string(n) + ":" + std::to_string(a); }, "0:7"},
      {"a sign alone stops", [] { int a = 7; int n = Scan("- 1", "%d", &a);
                                  return std::to_string(n) + ":" + std::to_string(a); }, "0:7"},
  });
}

// std::to_string prints six decimals, which is why the expected texts carry trailing zeros.
TEST(CharScanTest, Reals) {
  RunCases({
      {"float", [] { float f = 0; int n = Scan("3.25", "%f", &f);
                     return std::to_string(n) + ":" + std::to_string(f); }, "1:3.250000"},
      {"l is double", [] { double d = 0; int n = Scan(" -1.5e3", "%lf", &d);
                           return std::to_string(n) + ":" + std::to_string(d); }, "1:-1500.000000"},
      {"e and g letters", [] { float a = 0, b = 0; double c = 0; int n = Scan("2.5E-2 4 .5", "%e %G %Lg", &a, &b, &c);
                               // The field with L is given a double, just like the one with l
                               // above.
                               return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b) + "," +
                                      std::to_string(c); }, "3:0.025000,4.000000,0.500000"},
      {"width cuts the number", [] { float a = 0; int b = 0; int n = Scan("1.2345", "%4f%d", &a, &b);
                                     // The point counts towards the width: four characters are
                                     // "1.23", and 45 is left for the integer.
                                     return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b); },
       "2:1.230000,45"},
      {"not a number", [] { float a = 0; int n = Scan("x", "%f", &a); return std::to_string(n); }, "0"},
  });
}

TEST(CharScanTest, TextFields) {
  RunCases({
      {"s skips spaces and stops at one", [] { char a[16] = {}, b[16] = {}; int n = Scan("  hello world", "%s%s", a, b);
                                               return std::to_string(n) + ":" + a + "," + b; }, "2:hello,world"},
      {"s width", [] { char a[16] = {}, b[16] = {}; int n = Scan("abcdef", "%3s%s", a, b);
                       return std::to_string(n) + ":" + a + "," + b; }, "2:abc,def"},
      {"c does not skip spaces", [] { char a = 0; int n = Scan(" x", "%c", &a);
                                      return std::to_string(n) + ":[" + a + "]"; }, "1:[ ]"},
      {"c width stores no terminator", [] { char a[5]; memset(a, 'X', 5); int n = Scan("abcd", "%3c", a);
                                            // The array is filled with X first, so the two left at
                                            // the end show that three characters were stored and
                                            // no terminator after them.
                                            return std::to_string(n) + ":" + Bytes(a, 5); }, "1:abcXX"},
      {"scan set range", [] { char a[16] = {}; int n = Scan("abc123", "%[a-z]", a);
                              return std::to_string(n) + ":" + a; }, "1:abc"},
      {"negated set", [] { char a[16] = {}, b[16] = {}; int n = Scan("key,value", "%[^,],%s", a, b);
                           // The set stops in front of the comma. The comma in the format then
                           // consumes it, otherwise the second field would start with it.
                           return std::to_string(n) + ":" + a + "|" + b; }, "2:key|value"},
      {"bracket first is a member", [] { char a[16] = {}; int n = Scan("]a]b", "%[]a]", a);
                                         // A bracket right after the opening one belongs to the
                                         // set, and the next one closes it. The field takes "]a]"
                                         // and stops at b.
                                         return std::to_string(n) + ":" + a; }, "1:]a]"},
      {"dash first or last is itself", [] { char a[16] = {}, b[16] = {}; int n = Scan("-a-b z-", "%[-a]b %[z-]", a, b);
                                            // The first set holds a dash and a, so it takes "-a-"
                                            // and leaves b for the literal. The second takes "z-",
                                            // where a dash before the closing bracket forms no
                                            // range.
                                            return std::to_string(n) + ":" + a + "|" + b; }, "2:-a-|z-"},
      {"set width", [] { char a[16] = {}; int n = Scan("aaaa", "%2[a]", a); return std::to_string(n) + ":" + a; },
       "1:aa"},
      {"empty set match stops", [] { char a[16] = "keep"; int n = Scan("123", "%[a-z]", a);
                                     // The field keeps its old text when nothing matches: no empty
                                     // string is stored.
                                     return std::to_string(n) + ":" + a; }, "0:keep"},
      {"unterminated set stops", [] { char a[16] = "keep"; int n = Scan("abc", "%[abc", a);
                                      return std::to_string(n) + ":" + a; }, "0:keep"},
      {"japanese range", [] { char16_t a[16] = {}; int n = Scan("ひらがなカタカナ", "%l[ぁ-ん]", a);
                              // The range compares whole characters, not UTF-8 bytes. The four
                              // hiragana match and the first katakana ends the field, which is
                              // stored in UTF-16 because of the l.
                              return std::to_string(n) + ":" + std::to_string(std::u16string(a).size()) +
                                     (std::u16string(a) == u"ひらがな" ? "ok" : "bad"); }, "1:4ok"},
  });
}

TEST(CharScanTest, LiteralsAndEnds) {
  RunCases({
      {"literal mismatch", [] { int a = 7; int n = Scan("y=5", "x=%d", &a);
                                return std::to_string(n) + ":" + std::to_string(a); }, "0:7"},
      {"stops at the first mismatch", [] { int a = 0, b = 7; int n = Scan("1;2", "%d,%d", &a, &b);
                                           // The number before the mismatch stays stored and
                                           // counted, while the field behind it is never reached.
                                           return std::to_string(n) + ":" + std::to_string(a) + "," + std::to_string(b); },
       "1:1,7"},
      {"percent literal", [] { int a = 0; int n = Scan("%7", "%%%d", &a);
                               return std::to_string(n) + ":" + std::to_string(a); }, "1:7"},
      {"space matches any spacing", [] { int a = 0, b = 0; int n = Scan("1\t\n  2", "%d %d", &a, &b);
                                         return std::to_string(n) + ":" + std::to_string(b); }, "2:2"},
      {"input ends", [] { int a = 0, b = 7; int n = Scan("5", "%d %d", &a, &b);
                          return std::to_string(n) + ":" + std::to_string(b); }, "1:7"},
      {"unknown conversion stops", [] { int a = 7; int n = Scan("5", "%q", &a); return std::to_string(n); }, "0"},
  });
}

// Which code a text field stores in: wide mode and the letter's case pick
// the wide or the narrow code, h and l force one.
TEST(CharScanTest, TextFieldsTakeTheCodeOfTheirWidth) {
  const std::string sjis = "\x82\xA0\x82\xA2";  // a-i in Shift-JIS
  const std::u16string wideText = u"あい";
  struct Case { const char* name; int wideMode; const char* format; bool wide; };
  // s takes the code of the mode and S the other one, a set follows the mode, and h or l decides
  // whatever the mode is.
  const Case cases[] = {
      {"narrow mode s", 0, "%s", false}, {"narrow mode S", 0, "%S", true},  {"wide mode s", 1, "%s", true},
      {"wide mode S", 1, "%S", false},   {"h forces narrow", 1, "%hs", false}, {"l forces wide", 0, "%ls", true},
      {"narrow mode set", 0, "%[^x]", false}, {"wide mode set", 1, "%[^x]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[32];
    // Clearing the buffer gives the string read back below an end in either width.
    memset(out, 0, sizeof(out));
    if (c.wideMode) {
      std::u16string format;
      // The format has to be in the code of the source, so in wide mode it is widened one
      // character at a time, which works because the formats are plain ASCII.
      for (const char* f = c.format; *f; ++f) format.push_back(char16_t(*f));
      EXPECT_EQ(ScanIn(VN_CHARCODE_UTF16LE, 1, wideText.c_str(), format.c_str(), out), 1);
    } else {
      EXPECT_EQ(ScanIn(VN_CHARCODE_SHIFT_JIS, 0, sjis.c_str(), c.format, out), 1);
    }
    // The same bytes are read back as UTF-16 or as Shift-JIS, so text stored in the wrong code
    // does not compare equal.
    if (c.wide) EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), wideText);
    else EXPECT_EQ(std::string(out), sjis);
  }
}

TEST(CharScanTest, NarrowAndWideForms) {
  int a = 0;
  char16_t word[8] = {};
  EXPECT_EQ(WideScanFormat(u"12 ab", u"%d %s", &a, word), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(std::u16string(word), u"ab");
  char narrow[8] = {};
  // a still holds 12 from the wide call, so finding 34 shows that this call stored its own number.
  EXPECT_EQ(NarrowScanFormat("34 cd", "%d %s", &a, narrow), 2);
  EXPECT_EQ(a, 34);
  EXPECT_EQ(std::string(narrow), "cd");
}

}  // namespace
