// Glyph rendering: GetGlyphOutlineW's bitmap formats and metrics, and the
// glyph lookups of GetCharacterPlacementW and GetTextExtentPoint32W.
#include <ft2build.h>
#include <freetype/ftoutln.h>

#include <algorithm>
#include <cstring>

#include "font_internal.h"

namespace vn::gdi {
namespace {

// About 12 degrees, the slant GDI gives a face without an italic design.
const FT_Matrix kObliqueShear = {0x10000, 0x0366A, 0, 0x10000};

bool isIdentity(const MAT2& m) {
  return m.eM11.value == 1 && m.eM11.fract == 0 && m.eM12.value == 0 && m.eM12.fract == 0 && m.eM21.value == 0 &&
         m.eM21.fract == 0 && m.eM22.value == 1 && m.eM22.fract == 0;
}

// The integer part is signed and the fraction is always added: -0.5 is stored as value -1 and
// fract 0x8000, giving -65536 + 32768 = -32768 in 16.16.
FT_Fixed fixedOf(FIXED f) { return static_cast<FT_Fixed>(f.value) * 65536 + f.fract; }

// Embedded bitmaps are skipped because the synthetic styles and transforms work on outlines.
// Hinting follows the output, so monochrome and grey loads of one glyph can differ in shape and
// advance.
FT_Int32 loadFlags(bool mono) { return FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL); }

}  // namespace

bool isDefaultIgnorable(uint32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180B || c == 0x180C || c == 0x180D;
}

// Relies on the Unicode character map createFontObject selected. The caller holds fontLock, as for
// the two functions below.
FT_UInt glyphOfCodePoint(FontObject& font, uint32_t codePoint) { return FT_Get_Char_Index(font.ftFace, codePoint); }

// Overwrites the face's glyph slot, so anything still needed from an earlier load must be copied
// first. Advances are 26.6: 640 (10 pixels) plus bold strength 64 gives (704 + 32) >> 6 = 11. A
// glyph that fails to load counts as 0 wide.
int glyphAdvance(FontObject& font, FT_UInt glyph) {
  if (FT_Load_Glyph(font.ftFace, glyph, loadFlags(!font.antialiasText)) != 0) return 0;
  return static_cast<int>((font.ftFace->glyph->advance.x + font.boldStrength + 32) >> 6);
}

