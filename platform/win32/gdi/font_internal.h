// The font part of the GDI stand-in: font objects on FreeType faces found
// through fontconfig, DIB sections, and the glyph rendering they share.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../display/gdi_internal.h"

namespace vn::gdi {

// One glyph as coverage (0..255), top row first, placed against the pen.
struct RenderedGlyph {
  int width = 0;
  int rows = 0;
  int left = 0;   // from the pen to the first column
  int top = 0;    // from the baseline up to the first row
  int advanceX = 0;
  int advanceY = 0;
  std::vector<uint8_t> coverage;
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(ObjectKind::Font) {}
  ~FontObject() override;

  LOGFONTW request{};     // as created
  std::u16string face;    // the matched face name GetObjectW reports
  FT_Face ftFace = nullptr;
  int ppem = 16;          // the em height in pixels the outlines are scaled to
  double scale = 0;       // pixels per font unit
  bool syntheticBold = false;
  bool syntheticOblique = false;
  int boldStrength = 0;   // 26.6: how much synthetic bold widens outlines and advances
  int faceWeight = FW_NORMAL;
  bool antialiasText = false;  // TextOutW blends grey edges (quality other than non-antialiased)
  TEXTMETRICW metrics{};

  // The last glyph rendered for GetGlyphOutlineW: its callers ask twice, for
  // the size and then for the bits.
  struct {
    bool valid = false;
    FT_UInt glyph = 0;
    bool mono = false;
    bool transformed = false;
    FT_Matrix matrix{};
    RenderedGlyph rendered;
  } lastGlyph;
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(ObjectKind::Bitmap) {}
  ~BitmapObject() override { std::free(bits); }
  int width = 0;
  int height = 0;        // rows, always positive
  bool topDown = false;  // bits hold the top row first
  int bitCount = 0;
  int pitch = 0;         // bytes per row, DWORD-aligned
  uint8_t* bits = nullptr;
  RGBQUAD palette[256]{};
  int paletteSize = 0;
};

// FreeType faces are not thread-safe: every use of a font's face holds this.
std::mutex& fontLock();
FT_Library freetype();

FontObject* findFont(HGDIOBJ handle);
BitmapObject* findBitmap(HGDIOBJ handle);
// The font a DC draws with; a DC still holding a stock font gets the default face.
FontObject* fontOfDC(HDC hdc);
// Creates and registers a font object, null when no face can be opened.
FontObject* createFontObject(const LOGFONTW& request);

// Renders a glyph by index (hinted, with the synthetic styles and an optional
// 16.16 transform). mono: 1-bit rendering, coverage then holds 0 or 255.
bool renderGlyph(FontObject& font, FT_UInt glyph, bool mono, const FT_Matrix* transform, RenderedGlyph& out);
// Glyph of a UTF-16 code unit sequence's first code point; 0 when missing.
FT_UInt glyphOfCodePoint(FontObject& font, uint32_t codePoint);
// Variation selectors, zero-width joiners and the like: no glyph, no advance in plain text output.
bool isDefaultIgnorable(uint32_t codePoint);
// Advance of a glyph in pixels, synthetic bold included.
int glyphAdvance(FontObject& font, FT_UInt glyph);

// Pairs of a 'kern' table by character (chars: the characters of each glyph), amounts scaled to pixels.
std::vector<KERNINGPAIR> parseKerningTable(const uint8_t* table, size_t length, double scale,
                                           const std::multimap<FT_UInt, WCHAR>& chars);

std::string toUtf8(const char16_t* text, size_t length);
std::u16string fromUtf8(const char* text);
// Next code point of UTF-16 text, surrogate pairs combined; advances index.
uint32_t nextCodePoint(const WCHAR* text, int length, int& index);

}  // namespace vn::gdi
