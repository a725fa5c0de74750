// The GDI font stand-in against FreeType's and fontconfig's own answers for
// the installed fonts: metrics, glyph bitmaps, kerning, coverage, face
// matching, synthetic styles, text output into DIB sections, Uniscribe.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <freetype/tttables.h>
#include <gtest/gtest.h>
#include <usp10.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Each FIXED is written fraction first, then whole part, so {0, 1} is 1.0 and the matrix leaves
// glyphs unscaled and unturned.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// A memory DC with one font selected, released in order.
struct FontDC {
  HDC dc = nullptr;
  HFONT font = nullptr;
  // What the font displaced in the DC. It stays null when the font or the DC could not be made,
  // and the destructor then has nothing to put back.
  HGDIOBJ previous = nullptr;
  // A positive height asks for the cell and a negative one for the em. The default quality
  // switches antialiasing off, which the text output test relies on when it expects each inked
  // pixel to be the exact text colour.
  FontDC(int height, const char16_t* face, int weight = FW_NORMAL, bool italic = false,
         int charSet = DEFAULT_CHARSET, int quality = NONANTIALIASED_QUALITY) {
    font = CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, charSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       quality, FIXED_PITCH, face);
    dc = CreateCompatibleDC(nullptr);
    if (font && dc) previous = SelectObject(dc, font);
  }
  // The old font goes back first, because GDI objects must not be deleted while a DC still has
  // them selected. Only then are the DC and the font deleted.
  ~FontDC() {
    if (dc) {
      if (previous) SelectObject(dc, previous);
      DeleteDC(dc);
    }
    if (font) DeleteObject(font);
  }
  // Asks the font object, not the DC. The tests expect the name of the face that was really chosen
  // here, so a request for a missing face or one in the wrong case does not simply come back as
  // written.
  std::u16string face() const {
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    return lf.lfFaceName;
  }
  TEXTMETRICW metrics() const {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm;
  }
};

// Three bytes per UTF-16 unit are always enough: a single unit needs at most three and a surrogate
// pair, two units, needs four. With length -1 the returned count includes the terminator, hence n
// - 1; a failed conversion gives an empty string.
std::string utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size(), nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// fontconfig's own choice for a pattern: file, index and first family.
struct FcChoice {
  std::string file;
  int index = 0;
  std::string family;
};
// Gives the tests an expected answer that does not pass through GDI. Both substitution steps have
// to run before FcFontMatch, since they apply the configured rules and fill in defaults that the
// match depends on.
FcChoice fcMatch(const std::string& patternText) {
  FcInit();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(patternText.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChoice choice;
  FcChar8* s = nullptr;
  // The returned string belongs to the matched pattern, so it is copied into the choice before the
  // pattern is destroyed below.
  if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch) choice.file = reinterpret_cast<char*>(s);
  FcPatternGetInteger(match, FC_INDEX, 0, &choice.index);
  if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch) choice.family = reinterpret_cast<char*>(s);
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return choice;
}

// Opens the very file and face index fontconfig chose, so its tables and glyph indices can be
// compared with the GDI results. The face must be closed before the library that owns it.
struct FtFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit FtFace(const FcChoice& choice) {
    FT_Init_FreeType(&library);
    FT_New_Face(library, choice.file.c_str(), choice.index, &face);
  }
  ~FtFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// Size keeps the raw return value of the size query, including GDI_ERROR and the 0 of a blank
// glyph; in both of those cases bits stays empty.
struct Glyph {
  DWORD size = 0;
  GLYPHMETRICS gm{};
  std::vector<uint8_t> bits;
};
// Calls the function twice, as GDI callers do: once without a buffer for the size and metrics,
// then with a buffer of exactly that size. The metrics handed back are those of the first call,
// and the second call must report the same size.
Glyph outline(HDC dc, UINT code, UINT format) {
  Glyph g;
  g.size = GetGlyphOutlineW(dc, code, format, &g.gm, 0, nullptr, &kIdentity);
  if (g.size == GDI_ERROR || g.size == 0) return g;
  g.bits.assign(g.size + 16, 0xCD);  // guard bytes after the bitmap stay untouched
  GLYPHMETRICS again{};
  EXPECT_EQ(GetGlyphOutlineW(dc, code, format, &again, g.size, g.bits.data(), &kIdentity), g.size);
  // A row written too far, for example through a wrong pitch, would change one of the 16 bytes
  // behind the bitmap and fail here.
  for (size_t i = g.size; i < g.bits.size(); ++i) EXPECT_EQ(g.bits[i], 0xCD);
  g.bits.resize(g.size);
  return g;
}

