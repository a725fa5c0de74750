// The platform font layer on the real GDI stand-in: creation with the
// leading adjustment and metrics, every rasterization level, kerning order,
// coverage with substitutes, face fallback, text-output fonts, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/VnWinAPI.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFontWin.h"

namespace {

// One call of the store step, kept for later checks. The bitmap bytes are copied into bits;
// glyph.Bitmap is still the pointer from the call and must not be read afterwards, only compared
// with null.
struct Captured {
  int slot;
  uint32_t code, variation;
  RasterizedGlyph glyph;
  std::vector<uint8_t> bits;        // Height rows of Pitch bytes
  bool zeroRowsBefore = true;       // the buffer's rows + 1 rows before the bitmap are clear
};
// Shared by the hook and the tests. TestFont::rasterize empties it first; a test that calls
// RasterizeGlyph directly and then looks here has to clear it itself.
std::vector<Captured> g_captured;

// Takes the place of the step that would put a glyph into the font's cache, so the rasterizer's
// output can be examined before anything converts it. Returning 0 reports the glyph as stored.
int captureGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation, const RasterizedGlyph* glyph) {
  Captured c{slot, code, variation, *glyph, {}};
  if (glyph->Bitmap) {
    c.bits.assign(glyph->Bitmap, glyph->Bitmap + static_cast<size_t>(glyph->Height) * glyph->Pitch);
    if (glyph->FormatLevel != kGlyphLevelTextOut) {
      // Steps back Height + 1 rows: with 12 rows of 4 bytes that is 52 bytes. The pointer is
      // compared with the buffer's start first, so the bytes are read only when they lie inside
      // the buffer. Text-output glyphs are left out since they are drawn into a surface instead.
      const uint8_t* before = glyph->Bitmap - static_cast<size_t>(glyph->Height + 1) * glyph->Pitch;
      c.zeroRowsBefore = before >= font->Platform->GlyphBuffer &&
                         std::all_of(before, glyph->Bitmap, [](uint8_t v) { return v == 0; });
    }
  }
  g_captured.push_back(c);
  return 0;
}

// Owns one platform font for the length of a scope. The constructor fills the record and creates
// the font, leaving the result in created for the test to check; the destructor releases it. The
// record is public so that tests can change cache settings between creation and rasterizing.
struct TestFont {
  FontRecord record{};
  FontCreateParams params{};
  int created = -1;
  TestFont(const char16_t* face, int size, int type, int thickness = 4, int italic = 0, int charSet = 0,
           int noLeadingAdjust = 0, int check = 0) {
    std::u16string name(face);
    // The copy leaves out the terminator and relies on record{} having zeroed the array, so the
    // name must be shorter than FaceName.
    std::copy(name.begin(), name.end(), record.FaceName);
    record.Size = static_cast<uint16_t>(size);
    record.Thickness = static_cast<uint16_t>(thickness);
    record.FontType = type;
    record.Italic = static_cast<uint8_t>(italic);
    record.CharSet = static_cast<uint16_t>(charSet);
    params.NoLeadingAdjust = noLeadingAdjust;
    created = CreatePlatformFont(&params, &record, check);
  }
  // Runs after a failed creation too, when Platform is null, so DeletePlatformFont has to cope
  // with such a record.
  ~TestFont() { DeletePlatformFont(&record); }
  // After creation this is the name of the face the system matched, which can differ from the one
  // asked for.
  std::u16string face() const { return record.FaceName; }
  // The glyph as the store step got it; fails the test when none came.
  Captured rasterize(uint32_t code, uint32_t variation = 0) {
    g_captured.clear();
    EXPECT_EQ(RasterizeGlyph(&record, 7, code, variation), 0) << code;
    // An ASSERT macro returns without a value and cannot be used in a function that returns one,
    // hence the explicit failure. The empty result keeps the next line from reading g_captured[0]
    // when there is none.
    if (g_captured.size() != 1) {
      ADD_FAILURE() << "no glyph stored for " << code;
      return Captured{};
    }
    EXPECT_EQ(g_captured[0].slot, 7);
    EXPECT_EQ(g_captured[0].code, code);
    EXPECT_EQ(g_captured[0].variation, variation);
    return g_captured[0];
  }
};

// Reads one pixel in either storage form. One-bit levels pack eight pixels to a byte with the
// leftmost in the top bit: x = 10 is byte 1, shifted right by 7 - 2 = 5. The other levels hold one
// byte per pixel. The comparison relies on the one-bit levels being numbered up to
// kGlyphLevel1Bit16x and the others above it.
int pixel(const Captured& c, int x, int y) {
  const uint8_t* row = c.bits.data() + static_cast<size_t>(y) * c.glyph.Pitch;
  return c.glyph.FormatLevel <= kGlyphLevel1Bit16x ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
}

// Asks the system directly and not through the WinAPI table, so the expected numbers do not depend
// on the layer under test or on a hook. The cell height is positive, which in GDI means that it
// includes the internal leading.
TEXTMETRICW osMetrics(int cell, const char16_t* face, int weight = 400, int italic = 0) {
  HFONT font = CreateFontW(cell, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                           FIXED_PITCH, face);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // A font must not be deleted while it is selected into a device context, so the old object goes
  // back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  return tm;
}

// Searches all lines with their stamp removed. A hit says that the text was logged at some point,
// not that the latest call logged it.
bool logHas(const std::string& text) {
  for (const std::string& line : ReadLogLines())
    if (StripLogStamp(line, false).find(text) != std::string::npos) return true;
  return false;
}

