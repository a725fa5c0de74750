// Capacity rules (the terminator always fits; output ends at the first
// piece that does not), the fixed capacities of the conveniences and the
// scratch for long formats.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/VnFormat.h"
#include "core/VnMemory.h"

namespace {

// Formats into small buffers with known contents and checks both the returned unit count and what
// is left in memory. Table rows call Utf8N while the array is being built, so the loop afterwards
// only compares strings. Utf8N reports a broken count, terminator or limit as a marker text that
// matches no expected value. The last test also arms an allocation failure, which has to be
// disarmed again after the call.
struct Case {
  const char* name;
  size_t capacity;
  std::string got;
  std::string want;
};

template <typename... Args>
std::string Utf8N(size_t capacity, const char* format, Args... args) {
  char buffer[64];
  // The fill makes an untouched unit recognisable, so capacity must stay below 64 for
  // buffer[capacity] to exist.
  memset(buffer, '#', sizeof buffer);
  int units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, capacity, format,
                            args...);
  // The count excludes the terminator, which must therefore sit at buffer[units]; with capacity 0
  // there is none to look for.
  if (units < 0 || (capacity > 0 && buffer[units] != '\0')) return "<bad result>";
  if (buffer[capacity] != '#') return "<wrote past the capacity>";
  return std::string(buffer, (size_t)units);
}

TEST(FormatCapacity, OutputEndsAtThePieceThatDoesNotFit) {
  // In "fill cut" three units are usable: 'x' and two of the three fill spaces, so "ab" is not
  // reached. In the last row "ab" leaves two of four units, U+65E5 needs three, and 'z' is not
  // output although it would fit.
  const Case cases[] = {
      {"text", 4, Utf8N(4, "abcdef"), "abc"},
      {"one unit holds only the terminator", 1, Utf8N(1, "abc"), ""},
      {"exact fit", 4, Utf8N(4, "abc"), "abc"},
      {"number cut", 4, Utf8N(4, "%d", 123456), "123"},
      {"fill cut", 4, Utf8N(4, "x%5s", "ab"), "x  "},
      {"string cut", 5, Utf8N(5, "%s!", "abcdef"), "abcd"},
      {"float cut", 6, Utf8N(6, "%f", 3.25), "3.250"},
      {"multi-byte text stops instead of skipping", 3, Utf8N(3, "a\xC3\xA9" "b"), "a"},
      {"multi-byte text that leaves the terminator", 4, Utf8N(4, "a\xC3\xA9" "b"), "a\xC3\xA9"},
      {"a character that does not fit ends the output", 5, Utf8N(5, "ab%Cz", u'日'), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FormatCapacity, ZeroCapacityWritesNothing) {
  char buffer[4] = "###";
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 0, "abc"), 0);
  EXPECT_STREQ(buffer, "###");
}

TEST(FormatCapacity, CapacityCountsUnitsOfTheOutputCode) {
  char16_t wide[8];
  memset(wide, 0xFF, sizeof wide);
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF16LE, 1, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, wide, 4, u"abcdef"), 3);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(wide[4], 0xFFFF);

  // A surrogate pair needs two units besides the terminator.
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF16LE, 1, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, wide, 3, u"a\U0001F600"),
            1);
  // Two units are usable and 'a' takes one, so no half of the pair may appear.
  EXPECT_EQ(std::u16string(wide), u"a");

  char32_t wider[4];
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF32LE, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, wider, 2, U"xyz"), 1);
  EXPECT_EQ(std::u32string(wider), U"x");
}

// WideFormatV2048 takes a va_list, so this wrapper supplies one from ordinary arguments.
int CallWideFormatV2048(char16_t* dest, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = WideFormatV2048(dest, format, args);
  va_end(args);
  return result;
}

TEST(FormatCapacity, WideFormatV2048StopsAt2047Units) {
  std::vector<char16_t> buffer(4096, u'#');
  // The full output would be 2,999 spaces and then the digit, so the cut falls inside the fill.
  EXPECT_EQ(CallWideFormatV2048(buffer.data(), u"%3000d", 1), 2047);
  EXPECT_EQ(buffer[2046], u' ');
  EXPECT_EQ(buffer[2047], u'\0');
  EXPECT_EQ(buffer[2048], u'#');
}

TEST(FormatCapacity, FormatLongerThanTheStackScratch) {
  std::string format(3000, 'a');
  format += "%d|%s";
  std::vector<char> buffer(4096);
  int units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer.data(),
                            buffer.size(), format.c_str(), 42, "end");
  EXPECT_EQ(std::string(buffer.data(), (size_t)units), std::string(3000, 'a') + "42|end");

  // Its allocation failing is the one -1 result.
  TrackedFailNthAlloc(1);
  units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer.data(), buffer.size(),
                        format.c_str(), 42, "end");
  // Disarmed before the check, so that later allocations are not affected.
  TrackedFailNthAlloc(0);
  EXPECT_EQ(units, -1);
}

}  // namespace