TEST(GdiFontTest, TextMetricsFollowWinAscentDescentAndHhea) {
  struct Case { const char16_t* face; const char* family; int height; };
  const Case cases[] = {
      {u"DejaVu Sans", "DejaVu Sans", 16},      {u"DejaVu Sans", "DejaVu Sans", -24},
      {u"IPAGothic", "IPAGothic", 16},          {u"IPAGothic", "IPAGothic", 32},
      {u"Noto Sans CJK JP", "Noto Sans CJK JP", 16}, {u"Noto Sans CJK JP", "Noto Sans CJK JP", -13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.height));
    FontDC f(c.height, c.face);
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(utf8(f.face()), c.family);
    const TEXTMETRICW tm = f.metrics();
    FtFace ft(fcMatch(c.family));
    ASSERT_NE(ft.face, nullptr);
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
    const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_HHEA));
    ASSERT_TRUE(os2 && hhea);
    const double upem = ft.face->units_per_EM;
    // The cell height in font units. For a font with 2048 units per em and a sum of 2384, a height
    // of 16 gives 16 * 2048 / 2384 = 13.7, so 14 pixels per em, while a height of -24 gives 24
    // directly.
    const double win = os2->usWinAscent + os2->usWinDescent;
    // A positive height is the cell, a negative one the em.
    const int ppem = c.height > 0 ? (int)std::lround(c.height * upem / win) : -c.height;
    const double scale = ppem / upem;
    EXPECT_EQ(tm.tmAscent, std::lround(os2->usWinAscent * scale));
    EXPECT_EQ(tm.tmDescent, std::lround(os2->usWinDescent * scale));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // Internal leading is the part of the cell beyond the em, so taking it off the height must
    // give back the pixels per em.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, ppem);
    if (c.height > 0) {
      // The em size, the ascent and the descent are each rounded on their own, so the cell can
      // miss the requested height by a pixel.
      EXPECT_LE(std::abs(tm.tmHeight - c.height), 1);
    }
    // Only the line gap that the Windows ascent and descent have not already used up counts as
    // external leading. The hhea descender is negative, so subtracting it adds. With gap 200, win
    // 1200, ascender 900 and descender -200 this is 200 - (1200 - 1100) = 100 units; a negative
    // result is clamped to 0.
    const double gap = hhea->Line_Gap - (win - (hhea->Ascender - hhea->Descender));
    EXPECT_EQ(tm.tmExternalLeading, std::max(0L, std::lround(gap * scale)));
    EXPECT_EQ(tm.tmMaxCharWidth, std::lround(hhea->advance_Width_Max * scale));
    EXPECT_EQ(tm.tmAveCharWidth, std::lround(os2->xAvgCharWidth * scale));
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
  }
}