// Puts the capturing hook in place and holds every test to a balanced count of tracked blocks.
// Fonts local to a test body are destroyed before TearDown runs, so whatever is still counted
// there was leaked by the layer.
class FontPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    SetGlyphStoreStep(captureGlyph);
    allocations_ = TrackedCount();
  }
  void TearDown() override {
    // Disarms the failure counter in case a test left early through an ASSERT; otherwise the next
    // test would inherit the failing allocation.
    TrackedFailNthAlloc(0);
    SetGlyphStoreStep(nullptr);
    // A batch left open would keep its device context, so each BeginGlyphBatch that succeeds needs
    // its EndGlyphBatch.
    EXPECT_EQ(GlyphBatch.Dc, nullptr);
    EXPECT_EQ(TrackedCount(), allocations_) << "tracked blocks leaked";
  }
  int allocations_ = 0;
};

TEST_F(FontPlatformTest, MetricsWithAndWithoutTheLeadingAdjustment) {
  struct Case { const char16_t* face; int size; int type; int italic; };
  const Case cases[] = {
      {u"IPAGothic", 16, VN_FONTTYPE_NORMAL, 0},         {u"IPAGothic", 32, VN_FONTTYPE_ANTIALIASING, 1},
      {u"DejaVu Sans", 16, VN_FONTTYPE_NORMAL, 0},       {u"DejaVu Sans", 20, VN_FONTTYPE_ANTIALIASING_4X4, 0},
      {u"Noto Sans CJK JP", 24, VN_FONTTYPE_ANTIALIASING_8X8, 1},
  };
  for (const Case& c : cases) {
    for (int noAdjust : {0, 1}) {
      SCOPED_TRACE(std::string(c.face[0] == u'I' ? "IPA" : c.face[0] == u'D' ? "DejaVu" : "Noto") + " size " +
                   std::to_string(c.size) + " type " + std::to_string(c.type) + " noAdjust " + std::to_string(noAdjust));
      TestFont font(c.face, c.size, c.type, 4, c.italic, 0, noAdjust);
      ASSERT_EQ(font.created, 0);
      // Supersampled types rasterize f times larger and shrink later. The system is therefore
      // asked for f * size, and its answers are divided by f to get back to final pixels.
      const int f = FontSupersampling(c.type);
      const TEXTMETRICW first = osMetrics(f * c.size, c.face, 400, c.italic);
      const int leading = first.tmInternalLeading + first.tmExternalLeading;
      TEXTMETRICW used = first;
      int topAdjust = 0;
      if (!noAdjust && leading > 0) {
        // Enlarges the cell so that the characters without leading reach the asked size. For a
        // request of 16 with a height of 16 and a leading of 2, it is 16 * 16 / 14 = 18 after
        // cutting. The growth in height then becomes TopAdjust.
        used = osMetrics(f * c.size * first.tmHeight / (first.tmHeight - leading), c.face, 400, c.italic);
        topAdjust = (used.tmHeight - first.tmHeight) / f;
        // The characters themselves come out about as high as asked.
        EXPECT_NEAR(used.tmHeight - used.tmInternalLeading - used.tmExternalLeading, f * c.size, f + 1);
      }
      EXPECT_EQ(font.record.TopAdjust, topAdjust);
      EXPECT_EQ(font.record.Height, used.tmHeight / f + 1);
      // Rounds the ascent to the nearest pixel, halves upward: 58 at 4x is 14 with a remainder of
      // 2, and 2 * 2 >= 4 makes it 15. At 1x the remainder is 0 and nothing is added.
      const int ascent = used.tmAscent / f + ((used.tmAscent % f) * 2 >= f ? 1 : 0);
      EXPECT_EQ(font.record.Ascent, ascent);
      // Slanted glyphs need more room, so an italic cell is 1.35 times the widest character plus
      // 5.4, in integer steps. A width of 80 at 4x gives 80 * 135 / 4 = 2,700, and 3,240 / 100 =
      // 32.
      EXPECT_EQ(font.record.CellSize, c.italic ? (used.tmMaxCharWidth * 135 / f + 540) / 100
                                               : used.tmMaxCharWidth / f + 4);
      EXPECT_EQ(font.record.Platform->UseTextOut, 0);
      ASSERT_NE(font.record.Platform->Coverage, nullptr);
      EXPECT_GT(font.record.Platform->Coverage[0], 0);
    }
  }
  // IPAGothic 16 has leading, so the adjustment really ran above.
  const TEXTMETRICW ipa = osMetrics(16, u"IPAGothic");
  EXPECT_GT(ipa.tmInternalLeading + ipa.tmExternalLeading, 0);
  // The font is a temporary: its record is read before the end of the statement, where the
  // destructor frees it.
  EXPECT_GT(TestFont(u"IPAGothic", 16, 0).record.TopAdjust, 0);
}

