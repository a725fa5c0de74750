// Font tables GDI reads for callers: the 'kern' table's horizontal pairs
// (GetKerningPairsW) and the Unicode coverage (GetFontUnicodeRanges).
#include <ft2build.h>
#include <freetype/tttags.h>
#include <freetype/tttables.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "font_internal.h"

namespace vn::gdi {
namespace {

// Characters of every glyph in the BMP: a pair is listed for each code that
// maps to its glyphs, as GDI lists pairs by character.
std::multimap<FT_UInt, WCHAR> charactersByGlyph(FT_Face face) {
  // A multimap, because several characters may share one glyph and each of them needs its own
  // pairs.
  std::multimap<FT_UInt, WCHAR> chars;
  FT_UInt glyph = 0;
  // FreeType sets glyph to 0 when no character is left, and it walks codes in ascending order, so
  // the first code above 0xFFFF ends the scan without missing any that fit a WCHAR.
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0 && c <= 0xFFFF; c = FT_Get_Next_Char(face, c, &glyph))
    chars.emplace(glyph, static_cast<WCHAR>(c));
  return chars;
}

std::vector<KERNINGPAIR> readKerningPairs(FontObject& font) {
  FT_Face face = font.ftFace;
  FT_ULong length = 0;
  // The null buffer with length 0 asks only for the table's size. The second call then reads that
  // many bytes. A font without the table yields no pairs.
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return {};
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return {};
  return parseKerningTable(table.data(), table.size(), font.scale, charactersByGlyph(face));
}

}  // namespace
}  // namespace vn::gdi

using namespace vn::gdi;

extern "C" {

DWORD WINAPI GetKerningPairsW(HDC hdc, DWORD nPairs, LPKERNINGPAIR lpKernPair) {
  FontObject* font = fontOfDC(hdc);
  if (!font) return 0;
  std::vector<KERNINGPAIR> pairs;
  {
    // The lock covers the face access only. The pairs are a local copy, so they are counted and
    // copied out after it is released.
    std::lock_guard<std::mutex> guard(fontLock());
    pairs = readKerningPairs(*font);
  }
  // Without a buffer the answer is the full count and nPairs is ignored.
  if (!lpKernPair) return static_cast<DWORD>(pairs.size());
  const DWORD n = std::min<DWORD>(nPairs, static_cast<DWORD>(pairs.size()));
  std::copy(pairs.begin(), pairs.begin() + n, lpKernPair);
  return n;
}

DWORD WINAPI GetFontUnicodeRanges(HDC hdc, LPGLYPHSET lpgs) {
  FontObject* font = fontOfDC(hdc);
  if (!font) return 0;
  std::vector<WCRANGE> ranges;
  DWORD supported = 0;
  {
    std::lock_guard<std::mutex> guard(fontLock());
    FT_UInt glyph = 0;
    FT_Face face = font->ftFace;
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0 && c <= 0xFFFF;
         c = FT_Get_Next_Char(face, c, &glyph)) {
      ++supported;
      // wcLow + cGlyphs is the next code the last range can absorb: low 0x41 with 3 glyphs takes
      // 0x44, while 0x46 opens a new range. The cap keeps the 16-bit count from wrapping.
      if (!ranges.empty() && ranges.back().wcLow + ranges.back().cGlyphs == c && ranges.back().cGlyphs < 0xFFFF)
        ++ranges.back().cGlyphs;
      else
        ranges.push_back(WCRANGE{static_cast<WCHAR>(c), 1});
    }
  }
  // GLYPHSET already declares one range, so the size starts at the offset of that array and counts
  // at least one entry: three ranges give 16 + 3 * 4 = 28 bytes.
  const DWORD size = static_cast<DWORD>(offsetof(GLYPHSET, ranges) + sizeof(WCRANGE) * std::max<size_t>(ranges.size(), 1));
  if (!lpgs) return size;
  lpgs->cbThis = size;
  lpgs->flAccel = 0;
  lpgs->cGlyphsSupported = supported;
  lpgs->cRanges = static_cast<DWORD>(ranges.size());
  std::copy(ranges.begin(), ranges.end(), lpgs->ranges);
  return size;
}

}  // extern "C"
