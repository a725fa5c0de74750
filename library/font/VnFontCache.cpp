// The glyph cache of a font: square cells in a texture (glyphs on the left
// half, their edges at the same places on the right half) or, without a
// device, in a memory image. Characters are rasterised once, in batches, into
// slots taken in ring order, and the changed cells go to the texture as one
// dirty rectangle per batch.
#include <cstring>
#include <initializer_list>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"
#include "font/VnFontWin.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"

namespace {

// The growth loop in ChooseTextureCache stops once it has more cells than this, and the count is
// then cut to kFontMaxSlots (2024), which still fits the 2025 entries of Slots.
constexpr int kMaxCells = 2023;
// This applies to the glyph half alone, so an edge font's texture can be twice as wide where the
// device allows it.
constexpr int kTextureSideLimit = 8192;

int StoreRasterizedGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation, const RasterizedGlyph* glyph);
// The comma expression registers the store step during static initialisation, before a font is set
// up; the value itself is just 0.
const int kStoreRegistered = (SetGlyphStoreStep(StoreRasterizedGlyph), 0);

int substituteDepth = 0;  // inside a substitute's lookup

int ChooseTextureCache(const FontCreateParams* params, FontRecord* font);
int ChooseMemoryCache(const FontCreateParams* params, FontRecord* font);
void ResetSlots(FontRecord* font);
void EvictSlot(FontRecord* font, GlyphSlot* slot);
GlyphSlot* FindCached(FontRecord* font, uint32_t code, uint32_t variation);
void UploadDirty(FontRecord* font);
int DecodeNext(const char16_t* text, int units, int* at, uint32_t* code, uint32_t* variation);
int ReduceCoverage(const RasterizedGlyph& glyph, int factor, uint8_t* out, int outWidth, int outHeight, int offsetY);
void StampEdge(const FontRecord* font, const uint8_t* coverage, int width, int height, uint8_t* edge, int edgePitch,
               int edgeSide);
bool KernelSet(int size, int x, int y);

}  // namespace

// The order matters: the cell grows first because both cache choices divide by it, and ResetSlots
// comes last because it needs the RowsPerColumn they set. On -1, whatever was already allocated
// stays in the record for ReleaseGlyphCache to free.
int SetUpGlyphCache(const FontCreateParams* params, FontRecord* font) {
  (void)kStoreRegistered;
  // Rasterised glyphs come here (a diagnostic may have taken the step meanwhile).
  SetGlyphStoreStep(StoreRasterizedGlyph);
  // An edge widens the cell on both sides, and the larger dimension wins because cells are square.
  // With CellSize 17, Height 16 and edge 2, the width 21 rounds up to 24, the height stays 20, and
  // the cell becomes 24.
  const int edge = font->EdgeSize;
  if (edge > 0) {
    int width = font->CellSize + 2 * edge;
    int height = font->Height + 2 * edge;
    width = (width + 7) & ~7;
    height = (height + 1) & ~1;
    font->CellSize = static_cast<uint16_t>(width > height ? width : height);
  }
  font->CacheInColor = params->CacheInColor;

  // Any condition that fails here leaves result at 1, the same value ChooseTextureCache returns
  // when it cannot make a texture, so both cases lead to the memory cache.
  const int hardware = GraphicsStarted() && GraphicsHardwareActive() && !params->NoTextureCache &&
                       GraphicsDispatch.createGraphTexture != nullptr;
  int result = hardware ? ChooseTextureCache(params, font) : 1;
  if (result < 0) return -1;
  if (result > 0 && ChooseMemoryCache(params, font) < 0) return -1;

  const int cell = font->CellSize;
  // Two buffers of this size are allocated in one block: the first holds a glyph's coverage, the
  // second its edge mask. StoreRasterizedGlyph limits the glyph so that even the mask is at most
  // cell - 2 on a side, which fits.
  font->WorkBufferSize = (cell + 4) * (cell + 4);
  font->WorkBuffer = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(font->WorkBufferSize) * 2));
  if (font->WorkBuffer == nullptr) {
    LogText(u"フォントの作業用バッファの作成に失敗しました\n");
    return -1;
  }
  if (CreateDrawingSurface(font) < 0) {
    LogText(u"フォント用描画スクリーンの作成に失敗しました\n");
    return -1;
  }
  ResetSlots(font);
  return 0;
}