TEST_F(FontPlatformTest, EveryFormatLevelForAsciiAndKanji) {
  // Each row pairs a font type and its cache settings with the expected level and that level's
  // highest pixel value. The 65-step gray appears just where plain antialiasing meets a texture
  // cache of 32 bits; with 16 bits or without the texture cache it is the 17-step one.
  struct Case { int type; int textureCache; int bitDepth; int level; int maxValue; };
  const Case cases[] = {
      {VN_FONTTYPE_NORMAL, 1, 16, kGlyphLevel1Bit, 1},
      {VN_FONTTYPE_EDGE, 0, 16, kGlyphLevel1Bit, 1},
      {VN_FONTTYPE_ANTIALIASING, 1, 32, kGlyphLevelGray65, 64},
      {VN_FONTTYPE_ANTIALIASING_EDGE, 1, 16, kGlyphLevelGray17, 16},
      {VN_FONTTYPE_ANTIALIASING, 0, 32, kGlyphLevelGray17, 16},
      {VN_FONTTYPE_ANTIALIASING_4X4, 1, 32, kGlyphLevel1Bit4x, 1},
      {VN_FONTTYPE_ANTIALIASING_EDGE_8X8, 1, 32, kGlyphLevel1Bit8x, 1},
      {VN_FONTTYPE_ANTIALIASING_16X16, 1, 32, kGlyphLevel1Bit16x, 1},
  };
  for (int size : {16, 32}) {
    for (const Case& c : cases) {
      TestFont font(u"", size, c.type, 6);
      ASSERT_EQ(font.created, 0);
      // Creation has already run, so the cache settings are written over here, before the batch
      // opens and the level is picked for each glyph.
      font.record.TextureCache = c.textureCache;
      font.record.TextureBitDepth = c.bitDepth;
      const int f = FontSupersampling(c.type);
      // An open batch shares its device context and metrics among the glyphs that follow.
      // GlyphBatch.Metrics is read right after, while the batch belongs to this font.
      ASSERT_EQ(BeginGlyphBatch(&font.record), 0);
      const int tmAscent = GlyphBatch.Metrics.tmAscent, tmHeight = GlyphBatch.Metrics.tmHeight;
      for (uint32_t code : {uint32_t(u'A'), uint32_t(u'g'), uint32_t(0x6F22), uint32_t(0x3042)}) {
        SCOPED_TRACE("size " + std::to_string(size) + " type " + std::to_string(c.type) + " code " +
                     std::to_string(code));
        const Captured g = font.rasterize(code);
        EXPECT_EQ(g.glyph.Blank, 0);
        EXPECT_EQ(g.glyph.FormatLevel, c.level);
        const int rowBytes = c.maxValue == 1 ? (g.glyph.Width + 7) / 8 : g.glyph.Width;
        // Rows are padded to four bytes. A width of 9 takes 2 bytes at one bit per pixel, giving a
        // pitch of 4, and 9 bytes in gray, giving 12.
        EXPECT_EQ(g.glyph.Pitch, (rowBytes + 3) & ~3);
        EXPECT_TRUE(g.zeroRowsBefore);
        // The black box sits inside the cell: below the top, above the bottom.
        EXPECT_GE(g.glyph.Top, -f);
        // A tolerance of f is one final pixel, whatever the supersampling.
        EXPECT_LE(g.glyph.Top + g.glyph.Height, tmHeight + f);
        EXPECT_GT(g.glyph.Advance, f * size / 3);
        EXPECT_LE(g.glyph.Width, f * (font.record.CellSize + 1));
        int peak = 0, ink = 0;
        for (int y = 0; y < g.glyph.Height; ++y) {
          // Walks the whole pitch and not just the width, so padding is checked as well: a one-bit
          // row of width 9 with a pitch of 4 has 32 columns, and columns 9 to 31 must be empty.
          const int bitsPerRow = c.maxValue == 1 ? g.glyph.Pitch * 8 : g.glyph.Pitch;
          for (int x = 0; x < bitsPerRow; ++x) {
            const int v = pixel(g, x, y);
            if (x >= g.glyph.Width) {
              EXPECT_EQ(v, 0) << "ink beyond the black box at " << x << "," << y;
              continue;
            }
            EXPECT_LE(v, c.maxValue);
            peak = std::max(peak, v);
            ink += v != 0;
          }
        }
        // Reaching the highest value shows that the data really uses the scale of its level.
        // 17-step data labelled as 65-step would stop at 16.
        EXPECT_EQ(peak, c.maxValue);
        EXPECT_GT(ink, g.glyph.Width * g.glyph.Height / 10);
        if (code == 0x6F22) {
          // A kanji fills most of the em, scaled by the supersampling factor.
          EXPECT_GT(g.glyph.Width, f * size * 3 / 4);
          EXPECT_GT(g.glyph.Height, f * size * 3 / 4);
          EXPECT_LT(g.glyph.Top, tmAscent);
        }
      }
      // Blanks: only an advance, the full-width space twice the half-width one.
      const Captured space = font.rasterize(u' ');
      const Captured ideographic = font.rasterize(0x3000);
      // A blank still goes through the store step, with no bitmap and a width of 0, because text
      // layout needs its advance.
      EXPECT_EQ(space.glyph.Blank, 1);
      EXPECT_EQ(ideographic.glyph.Blank, 1);
      EXPECT_EQ(space.glyph.Width, 0);
      EXPECT_EQ(space.glyph.Bitmap, nullptr);
      EXPECT_GT(space.glyph.Advance, 0);
      // (A synthetic bold widens each advance once, so allow for it.)
      EXPECT_NEAR(ideographic.glyph.Advance, 2 * space.glyph.Advance, f + f * size / 10);
      // Closes the batch while its font still exists; the font is destroyed at the end of this
      // loop pass.
      EndGlyphBatch(&font.record);
    }
  }
}

