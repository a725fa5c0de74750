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

uint16_t u16(const std::vector<uint8_t>& data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

// Characters of every glyph in the BMP: a pair is listed for each code that
// maps to its glyphs, as GDI lists pairs by character.
std::multimap<FT_UInt, WCHAR> charactersByGlyph(FT_Face face) {
  std::multimap<FT_UInt, WCHAR> chars;
  FT_UInt glyph = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0 && c <= 0xFFFF; c = FT_Get_Next_Char(face, c, &glyph))
    chars.emplace(glyph, static_cast<WCHAR>(c));
  return chars;
}

// Reads the horizontal format-0 subtables of a version-0 'kern' table; every
// offset is checked against the table's real length.
std::vector<KERNINGPAIR> readKerningPairs(FontObject& font) {
  std::vector<KERNINGPAIR> pairs;
  FT_Face face = font.ftFace;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return pairs;
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return pairs;
  if (u16(table, 0) != 0) return pairs;  // Apple's 32-bit version is not GDI's
  const int subtables = u16(table, 2);
  const auto chars = charactersByGlyph(face);
  size_t offset = 4;
  for (int s = 0; s < subtables && offset + 6 <= table.size(); ++s) {
    const size_t declared = u16(table, offset + 2);
    const uint16_t coverage = u16(table, offset + 4);
    const bool horizontalFormat0 = (coverage >> 8) == 0 && (coverage & 0x1) && !(coverage & 0x4);
    // The 16-bit length wraps for big subtables: trust the pair count, bounded by the table.
    size_t end = table.size();
    if (horizontalFormat0 && offset + 14 <= table.size()) {
      const size_t count = u16(table, offset + 6);
      const size_t first = offset + 14;
      const size_t available = (table.size() - first) / 6;
      const size_t n = std::min(count, available);
      for (size_t i = 0; i < n; ++i) {
        const size_t at = first + i * 6;
        const FT_UInt left = u16(table, at), right = u16(table, at + 2);
        const int16_t value = static_cast<int16_t>(u16(table, at + 4));
        const int amount = static_cast<int>(std::lround(value * font.scale));
        if (amount == 0) continue;
        auto [lb, le] = chars.equal_range(left);
        auto [rb, re] = chars.equal_range(right);
        for (auto l = lb; l != le; ++l)
          for (auto r = rb; r != re; ++r) pairs.push_back(KERNINGPAIR{l->second, r->second, amount});
      }
      end = first + n * 6;
    } else if (declared >= 6) {
      end = offset + declared;
    }
    if (end <= offset) break;
    offset = end;
  }
  return pairs;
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
    std::lock_guard<std::mutex> guard(fontLock());
    pairs = readKerningPairs(*font);
  }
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
      if (!ranges.empty() && ranges.back().wcLow + ranges.back().cGlyphs == c && ranges.back().cGlyphs < 0xFFFF)
        ++ranges.back().cGlyphs;
      else
        ranges.push_back(WCRANGE{static_cast<WCHAR>(c), 1});
    }
  }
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
