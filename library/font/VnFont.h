// The font record: a font's settings, its metrics from the platform font
// (VnFontWin) and, for the glyph cache, what the cache needs to know of its
// own layout. One record per font handle.
#pragma once

#include <cstdint>

#include "Vantle.h"
#include "core/VnHandle.h"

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
struct GraphTexture;
struct GlyphMapEntry;

constexpr int kFontSlotCapacity = 2025;
constexpr int kFontMaxSlots = 2024;
constexpr int kFontMapEntries = 65536;
constexpr int kFontExtendedCapacity = 1024;  // codes above U+FFFF and variation sequences
constexpr int kFontImageGlyphCapacity = 256;
constexpr int kFontSubstituteCapacity = 8;

// One cache cell and the glyph it holds.
struct GlyphSlot {
  uint32_t Code;
  uint32_t Variation;  // 0 = none
  uint8_t InUse;
  int16_t DrawX, DrawY;  // from the pen position to the glyph's top-left
  int16_t Advance;
  uint16_t Width, Height;
  int Index;
  int CellX, CellY;  // cell column and row in the cache
  const KerningPair* Kerning;  // the first pair whose first code is Code
  int KerningCount;
  GlyphMapEntry* Entry;
};

struct GlyphMapEntry {
  int Valid;
  GlyphSlot* Slot;
};

// A character drawn as an image (a graph) instead of a rasterised glyph.
struct FontImageGlyph {
  uint32_t Code;
  uint32_t Variation;
  uint8_t Flags[2];
  int16_t OffsetX, OffsetY;
  int16_t Advance;
  int16_t ImageWidth, ImageHeight;
  int Graph;
};

struct FontSubstitute {
  int Font;
  int OffsetX, OffsetY;
};

struct FontRecord {
  HandleHeader Header;
  int* DeletedFlag;  // the caller's int set to 1 when the font goes

  // A font made from a font-data image ("FNTF"): the image is the font's own
  // copy; the header, the glyph table and the kerning pairs were checked
  // against the image's size once, when the font was made.
  int IsFontFile;
  uint8_t* FileImage;
  int FileImageSize;
  uint8_t* FileHeader;         // decoded header, laid out from offset 0 of the image
  const uint8_t* FileGlyphs;   // 32-byte glyph entries inside FileHeader
  int FileGlyphCount;
  const uint8_t* FileGlyphArea;  // inside FileImage
  int FileGlyphAreaSize;
  int FileSupersampling;       // 0, 1 or 2: types 0, 18 or 34
  const uint8_t** FileGlyphMap;  // 65,536 entries: code to glyph entry
  const uint8_t** FileExtended;  // glyphs above U+FFFF or with a variation selector
  int FileExtendedCount;
  uint8_t* FileDecodeBuffer;   // a glyph image decodes here
  int FileDecodeBufferSize;
  int FileLoadFailed;          // asynchronous creation failed: the handle is going

  GlyphSlot Slots[kFontSlotCapacity];
  GlyphMapEntry Map[kFontMapEntries];
  int ExtendedCount;
  GlyphSlot* Extended[kFontExtendedCapacity];  // oldest first
  int NextSlot;
  int SlotCount;
  uint8_t* MemoryCache;  // without a texture: one cell wide, SlotCount cells high
  int MemoryCachePitch;
  int MemoryCacheBits;   // 1 or 8

  KerningPair* Kerning;
  int KerningCount;

  int ImageGlyphCount;
  FontImageGlyph ImageGlyphs[kFontImageGlyphCapacity];

  int SubstituteCount;  // substitute fonts tried when this one lacks a character
  FontSubstitute Substitutes[kFontSubstituteCapacity];

  FontPlatformData* Platform;

  char NarrowFaceName[256];  // the face in NarrowCharCode
  char16_t FaceName[256];    // requested face; the matched face after creation

  uint16_t Thickness;  // 0-9, the OS weight / 100
  uint16_t Size;       // character height in pixels
  uint16_t Height;
  int16_t TopAdjust;
  uint8_t Italic;
  uint16_t CellSize;
  uint16_t CharSet;    // VN_CHARSET_*, 0 = not specified
  uint16_t CharCode;   // the code narrow text is taken in, 0xFFFF = not specified
  uint16_t Ascent;

  int CharCodeOverride;  // -1 = none
  int CharSpacing;
  int LineSpacingSet;
  int LineSpacing;
  int FontType;  // VN_FONTTYPE_*
  int EdgeSize;
  uint8_t* EdgeBrush;  // (2 x edge + 1) square, 8 bits, for edge sizes above 4