TEST_F(FontPlatformTest, KerningIsSortedAndScaledBySupersampling) {
  for (int type : {VN_FONTTYPE_NORMAL, VN_FONTTYPE_ANTIALIASING_4X4}) {
    TestFont font(u"DejaVu Sans", 24, type);
    ASSERT_EQ(font.created, 0);
    ASSERT_GT(font.record.KerningCount, 100);
    const KerningPair* k = font.record.Kerning;
    for (int i = 1; i < font.record.KerningCount; ++i) {
      // Packs both codes into one number with First on top, so a plain comparison orders by First
      // and then by Second. Equal neighbours are allowed.
      const uint64_t a = uint64_t(k[i - 1].First) << 32 | k[i - 1].Second, b = uint64_t(k[i].First) << 32 | k[i].Second;
      ASSERT_LE(a, b) << i;
    }
    const KerningPair* av = std::find_if(k, k + font.record.KerningCount,
                                         [](const KerningPair& p) { return p.First == u'A' && p.Second == u'V'; });
    // Must hold before av is used, since find_if returns the end pointer when the pair is missing.
    ASSERT_NE(av, k + font.record.KerningCount);
    EXPECT_LT(av->Amount, 0);
    // The size is 24 final pixels, so an amount left in supersampled units would be likely to show
    // up as too large here.
    EXPECT_GT(av->Amount, -24);
    // The OS's amount at the rasterized (supersampled) size, brought back to pixels.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font.record.Platform->Font);
    // With a null buffer the call returns the number of pairs, which sizes the vector for the
    // second call that fills it.
    std::vector<KERNINGPAIR> os(GetKerningPairsW(dc, 0, nullptr));
    GetKerningPairsW(dc, static_cast<DWORD>(os.size()), os.data());
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_EQ(static_cast<int>(os.size()), font.record.KerningCount);
    const int f = FontSupersampling(type);
    for (const KERNINGPAIR& p : os) {
      if (p.wFirst == u'A' && p.wSecond == u'V') {
        // The small bias f / 4 is added before the division cuts toward zero. At 4x an amount of
        // -7 becomes (1 - 7) / 4 = -1; at 1x the bias is 0 and the amount stays as it is.
        EXPECT_EQ(av->Amount, (f / 4 + p.iKernAmount) / f);
      }
    }
  }
  // A font without a kerning table has none.
  TestFont ipa(u"IPAGothic", 16, 0);
  EXPECT_EQ(ipa.record.KerningCount, 0);
}

TEST_F(FontPlatformTest, FacesFallBackAndReportTheMatchedName) {
  // No face: the platform's fixed-pitch Japanese face.
  TestFont none(u"", 16, 0);
  ASSERT_EQ(none.created, 0);
  EXPECT_EQ(none.face(), u"IPAGothic");
  TestFont gothic(u"ＭＳ ゴシック", 16, 0);
  EXPECT_EQ(gothic.face(), u"IPAGothic");
  // A face nobody installed still makes a font, under an installed name.
  TestFont missing(u"No Such Face 123", 16, 0, 4, 0, VN_CHARSET_SHIFT_JIS);
  ASSERT_EQ(missing.created, 0);
  EXPECT_NE(missing.face(), u"No Such Face 123");
  EXPECT_FALSE(missing.face().empty());
  EXPECT_GT(missing.rasterize(0x3042).glyph.Width, 0);
  // A face that lacks the font's character set is asked for with the ANSI one.
  TestFont latin(u"DejaVu Sans", 16, 0, 4, 0, VN_CHARSET_SHIFT_JIS, 0, 1);
  ASSERT_EQ(latin.created, 0);
  LOGFONTW lf{};
  // Reads back the request the font was made from, which shows the character set finally used and
  // not the one in the record.
  GetObjectW(latin.record.Platform->Font, sizeof lf, &lf);
  EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
  TestFont japanese(u"IPAGothic", 16, 0, 4, 0, VN_CHARSET_SHIFT_JIS, 0, 1);
  GetObjectW(japanese.record.Platform->Font, sizeof lf, &lf);
  EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
}

TEST_F(FontPlatformTest, ListFontFacesCountsDistinctNames) {
  // A null buffer only counts. The result sizes the second call, which must then return the same
  // number.
  const int all = ListFontFaces(nullptr, 0, nullptr, VN_CHARSET_SHIFT_JIS);
  ASSERT_GE(all, 2);
  // Each name has a fixed slot of 64 units, so name i starts at i * 64.
  std::vector<char16_t> names(static_cast<size_t>(all) * 64);
  ASSERT_EQ(ListFontFaces(names.data(), all, nullptr, VN_CHARSET_SHIFT_JIS), all);
  std::vector<std::u16string> seen;
  for (int i = 0; i < all; ++i) {
    std::u16string name(names.data() + i * 64);
    // Windows lists faces for vertical writing under a leading @; they must not appear here.
    EXPECT_NE(name[0], u'@');
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0);
    seen.push_back(name);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), u"IPAGothic"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), u"DejaVu Sans"), 0);
  // Capacity bounds what is written and returned.
  std::vector<char16_t> two(2 * 64 + 64, u'#');
  EXPECT_EQ(ListFontFaces(two.data(), 2, nullptr, VN_CHARSET_SHIFT_JIS), 2);
  // The third slot was filled with marks and stands right behind a capacity of two, so a changed
  // mark means a write past the end.
  EXPECT_EQ(two[2 * 64], u'#');
  EXPECT_EQ(ListFontFaces(nullptr, 0, u"DejaVu Sans", 0), 1);
  // The face exists, as the line before shows, but does not serve this character set, so the count
  // is 0 and not an error.
  EXPECT_EQ(ListFontFaces(nullptr, 0, u"DejaVu Sans", VN_CHARSET_SHIFT_JIS), 0);
  EXPECT_GT(ListFontFaces(nullptr, 0, nullptr, 0), all);
}