// The device texture has to go before the GraphTexture that describes it. Slots and map entries
// are left as they are, so a record that is to be used again must go through SetUpGlyphCache,
// which resets them.
void ReleaseGlyphCache(FontRecord* font) {
  if (font->CacheTexture != nullptr) {
    if (GraphicsDispatch.releaseGraphTexture != nullptr) GraphicsDispatch.releaseGraphTexture(font->CacheTexture);
    VN_FREE(font->CacheTexture);
    font->CacheTexture = nullptr;
  }
  VN_FREE(font->BaseImage);
  VN_FREE(font->MemoryCache);
  VN_FREE(font->WorkBuffer);
  font->BaseImage = nullptr;
  font->MemoryCache = nullptr;
  font->WorkBuffer = nullptr;
  font->TextureCache = 0;
}

// Works in two passes: the text is decoded and the missing characters are collected, then these
// are rasterised into slots in ring order. Characters the font lacks still count in the result;
// only a later FindCached shows whether a glyph was stored.
int CacheStringGlyphs(FontRecord* font, const char16_t* text, int units, uint32_t* codes, uint32_t* variations,
                      int* count) {
  struct Pending {
    uint32_t code, variation;
  };
  // SlotCount is at most kFontMaxSlots in both cache kinds, so the test against it below also
  // keeps this array in bounds.
  Pending pending[kFontMaxSlots];
  int pendingCount = 0;
  int characters = 0;
  int at = 0;
  uint32_t code, variation;
  while (DecodeNext(text, units, &at, &code, &variation)) {
    // Each character uses at least one unit, so capacity for units entries is enough for both
    // arrays.
    if (codes != nullptr) codes[characters] = code;
    if (variations != nullptr) variations[characters] = variation;
    ++characters;
    // A line feed is reported but never given a slot. Once a whole ring of characters is waiting,
    // the rest are only counted; otherwise the batch would overwrite its own first glyphs.
    if (code == u'\n' || pendingCount >= font->SlotCount) continue;
    if (FindImageGlyph(font, code, variation) != nullptr || FindCached(font, code, variation) != nullptr) continue;
    bool waiting = false;
    // Repeated characters wait once: an uncached "aab" leaves two entries, a and b. Without this,
    // the second a would take a slot of its own and the map would forget the first.
    for (int i = 0; i < pendingCount && !waiting; ++i)
      waiting = pending[i].code == code && pending[i].variation == variation;
    if (!waiting) pending[pendingCount++] = Pending{code, variation};
  }
  if (count != nullptr) *count = characters;
  if (pendingCount == 0) return characters;

  // One platform surface for the whole batch; font-data glyphs need none.
  const int batch = !font->IsFontFile && BeginGlyphBatch(font) == 0;
  for (int i = 0; i < pendingCount; ++i) {
    // The slot is emptied before rasterising, so InUse afterwards tells whether this character was
    // really stored, even when the rasteriser returns 0.
    GlyphSlot* slot = &font->Slots[font->NextSlot];
    EvictSlot(font, slot);
    int stored;
    if (font->IsFontFile) {
      RasterizedGlyph glyph{};
      stored = ReadFontDataGlyph(font, pending[i].code, pending[i].variation, &glyph) == 0
                   ? StoreRasterizedGlyph(font, font->NextSlot, pending[i].code, pending[i].variation, &glyph)
                   : -1;
    } else {
      stored = RasterizeGlyph(font, font->NextSlot, pending[i].code, pending[i].variation);
    }
    // A character the font lacks leaves the slot free for the next one.
    if (stored == 0 && slot->InUse) font->NextSlot = (font->NextSlot + 1) % font->SlotCount;
  }
  if (batch) EndGlyphBatch(font);
  // Store steps only widen the dirty rectangle; the texture gets the glyphs here, once for the
  // batch.
  UploadDirty(font);
  return characters;
}

