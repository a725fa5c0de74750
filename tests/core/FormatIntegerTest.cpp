// Integer conversions: length classes over one 64-bit slot per argument,
// sign, prefix, precision, width and the zero flag.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FormatHarness.h"
#include "core/VnFormat.h"

namespace {

using namespace formattest;

TEST(FormatInteger, LengthClassesTakeLowBitsOfTheSlot) {
  const Case cases[] = {
      // no class, l, w, I32: 32 bits, sign-extended for d/i
      CASE("-1", "%d", int64_t{0x1FFFFFFFF}),
      CASE("-1", "%ld", int64_t{0x1FFFFFFFF}),
      CASE("-1", "%wd", int64_t{0x1FFFFFFFF}),
      CASE("-1", "%I32i", int64_t{0x1FFFFFFFF}),
      CASE("-2147483648", "%d", INT32_MIN),
      CASE("1", "%u", uint64_t{0x100000001}),
      CASE("456789ab", "%lx", uint64_t{0x123456789AB}),
      // h: 16 bits
      CASE("22136", "%hd", 0x12345678),
      CASE("-1", "%hd", 0xFFFF),
      CASE("4464", "%hu", 70000),
      CASE("BCDE", "%hX", 0xABCDE),
      // ll, I64: 64 bits
      CASE("-9223372036854775808", "%lld", INT64_MIN),
      CASE("-9223372036854775808", "%I64d", INT64_MIN),
      CASE("18446744073709551615", "%llu", UINT64_MAX),
      CASE("1777777777777777777777", "%I64o", UINT64_MAX),
      // I alone: 32 bits for d/i, 64 for u/o/x/X
      CASE("-1", "%Id", int64_t{0x1FFFFFFFF}),
      CASE("123456789ab", "%Ix", uint64_t{0x123456789AB}),
      CASE("18446744073709551615", "%Iu", UINT64_MAX),
      CASE("ffffffff", "%x", -1),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatInteger, SignPrefixPrecisionAndFill) {
  const Case cases[] = {
      CASE("+5", "%+d", 5),
      CASE(" 5", "% d", 5),
      CASE("+5", "%+ d", 5),  // plus wins over space
      CASE("-5", "% d", -5),
      CASE("5", "%+u", 5),  // unsigned conversions never show a sign
      CASE("5", "% x", 5),
      CASE("5", "%#d", 5),  // '#' means nothing for decimal
      CASE("0XFF", "%#X", 255),
      CASE("0x0000ff", "%#08x", 255),  // '0' fill goes after the prefix
      CASE("010     |", "%-#8o|", 8),
      CASE("-0042", "%05d", -42),
      CASE("     005", "%08.3d", 5),  // '0' is ignored with a precision
      CASE("5       |", "%-08d|", 5),  // and when left-justified
      CASE("000ff", "%.5x", 255),
      CASE("   -007", "%7.3d", -7),
      CASE("000", "%.3d", 0),
      CASE("    0", "%5.0x", 0),
      CASE("0x0", "%#x", 0),
      CASE("00", "%#o", 0),
      CASE("0X00000000000000FF", "%#p", (void*)255),
      CASE("0000000000001234", "%.2p", (void*)0x1234),  // %p always shows 16 digits
      CASE("FFFFFFFFFFFFFFFF", "%hp", (void*)UINTPTR_MAX),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatInteger, StarWidthAndPrecisionTakeThirtyTwoBitArguments) {
  const Case cases[] = {
      CASE("   42", "%*d", 5, 42),
      CASE("42   |", "%-*d|", 5, 42),
      CASE("007", "%.*d", 3, 7),
      CASE("   007", "%*.*d", 6, 3, 7),
      CASE("7", "%.*d", -1, 7),  // a negative precision is none
      CASE("    1", "%*d", int64_t{0x100000005}, 1),
      CASE("*d", "%5*d"),  // '*' after width digits makes the directive invalid
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatInteger, HugeWidthAndPrecisionStopAtTheCapacity) {
  char buffer[16];
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, sizeof buffer,
                          "%2147483647d", 1),
            15);
  EXPECT_EQ(std::string(buffer), std::string(15, ' '));
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, sizeof buffer,
                          "%.99999999999d", 1),  // saturates instead of overflowing
            15);
  EXPECT_EQ(std::string(buffer), std::string(15, '0'));
}

}  // namespace