TEST_F(FontPlatformTest, CoverageSendsMissingCodesToSubstitutes) {
  TestFont font(u"DejaVu Sans", 16, 0);
  ASSERT_EQ(font.created, 0);
  // Only the count is set; no substitute font is attached. It is enough to make the rasterizer
  // refuse codes that the coverage table lacks, leaving the caller to try another font.
  font.record.SubstituteCount = 1;
  g_captured.clear();
  EXPECT_EQ(RasterizeGlyph(&font.record, 0, 0x6F22, 0), -1);  // no kanji: the substitute's turn
  EXPECT_TRUE(g_captured.empty());
  EXPECT_GT(font.rasterize(u'A').glyph.Width, 0);
  EXPECT_EQ(font.rasterize(u' ').glyph.Blank, 1);
  font.record.SubstituteCount = 0;  // without substitutes the font draws what it has
  // The same code now succeeds. With nobody to pass it to, the font hands over whatever the system
  // draws for a missing character.
  EXPECT_EQ(RasterizeGlyph(&font.record, 0, 0x6F22, 0), 0);
}

TEST_F(FontPlatformTest, SupplementaryCodesAndVariationSequencesByGlyphIndex) {
  TestFont font(u"Noto Sans CJK JP", 32, VN_FONTTYPE_ANTIALIASING, 4);
  ASSERT_EQ(font.created, 0);
  font.record.TextureCache = 1;
  font.record.TextureBitDepth = 32;
  // In UTF-16 this code is the pair D842 DF9F, and an outline call takes a single code, so the
  // glyph has to be found by its index first.
  const Captured shikaru = font.rasterize(0x20B9F);
  EXPECT_GT(shikaru.glyph.Width, 16);
  EXPECT_EQ(shikaru.glyph.FormatLevel, kGlyphLevelGray65);
  // The base character is the same in both calls and the selector differs. If the selector were
  // dropped on the way, both bitmaps would be equal.
  const Captured first = font.rasterize(0x845B, 0xE0100);
  const Captured second = font.rasterize(0x845B, 0xE0101);
  EXPECT_GT(first.glyph.Width, 16);
  EXPECT_GT(second.glyph.Width, 16);
  EXPECT_NE(first.bits, second.bits);  // two designs of 葛
  // The coverage table only knows the BMP: with substitutes, a supplementary
  // character the font has is still drawn by the font itself.
  font.record.SubstituteCount = 1;
  EXPECT_GT(font.rasterize(0x20B9F).glyph.Width, 16);
}

// A font whose outlines the OS refuses is drawn with text output.
DWORD WINAPI refuseOutlines(HDC, UINT, UINT, LPGLYPHMETRICS, DWORD, LPVOID, const MAT2*) { return GDI_ERROR; }

TEST_F(FontPlatformTest, TextOutputFontsDrawIntoTheirSurface) {
  auto saved = WinAPI.GetGlyphOutlineW;
  // The refusal is needed only during creation, which settles UseTextOut for the font's lifetime.
  // The real function is back before any glyph is drawn.
  WinAPI.GetGlyphOutlineW = refuseOutlines;
  TestFont font(u"IPAGothic", 16, VN_FONTTYPE_ANTIALIASING_EDGE);
  WinAPI.GetGlyphOutlineW = saved;
  ASSERT_EQ(font.created, 0);
  ASSERT_EQ(font.record.Platform->UseTextOut, 1);
  EXPECT_EQ(font.record.TextureBitDepth, 16);
  // A text-output font needs its surface before the first glyph. The call also turns the font type
  // into one without antialiasing.
  ASSERT_EQ(CreateDrawingSurface(&font.record), 0);
  EXPECT_EQ(font.record.FontType, VN_FONTTYPE_EDGE);  // antialiasing lost, edge kept
  // One byte per pixel, rounded up to a multiple of four: a cell of 33 would give a pitch of 36.
  EXPECT_EQ(font.record.Platform->DrawingPitch, (font.record.CellSize + 3) & ~3);
  ASSERT_EQ(BeginGlyphBatch(&font.record), 0);
  const Captured a = font.rasterize(u'A');
  EXPECT_EQ(a.glyph.FormatLevel, kGlyphLevelTextOut);
  EXPECT_EQ(a.glyph.OriginX, 0);
  // Text output yields no black box, so the glyph starts at the pen, is as wide as its advance and
  // takes the full height of the font.
  EXPECT_EQ(a.glyph.Advance, a.glyph.Width);
  EXPECT_EQ(a.glyph.Height, GlyphBatch.Metrics.tmHeight);
  int ink = 0;
  for (int y = 0; y < a.glyph.Height; ++y)
    for (int x = 0; x < a.glyph.Width; ++x) {
      const int v = pixel(a, x, y);
      // Without antialiasing a pixel is either off or full, and full is 255 here rather than the 1
      // of the packed levels.
      EXPECT_TRUE(v == 0 || v == 255) << v;
      ink += v == 255;
    }
  EXPECT_GT(ink, 10);
  const Captured kanji = font.rasterize(0x6F22);
  EXPECT_LE(kanji.glyph.Width, font.record.CellSize);
  EXPECT_EQ(font.rasterize(u' ').glyph.Blank, 1);
  EndGlyphBatch(&font.record);
}

