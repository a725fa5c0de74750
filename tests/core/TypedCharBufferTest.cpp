// The typed-character ring on its own: capacity and wrap-around, the pop
// operations with surrogate pairs, and ReadTypedChar's byte-by-byte output
// in the narrow character code with each character's terminator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TypedCharSupport.h"
#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnInputString.h"

namespace {

class TypedCharBufferTest : public TypedCharTest {};

void PushAll(const std::u16string& units) {
  for (char16_t u : units) ASSERT_EQ(PushTypedUnit(u), 0);
}

TEST_F(TypedCharBufferTest, ReadTypedCharHandsOutBytesAndATerminatorPerCharacter) {
  struct Case {
    const char* name;
    std::u16string units;
    std::vector<int> bytes;  // every call until two 0 in a row
  };
  std::vector<Case> cases = {
      {"one letter", u"a", {97, 0, 0}},
      {"two letters", u"ab", {97, 0, 98, 0, 0}},
      {"carriage return", u"\r", {13, 0, 0}},
      {"blank", u" ", {32, 0, 0}},
      {"navigation code", u"\x1D", {0x1D, 0, 0}},
      {"nothing typed", u"", {0, 0}},
  };
  if (GetNarrowCharCode() == VN_CHARCODE_SHIFT_JIS) {
    cases.push_back({"Japanese in Shift-JIS: two bytes, then 0", u"あ", {0x82, 0xA0, 0, 0}});
    cases.push_back({"letters around it", u"xあy", {'x', 0, 0x82, 0xA0, 0, 'y', 0, 0}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTypedInput();
    PushAll(c.units);
    EXPECT_EQ(ReadTypedBytes(), c.bytes);
  }
}

TEST_F(TypedCharBufferTest, TheRingHolds1024UnitsAndDropsTheNext) {
  // Start at several places so that the indices wrap from 1024 to 0.
  for (int offset : {0, 1, 500, 1023, 1024}) {
    SCOPED_TRACE(offset);
    ClearTypedInput();
    for (int i = 0; i < offset; ++i) PushTypedUnit(u'x');
    for (int i = 0; i < offset; ++i) ASSERT_EQ(PopTypedUnit(), u'x');
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushTypedUnit(static_cast<char16_t>(0x100 + i)), 0) << i;
    EXPECT_EQ(TypedRingHasRoom(), 0);
    EXPECT_EQ(PushTypedUnit(u'!'), -1);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PopTypedUnit(), static_cast<char16_t>(0x100 + i)) << i;
    EXPECT_EQ(PopTypedUnit(), 0);
    EXPECT_EQ(TypedRingHasRoom(), 1);
  }
}

TEST_F(TypedCharBufferTest, PopTypedCharKeepsAHalfPairUntilItsSecondHalfArrives) {
  char16_t out[2] = {0, 0};
  EXPECT_EQ(PopTypedChar(out), 0);  // empty
  PushTypedUnit(0xD83D);
  EXPECT_EQ(PopTypedChar(out), 0);  // only the high half
  PushTypedUnit(0xDE00);
  ASSERT_EQ(PopTypedChar(out), 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  PushTypedUnit(0x1B);  // control codes are one unit
  PushTypedUnit(u'z');
  ASSERT_EQ(PopTypedChar(out), 1);
  EXPECT_EQ(out[0], 0x1B);
  ASSERT_EQ(PopTypedChar(out), 1);
  EXPECT_EQ(out[0], u'z');
  EXPECT_EQ(PopTypedChar(out), 0);
}

TEST_F(TypedCharBufferTest, APairThatTheNarrowCodeCannotHoldStillEndsWithItsTerminator) {
  // U+1F600 has no Shift-JIS form: whatever the converter makes of it, the
  // character ends with a 0 and the next one follows intact.
  PushAll(u"\U0001F600b");
  std::vector<int> bytes = ReadTypedBytes(1);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0);
  EXPECT_EQ(ReadTypedBytes(), (std::vector<int>{'b', 0, 0}));
}

}  // namespace