// Tries image glyphs, then the cache, then rasterising, and last the substitute fonts. The
// returned slot points into the font's own table, so a later caching call may reuse it for another
// character; read it before caching more.
int LookupGlyph(FontRecord* font, uint32_t code, uint32_t variation, int allowImage, GlyphLookup* out) {
  *out = GlyphLookup{nullptr, nullptr, font, 0, 0};
  if (allowImage) {
    out->Image = FindImageGlyph(font, code, variation);
    if (out->Image != nullptr) return 0;
  }
  out->Slot = FindCached(font, code, variation);
  if (out->Slot == nullptr) {
    char16_t text[4] = {};
    int units = 0;
    // The character is turned back into UTF-16 for CacheStringGlyphs, at most two units each for
    // code and selector. U+2000B gives 0x1000B after the subtraction, hence D840 and DC0B. Code 0
    // yields no units, so nothing is cached for it.
    for (uint32_t c : {code, variation}) {
      if (c == 0) continue;
      if (c > 0xFFFF) {
        text[units++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text[units++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        text[units++] = static_cast<char16_t>(c);
      }
    }
    CacheStringGlyphs(font, text, units, nullptr, nullptr, nullptr);
    out->Slot = FindCached(font, code, variation);
  }
  if (out->Slot != nullptr) return 0;

  // The index advances only after a failed lookup, since removing an entry moves the next one to
  // the same index.
  for (int i = 0; substituteDepth == 0 && i < font->SubstituteCount;) {
    FontRecord* substitute = GetFontRecord(font->Substitutes[i].Font);
    if (substitute == nullptr || substitute == font) {
      // Gone since it was added: forget it.
      std::memmove(font->Substitutes + i, font->Substitutes + i + 1,
                   sizeof(FontSubstitute) * (font->SubstituteCount - i - 1));
      --font->SubstituteCount;
      continue;
    }
    // A substitute's own substitutes are not asked: fonts naming each other end here.
    ++substituteDepth;
    const int found = LookupGlyph(substitute, code, variation, allowImage, out);
    --substituteDepth;
    if (found == 0) {
      // The nested lookup starts from zero offsets and, because of the depth count, adds none
      // itself, so the result is this entry's offsets alone. Its Font field already names the
      // substitute.
      out->OffsetX += font->Substitutes[i].OffsetX;
      out->OffsetY += font->Substitutes[i].OffsetY;
      return 0;
    }
    ++i;
  }
  *out = GlyphLookup{nullptr, nullptr, font, 0, 0};
  return -1;
}

// Code and selector must both match. If a character was added twice, the earlier entry wins.
const FontImageGlyph* FindImageGlyph(const FontRecord* font, uint32_t code, uint32_t variation) {
  for (int i = 0; i < font->ImageGlyphCount; ++i)
    if (font->ImageGlyphs[i].Code == code && font->ImageGlyphs[i].Variation == variation) return &font->ImageGlyphs[i];
  return nullptr;
}

int FontGlyphFactor(const FontRecord* font) { return font->IsFontFile ? 1 : FontSupersampling(font->FontType); }

// A slot without pairs has a count of 0 and a null pointer, which the loop then never reads.
int KerningAmount(const GlyphSlot* slot, uint32_t next) {
  for (int i = 0; i < slot->KerningCount; ++i)
    if (slot->Kerning[i].Second == next) return slot->Kerning[i].Amount;
  return 0;
}

// ---- Internal helpers

namespace {

// 1: use the memory cache instead; 0: the texture is ready; -1: failed.
int ChooseTextureCache(const FontCreateParams* params, FontRecord* font) {
  const int cell = font->CellSize;
  const int edge = (font->FontType & VN_FONTTYPE_EDGE) != 0;
  font->TextureBitDepth = (font->FontType & VN_FONTTYPE_ANTIALIASING) && !params->Force16BitTexture ? 32 : 16;
  int maxWidth = 0, maxHeight = 0;
  // 4096 is assumed when the device cannot tell its limit.
  if (GraphicsDispatch.maxTextureSize == nullptr || GraphicsDispatch.maxTextureSize(&maxWidth, &maxHeight) < 0)
    maxWidth = maxHeight = 4096;
  // The edge half sits beside the glyph half in the same texture, leaving each half of the width.
  if (edge) maxWidth /= 2;
  if (maxWidth > kTextureSideLimit) maxWidth = kTextureSideLimit;
  if (maxHeight > kTextureSideLimit) maxHeight = kTextureSideLimit;
  const int64_t screenArea = int64_t{GraphicsScreenWidth()} * GraphicsScreenHeight();

  // Width and height double in turn, width first: 8x8, 16x8, 16x16. Without a requested count,
  // growth ends at 85% of the screen area with at least 10 cells: on a 640x480 screen that is
  // 261,120 pixels, so 512x256 is too small and 512x512 is taken, giving 256 cells of 32. The
  // product is 64-bit because 8192 x 8192 x 100 does not fit an int.
  int width = 8, height = 8;
  int cells = (width / cell) * (height / cell);
  while (cells <= kMaxCells) {
    if (params->CacheCharCount > 0 ? cells >= params->CacheCharCount
                                   : int64_t{width} * height * 100 >= screenArea * 85 && cells > 9)
      break;
    if (width >= maxWidth) {
      if (height >= maxHeight) break;
      height *= 2;
    } else if (height >= maxHeight || height >= width) {
      width *= 2;
    } else {
      height *= 2;
    }
    cells = (width / cell) * (height / cell);
  }
  if (cells > kMaxCells) cells = kFontMaxSlots;
  if (params->CacheCharCount > 0 && cells > params->CacheCharCount) cells = params->CacheCharCount;
  // Not even one cell fits the largest texture allowed, so the memory cache takes over.
  if (cells < 1) return 1;

  font->TextureWidth = width;
  font->TextureHeight = height;
  font->RowsPerColumn = height / cell;
  font->SlotCount = cells;
  font->BaseWidth = width * (edge ? 2 : 1);
  font->BaseHeight = height;
  font->BasePitch = font->BaseWidth * 4;
  // This copy stays in memory for the life of the cache: glyphs are drawn into it and the changed
  // part is uploaded from it. Failing to get it ends the setup, unlike a device failure below.
  font->BaseImage = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(font->BasePitch) * height));
  if (font->BaseImage == nullptr) {
    LogText(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    return -1;
  }
  // Coverage goes into alpha over white, or into the colours over black.
  const uint8_t colour = font->CacheInColor ? 0 : 255;
  for (size_t i = 0; i < static_cast<size_t>(font->BasePitch) * height; i += 4) {
    font->BaseImage[i] = font->BaseImage[i + 1] = font->BaseImage[i + 2] = colour;
    font->BaseImage[i + 3] = font->CacheInColor ? 255 : 0;
  }

  auto* texture = static_cast<GraphTexture*>(VN_ALLOC_ZERO(sizeof(GraphTexture)));
  bool made = texture != nullptr;
  if (made) {
    texture->references = 1;
    texture->kind = VN_GRAPHTEXTURE_PLAIN;
    texture->width = font->BaseWidth;
    texture->height = height;
    texture->hasAlpha = 1;
    texture->mipLevels = 1;
    // The rectangle update is tested here because UploadDirty calls it without a test of its own.
    made = GraphicsDispatch.createGraphTexture(texture) == 0 && GraphicsDispatch.updateGraphTextureRect != nullptr &&
           GraphicsDispatch.updateGraphTexture(texture, font->BaseImage, font->BasePitch) == 0;
    if (!made && texture->texture != nullptr) GraphicsDispatch.releaseGraphTexture(texture);
  }
  // Returning 1 sends SetUpGlyphCache on to the memory cache, which sets SlotCount and
  // RowsPerColumn anew; only the pointers must be cleaned up here.
  if (!made) {
    VN_FREE(texture);
    VN_FREE(font->BaseImage);
    font->BaseImage = nullptr;
    LogText(u"テクスチャ文字キャッシュの作成に失敗しました\n");
    return 1;
  }
  font->CacheTexture = texture;
  font->TextureCache = 1;
  return 0;
}

int ChooseMemoryCache(const FontCreateParams* params, FontRecord* font) {
  const int cell = font->CellSize;
  font->TextureCache = 0;
  font->MemoryCacheBits = font->FontType == VN_FONTTYPE_NORMAL ? 1 : 8;
  int cells = params->CacheCharCount;
  // The default is a budget of 327,680 pixels, but at least 20 cells: a cell of 32 gives 320, a
  // cell of 200 would give 8 and gets 20. The cut below holds tiny cells to the size of the slot
  // table.
  if (cells <= 0) cells = 327680 / (cell * cell) > 19 ? 327680 / (cell * cell) : 20;
  if (cells > kFontMaxSlots) cells = kFontMaxSlots;
  font->SlotCount = cells;
  // With as many rows as cells, ResetSlots puts each usable slot in column 0, so CellY equals the
  // slot's index.
  font->RowsPerColumn = cells;
  // Rows are whole bytes: at 1 bit a cell of 20 takes 3 bytes.
  font->MemoryCachePitch = (font->MemoryCacheBits * cell + 7) / 8;
  font->MemoryCache =
      static_cast<uint8_t*>(VN_ALLOC_ZERO(static_cast<size_t>(font->MemoryCachePitch) * cell * cells));
  if (font->MemoryCache == nullptr) {
    LogText(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    return -1;
  }
  return 0;
}

// Forgets all glyphs and fixes each slot's place for good, filling the cache column by column:
// with 16 rows, slot 35 lies in column 2, row 3. Pixels are left alone, as storing a glyph clears
// its cell first.
void ResetSlots(FontRecord* font) {
  for (GlyphMapEntry& entry : font->Map) entry = GlyphMapEntry{0, nullptr};
  font->ExtendedCount = 0;
  for (int i = 0; i < kFontSlotCapacity; ++i) {
    GlyphSlot& slot = font->Slots[i];
    slot = GlyphSlot{};
    slot.Index = i;
    slot.CellX = i / font->RowsPerColumn;
    slot.CellY = i % font->RowsPerColumn;
  }
  font->NextSlot = 0;
  font->Dirty = 0;
}

// Removes the one reference through which FindCached could reach the slot: the map entry, or the
// place in the extended list, whose order by age is kept. The pixels stay until the cell is stored
// again.
void EvictSlot(FontRecord* font, GlyphSlot* slot) {
  if (!slot->InUse) return;
  if (slot->Entry != nullptr) {
    *slot->Entry = GlyphMapEntry{0, nullptr};
  } else {
    for (int i = 0; i < font->ExtendedCount; ++i)
      if (font->Extended[i] == slot) {
        std::memmove(font->Extended + i, font->Extended + i + 1, sizeof(GlyphSlot*) * (font->ExtendedCount - i - 1));
        --font->ExtendedCount;
        break;
      }
  }
  slot->InUse = 0;
  slot->Entry = nullptr;
}

// Plain codes up to U+FFFF are a direct index; the others are searched in the extended list.
GlyphSlot* FindCached(FontRecord* font, uint32_t code, uint32_t variation) {
  if (code <= 0xFFFF && variation == 0) return font->Map[code].Valid ? font->Map[code].Slot : nullptr;
  for (int i = 0; i < font->ExtendedCount; ++i)
    if (font->Extended[i]->Code == code && font->Extended[i]->Variation == variation) return font->Extended[i];
  return nullptr;
}

void UploadDirty(FontRecord* font) {
  if (!font->Dirty || font->CacheTexture == nullptr) return;
  font->Dirty = 0;
  const RECT area{font->DirtyLeft, font->DirtyTop, font->DirtyRight, font->DirtyBottom};
  // The source starts at the rectangle's first pixel but keeps the pitch of the full image, so
  // rows are stepped over both halves.
  const uint8_t* rows = font->BaseImage + static_cast<size_t>(area.top) * font->BasePitch + area.left * 4;
  GraphicsDispatch.updateGraphTextureRect(font->CacheTexture, area, rows, font->BasePitch);
  if (font->FontType & VN_FONTTYPE_EDGE) {
    const RECT edgeArea{area.left + font->TextureWidth, area.top, area.right + font->TextureWidth, area.bottom};
    GraphicsDispatch.updateGraphTextureRect(font->CacheTexture, edgeArea, rows + font->TextureWidth * 4,
                                            font->BasePitch);
  }
}

// Reached directly for font-data glyphs and as the registered step for rasterised ones. It draws
// into the cache image, fills the slot and makes it findable, but uploads nothing;
// CacheStringGlyphs does that after the batch.
int StoreRasterizedGlyph(FontRecord* font, int slotIndex, uint32_t code, uint32_t variation,
                         const RasterizedGlyph* glyph) {
  if (slotIndex < 0 || slotIndex >= font->SlotCount || font->WorkBuffer == nullptr) return -1;
  GlyphSlot* slot = &font->Slots[slotIndex];
  EvictSlot(font, slot);
  const int factor = FontGlyphFactor(font);
  const int edge = (font->FontType & VN_FONTTYPE_EDGE) ? font->EdgeSize : 0;
  const int cell = font->CellSize;
  // The glyph sits one pixel in from the cell's corner, its edge around it.
  const int room = cell - 2 - 2 * edge;

  slot->Code = code;
  slot->Variation = variation;
  // Adding a quarter of the factor makes only the top of the range round up: at factor 4 an
  // advance of 38 gives 9 and 39 gives 10. The edge then adds its size on both sides.
  slot->Advance = static_cast<int16_t>((glyph->Advance + factor / 4) / factor + 2 * edge);
  slot->DrawX = slot->DrawY = 0;
  slot->Width = slot->Height = 0;
  int width = 0, height = 0;
  if (!glyph->Blank && glyph->Bitmap != nullptr && glyph->Width > 0 && glyph->Height > 0) {
    const int top = glyph->Top;
    // The glyph's top rarely falls on a whole output pixel; this is how many bitmap rows it lies
    // below one, made non-negative for tops above the origin. At factor 4 a top of -3 gives 1, and
    // DrawY below rounds down to -1: row -4 plus 1 is -3 again.
    const int offsetY = ((top % factor) + factor) % factor;
    slot->DrawX = static_cast<int16_t>((glyph->OriginX + factor / 4) / factor);
    slot->DrawY = static_cast<int16_t>(top >= 0 ? top / factor : -((-top + factor - 1) / factor));
    width = (glyph->Width + factor - 1) / factor;
    height = (glyph->Height + offsetY + factor - 1) / factor;
    // Clipping keeps a large glyph from running into the neighbouring cell. In a cell too small
    // for its edge the room is negative, hence the tests against 0.
    if (width > room) width = room;
    if (height > room) height = room;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width > 0 && height > 0) ReduceCoverage(*glyph, factor, font->WorkBuffer, width, height, offsetY);
  }
  // A blank glyph such as a space is cached too, with no size but with its advance, so it is not
  // rasterised again.
  const int shownWidth = width > 0 && height > 0 ? width + 2 * edge : 0;
  const int shownHeight = width > 0 && height > 0 ? height + 2 * edge : 0;
  slot->Width = static_cast<uint16_t>(shownWidth);
  slot->Height = static_cast<uint16_t>(shownHeight);

  if (font->TextureCache) {
    const int cellLeft = slot->CellX * cell, cellTop = slot->CellY * cell;
    // The whole cell is cleared in both halves, since the previous glyph may have been larger.
    // Only the channels that carry coverage change; the others keep the fill from
    // ChooseTextureCache.
    for (int y = 0; y < cell; ++y) {
      uint8_t* row = font->BaseImage + static_cast<size_t>(cellTop + y) * font->BasePitch;
      for (int half = 0; half < (edge ? 2 : 1); ++half) {
        uint8_t* p = row + (cellLeft + half * font->TextureWidth) * 4;
        for (int x = 0; x < cell; ++x, p += 4) {
          if (font->CacheInColor) p[0] = p[1] = p[2] = 0;
          else p[3] = 0;
        }
      }
    }
    auto put = [font](uint8_t* p, uint8_t v) {
      if (font->CacheInColor) p[0] = p[1] = p[2] = v;
      else p[3] = v;
    };
    // The glyph starts at 1 + edge and the mask further down at 1. The mask is larger by the edge
    // on every side, so one rectangle, shifted by TextureWidth, fits both halves.
    for (int y = 0; y < height; ++y) {
      uint8_t* p = font->BaseImage + static_cast<size_t>(cellTop + 1 + edge + y) * font->BasePitch +
                   (cellLeft + 1 + edge) * 4;
      for (int x = 0; x < width; ++x, p += 4) put(p, font->WorkBuffer[y * width + x]);
    }
    if (edge && width > 0 && height > 0) {
      const int side = width + 2 * edge;
      uint8_t* mask = font->WorkBuffer + font->WorkBufferSize;
      std::memset(mask, 0, static_cast<size_t>(side) * (height + 2 * edge));
      StampEdge(font, font->WorkBuffer, width, height, mask, side, edge);
      for (int y = 0; y < height + 2 * edge; ++y) {
        uint8_t* p = font->BaseImage + static_cast<size_t>(cellTop + 1 + y) * font->BasePitch +
                     (cellLeft + 1 + font->TextureWidth) * 4;
        for (int x = 0; x < side; ++x, p += 4) put(p, mask[y * side + x]);
      }
    }
    const int right = cellLeft + cell, bottom = cellTop + cell;
    // The dirty area is the rectangle around all changed cells: with cells of 32, column 0 row 3
    // and column 2 row 1 give 0-96 across and 32-128 down, including unchanged cells between them.
    if (!font->Dirty) {
      font->Dirty = 1;
      font->DirtyLeft = cellLeft, font->DirtyTop = cellTop, font->DirtyRight = right, font->DirtyBottom = bottom;
    } else {
      if (cellLeft < font->DirtyLeft) font->DirtyLeft = cellLeft;
      if (cellTop < font->DirtyTop) font->DirtyTop = cellTop;
      if (right > font->DirtyRight) font->DirtyRight = right;
      if (bottom > font->DirtyBottom) font->DirtyBottom = bottom;
    }
  } else if (font->MemoryCache != nullptr) {
    // The memory image has neither an edge half nor the one-pixel border. The glyph is still moved
    // in by the edge, because the slot's width and height include it.
    uint8_t* cellRows = font->MemoryCache + static_cast<size_t>(slot->CellY) * cell * font->MemoryCachePitch;
    std::memset(cellRows, 0, static_cast<size_t>(cell) * font->MemoryCachePitch);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = cellRows + static_cast<size_t>(y + edge) * font->MemoryCachePitch;
      for (int x = 0; x < width; ++x) {
        const uint8_t v = font->WorkBuffer[y * width + x];
        // At 1 bit, coverage of 128 or more counts as set, leftmost pixel in the highest bit:
        // column 10 is bit 0x20 of byte 1.
        if (font->MemoryCacheBits == 8) row[x + edge] = v;
        else if (v >= 128) row[(x + edge) / 8] |= static_cast<uint8_t>(0x80 >> ((x + edge) % 8));
      }
    }
  }

  // The first kerning pair of the code, the table being sorted by first code.
  slot->Kerning = nullptr;
  slot->KerningCount = 0;
  // Binary search for the first entry not below the code. With first codes 65, 65, 86 and code 86,
  // low goes from 0 to 2 and high follows to 2, so one pair is found. For 65 it ends at 0 with
  // two.
  int low = 0, high = font->KerningCount;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (font->Kerning[mid].First < code) low = mid + 1;
    else high = mid;
  }
  if (low < font->KerningCount && font->Kerning[low].First == code) {
    // This points into the font's table, which therefore must not move while slots are in use.
    slot->Kerning = font->Kerning + low;
    int n = 0;
    while (low + n < font->KerningCount && font->Kerning[low + n].First == code) ++n;
    slot->KerningCount = n;
  }

  slot->InUse = 1;
  if (code <= 0xFFFF && variation == 0) {
    // Map entry and slot refer to each other, so EvictSlot can clear the entry without a search.
    font->Map[code] = GlyphMapEntry{1, slot};
    slot->Entry = &font->Map[code];
  } else {
    slot->Entry = nullptr;
    // A full list gives up its oldest glyph. Its slot must be marked free as well, or a later
    // EvictSlot would search the list for it in vain; the ring reuses it in its turn.
    if (font->ExtendedCount == kFontExtendedCapacity) {
      GlyphSlot* oldest = font->Extended[0];
      std::memmove(font->Extended, font->Extended + 1, sizeof(GlyphSlot*) * (kFontExtendedCapacity - 1));
      --font->ExtendedCount;
      oldest->InUse = 0;
    }
    font->Extended[font->ExtendedCount++] = slot;
  }
  return 0;
}

