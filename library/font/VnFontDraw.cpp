// String drawing: narrow or formatted text converted to UTF-16, every glyph
// cached in one batch, then laid out on lines and drawn as rectangles of the
// cache texture (edge first) with the colour as the draw tint.
#include <cstdarg>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsDraw2D.h"
#include "graphics/VnGraphicsGraph.h"

namespace {

constexpr int kFormatBufferBytes = 2048;
// Code points that fit the stack arrays of one layout. DrawNarrow's stack buffer is 16 UTF-16
// units longer, which matches its 32 spare bytes: 505 two-byte units need 2 * 505 + 32 = 1042
// bytes, exactly the size of that buffer.
constexpr int kStackUnits = 505;

struct Layout {
  int width;   // the widest line
  int height;  // line offset of the last line plus its height
};
int LayOutText(int x, int y, const char16_t* text, int units, uint32_t colour, FontRecord* font, uint32_t edgeColour,
               bool draw, Layout* out);
int DrawNarrow(int x, int y, const void* text, int code, uint32_t colour);
int WideLength(const char16_t* text, int length);

}  // namespace

// The text must be in the character code of the default font, since that code is what DrawNarrow
// converts from.
int32_t DrawText(int32_t x, int32_t y, const char* text, uint32_t color) {
  const int font = AcquireDefaultFont();
  const int code = QueryFontCharCode(font);
  if (code == -1) return -1;
  return DrawNarrow(x, y, text, code, color);
}

int32_t DrawTextFormat(int32_t x, int32_t y, uint32_t color, const char* format, ...) {
  const int font = AcquireDefaultFont();
  const int code = QueryFontCharCode(font);
  if (code == -1 || format == nullptr) return -1;
  // The buffer's capacity goes to the formatter in units of the font's code.
  alignas(4) char buffer[kFormatBufferBytes];
  const int unit = GetCharCodeUnitSize(code);
  va_list args;
  va_start(args, format);
  // For a code with two-byte units the capacity is 2048 / 2 = 1024 units. A unit size of 0 or less
  // falls back to 1, which keeps the division defined.
  const int written = FormatStringV(code, 0, GetNarrowCharCode(), GetWideCharCode(), buffer,
                                    static_cast<size_t>(kFormatBufferBytes / (unit > 0 ? unit : 1)), format, args);
  va_end(args);
  if (written < 0) return -1;
  return DrawNarrow(x, y, buffer, code, color);
}

int32_t DrawTextToFont(int32_t x, int32_t y, const char16_t* text, int32_t length, uint32_t color, int32_t font,
                       uint32_t edgeColor) {
  // Nothing to draw counts as success and is decided before the font is looked up, so an empty
  // string with a bad handle gives 0, not -1. Otherwise a successful call returns the width of the
  // widest line.
  if (text == nullptr || text[0] == 0 || length == 0) return 0;
  if (!GraphicsStarted() || GetDrawAreaEmpty()) return 0;
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr) {
    LogText(u"フォントハンドル値が異常です\n");
    return -1;
  }
  // Without a device only the texture cache could draw; the software renderer is not part of this library.
  if (record->TextureCache && (GraphicsDispatch.isRunning == nullptr || !GraphicsDispatch.isRunning())) return -1;
  Layout layout{};
  return LayOutText(x, y, text, WideLength(text, length), color, record, edgeColor, record->TextureCache != 0, &layout);
}

int32_t MeasureTextWidth(const char16_t* text, int32_t length, int32_t font, int32_t* height) {
  return MeasureTextLayout(text, length, font, height);
}

int MeasureTextLayout(const char16_t* text, int length, int font, int* height) {
  // Cleared before any check, so a failed call or a null text leaves 0 here and not an old value.
  if (height != nullptr) *height = 0;
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr) {
    LogText(u"フォントハンドル値が異常です\n");
    return -1;
  }
  if (text == nullptr) return 0;
  Layout layout{};
  // The same layout pass as drawing, with draw off: positions come out the same, but tint and
  // filter are not touched.
  const int width = LayOutText(0, 0, text, WideLength(text, length), 0, record, 0, false, &layout);
  if (height != nullptr && width >= 0) *height = layout.height;
  return width;
}

