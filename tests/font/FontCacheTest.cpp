// Font handles and the glyph cache without a device (the memory cache):
// creation defaults, ring eviction, batches bounded by the slot count, edge
// kernels, the narrow code of a character set, image glyph limits, layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "font/VnFont.h"
#include "font/VnFontWin.h"

namespace {

// Starts the font module anew for each test. Handles go into made so that TearDown can delete them
// while the module is still running; the creation settings are put back as well, since a cache
// size set by one test would otherwise reach the next.
class FontCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitFontModule(), 0); }
  void TearDown() override {
    for (int font : made) DeleteFontHandle(font);
    *FontCreationSettings() = FontCreateParams{};
    TermFontModule();
  }

  // The cache size is not a parameter of CreateFontToHandle but a shared setting read at creation,
  // so it is written on each call; 0 asks for the default.
  int Make(int size, int type, int edge = -1, int charSet = 0, int cacheCells = 0) {
    FontCreationSettings()->CacheCharCount = cacheCells;
    const int font = CreateFontToHandle(nullptr, size, -1, type, charSet, edge, 0);
    EXPECT_NE(font, -1);
    made.push_back(font);
    return font;
  }
  static FontRecord* Record(int font) { return GetFontRecord(font); }
  // Returns the number of characters handled, which can exceed the number cached. The null
  // pointers say that the lists of codes and variations are not wanted.
  static int Cache(int font, const std::u16string& text) {
    int count = 0;
    return CacheStringGlyphs(Record(font), text.data(), static_cast<int>(text.size()), nullptr, nullptr, &count);
  }
  // Valid has to be tested first, because an entry can still point to a slot that has been given
  // to another character.
  static const GlyphSlot* Cached(int font, char16_t c) {
    const FontRecord* r = Record(font);
    return r->Map[c].Valid ? r->Map[c].Slot : nullptr;
  }

  std::vector<int> made;
};

TEST_F(FontCacheTest, DefaultsShowInTheDumpLine) {
  const int font = Make(-1, -1);
  DumpHandles(VN_HANDLETYPE_FONT);
  const auto lines = ReadLogLines();
  char want[64];
  std::snprintf(want, sizeof want, "Handle:0x%08x IsFontFile:false FontName:", font);
  // Searching from the back finds the newest line for this handle, as the log may hold earlier
  // ones.
  auto line = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.find(want) != l.npos; });
  ASSERT_NE(line, lines.rend());
  EXPECT_NE(line->find("FontType:VN_FONTTYPE_NORMAL Size:16 Thickness:6 Height:"), std::string::npos) << *line;
  EXPECT_EQ(QueryFontSize(font), 16);
}

TEST_F(FontCacheTest, TwentyCellsEvictInRingOrder) {
  const int font = Make(16, VN_FONTTYPE_NORMAL, -1, 0, 20);
  // The slot numbers expected below hold only for a ring of exactly 20.
  ASSERT_EQ(Record(font)->SlotCount, 20);
  const std::u16string first20 = u"ABCDEFGHIJKLMNOPQRST";
  Cache(font, first20);
  for (char16_t c : first20) ASSERT_NE(Cached(font, c), nullptr) << static_cast<char>(c);
  // Twenty glyphs fill slots 0 to 19 and the ring position wraps round to 0.
  EXPECT_EQ(Record(font)->NextSlot, 0);
  Cache(font, u"U");  // the 21st takes slot 0 from A
  EXPECT_EQ(Cached(font, u'A'), nullptr);
  ASSERT_NE(Cached(font, u'U'), nullptr);
  EXPECT_EQ(Cached(font, u'U')->Index, 0);
  Cache(font, u"A");  // A comes back in the next ring slot, evicting B
  ASSERT_NE(Cached(font, u'A'), nullptr);
  EXPECT_EQ(Cached(font, u'A')->Index, 1);
  EXPECT_EQ(Cached(font, u'B'), nullptr);
  EXPECT_NE(Cached(font, u'C'), nullptr);
}

// Within one call the ring does not wrap onto its own glyphs: a to t take the 20 slots, and u to z
// stay uncached instead of pushing out a to f, which the same string still needs.
TEST_F(FontCacheTest, ABatchCachesNoMoreThanTheSlots) {
  const int font = Make(16, VN_FONTTYPE_NORMAL, -1, 0, 20);
  const std::u16string text = u"abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(Cache(font, text), 26);  // every character is counted
  for (int i = 0; i < 20; ++i) EXPECT_NE(Cached(font, text[i]), nullptr) << i;
  for (int i = 20; i < 26; ++i) EXPECT_EQ(Cached(font, text[i]), nullptr) << i;
}

