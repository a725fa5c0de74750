/*
 * Passes a table of version facts through DescribeOs and compares the text and the numeric code it
 * returns for each row.
 */
#include <gtest/gtest.h>

#include <string>

#include "system/VnSystem.h"
#include "base/VnWinAPI.h"

namespace {

TEST(OsReportTest, NamesAndCodes) {
  struct Case {
    // Neighbouring rows differ in the one fact that decides the result. Version 10.0 gives code
    // 268 at build 19045 but 269 at build 22000, while the suffix "C" changes only the name of
    // Windows 95, not its code. A host row returns its own text as the name.
    OsVersionFacts facts;
    const char16_t* name;
    int code;
  } cases[] = {
      {{0, 3, 10, 0, u""}, u"Windows 3.1", 0},
      {{1, 4, 0, 950, u"C"}, u"Windows 95 OSR2", 1},
      {{1, 4, 0, 950, u""}, u"Windows 95", 1},
      {{1, 4, 10, 2222, u"A"}, u"Windows 98 SE", 2},
      {{1, 4, 90, 3000, u""}, u"Windows Me", 3},
      {{2, 3, 51, 1057, u""}, u"Windows NT 3.51", 260},
      {{2, 4, 0, 1381, u""}, u"Windows 4.0", 261},
      {{2, 5, 0, 2195, u""}, u"Windows 2000", 262},
      {{2, 5, 1, 2600, u""}, u"Windows XP", 263},
      {{2, 6, 0, 6002, u""}, u"Windows Vista", 264},
      {{2, 6, 1, 7601, u""}, u"Windows 7", 265},
      {{2, 6, 2, 9200, u""}, u"Windows 8", 266},
      {{2, 6, 3, 9600, u""}, u"Windows 8.1", 267},
      {{2, 10, 0, 19045, u""}, u"Windows 10", 268},
      {{2, 10, 0, 22000, u""}, u"Windows 11", 269},
      {{2, 10, 1, 0, u""}, u"Windows 10 After", 268},
      {{VER_PLATFORM_VANTLE_HOST, 6, 1, 0, u"Linux 6.1.0-28-amd64"}, u"Linux 6.1.0-28-amd64", 268},
  };
  for (const Case& c : cases) {
    char16_t name[160];
    // No row expects -1, so a code that is never written fails the comparison.
    int code = -1;
    DescribeOs(c.facts, name, 160, &code);
    EXPECT_EQ(std::u16string(name), std::u16string(c.name));
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