// ---- Internal helpers

namespace {

// Units to process: a negative length means the whole string, and a longer one is cut at the
// terminator. For "abc", 10 gives 3 and 2 gives 2. The length is tested before the unit is read,
// so text[length] is never touched.
int WideLength(const char16_t* text, int length) {
  int n = 0;
  // Beyond the text means up to the terminator.
  while ((length < 0 || n < length) && text[n] != 0) ++n;
  return n;
}

int DrawNarrow(int x, int y, const void* text, int code, uint32_t colour) {
  if (text == nullptr) return -1;
  const int length = CodeStrLen(code, text);
  if (length < 0) return -1;
  // A unit of UTF-32 text may take two UTF-16 units: four bytes, not two.
  const size_t perUnit = GetCharCodeUnitSize(code) >= 4 ? 4 : 2;
  const size_t bytes = perUnit * static_cast<size_t>(length) + 32;
  char16_t stackBuffer[kStackUnits + 16];
  char16_t* wide = stackBuffer;
  if (bytes > sizeof stackBuffer) {
    wide = static_cast<char16_t*>(VN_ALLOC(bytes));
    if (wide == nullptr) return -1;
  }
  const int converted = ConvertString(text, -1, code, wide, bytes, GetWideCharCode());
  int result = -1;
  if (converted >= 0) {
    // Counted again in UTF-16 units, because the count in the source code can differ, for example
    // where one character takes several bytes.
    const int units = WideLength(wide, -1);
    result = DrawTextToFont(x, y, wide, units, colour, -2, 0);
  }
  if (wide != stackBuffer) VN_FREE(wide);
  return result;
}

struct Tint {
  int red, green, blue;
};

// SetDrawTint replaces the tint in force, so the caller's tint is multiplied into the text colour
// first. A channel of 200 under a tint of 128 gives 200 * 128 / 255 = 100.
Tint Modulated(uint32_t colour, const Tint& bright) {
  int r = 0, g = 0, b = 0;
  UnpackColor(colour, &r, &g, &b);
  if (bright.red != 255 || bright.green != 255 || bright.blue != 255)
    r = r * bright.red / 255, g = g * bright.green / 255, b = b * bright.blue / 255;
  return Tint{r, g, b};
}

// current mirrors the tint now in force, so a run of glyphs in one colour sets it once. Any tint
// change during a layout must go through here, or the mirror goes stale and a needed change is
// skipped.
void UseTint(const Tint& tint, Tint* current) {
  if (tint.red == current->red && tint.green == current->green && tint.blue == current->blue) return;
  SetDrawTint(tint.red, tint.green, tint.blue);
  *current = tint;
}

int DrawCell(const FontRecord* font, const GlyphSlot* slot, int half, float left, float top) {
  const GraphTexture* texture = font->CacheTexture;
  const int cell = font->CellSize;
  // Glyphs start one pixel inside their cell, and half 1 is the edge image, TextureWidth pixels to
  // the right of the glyph image. With CellSize 34, CellX 2 and TextureWidth 512, sx is 69 for
  // half 0 and 581 for half 1.
  const float sx = static_cast<float>(slot->CellX * cell + 1 + half * font->TextureWidth);
  const float sy = static_cast<float>(slot->CellY * cell + 1);
  const float tw = static_cast<float>(texture->width), th = static_cast<float>(texture->height);
  const float w = slot->Width, h = slot->Height;
  const GraphicsQuadVertex quad[4] = {{left, top, sx / tw, sy / th},
                                      {left + w, top, (sx + w) / tw, sy / th},
                                      {left, top + h, sx / tw, (sy + h) / th},
                                      {left + w, top + h, (sx + w) / tw, (sy + h) / th}};
  return GraphicsDispatch.drawImageQuads(texture, quad, 1, VN_IMAGEDRAW_USE_ALPHA);
}

int LayOutText(int x, int y, const char16_t* text, int units, uint32_t colour, FontRecord* font, uint32_t edgeColour,
               bool draw, Layout* out) {
  uint32_t stackCodes[kStackUnits], stackVariations[kStackUnits];
  uint32_t* codes = stackCodes;
  uint32_t* variations = stackVariations;
  if (units > kStackUnits) {
    // One block holds both arrays, codes first and variations behind them, so the single free of
    // codes at the end releases both.
    codes = static_cast<uint32_t*>(VN_ALLOC(sizeof(uint32_t) * 2 * static_cast<size_t>(units)));
    if (codes == nullptr) return -1;
    variations = codes + units;
  }
  int count = 0;
  CacheStringGlyphs(font, text, units, codes, variations, &count);

  Tint bright{255, 255, 255}, current{255, 255, 255};
  int savedFilter = 0;
  Tint textTint{}, edgeTint{};
  if (draw) {
    GetDrawTint(&bright.red, &bright.green, &bright.blue);
    // The mirror must start as the tint really in force, or the first UseTint could wrongly skip
    // its call.
    current = bright;
    savedFilter = GetDrawFilter();
    textTint = Modulated(colour, bright);
    edgeTint = Modulated(edgeColour, bright);
    SetDrawFilter(1);
  }

  // With Height 24 and TopAdjust 4 a line takes 20 pixels, unless a spacing was set explicitly.
  const int lineHeight = font->LineSpacingSet ? font->LineSpacing : font->Height - font->TopAdjust;
  const int baseY = y - font->TopAdjust / 2;
  double penX = 0;
  int lineOffset = 0;
  double widest = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t code = codes[i];
    if (code == u'\n') {
      penX = 0;
      lineOffset += lineHeight;
      continue;
    }
    GlyphLookup glyph{};
    int advance = 0;
    const GlyphSlot* slot = nullptr;
    if (LookupGlyph(font, code, variations[i], 1, &glyph) == 0) {
      if (glyph.Image != nullptr) {
        advance = glyph.Image->Advance;
        if (draw) {
          UseTint(textTint, &current);
          DrawImage(x + static_cast<int>(penX) + glyph.Image->OffsetX, baseY + lineOffset + glyph.Image->OffsetY,
                    glyph.Image->Graph, 1);
        }
      } else {
        slot = glyph.Slot;
        advance = slot->Advance;
        const FontRecord* from = glyph.Font;
        // baseY already has half of this font's TopAdjust taken off. A glyph supplied by another
        // font is moved down by half of that font's own.
        const int shiftY = from != font ? from->TopAdjust / 2 : 0;
        const bool visible = code != 0x20 && code != 0x3000 && slot->Width > 0 && slot->Height > 0;
        if (draw && visible && from->CacheTexture != nullptr) {
          const float left = static_cast<float>(x + static_cast<int>(penX) + slot->DrawX + glyph.OffsetX);
          const float top = static_cast<float>(baseY + lineOffset + slot->DrawY + glyph.OffsetY + shiftY);
          // The edge goes first so that the glyph body covers it.
          if (from->FontType & VN_FONTTYPE_EDGE) {
            UseTint(edgeTint, &current);
            DrawCell(from, slot, 1, left, top);
          }
          UseTint(textTint, &current);
          DrawCell(from, slot, 0, left, top);
        }
      }
    }
    // A glyph that was not found has advance 0 but still gets the character spacing. The spacing
    // also follows the last glyph of a line, so it is part of the measured width.
    penX += advance + font->CharSpacing;
    // Kerning needs a following code and a cache slot, so image glyphs get none.
    if (slot != nullptr && i + 1 < count && slot->KerningCount > 0) penX += KerningAmount(slot, codes[i + 1]);
    if (penX > widest) widest = penX;
  }

  if (draw) {
    // Puts back the caller's tint and filter; leaving the loop early would have to do the same.
    UseTint(bright, &current);
    SetDrawFilter(savedFilter);
  }
  if (codes != stackCodes) VN_FREE(codes);
  out->width = static_cast<int>(widest);
  // The last line counts with its full height, not the line spacing: three lines at spacing 40
  // with Height 24 and TopAdjust 4 give 80 + 20 = 100. A trailing newline adds a line.
  out->height = lineOffset + font->Height - font->TopAdjust;
  return out->width;
}

}  // namespace