TEST_F(FontCacheTest, SpaceIsAnAdvanceOnly) {
  const int font = Make(16, VN_FONTTYPE_NORMAL);
  Cache(font, u" \u3000A");
  // Both the ASCII space and the ideographic space must keep a valid slot, since their advance is
  // read from it even though there are no pixels.
  for (char16_t c : {u' ', u'\u3000'}) {
    const GlyphSlot* slot = Cached(font, c);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Width, 0);
    EXPECT_EQ(slot->Height, 0);
    EXPECT_GT(slot->Advance, 0);
  }
  EXPECT_GT(Cached(font, u'A')->Width, 0);
}

TEST_F(FontCacheTest, CharacterSetSevenTakesUtf8) {
  const int utf8 = Make(16, VN_FONTTYPE_NORMAL, -1, VN_CHARSET_UTF8);
  EXPECT_EQ(QueryFontCharCode(utf8), VN_CHARCODE_UTF8);
  const int sjis = Make(16, VN_FONTTYPE_NORMAL, -1, VN_CHARSET_SHIFT_JIS);
  EXPECT_EQ(QueryFontCharCode(sjis), VN_CHARCODE_SHIFT_JIS);
  // The character set gives just the initial code; a later call replaces it for this font.
  EXPECT_EQ(SetFontCharCode(VN_CHARCODE_UTF8, sjis), 0);
  EXPECT_EQ(QueryFontCharCode(sjis), VN_CHARCODE_UTF8);
}

// From these two sizes the border lies between 4, which has no brush, and 5, which has one. The
// brush is a square of 2 * 5 + 1 = 11 bytes a side, stored row by row with its centre at (5, 5).
TEST_F(FontCacheTest, EdgeSizeFiveUsesTheRoundBrush) {
  const int five = Make(16, VN_FONTTYPE_EDGE, 5);
  const int four = Make(16, VN_FONTTYPE_EDGE, 4);
  const FontRecord* r5 = Record(five);
  ASSERT_NE(r5->EdgeBrush, nullptr);
  EXPECT_EQ(Record(four)->EdgeBrush, nullptr);
  // An 11 x 11 disc of radius 5: the corners are out, the axis ends in.
  auto at = [r5](int x, int y) { return r5->EdgeBrush[y * 11 + x] != 0; };
  EXPECT_FALSE(at(0, 0));
  EXPECT_FALSE(at(1, 1));
  EXPECT_TRUE(at(0, 5));
  EXPECT_TRUE(at(5, 0));
  EXPECT_TRUE(at(5, 5));
  EXPECT_TRUE(at(2, 1));  // 9 + 16 = 25: on the circle
  // The edge grows the advance by twice its size.
  Cache(five, u"A");
  Cache(four, u"A");
  // Both fonts draw the same A, so its own advance cancels out and 2 * 5 - 2 * 4 = 2 remains.
  EXPECT_EQ(Cached(five, u'A')->Advance - Cached(four, u'A')->Advance, 2);
}

TEST_F(FontCacheTest, MeasuredWidthFollowsSpacingLinesAndKerning) {
  const int font = Make(16, VN_FONTTYPE_NORMAL);
  const int ab = MeasureTextWidth(u"AB", -1, font);
  EXPECT_GT(ab, 0);
  SetFontCharSpacing(2, font);
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, font), ab + 4);  // after each character
  SetFontCharSpacing(0, font);
  // Two lines: the longer one counts.
  EXPECT_EQ(MeasureTextWidth(u"A\nAB", -1, font), ab);
  EXPECT_EQ(MeasureTextWidth(u"AB\nA", -1, font), ab);
  // A kerning pair shifts what follows; the last character's pair is not applied.
  FontRecord* r = Record(font);
  KerningPair pairs[1] = {{u'A', u'B', -3, 0}};
  // The record's own table is kept aside because pairs lives on this stack frame; it must be back
  // in place before the font is deleted.
  KerningPair* saved = r->Kerning;
  const int savedCount = r->KerningCount;
  r->Kerning = pairs;
  r->KerningCount = 1;
  // Re-cache A so its slot finds the pair.
  r->Map[u'A'].Valid = 0;
  // Clearing Valid forces a new lookup, and clearing InUse releases the slot the old glyph held.
  r->Slots[r->Map[u'A'].Slot->Index].InUse = 0;
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, font), ab - 3);
  // The table has no pair for B followed by A, so the width is unchanged.
  EXPECT_EQ(MeasureTextWidth(u"BA", -1, font), ab);
  // A was cached while the local pairs were in place, so its entry is dropped before the saved
  // table returns.
  r->Map[u'A'].Valid = 0;
  r->Kerning = saved;
  r->KerningCount = savedCount;
}

