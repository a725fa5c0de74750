// The font record: a font's settings, its metrics from the platform font
// (VnFontWin) and, for the glyph cache, what the cache needs to know of its
// own layout. One record per font handle.
#pragma once

#include <cstdint>

#include "Vantle.h"

// Process-wide creation settings copied into every font (all 0 by default).
struct FontCreateParams {
  int NoTextureCache;
  int Force16BitTexture;
  int CacheCharCount;  // 0 = the cache chooses
  int CacheInColor;    // 0: coverage in alpha over white; 1: in the colour channels over black
  int NoLeadingAdjust;
};

// One kerning pair; the font's table is sorted by (First, Second). 16 bytes.
struct KerningPair {
  uint32_t First;
  uint32_t Second;
  int32_t Amount;  // pixels
  int32_t Reserved;
};

struct FontPlatformData;

struct FontRecord {
  // Settings
  char16_t FaceName[256];  // requested face; the matched face after creation
  uint16_t Thickness;      // 0-9, the OS weight / 100
  uint16_t Size;           // character height in pixels
  uint8_t Italic;
  uint16_t CharSet;        // VN_CHARSET_*, 0 = not specified
  int FontType;            // VN_FONTTYPE_*
  int EdgeSize;

  // Metrics from the platform font
  uint16_t Height;
  int16_t TopAdjust;
  uint16_t CellSize;
  uint16_t Ascent;
  KerningPair* Kerning;
  int KerningCount;

  // Glyph cache facts the rasterizer asks about
  int SubstituteCount;  // substitute fonts tried when this one lacks a character
  int TextureCache;     // 1 when the cache lives in a texture
  int TextureBitDepth;  // 16 or 32

  FontPlatformData* Platform;
};