  // Texture cache: glyph cells on the left, edge cells at the same places on the right.
  int TextureWidth, TextureHeight;  // of the glyph half
  int RowsPerColumn;
  uint8_t* WorkBuffer;
  int WorkBufferSize;
  GraphTexture* CacheTexture;
  int CacheInColor;
  uint8_t* BaseImage;  // RGBA8, top row first, both halves
  int BaseWidth, BaseHeight, BasePitch;
  int TextureCache;     // 1 when the cache lives in a texture
  int TextureBitDepth;  // 16 or 32
  int Dirty;
  int DirtyLeft, DirtyTop, DirtyRight, DirtyBottom;  // cells changed since the last upload, exclusive
  int Fallback;  // the built-in bitmap font
};

// ---- Creation and the handle type (VnFontHandle.cpp)
// Fills the record of handle (a "Font" handle already made). 0 or -1.
int FillFontHandle(const FontCreateParams* params, int handle, const char16_t* faceName, int size, int thickness,
                   int fontType, int charSet, int edgeSize, int italic, int asyncFlag);
FontRecord* GetFontRecord(int font);  // -2 = the default font; null when invalid
int AcquireDefaultFont();
int FontModuleRunning();
int EnsureDefaultFont();
int QueryFontCharCode(int font);
int InitFontModule();
int TermFontModule();
int ResetFonts(int keepNone);
void RestoreFontHandles();  // what the graphics restore calls as RestoreFonts
// Process-wide creation parameters copied into every new font.
FontCreateParams* FontCreationSettings();
// The edge brush of edge sizes above 4 (a filled circle). 0 or -1.
int BuildEdgeBrush(FontRecord* font);

// ---- Font-data images (VnFontData.cpp)
constexpr int kFontDataHeaderSize = 24;   // magic, version, glyph area, largest glyph, counts
constexpr int kFontDataGlyphTable = 412;  // where the glyph table starts in the decoded header
constexpr int kFontDataGlyphEntry = 32;
constexpr int kFontDataKerningEntry = 12;
// Fills the record of handle from a copy of the image (asyncFlag: the record
// is filled on a loader thread, the cache made on the main thread). 0 or -1.
int FillFontFromData(const FontCreateParams* params, const void* image, int imageSize, int edgeSize, int handle,
                     int asyncFlag);
// A new "Font" handle from the image (reuseHandle as for CreateHandle); with
// the asynchronous-load setting on, the work goes to the loader pool and the
// handle is returned while loading. A handle or -1.
int CreateFontFromDataHandle(const void* image, int imageSize, int edgeSize, int reuseHandle);
// The glyph of a font-data font as a bitmap for the store step; -1 when the
// font has none for the code or its image does not decode.
struct RasterizedGlyph;
int ReadFontDataGlyph(FontRecord* font, uint32_t code, uint32_t variation, RasterizedGlyph* out);
void ReleaseFontData(FontRecord* font);

// ---- The built-in fallback font (VnFontFallback.cpp)
extern const uint8_t kFallbackFontImage[73];
constexpr int kFallbackGlyphWidth = 8, kFallbackGlyphHeight = 16;
// The project's own 8 x 16 glyphs of the codes 0-127 as a sheet of 16 x 8
// cells: white glyph pixels on magenta, ARGB8 rows (128 x 128 x 4 bytes).
int BuildFallbackGlyphSheet(uint8_t* argb, int pitch);
// Adds the 128 sheet glyphs to font as image glyphs. 0 or -1.
int AddFallbackGlyphs(int font);
void ReleaseFallbackGlyphs();
int AddSubstituteFont(int font, int substitute, int offsetX, int offsetY);

// ---- The glyph cache (VnFontCache.cpp)
int SetUpGlyphCache(const FontCreateParams* params, FontRecord* font);
void ReleaseGlyphCache(FontRecord* font);
// Caches the glyphs of units UTF-16 units in one batch; codes and
// variations (each of capacity units, may be null) receive the characters.
// The character count, or -1.
int CacheStringGlyphs(FontRecord* font, const char16_t* text, int units, uint32_t* codes, uint32_t* variations,
                      int* count);
// The slot of a character, caching it when missing; an image glyph when
// allowed. With a substitute font, *usedFont and the offsets say which.
struct GlyphLookup {
  const GlyphSlot* Slot;
  const FontImageGlyph* Image;
  FontRecord* Font;  // the font the glyph came from
  int OffsetX, OffsetY;
};
int LookupGlyph(FontRecord* font, uint32_t code, uint32_t variation, int allowImage, GlyphLookup* out);
const FontImageGlyph* FindImageGlyph(const FontRecord* font, uint32_t code, uint32_t variation);
int KerningAmount(const GlyphSlot* slot, uint32_t next);
// The factor glyph bitmaps are reduced by: the type's supersampling, 1 for
// font-data glyphs, which come at their final size.
int FontGlyphFactor(const FontRecord* font);

// ---- String layout (VnFontDraw.cpp)
// The width of the text in the font and, when height is not null, the total
// height of its lines. -1 for an invalid font.
int MeasureTextLayout(const char16_t* text, int length, int font, int* height);
