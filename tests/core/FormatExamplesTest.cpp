// The reference examples of the formatter, plus the fixed-code callers'
// formats (memory dump line, version line).
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "FormatHarness.h"
#include "core/VnFormat.h"

namespace {

using namespace formattest;

// Compares whole outputs for a table of short formats and for a few longer, realistic lines. A
// CASE row gives the expected text first, then the format and its arguments, and holds the
// finished output by the time the loop compares it. The remaining tests call FormatStringN
// directly because they need a particular capacity, output code or wide mode.
TEST(FormatExamples, ReferenceTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // %g with its default precision of 6 stays fixed from exponent -4 up to 5, so 0.0001 and 100000
  // are fixed while 0.00001 and 1000000 are not. Infinity is cut and rounded as if its letters
  // were digits, which turns "#I" into "#J" at two places.
  const Case cases[] = {
      CASE("  2.2", "%5.1f", 2.25),  // a rest of exactly half stays down
      CASE("  2.3", "%5.1f", 2.26),
      CASE("1", "%.0f", 1.5),
      CASE("1.234568e+004", "%e", 12345.678),
      CASE("0.0001", "%g", 0.0001),
      CASE("1e-005", "%g", 0.00001),
      CASE("100000", "%g", 100000.0),
      CASE("1e+006", "%g", 1000000.0),
      CASE("-003.500", "%08.3f", -3.5),
      CASE("42    |", "%-6d|", 42),
      CASE("0xff", "%#x", 255),
      CASE("010", "%#o", 8),
      CASE("00000000000000FF", "%p", (void*)255),
      CASE("0", "%.0d", 0),
      CASE("1.#INF00", "%f", inf),
      CASE("1.#QNAN0", "%f", nan),
      CASE("1.#J", "%.2f", inf),
      CASE("[]5", "[%s]%d", (const char*)nullptr, 5),  // the null pointer still takes its slot
      CASE("q", "%q"),
      CASE("-d", "%5-d", 7),
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << "format \"" << c.format << "\"";
}

TEST(FormatExamples, CapacityOfFourKeepsThreeUnits) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 4, "abcdef"), 3);
  EXPECT_STREQ(buffer, "abc");
  // Index 4 is the first unit past the capacity; index 3 holds the terminator.
  EXPECT_EQ(buffer[4], '#');
}

TEST(FormatExamples, WideModeUpperSConvertsNarrowText) {
  char16_t buffer[32];
  int units = FormatStringN(VN_CHARCODE_UTF16LE, 1, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer, 32, u"<%S>",
                            "h\xC3\xA9\xE6\x97\xA5");  // "hé日" in UTF-8
  // Six bytes of narrow text become three UTF-16 units, so with the brackets the count is 5.
  EXPECT_EQ(std::u16string(buffer, (size_t)units), u"<hé日>");
}

TEST(FormatExamples, MemoryDumpLine) {
  char buffer[512];
  // The quotients are 1.015625 and 0.9765625, shown as 1.016 and 0.977. The file name has 11
  // characters and gets 15 spaces, and the 12-digit address gets four zeros in front.
  int units = FormatStringN(VN_CHARCODE_ASCII, 0, VN_CHARCODE_ASCII, VN_CHARCODE_UTF16LE, buffer, 512,
                            "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  "
                            "ID:%-5d  addr:%016llx",
                            1040, 1040 / 1024.0, 1000, 1000 / 1024.0, 42, "VnModel.cpp", 120, 7,
                            0x7F00DEADBEEFull);
  EXPECT_EQ(std::string(buffer, (size_t)units),
            "\tsize:      1040(     1.016kb)  user size:      1000(     0.977kb)  time:00042  "
            "file:VnModel.cpp                 line:120     ID:7      addr:00007f00deadbeef");
}

TEST(FormatExamples, VersionLineInUtf16WithShiftJisArgument) {
  char16_t buffer[64];
  // Wide mode is 0 although the output is UTF-16, so %s reads a narrow argument: the mode is
  // independent of the output's unit size.
  int units = FormatStringN(VN_CHARCODE_UTF16LE, 0, VN_CHARCODE_SHIFT_JIS, VN_CHARCODE_UTF16LE, buffer, 64,
                            u"Vantleライブラリ Ver%s\n", "0.1a");
  EXPECT_EQ(std::u16string(buffer, (size_t)units), u"Vantleライブラリ Ver0.1a\n");
}

}  // namespace