// Every font request the layer makes, answered by the real stand-in unless refused.
struct FontAttempt { std::u16string face; int charSet; int italic; int height; };
std::vector<FontAttempt> g_attempts;
// Tests that change this put -2 back or leave it there, so a hook installed without choosing a
// mode refuses every request.
int g_acceptCharSet = -2;  // -1: accept all, -2: refuse all, else only this character set
// Notes each request before deciding on it, so refused ones are listed in order too. Accepted ones
// go to the system function itself; calling through the WinAPI table would lead back into this
// hook.
HFONT WINAPI recordFontRequest(int h, int w, int e, int o, int weight, DWORD italic, DWORD u, DWORD s, DWORD charSet,
                               DWORD op, DWORD cp, DWORD q, DWORD pf, LPCWSTR face) {
  g_attempts.push_back(FontAttempt{face, static_cast<int>(charSet), static_cast<int>(italic), h});
  if (g_acceptCharSet == -2 || (g_acceptCharSet >= 0 && static_cast<int>(charSet) != g_acceptCharSet)) return nullptr;
  return CreateFontW(h, w, e, o, weight, italic, u, s, charSet, op, cp, q, pf, face);
}

TEST_F(FontPlatformTest, CreationRetriesInOrderAndLogsWhenNothingIsLeft) {
  LogClose();
  auto saved = WinAPI.CreateFontW;
  WinAPI.CreateFontW = recordFontRequest;
  // A named face: its character set, then the default one, then Shift-JIS.
  g_attempts.clear();
  // Refusing all but Shift-JIS makes the first two requests fail, so the whole fallback order for
  // a named face can be seen.
  g_acceptCharSet = SHIFTJIS_CHARSET;
  {
    TestFont font(u"IPAGothic", 16, 0, 4, 0, VN_CHARSET_UHC);
    EXPECT_EQ(font.created, 0);
    ASSERT_GE(g_attempts.size(), 3u);
    EXPECT_EQ(g_attempts[0].charSet, HANGUL_CHARSET);
    EXPECT_EQ(g_attempts[1].charSet, DEFAULT_CHARSET);
    EXPECT_EQ(g_attempts[2].charSet, SHIFTJIS_CHARSET);
    // The adjustment asks again with the face and character set that worked, and a taller cell.
    ASSERT_EQ(g_attempts.size(), 4u);
    EXPECT_EQ(g_attempts[3].face, u"IPAGothic");
    EXPECT_EQ(g_attempts[3].charSet, SHIFTJIS_CHARSET);
    EXPECT_GT(g_attempts[3].height, 16);
  }
  g_attempts.clear();
  g_acceptCharSet = -2;
  EXPECT_EQ(TestFont(u"IPAGothic", 16, 0).created, -1);
  // The three character sets are tried and the leading adjustment adds no fourth request, since
  // there is no font to measure.
  EXPECT_EQ(g_attempts.size(), 3u);
  EXPECT_TRUE(logHas("指定のフォントの作成に失敗しました"));
  // No face: the default face with the table's set, then without italic in the default set, then no face.
  g_attempts.clear();
  EXPECT_EQ(TestFont(u"", 16, 0, 4, 1, VN_CHARSET_BIG5).created, -1);
  ASSERT_EQ(g_attempts.size(), 3u);
  EXPECT_EQ(g_attempts[0].face, u"ＭＳ ゴシック");
  EXPECT_EQ(g_attempts[0].charSet, CHINESEBIG5_CHARSET);
  EXPECT_EQ(g_attempts[0].italic, 1);
  EXPECT_EQ(g_attempts[1].face, u"ＭＳ ゴシック");
  EXPECT_EQ(g_attempts[1].charSet, DEFAULT_CHARSET);
  EXPECT_EQ(g_attempts[1].italic, 0);
  EXPECT_EQ(g_attempts[2].face, u"");
  EXPECT_TRUE(logHas("フォントの作成に失敗しました"));
  WinAPI.CreateFontW = saved;
}

// Scripted metrics: the first font of a creation reports 16 px with 2 px of
// leading and a widest character of 20; the re-created one 18 px.
std::vector<TEXTMETRICW> g_scriptedMetrics;
// Index of the next answer. It has to go back to 0 before each creation, or the first font would
// get the metrics meant for the enlarged one.
size_t g_metricsCall = 0;
// Once the list is used up the last entry is repeated, so further queries about the enlarged font
// get the same answer.
BOOL WINAPI scriptedMetrics(HDC, LPTEXTMETRICW tm) {
  *tm = g_scriptedMetrics[std::min(g_metricsCall++, g_scriptedMetrics.size() - 1)];
  return TRUE;
}
// Follows the system's two-step use: a null buffer returns the count of 7, then up to n pairs are
// copied. The order is mixed on purpose of the sort, and each amount is different, so a pair that
// lost its own amount can be told apart.
DWORD WINAPI shuffledPairs(HDC, DWORD n, LPKERNINGPAIR pairs) {
  static const KERNINGPAIR os[] = {{u'V', u'A', -3}, {u'A', u'V', -2}, {u'A', u'T', -1}, {u'T', u'o', -5},
                                   {u'A', u'A', 1},  {u'L', u'T', -9}, {u'A', u'U', 7}};
  if (!pairs) return 7;
  std::copy(os, os + std::min<DWORD>(n, 7), pairs);
  return std::min<DWORD>(n, 7);
}