bool renderGlyph(FontObject& font, FT_UInt glyph, bool mono, const FT_Matrix* transform, RenderedGlyph& out) {
  FT_Face face = font.ftFace;
  // GetGlyphOutlineW can pass a glyph index straight from its caller, so the range is checked
  // before FreeType sees it.
  if (glyph >= static_cast<FT_UInt>(face->num_glyphs)) return false;
  if (FT_Load_Glyph(face, glyph, loadFlags(mono)) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  // Taken before the outline is changed, and widened by the same amount as synthetic bold widens
  // the shape, so bold letters keep their spacing.
  FT_Vector advance = {slot->advance.x + font.boldStrength, slot->advance.y};
  if (slot->outline.n_contours == 0) {
    // Nothing to draw (a space): only the advance counts.
    if (transform) FT_Vector_Transform(&advance, transform);
    out = RenderedGlyph{};
    out.advanceX = static_cast<int>((advance.x + 32) >> 6);
    out.advanceY = static_cast<int>((advance.y + 32) >> 6);
    return true;
  }
  // GDI's simulated bold smears horizontally only.
  if (font.boldStrength) FT_Outline_EmboldenXY(&slot->outline, font.boldStrength, 0);
  // The shear moves points right by about 0.21 of their height: one 100 pixels above the baseline
  // shifts 21. Bold and slant come before the caller's matrix, so under a rotation they turn with
  // the glyph instead of following the screen's axes.
  if (font.syntheticOblique) FT_Outline_Transform(&slot->outline, &kObliqueShear);
  if (transform) {
    FT_Outline_Transform(&slot->outline, transform);
    FT_Vector_Transform(&advance, transform);
  }
  if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  out.width = static_cast<int>(bitmap.width);
  out.rows = static_cast<int>(bitmap.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.advanceX = static_cast<int>((advance.x + 32) >> 6);
  out.advanceY = static_cast<int>((advance.y + 32) >> 6);
  // The slot's bitmap is lost at the next load, so the pixels are copied into out, one byte each
  // and without row padding.
  out.coverage.assign(static_cast<size_t>(out.width) * out.rows, 0);
  const int stride = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
  for (int y = 0; y < out.rows; ++y) {
    // A negative pitch means the buffer starts with the bottom row. With 10 rows, output row 0 is
    // then read from stored row 9, which keeps coverage top row first.
    const unsigned char* row = bitmap.buffer + static_cast<size_t>(bitmap.pitch < 0 ? out.rows - 1 - y : y) * stride;
    uint8_t* target = out.coverage.data() + static_cast<size_t>(y) * out.width;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      // The leftmost pixel is the highest bit: column 10 is in byte 1 under mask 0x20.
      for (int x = 0; x < out.width; ++x) target[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
      // Stretches the bitmap's own grey range to 0..255; with 256 greys the values pass unchanged.
      for (int x = 0; x < out.width; ++x) target[x] = static_cast<uint8_t>(row[x] * 255 / levels);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace vn::gdi

using namespace vn::gdi;

extern "C" {

DWORD WINAPI GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, LPGLYPHMETRICS lpgm, DWORD cjBuffer,
                              LPVOID pvBuffer, const MAT2* lpmat2) {
  FontObject* font = fontOfDC(hdc);
  if (!font || !lpgm || !lpmat2) return GDI_ERROR;
  // Both flags are modifiers that can accompany any format, so they are removed before the format
  // is compared.
  const UINT format = fuFormat & ~static_cast<UINT>(GGO_GLYPH_INDEX | GGO_UNHINTED);
  int levels;
  switch (format) {
    case GGO_METRICS: case GGO_BITMAP: levels = 1; break;
    case GGO_GRAY2_BITMAP: levels = 4; break;
    case GGO_GRAY4_BITMAP: levels = 16; break;
    case GGO_GRAY8_BITMAP: levels = 64; break;
    default: return GDI_ERROR;  // outlines (native, bezier) are not served
  }
  const bool mono = levels == 1;
  FT_Matrix matrix{};
  const bool transformed = !isIdentity(*lpmat2);
  if (transformed) {
    matrix.xx = fixedOf(lpmat2->eM11);
    // The off-diagonal terms cross over: FreeType's xy is the share of y in the new x, which MAT2
    // keeps in eM21, and yx is the share of x in the new y, kept in eM12.
    matrix.xy = fixedOf(lpmat2->eM21);
    matrix.yx = fixedOf(lpmat2->eM12);
    matrix.yy = fixedOf(lpmat2->eM22);
  }

  std::lock_guard<std::mutex> guard(fontLock());
  const FT_UInt index = (fuFormat & GGO_GLYPH_INDEX) ? uChar : glyphOfCodePoint(*font, uChar);
  auto& last = font->lastGlyph;
  const bool same = last.valid && last.glyph == index && last.mono == mono && last.transformed == transformed &&
                    (!transformed || (last.matrix.xx == matrix.xx && last.matrix.xy == matrix.xy &&
                                      last.matrix.yx == matrix.yx && last.matrix.yy == matrix.yy));
  if (!same) {
    // Cleared first because renderGlyph may fail after writing part of the result; the entry
    // becomes valid again only once rendering and its key are complete.
    last.valid = false;
    if (!renderGlyph(*font, index, mono, transformed ? &matrix : nullptr, last.rendered)) return GDI_ERROR;
    last.valid = true;
    last.glyph = index;
    last.mono = mono;
    last.transformed = transformed;
    if (transformed) last.matrix = matrix;
  }
  const RenderedGlyph& glyph = last.rendered;
  *lpgm = GLYPHMETRICS{};
  lpgm->gmCellIncX = static_cast<short>(glyph.advanceX);
  lpgm->gmCellIncY = static_cast<short>(glyph.advanceY);
  // The cell increments are already set, so a space still moves the pen although no bits follow.
  if (glyph.width == 0 || glyph.rows == 0) {
    // GDI describes an empty glyph as a 1 × 1 box without bits.
    lpgm->gmBlackBoxX = 1;
    lpgm->gmBlackBoxY = 1;
    lpgm->gmptGlyphOrigin = POINT{0, 0};
    return 0;
  }
  lpgm->gmBlackBoxX = static_cast<UINT>(glyph.width);
  lpgm->gmBlackBoxY = static_cast<UINT>(glyph.rows);
  lpgm->gmptGlyphOrigin = POINT{glyph.left, glyph.top};
  if (format == GGO_METRICS) return 0;

  // Rows top first, each padded to a DWORD.
  const DWORD pitch = mono ? ((glyph.width + 31) / 32) * 4 : (glyph.width + 3) & ~3u;
  const DWORD size = pitch * static_cast<DWORD>(glyph.rows);
  // The size query: the caller allocates this many bytes and calls again, which the cached glyph
  // answers without rendering. A buffer that is too small is refused before anything is written to
  // it.
  if (!pvBuffer || cjBuffer == 0) return size;
  if (cjBuffer < size) return GDI_ERROR;
  auto* out = static_cast<uint8_t*>(pvBuffer);
  std::memset(out, 0, size);
  for (int y = 0; y < glyph.rows; ++y) {
    const uint8_t* source = glyph.coverage.data() + static_cast<size_t>(y) * glyph.width;
    uint8_t* row = out + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < glyph.width; ++x) {
      if (mono) {
        if (source[x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        // Rounds coverage to 0..levels, with the top value included: for 64 levels, 255 becomes 64
        // and 128 becomes 32.
        row[x] = static_cast<uint8_t>((source[x] * levels + 127) / 255);
      }
    }
  }
  return size;
}

DWORD WINAPI GetCharacterPlacementW(HDC hdc, LPCWSTR lpString, int nCount, int nMexExtent, LPGCP_RESULTSW lpResults,
                                    DWORD dwFlags) {
  FontObject* font = fontOfDC(hdc);
  if (!font || !lpString || nCount <= 0) return 0;
  int width = 0;
  UINT glyphs = 0;
  int fit = 0;
  // nGlyphs is both input and output, so the caller's array size is read here before the result
  // replaces it.
  const UINT capacity = lpResults ? lpResults->nGlyphs : 0;
  {
    std::lock_guard<std::mutex> guard(fontLock());
    for (int i = 0; i < nCount;) {
      const int start = i;
      const uint32_t code = nextCodePoint(lpString, nCount, i);
      const FT_UInt glyph = glyphOfCodePoint(*font, code);
      const int advance = glyphAdvance(*font, glyph);
      // Stops before the character that would pass the limit, so nothing is recorded for it. Three
      // advances of 10 with a limit of 25 give width 20 and a fit of 2.
      if ((dwFlags & GCP_MAXEXTENT) && nMexExtent >= 0 && width + advance > nMexExtent) break;
      if (lpResults) {
        if (lpResults->lpGlyphs && glyphs < capacity) lpResults->lpGlyphs[glyphs] = static_cast<WCHAR>(glyph);
        for (int k = start; k < i; ++k) {
          // A surrogate pair is one glyph but two code units: the first takes the full advance and
          // the second 0, so the sum of lpDx still equals the width. Both units share one caret
          // position and glyph number.
          if (lpResults->lpDx) lpResults->lpDx[k] = k == start ? advance : 0;
          if (lpResults->lpCaretPos) lpResults->lpCaretPos[k] = width;
          if (lpResults->lpOrder) lpResults->lpOrder[k] = glyphs;
          if (lpResults->lpOutString) lpResults->lpOutString[k] = lpString[k];
        }
      }
      ++glyphs;
      width += advance;
      fit = i;
    }
  }
  if (lpResults) {
    // Twelve glyphs with room for 10 report 10; a capacity of 0 reports the full 12.
    lpResults->nGlyphs = std::min(glyphs, capacity ? capacity : glyphs);
    lpResults->nMaxFit = fit;
  }
  const LONG height = font->metrics.tmHeight;
  // Height goes in the high word and width in the low one: 24 high and 20 wide is 0x00180014.
  return (static_cast<DWORD>(height & 0xFFFF) << 16) | static_cast<DWORD>(width & 0xFFFF);
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  FontObject* font = fontOfDC(hdc);
  // An empty string is valid even with a null pointer, and yields width 0 with the full line
  // height.
  if (!font || !psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  int width = 0;
  {
    std::lock_guard<std::mutex> guard(fontLock());
    for (int i = 0; i < c;) {
      const uint32_t code = nextCodePoint(lpString, c, i);
      // Ignorable code points are skipped before the lookup, since a face without them would
      // return glyph 0 and add the width of its missing-character box.
      if (!isDefaultIgnorable(code)) width += glyphAdvance(*font, glyphOfCodePoint(*font, code));
    }
  }
  psizl->cx = width;
  psizl->cy = font->metrics.tmHeight;
  return TRUE;
}

}  // extern "C"