TEST(GdiFontTest, BitmapFormatsHaveGdiRowsLevelsAndBlackBox) {
  struct Case { UINT format; int maxLevel; };
  // Full coverage is not 255 in GDI's grey formats: GGO_GRAY4_BITMAP counts from 0 to 16 and
  // GGO_GRAY8_BITMAP from 0 to 64.
  const Case formats[] = {{GGO_BITMAP, 1}, {GGO_GRAY4_BITMAP, 16}, {GGO_GRAY8_BITMAP, 64}};
  const char16_t* faces[] = {u"DejaVu Sans", u"IPAGothic"};
  const UINT codes[] = {u'A', u'g', 0x6F22 /* 漢 */};
  for (const char16_t* face : faces) {
    for (int size : {16, 32}) {
      // The negative height makes size the em in pixels, the same measure FT_Set_Pixel_Sizes takes
      // below, so both sides draw at one scale.
      FontDC f(-size, face);
      FtFace ft(fcMatch(utf8(face)));
      FT_Set_Pixel_Sizes(ft.face, 0, size);
      for (UINT code : codes) {
        const FT_UInt index = FT_Get_Char_Index(ft.face, code);
        if (index == 0) continue;  // DejaVu has no kanji
        // The reference is the plain scaled outline. Without FT_LOAD_NO_BITMAP a font with
        // embedded bitmaps could load one of those instead, and there would be no outline to
        // measure.
        ASSERT_EQ(FT_Load_Glyph(ft.face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&ft.face->glyph->outline, &box);
        for (const Case& c : formats) {
          SCOPED_TRACE(utf8(face) + " size " + std::to_string(size) + " code " + std::to_string(code) +
                       " format " + std::to_string(c.format));
          const Glyph g = outline(f.dc, code, c.format);
          ASSERT_NE(g.size, GDI_ERROR);
          const UINT w = g.gm.gmBlackBoxX, h = g.gm.gmBlackBoxY;
          // Rows are padded to four bytes in all three formats. A box 11 pixels wide takes 4 bytes
          // at one bit per pixel and 12 in grey; at 33 pixels the one-bit row grows to 8.
          const UINT pitch = c.format == GGO_BITMAP ? (w + 31) / 32 * 4 : (w + 3) & ~3u;
          EXPECT_EQ(g.size, pitch * h);
          // The box is the outline's bounds on the pixel grid (hinting moves edges by a pixel at most).
          EXPECT_NEAR(w, (box.xMax - box.xMin) / 64.0, 2.0);
          EXPECT_NEAR(h, (box.yMax - box.yMin) / 64.0, 2.0);
          EXPECT_NEAR(g.gm.gmptGlyphOrigin.x, box.xMin / 64.0, 1.5);
          // The origin's y is the top edge of the box measured upwards from the baseline, so it
          // pairs with yMax. FreeType counts in 64ths of a pixel, hence the division.
          EXPECT_NEAR(g.gm.gmptGlyphOrigin.y, box.yMax / 64.0, 1.5);
          EXPECT_NEAR(g.gm.gmCellIncX, ft.face->glyph->advance.x / 64.0, 1.0);
          int peak = 0;
          bool inkTop = false, inkBottom = false, inkLeft = false, inkRight = false;
          for (UINT y = 0; y < h; ++y) {
            // Runs on through the padding to the end of the row, so that stray bits right of the
            // box are found as well.
            for (UINT x = 0; x < pitch * (c.format == GGO_BITMAP ? 8 : 1); ++x) {
              // In the one-bit format the leftmost pixel is the highest bit: x = 10 is read from
              // byte 1, bit 5.
              const int v = c.format == GGO_BITMAP ? (g.bits[y * pitch + x / 8] >> (7 - x % 8)) & 1
                                                   : g.bits[y * pitch + x];
              if (x >= w) {
                EXPECT_EQ(v, 0) << "padding at " << x << "," << y;
                continue;
              }
              EXPECT_LE(v, c.maxLevel);
              peak = std::max(peak, v);
              if (v) {
                inkTop |= y == 0;
                inkBottom |= y == h - 1;
                inkLeft |= x == 0;
                inkRight |= x == w - 1;
              }
            }
          }
          // At these sizes some pixel must be fully covered. A bitmap scaled to the wrong number
          // of levels would stay under the maximum or exceed it above.
          EXPECT_EQ(peak, c.maxLevel);
          EXPECT_TRUE(inkTop && inkBottom && inkLeft && inkRight) << "the box is tight";
        }
      }
    }
  }
}

TEST(GdiFontTest, SizeQueryAndBadRequests) {
  FontDC f(-16, u"DejaVu Sans");
  GLYPHMETRICS gm{};
  const DWORD size = GetGlyphOutlineW(f.dc, u'W', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_GT(size, 0u);
  // One byte short of the reported size. The call must refuse such a buffer, not fill it partly.
  std::vector<uint8_t> small(size - 1);
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u'W', GGO_GRAY8_BITMAP, &gm, size - 1, small.data(), &kIdentity), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u'W', GGO_GRAY8_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  // GGO_NATIVE asks for curves in place of a bitmap, and this implementation is expected to answer
  // it with an error.
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u'W', GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(f.dc, 0x7FFFFFF, GGO_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(nullptr, u'W', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);

  // A space has no bits: size 0, a 1 × 1 box, and its advance.
  for (UINT format : {GGO_BITMAP, GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP}) {
    gm = GLYPHMETRICS{};
    EXPECT_EQ(GetGlyphOutlineW(f.dc, u' ', format, &gm, 0, nullptr, &kIdentity), 0u);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmBlackBoxY, 1u);
    EXPECT_GT(gm.gmCellIncX, 2);
  }

  // By glyph index: the same glyph as by character.
  FtFace ft(fcMatch("DejaVu Sans"));
  const Glyph byChar = outline(f.dc, u'W', GGO_GRAY8_BITMAP);
  // An index from FreeType is valid here only because fontconfig leads both sides to the same font
  // file.
  const Glyph byIndex = outline(f.dc, FT_Get_Char_Index(ft.face, u'W'), GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX);
  EXPECT_EQ(byChar.bits, byIndex.bits);
  EXPECT_EQ(byChar.gm.gmCellIncX, byIndex.gm.gmCellIncX);
}

TEST(GdiFontTest, ExtremeSizeRequestsStayBounded) {
  struct Case { int height; int width; };
  // INT32_MIN is the awkward one, as its magnitude does not fit an int and a plain negation would
  // overflow. The widths 1 and INT32_MAX test the horizontal scale separately from the height.
  for (const Case c : {Case{INT32_MIN, 0}, Case{INT32_MAX, 0}, Case{0, 0}, Case{-1, 0}, Case{16, INT32_MAX},
                       Case{16, 1}}) {
    SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width));
    // Created directly because FontDC has no width parameter; the clean-up at the end of the loop
    // follows the same order as its destructor.
    HFONT font = CreateFontW(c.height, c.width, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans");
    ASSERT_NE(font, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_GT(tm.tmHeight, 0);
    EXPECT_LE(tm.tmHeight, 8192);
    GLYPHMETRICS gm{};
    // Only a size query, so no huge buffer is needed. A result of 0 would pass too, since the
    // point is that the request is not refused.
    EXPECT_NE(GetGlyphOutlineW(dc, u'.', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
  }
}

TEST(GdiFontTest, KerningPairsOfDejaVuSans) {
  FontDC f(-32, u"DejaVu Sans");
  // Without a buffer the call returns the number of pairs, which sizes the vector for the second
  // call.
  const DWORD count = GetKerningPairsW(f.dc, 0, nullptr);
  ASSERT_GT(count, 100u);
  std::vector<KERNINGPAIR> pairs(count);
  ASSERT_EQ(GetKerningPairsW(f.dc, count, pairs.data()), count);
  // Returns 0 for a pair that is not listed. That cannot be mistaken for a listed pair, because
  // zero amounts are ruled out below.
  auto find = [&](WCHAR a, WCHAR b) {
    for (const KERNINGPAIR& p : pairs)
      if (p.wFirst == a && p.wSecond == b) return p.iKernAmount;
    return 0;
  };
  EXPECT_LT(find(u'A', u'V'), 0);
  EXPECT_LT(find(u'T', u'o'), 0);
  for (const KERNINGPAIR& p : pairs) EXPECT_NE(p.iKernAmount, 0);
  KERNINGPAIR three[3];
  // With room for fewer pairs than exist, the call fills what fits and returns that number, not
  // the full count.
  EXPECT_EQ(GetKerningPairsW(f.dc, 3, three), 3u);

  FontDC ipa(-32, u"IPAGothic");  // no kerning table
  EXPECT_EQ(GetKerningPairsW(ipa.dc, 0, nullptr), 0u);
}

TEST(GdiFontTest, UnicodeRangesCoverTheCmap) {
  FontDC f(16, u"IPAGothic");
  const DWORD size = GetFontUnicodeRanges(f.dc, nullptr);
  // GLYPHSET already contains one range, so a larger size means at least a second one follows.
  ASSERT_GT(size, sizeof(GLYPHSET));
  std::vector<uint8_t> buffer(size);
  auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
  ASSERT_EQ(GetFontUnicodeRanges(f.dc, set), size);
  EXPECT_EQ(set->cbThis, size);
  ASSERT_GT(set->cRanges, 10u);
  // Measured with offsetof so the built-in first range is not counted twice. Twelve ranges take 16
  // + 12 * 4 = 64 bytes.
  EXPECT_EQ(size, offsetof(GLYPHSET, ranges) + set->cRanges * sizeof(WCRANGE));
  DWORD total = 0;
  auto covered = [&](WCHAR c) {
    for (DWORD i = 0; i < set->cRanges; ++i)
      if (c >= set->ranges[i].wcLow && c < set->ranges[i].wcLow + set->ranges[i].cGlyphs) return true;
    return false;
  };
  for (DWORD i = 0; i < set->cRanges; ++i) {
    total += set->ranges[i].cGlyphs;
    if (i) {
      // Ranges must ascend without overlapping, though they may touch. After a range starting at
      // 0x20 with 3 glyphs, which ends at 0x22, the next may start at 0x23 but no lower.
      EXPECT_GT(set->ranges[i].wcLow, set->ranges[i - 1].wcLow + set->ranges[i - 1].cGlyphs - 1);
    }
  }
  EXPECT_EQ(total, set->cGlyphsSupported);
  EXPECT_TRUE(covered(u'A'));
  EXPECT_TRUE(covered(0x3042));  // あ
  EXPECT_TRUE(covered(0x6F22));  // 漢
  EXPECT_FALSE(covered(0xE000));
}

TEST(GdiFontTest, DefaultJapaneseFaceAndFallbackForMissingFaces) {
  // Worked out at run time, so the test follows whatever Japanese monospace font the machine
  // prefers and names none itself.
  const std::string expected = fcMatch("monospace:lang=ja").family;
  for (const char16_t* face : {u"ＭＳ ゴシック", u""}) {
    FontDC f(16, face, FW_NORMAL, false, SHIFTJIS_CHARSET);
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(utf8(f.face()), expected);
    const Glyph kanji = outline(f.dc, 0x6F22, GGO_BITMAP);
    ASSERT_GT(kanji.size, 0u);
    // At least one byte must be nonzero. A blank box has a size as well, so the size alone would
    // not prove that the kanji was drawn.
    EXPECT_NE(std::count(kanji.bits.begin(), kanji.bits.end(), 0), (long)kanji.bits.size());
  }
  // A face nobody installed is replaced, never refused, and still draws kana for a Japanese charset.
  FontDC missing(16, u"No Such Face 123", FW_NORMAL, false, SHIFTJIS_CHARSET);
  ASSERT_NE(missing.font, nullptr);
  EXPECT_NE(utf8(missing.face()), "No Such Face 123");
  EXPECT_FALSE(missing.face().empty());
  EXPECT_GT(outline(missing.dc, 0x3042, GGO_BITMAP).size, 0u);
  // Face names are matched without regard to case, and reported as installed.
  FontDC lower(16, u"dejavu sans");
  EXPECT_EQ(utf8(lower.face()), "DejaVu Sans");
  // The Japanese family name selects the same face.
  FontDC japanese(16, u"IPAゴシック");
  // A localised name is reported as it was requested, while the equal cell heights below point to
  // the same underlying face.
  EXPECT_EQ(utf8(japanese.face()), "IPAゴシック");
  EXPECT_EQ(japanese.metrics().tmHeight, FontDC(16, u"IPAGothic").metrics().tmHeight);
}

TEST(GdiFontTest, SyntheticBoldAndObliqueWhenTheFamilyHasNone) {
  FontDC regular(-32, u"IPAGothic", FW_NORMAL);
  FontDC bold(-32, u"IPAGothic", FW_BOLD);
  FontDC italic(-32, u"IPAGothic", FW_NORMAL, true);
  EXPECT_EQ(utf8(bold.face()), "IPAGothic");
  EXPECT_EQ(bold.metrics().tmWeight, FW_BOLD);
  EXPECT_GT(bold.metrics().tmMaxCharWidth, regular.metrics().tmMaxCharWidth);
  // A narrow letter, a wide letter and a dense kanji, so that emboldening and slanting are seen on
  // quite different shapes.
  for (UINT code : {UINT(u'l'), UINT(u'H'), UINT(0x6F22)}) {
    const Glyph r = outline(regular.dc, code, GGO_GRAY8_BITMAP);
    const Glyph b = outline(bold.dc, code, GGO_GRAY8_BITMAP);
    const Glyph i = outline(italic.dc, code, GGO_GRAY8_BITMAP);
    EXPECT_GT(b.gm.gmBlackBoxX, r.gm.gmBlackBoxX) << code;
    // Synthetic bold smears sideways only: the box and the advance grow in width while the height
    // stays exactly the same.
    EXPECT_EQ(b.gm.gmBlackBoxY, r.gm.gmBlackBoxY) << code;
    EXPECT_GT(b.gm.gmCellIncX, r.gm.gmCellIncX) << code;
    // Slanted: wider box, same height, same advance.
    EXPECT_GT(i.gm.gmBlackBoxX, r.gm.gmBlackBoxX) << code;
    EXPECT_NEAR(i.gm.gmBlackBoxY, r.gm.gmBlackBoxY, 1) << code;
    EXPECT_EQ(i.gm.gmCellIncX, r.gm.gmCellIncX) << code;
  }
  // A family with a bold face uses it: same advance rules, no smear.
  FontDC dejavuBold(-32, u"DejaVu Sans", FW_BOLD);
  FtFace ft(fcMatch("DejaVu Sans:bold"));
  FT_Set_Pixel_Sizes(ft.face, 0, 32);
  // Loaded with the hinting meant for one-bit output, to match the GGO_BITMAP request. Adding 32
  // before the shift rounds 64ths to the nearest pixel: 1700 becomes 1732 >> 6 = 27. A synthetic
  // smear would have widened the advance beyond this.
  FT_Load_Char(ft.face, u'H', FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO);
  EXPECT_EQ(outline(dejavuBold.dc, u'H', GGO_BITMAP).gm.gmCellIncX, (ft.face->glyph->advance.x + 32) >> 6);
}

TEST(GdiFontTest, EnumerationListsFacesByCharacterSet) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct Seen { std::vector<std::string> faces; std::vector<int> charSets; };
  // The callback has to convert to a plain function pointer and so cannot capture; the result
  // travels through the LPARAM. The name is copied without its terminator into a zeroed array, so
  // it must be shorter than lfFaceName.
  auto collect = [&](const char16_t* face, int charSet) {
    LOGFONTW filter{};
    filter.lfCharSet = static_cast<BYTE>(charSet);
    std::u16string name(face);
    std::copy(name.begin(), name.end(), filter.lfFaceName);
    Seen seen;
    EnumFontFamiliesExW(dc, &filter, [](const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM p) -> int {
      auto* s = reinterpret_cast<Seen*>(p);
      s->faces.push_back(utf8(lf->lfFaceName));
      s->charSets.push_back(lf->lfCharSet);
      EXPECT_EQ(type, (DWORD)TRUETYPE_FONTTYPE);
      EXPECT_EQ(tm->tmCharSet, lf->lfCharSet);
      return 1;
    }, reinterpret_cast<LPARAM>(&seen), 0);
    return seen;
  };
  auto has = [](const Seen& s, const std::string& face) {
    return std::find(s.faces.begin(), s.faces.end(), face) != s.faces.end();
  };
  const Seen japanese = collect(u"", SHIFTJIS_CHARSET);
  // One font appears under both its English and its Japanese family name, and a font without
  // Japanese coverage is left out of this character set.
  EXPECT_TRUE(has(japanese, "IPAGothic"));
  EXPECT_TRUE(has(japanese, "IPAゴシック"));
  EXPECT_FALSE(has(japanese, "DejaVu Sans"));
  for (int cs : japanese.charSets) EXPECT_EQ(cs, SHIFTJIS_CHARSET);
  const Seen one = collect(u"DejaVu Sans", DEFAULT_CHARSET);
  ASSERT_FALSE(one.faces.empty());
  // The default character set does not narrow the search, so one face may be listed several times.
  // The loop therefore checks every name and no exact count.
  for (const std::string& f : one.faces) EXPECT_EQ(f, "DejaVu Sans");
  EXPECT_TRUE(collect(u"No Such Face 123", DEFAULT_CHARSET).faces.empty());
  // A callback returning 0 stops the enumeration.
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  int calls = 0;
  // The counter makes the callback return 1 at the first face and 0 at the second. The enumeration
  // must hand back that last value and make no third call.
  EXPECT_EQ(EnumFontFamiliesExW(dc, &all, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
    return ++*reinterpret_cast<int*>(p) < 2 ? 1 : 0;
  }, reinterpret_cast<LPARAM>(&calls), 0), 0);
  EXPECT_EQ(calls, 2);
  DeleteDC(dc);
}

TEST(GdiFontTest, TextOutDrawsIntoDibSectionsWithinTheMeasuredExtent) {
  struct Case { int bits; bool topDown; };
  for (const Case c : {Case{8, true}, Case{32, false}, Case{24, true}}) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.topDown ? " top-down" : " bottom-up"));
    FontDC f(16, u"IPAGothic");
    // Header and full colour table lie in one block, as BITMAPINFO expects. The palette is a grey
    // ramp in which index equals brightness, so white text is 255 at 8 bits just as in the deeper
    // formats.
    struct { BITMAPINFOHEADER h; RGBQUAD palette[256]; } info{};
    info.h.biSize = sizeof(BITMAPINFOHEADER);
    info.h.biWidth = 96;
    info.h.biHeight = c.topDown ? -24 : 24;
    info.h.biPlanes = 1;
    info.h.biBitCount = static_cast<WORD>(c.bits);
    for (int i = 0; i < 256; ++i) info.palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(f.dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), (int)sizeof bm);
    // Rows are padded to 32 bits: 96 pixels take 96 bytes at 8 bits, 288 at 24 and 384 at 32.
    EXPECT_EQ(bm.bmWidthBytes, (96 * c.bits + 31) / 32 * 4);
    HGDIOBJ old = SelectObject(f.dc, bitmap);
    ASSERT_NE(old, nullptr);
    SetTextColor(f.dc, RGB(255, 255, 255));
    SetBkColor(f.dc, RGB(0, 0, 0));
    // The opaque background is black, so filling it leaves zero bytes and only the glyphs count as
    // ink below.
    SetBkMode(f.dc, OPAQUE);
    const std::u16string text = u"Ag漢";
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(f.dc, (LPCWSTR)text.c_str(), (int)text.size(), &extent));
    EXPECT_EQ(extent.cy, f.metrics().tmHeight);
    EXPECT_GT(extent.cx, 20);
    ASSERT_TRUE(TextOutW(f.dc, 2, 1, (LPCWSTR)text.c_str(), (int)text.size()));
    const int ascent = f.metrics().tmAscent;
    int ink = 0, outside = 0, aboveBaseline = 0;
    for (int y = 0; y < 24; ++y) {
      // A bottom-up section stores its lowest row first, so screen row 0 lies at row 23 of memory.
      const uint8_t* row = static_cast<uint8_t*>(bits) + (c.topDown ? y : 23 - y) * bm.bmWidthBytes;
      for (int x = 0; x < 96; ++x) {
        // At 8 bits the byte is a palette index; otherwise byte 1 of the pixel, its green channel,
        // is taken.
        const int v = c.bits == 8 ? row[x] : row[x * (c.bits / 8) + 1];
        if (v == 0) continue;
        EXPECT_EQ(v, 255);  // non-antialiased text is exactly the text colour
        ++ink;
        // The text was placed with its top left corner at (2, 1), so ink may only fall within the
        // measured extent counted from there.
        if (x < 2 || x >= 2 + extent.cx || y < 1 || y >= 1 + extent.cy) ++outside;
        if (y < 1 + ascent) ++aboveBaseline;
      }
    }
    EXPECT_GT(ink, 40);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(aboveBaseline, ink / 2);  // upright: most ink sits above the baseline
    // A variation selector has no advance of its own in plain text output.
    SIZE plain{}, selected{};
    GetTextExtentPoint32W(f.dc, (LPCWSTR)u"葛", 1, &plain);
    // Three units: the base character and a surrogate pair for the selector.
    GetTextExtentPoint32W(f.dc, (LPCWSTR)u"葛\U000E0100", 3, &selected);
    EXPECT_EQ(selected.cx, plain.cx);
    // The bitmap must leave the DC before it is deleted; FontDC restores only the font.
    SelectObject(f.dc, old);
    DeleteObject(bitmap);
  }
}