TEST_F(FontCacheTest, InvalidHandleIsLoggedAndRefused) {
  EXPECT_EQ(MeasureTextWidth(u"AB", -1, 0x12345), -1);
  // The log is read before the delete below, because the last line is the one compared.
  const auto lines = ReadLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("フォントハンドル値が異常です"), std::string::npos);
  EXPECT_EQ(DeleteFontHandle(0x12345), -1);
}

TEST_F(FontCacheTest, SupplementaryAndVariationCodesUseTheExtendedList) {
  const int font = Make(16, VN_FONTTYPE_NORMAL);
  uint32_t codes[8], variations[8];
  int count = 0;
  // Four UTF-16 units: one for the kanji, a surrogate pair for the selector and one for X. The
  // selector joins the character before it, which leaves two codes.
  const std::u16string text = u"\u845b\U000E0100X";  // 葛 with a variation selector, then X
  CacheStringGlyphs(Record(font), text.data(), static_cast<int>(text.size()), codes, variations, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(codes[0], 0x845Bu);
  EXPECT_EQ(variations[0], 0xE0100u);
  // Map is indexed by the plain code and cannot tell variants apart, so the glyph with a selector
  // goes to the extended list; X stays in the map.
  EXPECT_EQ(Record(font)->Map[0x845B].Valid, 0);
  EXPECT_EQ(Record(font)->ExtendedCount, 1);
}

TEST_F(FontCacheTest, MissingCharactersComeFromSubstitutesWithTheirOffsets) {
  // Created directly because Make passes no face name; the test relies on this face having Latin
  // letters but no kanji.
  const int latin = CreateFontToHandle(u"DejaVu Sans Mono", 16, -1, VN_FONTTYPE_NORMAL, 0, -1, 0);
  const int japanese = Make(16, VN_FONTTYPE_NORMAL);
  ASSERT_NE(latin, -1);
  made.push_back(latin);
  ASSERT_EQ(AddSubstituteFont(latin, japanese, 3, -2), 0);
  GlyphLookup own{}, substituted{};
  ASSERT_EQ(LookupGlyph(Record(latin), u'A', 0, 1, &own), 0);
  EXPECT_EQ(own.Font, Record(latin));
  ASSERT_EQ(LookupGlyph(Record(latin), u'日', 0, 1, &substituted), 0);
  EXPECT_EQ(substituted.Font, Record(japanese));
  EXPECT_EQ(substituted.OffsetX, 3);
  EXPECT_EQ(substituted.OffsetY, -2);
  // The borrowed glyph stays with the font that owns it and leaves no entry in the borrower's map.
  EXPECT_EQ(Record(latin)->Map[u'日'].Valid, 0);
  // A substitute deleted meanwhile is dropped, and the character is missing.
  DeleteFontHandle(japanese);
  // The lookup itself notices the dead handle and removes it from the list.
  EXPECT_EQ(LookupGlyph(Record(latin), u'本', 0, 1, &substituted), -1);
  EXPECT_EQ(Record(latin)->SubstituteCount, 0);
}

// The search goes from a to b and must not start again at a. It ends with -1, and b keeps its
// substitute, because that font is alive and merely lacks the character.
TEST_F(FontCacheTest, SubstitutesNamingEachOtherEndTheSearch) {
  const int a = CreateFontToHandle(u"DejaVu Sans Mono", 16, -1, VN_FONTTYPE_NORMAL, 0, -1, 0);
  const int b = CreateFontToHandle(u"DejaVu Sans Mono", 18, -1, VN_FONTTYPE_NORMAL, 0, -1, 0);
  made.push_back(a);
  made.push_back(b);
  ASSERT_EQ(AddSubstituteFont(a, b, 0, 0), 0);
  ASSERT_EQ(AddSubstituteFont(b, a, 0, 0), 0);
  GlyphLookup found{};
  EXPECT_EQ(LookupGlyph(Record(a), u'日', 0, 1, &found), -1);
  EXPECT_EQ(Record(b)->SubstituteCount, 1);
}

}  // namespace