TEST_F(FontPlatformTest, LeadingAdjustmentCellSizeAndKerningOrderFromTheOsAnswers) {
  auto savedFont = WinAPI.CreateFontW;
  auto savedMetrics = WinAPI.GetTextMetricsW;
  auto savedPairs = WinAPI.GetKerningPairsW;
  WinAPI.CreateFontW = recordFontRequest;
  WinAPI.GetTextMetricsW = scriptedMetrics;
  WinAPI.GetKerningPairsW = shuffledPairs;
  g_acceptCharSet = -1;
  TEXTMETRICW first{}, second{};
  first.tmHeight = 16;
  first.tmAscent = 13;
  first.tmInternalLeading = 2;
  first.tmMaxCharWidth = 20;
  second = first;
  second.tmHeight = 18;
  second.tmAscent = 15;
  g_scriptedMetrics = {first, second};
  for (int italic : {1, 0}) {
    g_attempts.clear();
    g_metricsCall = 0;
    TestFont font(u"IPAGothic", 16, VN_FONTTYPE_NORMAL, 4, italic);
    ASSERT_EQ(font.created, 0);
    ASSERT_EQ(g_attempts.size(), 2u);
    EXPECT_EQ(g_attempts[0].height, 16);
    EXPECT_EQ(g_attempts[1].height, 18);  // 16 / (7/8) = 18.29, cut
    EXPECT_EQ(font.record.TopAdjust, 2);
    // The enlarged height of 18 plus one spare row.
    EXPECT_EQ(font.record.Height, 19);
    EXPECT_EQ(font.record.Ascent, 15);
    EXPECT_EQ(font.record.CellSize, italic ? 32 : 24);  // (2,700 + 540) / 100, or 20 + 4
    const std::vector<std::pair<uint32_t, uint32_t>> order = {{u'A', u'A'}, {u'A', u'T'}, {u'A', u'U'}, {u'A', u'V'},
                                                              {u'L', u'T'}, {u'T', u'o'}, {u'V', u'A'}};
    ASSERT_EQ(font.record.KerningCount, 7);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(font.record.Kerning[i].First, order[i].first) << i;
      EXPECT_EQ(font.record.Kerning[i].Second, order[i].second) << i;
    }
    // The pair A, V was second in the system's list and is fourth after sorting; its amount must
    // have moved along with it.
    EXPECT_EQ(font.record.Kerning[3].Amount, -2);
  }
  // Supersampled 4x: amounts become (1 + amount) / 4, cut toward zero.
  g_metricsCall = 0;
  TestFont fine(u"IPAGothic", 16, VN_FONTTYPE_ANTIALIASING_4X4);
  ASSERT_EQ(fine.created, 0);
  // (1 - 3) / 4 is -0.5, cut to 0, so a small negative amount vanishes, while the 7 of A, U
  // becomes 8 / 4 = 2.
  EXPECT_EQ(fine.record.Kerning[6].Amount, (1 - 3) / 4);
  EXPECT_EQ(fine.record.Kerning[2].Amount, (1 + 7) / 4);
  WinAPI.CreateFontW = savedFont;
  WinAPI.GetTextMetricsW = savedMetrics;
  WinAPI.GetKerningPairsW = savedPairs;
  g_acceptCharSet = -2;
}

HBITMAP WINAPI refuseDib(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD) { return nullptr; }

TEST_F(FontPlatformTest, DrawingSurfaceFailureIsLogged) {
  LogClose();
  auto saved = WinAPI.GetGlyphOutlineW;
  WinAPI.GetGlyphOutlineW = refuseOutlines;
  // Created while outlines are refused, so this is a text-output font, the kind that needs a
  // drawing surface.
  TestFont font(u"IPAGothic", 16, VN_FONTTYPE_ANTIALIASING);
  WinAPI.GetGlyphOutlineW = saved;
  ASSERT_EQ(font.created, 0);
  auto savedDib = WinAPI.CreateDIBSection;
  WinAPI.CreateDIBSection = refuseDib;
  EXPECT_EQ(CreateDrawingSurface(&font.record), -1);
  WinAPI.CreateDIBSection = savedDib;
  // A failed attempt must leave no half-made bitmap behind, as the function is called again on the
  // same record.
  EXPECT_EQ(font.record.Platform->DrawingBitmap, nullptr);
  EXPECT_TRUE(logHas("フォントキャッシュ用の DIB の作成に失敗しました in CFont"));
  // Makes the very next tracked allocation fail, now with the bitmap call working again, so the
  // other failure text is reached. Passing 0 switches this off.
  TrackedFailNthAlloc(1);
  EXPECT_EQ(CreateDrawingSurface(&font.record), -1);
  TrackedFailNthAlloc(0);
  EXPECT_TRUE(logHas("メモリの確保に失敗しました in CFont"));
  // Without a surface a text-output glyph fails instead of drawing nowhere.
  EXPECT_EQ(RasterizeGlyph(&font.record, 0, u'A', 0), -1);
}

HDC WINAPI refuseDC(HDC) { return nullptr; }

