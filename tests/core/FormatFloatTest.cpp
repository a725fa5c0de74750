// Floating-point conversions: exact digits with rounding only above half,
// three-digit exponents, %g choices, %a, the "1.#INF"/"1.#QNAN" forms and
// precisions beyond the stack scratch.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FormatHarness.h"
#include "core/VnFormat.h"
#include "core/VnMemory.h"

namespace {

using namespace formattest;

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// The exact decimal value of the double nearest 0.1.
const char kExactTenth[] = "0.1000000000000000055511151231257827021181583404541015625";
// The 309 integer digits of the largest double.
const char kLargestInteger[] =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045895"
    "35143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423045832"
    "36903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";

TEST(FormatFloat, FixedAndExponentRounding) {
  const Case cases[] = {
      CASE("0", "%.0f", 0.5),  // exactly half: down, whatever the last digit
      CASE("2", "%.0f", 2.5),
      CASE("3", "%.0f", 3.5),
      CASE("1", "%.0f", 0.6),
      CASE("0.12", "%.2f", 0.125),
      CASE("1.00", "%.2f", 1.005),  // the double is 1.00499999...
      CASE("10.0", "%.1f", 9.96),   // carry into a new integer digit
      CASE("0.000000", "%f", 5e-7),
      CASE("0.000001", "%f", 6e-7),
      CASE("-0.0", "%.1f", -0.01),
      CASE("0.000000", "%f", -0.0),  // negative zero has no sign
      CASE("+0.0", "%+.1f", -0.0),
      CASE("1.", "%#.0f", 1.0),
      CASE("  +1.50", "%+7.2f", 1.5),
      CASE("-1.50  |", "%-7.2f|", -1.5),
      CASE(" 1.5", "% .1f", 1.5),
      CASE("123456789012345683968.000000", "%f", 1.2345678901234568e20),
      CASE("0.000000e+000", "%e", 0.0),
      CASE("2e+000", "%.0e", 2.5),
      CASE("1e+001", "%.0e", 9.6),
      CASE("1.000e+001", "%.3e", 9.9996),  // the mantissa is rescaled after the carry
      CASE("2.5e-001", "%.1e", 0.25),
      CASE("1.E+002", "%#.0E", 123.0),
      CASE("1.797693e+308", "%e", DBL_MAX),
      CASE("4.940656e-324", "%e", kMinSubnormal),
      CASE("2.225074e-308", "%e", DBL_MIN),
      CASE("1.2345678901e+004", "%.10e", 12345.678901),
      CASE("0001.500e+000", "%013.3e", 1.5),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatFloat, GeneralChoosesFormAndDropsZeros) {
  const Case cases[] = {
      CASE("0", "%g", 0.0),
      CASE("1.5", "%g", 1.5),
      CASE("123.456", "%g", 123.456),
      CASE("1.23457e+008", "%g", 123456789.0),
      CASE("0.000123457", "%g", 0.000123456789),
      CASE("10", "%g", 9.9999996),  // rounded to 6 digits, then shown fixed
      CASE("1E-010", "%G", 1e-10),
      CASE("1e+002", "%.0g", 123.0),  // precision 0 counts as 1
      CASE("1.23e+003", "%.3g", 1234.5),
      CASE("0.10000000000000001", "%.17g", 0.1),
      CASE("0.100000000000000006", "%.18g", 0.1),
      // '#' keeps the zeros and the point
      CASE("1.00000", "%#g", 1.0),
      CASE("100000.", "%#g", 100000.0),
      CASE("1.00000e+006", "%#g", 1000000.0),
      CASE("0.000100", "%#.3g", 0.0001),
      CASE("0.00000", "%#g", 0.0),
      CASE("5.", "%#.0g", 5.0),
      CASE("  1.5", "%5g", 1.5),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatFloat, HexadecimalForm) {
  const Case cases[] = {
      CASE("0x1.000000p+0", "%a", 1.0),
      CASE("0x1.000000P+0", "%A", 1.0),
      CASE("-0x1.000000p+1", "%a", -2.0),
      CASE("0x0.000000p+0", "%a", 0.0),
      CASE("0x1.99999ap-4", "%a", 0.1),  // rest above half: up
      CASE("0x1.999999999999ap-4", "%.13a", 0.1),
      CASE("0x1.999999999999a000p-4", "%.16a", 0.1),
      CASE("0x1p+0", "%.0a", 1.5),  // rest of exactly 8: down
      CASE("0x1p+1", "%.0a", 1.75),  // 2.0 is rescaled to 1.0
      CASE("0x1.p+0", "%#.0a", 1.0),
      CASE("0x1.000000p-1074", "%a", kMinSubnormal),
      CASE("0x1.FFFFFFFFFFFFFP+1023", "%.13A", DBL_MAX),
      CASE("0x0001.00p+0", "%012.2a", 1.0),  // '0' fill after the "0x"
      CASE("+0x1.8p+0", "%+.1a", 1.5),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatFloat, InfinityAndNanFormsByLetterAndPrecision) {
  const Case cases[] = {
      CASE("1", "%.0f", kInf),
      CASE("1.", "%#.0f", kInf),
      CASE("1.$", "%.1f", kInf),
      CASE("1.#J", "%.2f", kInf),
      CASE("1.#IO", "%.3f", kInf),
      CASE("1.#INF", "%.4f", kInf),
      CASE("1.#INF00", "%f", kInf),
      CASE("-1.#INF00", "%f", -kInf),
      CASE("1.$", "%.1f", kNan),
      CASE("1.#R", "%.2f", kNan),
      CASE("1.#QO", "%.3f", kNan),
      CASE("1.#QNB", "%.4f", kNan),
      CASE("1.#QNAN", "%.5f", kNan),
      CASE("1.#QNAN0", "%f", -kNan),  // NaN never shows a minus sign
      CASE("1.#QNAN0", "%f", std::numeric_limits<double>::signaling_NaN()),
      CASE("+1.#QNAN0", "%+f", kNan),
      CASE("1.#INF00e+000", "%e", kInf),
      CASE("1.#QNAN0E+000", "%E", kNan),
      CASE("1.#INF", "%g", kInf),
      CASE("1.#QNAN", "%G", kNan),
      CASE("1.#J", "%.3g", kInf),
      CASE("1", "%.1g", kInf),
      CASE("1", "%.0g", kInf),
      CASE("1.#INF", "%.20g", kInf),  // no trailing zeros for %g
      CASE("0x1.#INF00p+0", "%a", kInf),
      CASE("0x1.#QNAN0P+0", "%A", kNan),
      CASE("-01.#INF00", "%010f", -kInf),  // '0' fill like a number
      CASE("  1.#INF00", "%10f", kInf),
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatFloat, LargestDoubleShowsAllIntegerDigits) {
  EXPECT_EQ(Utf8("%f", DBL_MAX), std::string(kLargestInteger) + ".000000");
  EXPECT_EQ(Utf8("%.0f", -DBL_MAX), "-" + std::string(kLargestInteger));
  // The stack scratch's worst case: all integer digits and 1,023 decimals.
  EXPECT_EQ(Utf8("%.1023f", DBL_MAX), std::string(kLargestInteger) + "." + std::string(1023, '0'));
}

TEST(FormatFloat, PrecisionBeyondTheStackScratch) {
  std::string tenth = kExactTenth;
  EXPECT_EQ(Utf8("%.1100f", 0.1), tenth + std::string(1100 - (tenth.size() - 2), '0'));
  EXPECT_EQ(Utf8("%.1100f", DBL_MAX), std::string(kLargestInteger) + "." + std::string(1100, '0'));
  std::string e = Utf8("%.1500e", 0.1);
  EXPECT_EQ(e.substr(0, 56), "1." + tenth.substr(3));
  EXPECT_EQ(e.substr(e.size() - 6), "0e-001");
  EXPECT_EQ(e.size(), 1502u + 5u);

  // The smallest subnormal has 1,074 decimals ending in 5: cut one earlier
  // the rest is exactly half and stays down.
  std::string full = Utf8("%.1074f", kMinSubnormal);
  ASSERT_EQ(full.size(), 1076u);
  EXPECT_EQ(full.substr(0, 325), "0." + std::string(323, '0'));
  EXPECT_EQ(full.substr(full.size() - 12), "533447265625");
  std::string cut = Utf8("%.1073f", kMinSubnormal);
  EXPECT_EQ(cut, full.substr(0, full.size() - 1));
}

TEST(FormatFloat, DigitScratchFailureFallsBackToPrecision1024) {
  TrackedFailNthAlloc(1);
  std::string s = Utf8("%.2000f", 1.0);
  TrackedFailNthAlloc(0);
  EXPECT_EQ(s, "1." + std::string(1024, '0'));
}

}  // namespace
