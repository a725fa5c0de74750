// The platform side of fonts: the OS font object of a font record, its
// metrics, kerning and coverage, and one glyph bitmap whenever the glyph
// cache asks for a character. Reached through the system-API table only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "font/VnFont.h"

struct FontPlatformData {
  int UseTextOut;          // no outlines: glyphs are drawn with text output
  HBITMAP DrawingBitmap;   // UseTextOut only: cell × cell, 8 bits, top-down, grey palette
  uint8_t* DrawingPixels;
  int DrawingPitch;
  HFONT Font;
  int32_t* Coverage;       // count, then (first code, length) pairs; or null
  uint8_t* GlyphBuffer;    // scratch shared by all glyphs of the font, grown on demand
  size_t GlyphBufferSize;
};

// Format levels handed to the store step.
enum GlyphFormatLevel {
  kGlyphLevel1Bit = 0,
  kGlyphLevel1Bit4x = 1,
  kGlyphLevel1Bit8x = 2,
  kGlyphLevel1Bit16x = 3,
  kGlyphLevelTextOut = 5,  // 8 bits, 0 or 255
  kGlyphLevelGray17 = 6,   // 0..16
  kGlyphLevelGray65 = 7,   // 0..64
};

// What RasterizeGlyph hands to the glyph cache's store step.
struct RasterizedGlyph {
  int Blank;              // space, U+3000 or an empty bitmap: only the advance counts
  int FormatLevel;
  const uint8_t* Bitmap;  // rows top first
  int Width, Height, Pitch;
  int OriginX;
  int Top;                // batch tmAscent - glyph origin y
  int Advance;
};
typedef int (*GlyphStoreStep)(FontRecord* font, int slot, uint32_t code, uint32_t variation,
                              const RasterizedGlyph* glyph);

// Batch state: one batch open at a time, process-wide.
struct GlyphBatchState {
  HDC Dc;
  HGDIOBJ PreviousFont;
  HGDIOBJ PreviousBitmap;
  TEXTMETRICW Metrics;  // tmAscent places the glyphs
  FontRecord* Font;
  GlyphStoreStep Store;
};

extern GlyphBatchState GlyphBatch;

int CreatePlatformFont(const FontCreateParams* params, FontRecord* font, int checkFaceForCharSet);
int CreateDrawingSurface(FontRecord* font);
int BeginGlyphBatch(FontRecord* font);
int EndGlyphBatch(FontRecord* font);
int RasterizeGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation);
// Distinct face names (64 units each) of the OS enumeration for a library
// character set, vertical (@) faces skipped; face, when given, keeps only
// that face. With out null the count only; else at most capacity are written
// and their number returned.
int ListFontFaces(char16_t* out, int capacity, const char16_t* face, int charSet);
int DeletePlatformFont(FontRecord* font);

// The glyph cache registers where rasterized glyphs go; null drops them.
void SetGlyphStoreStep(GlyphStoreStep store);
// Supersampling factor of a font type: 1, 4, 8 or 16.
int FontSupersampling(int fontType);
// The OS character set for a library character set (VN_CHARSET_*).
int FontOsCharSet(int charSet);