// The next character of the text: a surrogate pair combined, a following
// ideographic variation selector taken with it. 0 at the end.
int DecodeNext(const char16_t* text, int units, int* at, uint32_t* code, uint32_t* variation) {
  auto read = [&](int i, int* length) -> uint32_t {
    const uint32_t unit = text[i];
    *length = 1;
    // A surrogate without its partner, also one cut off by the end of the text, is returned as a
    // character of its own.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      *length = 2;
      return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    return unit;
  };
  // A zero unit ends the text even when units says there is more.
  if (*at >= units || text[*at] == 0) return 0;
  int length;
  *code = read(*at, &length);
  *at += length;
  *variation = 0;
  if (*at < units) {
    const uint32_t next = read(*at, &length);
    // Only U+E0100 to U+E01EF join the character before them; any other code is left for the next
    // call.
    if (next >= 0xE0100 && next <= 0xE01EF) {
      *variation = next;
      *at += length;
    }
  }
  return 1;
}

// The glyph's coverage as 0-255 into out (outWidth x outHeight): f x f blocks
// of a supersampled bitmap averaged, grey levels scaled.
int ReduceCoverage(const RasterizedGlyph& glyph, int factor, uint8_t* out, int outWidth, int outHeight, int offsetY) {
  // The supersampled case adds to what is in the buffer, and the others skip unset or missing
  // pixels, so it must start at zero.
  std::memset(out, 0, static_cast<size_t>(outWidth) * outHeight);
  const int level = glyph.FormatLevel;
  if (level == kGlyphLevelGray17 || level == kGlyphLevelGray65 || level == kGlyphLevelTextOut) {
    // The highest grey value of the format maps to 255: with 17 levels, 8 becomes 127 and 16
    // becomes 255. Larger values are cut first so that the result fits a byte.
    const int top = level == kGlyphLevelGray17 ? 16 : level == kGlyphLevelGray65 ? 64 : 255;
    for (int y = 0; y < outHeight && y < glyph.Height; ++y)
      for (int x = 0; x < outWidth && x < glyph.Width; ++x) {
        int v = glyph.Bitmap[static_cast<size_t>(y) * glyph.Pitch + x];
        if (v > top) v = top;
        out[y * outWidth + x] = static_cast<uint8_t>(v * 255 / top);
      }
    return 0;
  }
  if (factor == 1) {
    for (int y = 0; y < outHeight && y < glyph.Height; ++y)
      for (int x = 0; x < outWidth && x < glyph.Width; ++x)
        if (glyph.Bitmap[static_cast<size_t>(y) * glyph.Pitch + x / 8] & (0x80 >> (x % 8))) out[y * outWidth + x] = 255;
    return 0;
  }
  // Each set bit adds its share of 255, rounded up so that a full block reaches 255: at factor 4 a
  // bit adds 16, 8 bits make 128, and all 16 make 256, cut to 255.
  const int samples = factor * factor;
  for (int y = 0; y < glyph.Height; ++y) {
    const int oy = (y + offsetY) / factor;
    if (oy >= outHeight) break;
    const uint8_t* row = glyph.Bitmap + static_cast<size_t>(y) * glyph.Pitch;
    for (int x = 0; x < glyph.Width; ++x) {
      const int ox = x / factor;
      if (ox >= outWidth) break;
      if (row[x / 8] & (0x80 >> (x % 8))) {
        const int v = out[oy * outWidth + ox] + (255 + samples - 1) / samples;
        out[oy * outWidth + ox] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
  return 0;
}

// Every glyph pixel stamps the edge kernel centred on it; the mask is the
// glyph's size plus the edge on every side.
void StampEdge(const FontRecord* font, const uint8_t* coverage, int width, int height, uint8_t* edge, int edgePitch,
               int edgeSide) {
  // Kernel cell (0, 0) lands on mask pixel (x, y), which puts the kernel's centre at the glyph
  // pixel's place in the mask, one edge further in. The mask must be cleared beforehand.
  const int side = 2 * edgeSide + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t v = coverage[y * width + x];
      if (v == 0) continue;
      for (int ky = 0; ky < side; ++ky)
        for (int kx = 0; kx < side; ++kx) {
          // For sizes above 4 a missing brush leaves the edge empty instead of failing.
          const bool set = edgeSide > 4 ? font->EdgeBrush != nullptr && font->EdgeBrush[ky * side + kx] != 0
                                        : KernelSet(edgeSide, kx, ky);
          if (!set) continue;
          uint8_t& target = edge[(y + ky) * edgePitch + x + kx];
          // Overlapping stamps keep the strongest coverage instead of adding up, so soft glyph
          // pixels give a soft edge and the order of stamping does not matter.
          if (target < v) target = v;
        }
    }
}

// size must be 1 to 4, and x and y within 0 to 2 x size, since nothing is checked before indexing;
// StampEdge uses the brush for larger sizes. Size 1 is a plus sign: its corners are unset.
bool KernelSet(int size, int x, int y) {
  static const char* const kKernels[4][9] = {
      {".#.", "###", ".#."},
      {".###.", "#####", "#####", "#####", ".###."},
      {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."},
      {"..#####..", ".#######.", "#########", "#########", "#########", "#########", "#########", ".#######.",
       "..#####.."},
  };
  return kKernels[size - 1][y][x] == '#';
}

}  // namespace