TEST_F(FontPlatformTest, FailuresLogTheirTextReleaseEverythingAndReturnMinusOne) {
  LogClose();
  auto savedDC = WinAPI.CreateCompatibleDC;
  WinAPI.CreateCompatibleDC = refuseDC;
  {
    // Creation fails for want of a device context. The record must come back with Platform null,
    // since the destructor still runs on it.
    TestFont font(u"IPAGothic", 16, 0);
    EXPECT_EQ(font.created, -1);
    EXPECT_EQ(font.record.Platform, nullptr);
  }
  {
    TestFont font(u"IPAGothic", 16, 0);
    WinAPI.CreateCompatibleDC = savedDC;
    ASSERT_EQ(font.created, -1);
  }
  // Made with the real function, so the two calls below fail on their own and not because the font
  // is bad.
  TestFont ok(u"IPAGothic", 16, 0);
  ASSERT_EQ(ok.created, 0);
  WinAPI.CreateCompatibleDC = refuseDC;
  EXPECT_EQ(BeginGlyphBatch(&ok.record), -1);
  // No batch is open at this point, so the rasterizer has to get a device context by itself and
  // reports that it cannot.
  EXPECT_EQ(RasterizeGlyph(&ok.record, 0, u'A', 0), -1);
  WinAPI.CreateCompatibleDC = savedDC;
  EXPECT_TRUE(logHas("デバイスコンテキストの取得に失敗しました"));
  EXPECT_TRUE(logHas("テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました"));

  // Allocation failures: every block of the font is walked once.
  const char* texts[] = {"フォントが持つ文字の情報を格納するメモリの確保に失敗しました",
                         "カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont",
                         "カーニングペア情報を格納するメモリの確保に失敗しました in CFont"};
  int failures = 0;
  // Fails the first allocation, then the second and so on, so each step of creation gets its turn.
  // Once n exceeds the number of blocks a font needs, creation succeeds and the pass is skipped.
  // DejaVu Sans is used because it has kerning pairs, whose two buffers are among the blocks.
  for (int n = 1; n <= 12; ++n) {
    TrackedFailNthAlloc(n);
    TestFont font(u"DejaVu Sans", 16, 0);
    // Disarmed at once, because a count that was not reached would otherwise hit a later
    // allocation.
    TrackedFailNthAlloc(0);
    if (font.created == 0) continue;
    EXPECT_EQ(font.record.Platform, nullptr);
    EXPECT_EQ(font.record.Kerning, nullptr);
    ++failures;
  }
  EXPECT_GE(failures, 4);
  // The log is checked after the loop, as which n triggers which text depends on the order of
  // allocations.
  for (const char* text : texts) EXPECT_TRUE(logHas(text)) << text;

  // The glyph buffer.
  TestFont glyphs(u"DejaVu Sans", 16, 0);
  ASSERT_EQ(glyphs.created, 0);
  // The glyph buffer is not allocated at creation but when a glyph first needs it, so the failure
  // can be placed here. The successful call below shows that the font stays usable.
  TrackedFailNthAlloc(1);
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, u'W', 0), -1);
  TrackedFailNthAlloc(0);
  EXPECT_TRUE(logHas("アンチエイリアス文字取得用バッファの確保に失敗しました"));
  EXPECT_EQ(glyphs.rasterize(u'W').glyph.FormatLevel, kGlyphLevel1Bit);

  // The OS refusing a glyph.
  WinAPI.GetGlyphOutlineW = refuseOutlines;
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, u'W', 0), -1);
  // Lets outline calls for a space through and refuses all others, so a query made with a space
  // works while W itself fails.
  WinAPI.GetGlyphOutlineW = [](HDC dc, UINT c, UINT f, LPGLYPHMETRICS gm, DWORD n, LPVOID b, const MAT2* m) -> DWORD {
    return c == u' ' ? GetGlyphOutlineW(dc, c, f, gm, n, b, m) : GDI_ERROR;
  };
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, u'W', 0), -1);
  WinAPI.GetGlyphOutlineW = GetGlyphOutlineW;
  EXPECT_TRUE(logHas("Win32API GetGlyphOutline が失敗しました"));

  // The OS failing to place a supplementary character or to shape a sequence.
  auto savedPlacement = WinAPI.GetCharacterPlacementW;
  // GetCharacterPlacement reports failure by returning 0. It is used for codes beyond one UTF-16
  // unit, so the supplementary character runs into it.
  WinAPI.GetCharacterPlacementW = [](HDC, LPCWSTR, int, int, LPGCP_RESULTSW, DWORD) -> DWORD { return 0; };
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, 0x20B9F, 0), -1);
  WinAPI.GetCharacterPlacementW = savedPlacement;
  EXPECT_TRUE(logHas("Win32API GetCharacterPlacement が失敗しました"));
  auto savedShapeCall = WinAPI.ScriptShape;
  WinAPI.ScriptShape = [](HDC, SCRIPT_CACHE*, const WCHAR*, int, int, SCRIPT_ANALYSIS*, WORD*, WORD*, SCRIPT_VISATTR*,
                          int*) -> HRESULT { return E_FAIL; };
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, 0x845B, 0xE0100), -1);
  WinAPI.ScriptShape = savedShapeCall;
  EXPECT_TRUE(logHas("Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました"));

  // No shaping engine: variation sequences cannot be looked up.
  auto savedShape = WinAPI.ScriptShape;
  // A null entry stands for a system without the function. That is told apart from a call that
  // fails, and has its own log text.
  WinAPI.ScriptShape = nullptr;
  EXPECT_EQ(RasterizeGlyph(&glyphs.record, 0, 0x845B, 0xE0100), -1);
  WinAPI.ScriptShape = savedShape;
  EXPECT_TRUE(logHas("Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした"));
}

}  // namespace