TEST(GdiFontTest, GlyphIndicesForSupplementaryCodesAndVariationSequences) {
  FontDC f(-16, u"Noto Sans CJK JP");
  FtFace ft(fcMatch("Noto Sans CJK JP"));
  // 𠮟 (U+20B9F) as a surrogate pair: one glyph, FreeType's.
  const char16_t shikaru[] = u"\U00020B9F";
  WCHAR glyphs[4] = {};
  GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  // On entry this is the room in the glyph array, on return the number of glyphs written. Two
  // units go in and one glyph must come out.
  results.nGlyphs = 4;
  ASSERT_NE(GetCharacterPlacementW(f.dc, (LPCWSTR)shikaru, 2, 0, &results, GCP_GLYPHSHAPE), 0u);
  EXPECT_EQ(results.nGlyphs, 1u);
  const FT_UInt expected = FT_Get_Char_Index(ft.face, 0x20B9F);
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(glyphs[0], expected);

  // 葛 with two ideographic variation selectors: one glyph each, and they differ.
  auto shape = [&](const std::u16string& text, WORD& glyph) {
    SCRIPT_ITEM items[4];
    int itemCount = 0;
    EXPECT_EQ(ScriptItemize((const WCHAR*)text.c_str(), (int)text.size(), 4, nullptr, nullptr, items, &itemCount), S_OK);
    EXPECT_EQ(itemCount, 1);  // the selector belongs to its base's run
    // The entry after the last run is an end marker whose position is the text length, so the
    // array needs one element more than there are runs.
    EXPECT_EQ(items[1].iCharPos, (int)text.size());
    SCRIPT_CACHE cache = nullptr;
    WORD out[8], clusters[8];
    SCRIPT_VISATTR attrs[8];
    int count = 0;
    EXPECT_EQ(ScriptShape(f.dc, &cache, (const WCHAR*)text.c_str(), (int)text.size(), 8, &items[0].a, out, clusters,
                          attrs, &count), S_OK);
    EXPECT_EQ(count, 1);
    // Each unit maps to the glyph of its cluster, so the first unit and the last, possibly half of
    // a selector's pair, both point to glyph 0.
    EXPECT_EQ(clusters[0], 0);
    EXPECT_EQ(clusters[text.size() - 1], 0);
    // The cache alone stands for the font afterwards.
    int again = 0;
    EXPECT_EQ(ScriptShape(nullptr, &cache, (const WCHAR*)text.c_str(), (int)text.size(), 8, &items[0].a, out,
                          clusters, attrs, &again), S_OK);
    EXPECT_EQ(again, count);
    ScriptFreeCache(&cache);
    glyph = out[0];
  };
  WORD plain = 0, first = 0, second = 0;
  shape(u"\u845B", plain);
  shape(u"\u845B\U000E0100", first);
  shape(u"\u845B\U000E0101", second);
  EXPECT_EQ(plain, FT_Get_Char_Index(ft.face, 0x845B));
  EXPECT_NE(first, second);
  EXPECT_EQ(FT_Face_GetCharVariantIndex(ft.face, 0x845B, 0xE0100), first);
  EXPECT_EQ(FT_Face_GetCharVariantIndex(ft.face, 0x845B, 0xE0101), second);

  SCRIPT_ITEM items[2];
  int n = 0;
  // Latin letters and kana form separate runs, and with the end marker that makes three entries
  // where only two are allowed.
  EXPECT_EQ(ScriptItemize((const WCHAR*)u"abcあ", 4, 2, nullptr, nullptr, items, &n), E_OUTOFMEMORY);
  EXPECT_EQ(ScriptItemize(nullptr, 4, 2, nullptr, nullptr, items, &n), E_INVALIDARG);
  WORD out[1], clusters[4];
  SCRIPT_CACHE none = nullptr;
  int count = 0;
  // With neither a DC nor a filled cache there is no font to shape with. E_PENDING tells the
  // caller to try again with a DC.
  EXPECT_EQ(ScriptShape(nullptr, &none, (const WCHAR*)u"ab", 2, 2, &items[0].a, out, clusters, nullptr, &count),
            E_PENDING);
}

TEST(GdiFontTest, ModulesExportTheFontFunctionsByName) {
  HMODULE gdi = LoadLibraryW(u"gdi32.dll");
  HMODULE usp = LoadLibraryW(u"usp10.dll");
  ASSERT_NE(gdi, nullptr);
  ASSERT_NE(usp, nullptr);
  // A lookup by name must give the same address as the linked function, so that programs loading
  // these at run time reach the same implementation.
  EXPECT_EQ((void*)GetProcAddress(gdi, "GetGlyphOutlineW"), (void*)&GetGlyphOutlineW);
  EXPECT_EQ((void*)GetProcAddress(gdi, "CreateFontW"), (void*)&CreateFontW);
  EXPECT_EQ((void*)GetProcAddress(gdi, "GetFontUnicodeRanges"), (void*)&GetFontUnicodeRanges);
  EXPECT_EQ((void*)GetProcAddress(usp, "ScriptShape"), (void*)&ScriptShape);
  EXPECT_EQ((void*)GetProcAddress(usp, "ScriptItemize"), (void*)&ScriptItemize);
  FreeLibrary(usp);
  FreeLibrary(gdi);
}

}  // namespace
