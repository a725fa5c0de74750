// Fonts through the OS font service: the OS font of a font record with its
// metrics, coverage and kerning, the drawing surface of fonts without
// outlines, and one glyph bitmap per request of the glyph cache.
#include "font/VnFontWin.h"

#include <cstring>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"

// Creates an OS font for a font record, measures it, and turns single characters into bitmaps that
// are handed to a registered store step. CreatePlatformFont comes first; CreateDrawingSurface then
// adds a surface if the font has no outlines. Glyphs are drawn through one device context kept in
// GlyphBatch, so only one font's batch is open at a time. A caller with many glyphs should open
// the batch itself, because RasterizeGlyph otherwise opens and closes one for each glyph.
// DeletePlatformFont ends the font's batch before it frees the OS objects.
GlyphBatchState GlyphBatch;

namespace {

// While this is null, storeGlyph reports success and the bitmap goes nowhere.
GlyphStoreStep glyphStore = nullptr;

// Each FIXED is written as fraction, then whole part, so {0, 1} is 1.0: glyphs are neither scaled
// nor turned.
const MAT2 kIdentityMatrix = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
const char16_t kDefaultFace[] = u"ＭＳ ゴシック";

// The arguments of one creation attempt. The retries in CreatePlatformFont change one or two
// fields and ask again with the rest unchanged.
struct OsFontRequest {
  // Positive, which CreateFontW reads as the height of the whole cell including the internal
  // leading, in enlarged pixels for supersampled types.
  int cellHeight;
  int weight;
  int italic;
  int charSet;
  const char16_t* face;
};

HFONT createOsFont(const OsFontRequest& r);
int readTextMetrics(HDC dc, HFONT font, HGDIOBJ* previous, TEXTMETRICW* metrics);
int readCoverage(HDC dc, FontPlatformData* platform);
int readKerning(HDC dc, FontRecord* font, int factor);
int storeGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation, const RasterizedGlyph& glyph);
int storeBlank(FontRecord* font, int slot, uint32_t code, uint32_t variation, int advance);
int rasterizeByTextOut(FontRecord* font, int slot, uint32_t code, uint32_t variation, int blank);
int glyphIndexOf(uint32_t code, uint32_t variation, WORD* index);
void outlineFormat(const FontRecord* font, UINT* format, int* level);
int encodeUtf16(uint32_t code, char16_t* out);
bool insideCoverage(const int32_t* coverage, uint32_t code);
bool sameFaceName(const char16_t* stored, const char16_t* name);
void releasePlatform(FontRecord* font);

}  // namespace

// The factor by which the OS font is larger than the size asked for. Plain antialiasing gives 1,
// because there the OS itself delivers grey levels.
int FontSupersampling(int fontType) {
  switch (fontType) {
    case VN_FONTTYPE_ANTIALIASING_4X4: case VN_FONTTYPE_ANTIALIASING_EDGE_4X4: return 4;
    case VN_FONTTYPE_ANTIALIASING_8X8: case VN_FONTTYPE_ANTIALIASING_EDGE_8X8: return 8;
    case VN_FONTTYPE_ANTIALIASING_16X16: case VN_FONTTYPE_ANTIALIASING_EDGE_16X16: return 16;
    default: return 1;
  }
}

int FontOsCharSet(int charSet) {
  switch (charSet) {
    case VN_CHARSET_SHIFT_JIS: return SHIFTJIS_CHARSET;
    case VN_CHARSET_UHC: return HANGUL_CHARSET;
    case VN_CHARSET_BIG5: return CHINESEBIG5_CHARSET;
    case VN_CHARSET_GB2312: return GB2312_CHARSET;
    case VN_CHARSET_WINDOWS_1252: case VN_CHARSET_ISO_8859_15: return ANSI_CHARSET;
    default: return DEFAULT_CHARSET;  // not specified, UTF-8
  }
}

void SetGlyphStoreStep(GlyphStoreStep store) { glyphStore = store; }

// On every failure the platform part is released again and font->Platform is null. On success the
// record has its metrics, coverage and kerning, but no drawing surface yet.
int CreatePlatformFont(const FontCreateParams* params, FontRecord* font, int checkFaceForCharSet) {
  EnsureSystemApi();
  // Re-creating a font in place replaces its platform part.
  if (font->Platform != nullptr) DeletePlatformFont(font);
  // The metrics read below are in enlarged pixels and must be divided by this factor before they
  // go into the record.
  const int factor = FontSupersampling(font->FontType);
  // Size 16 with a 4X4 type asks for a cell of 64, and thickness 6 for weight 600.
  OsFontRequest request{factor * font->Size, font->Thickness * 100, font->Italic, FontOsCharSet(font->CharSet),
                        font->FaceName};

  // Zeroed memory matters: releasePlatform tests the OS handles for null and can so clean up after
  // any step.
  font->Platform = static_cast<FontPlatformData*>(VN_ALLOC_ZERO(sizeof(FontPlatformData)));
  if (font->Platform == nullptr) {
    LogText(u"フォントの作成に失敗しました\n");
    return -1;
  }
  FontPlatformData* platform = font->Platform;

  if (font->FaceName[0] != 0) {
    // A face that does not cover the character set is asked for with the ANSI one.
    if (checkFaceForCharSet && ListFontFaces(nullptr, 0, font->FaceName, font->CharSet) <= 0)
      request.charSet = ANSI_CHARSET;
    platform->Font = createOsFont(request);
    // If the first attempt fails, the same face is asked for with the default character set and
    // then with the Japanese one.
    const int retries[] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET};
    for (int i = 0; i < 2 && platform->Font == nullptr; ++i) {
      request.charSet = retries[i];
      platform->Font = createOsFont(request);
    }
    if (platform->Font == nullptr) {
      LogText(u"指定のフォントの作成に失敗しました\n");
      releasePlatform(font);
      return -1;
    }
  } else {
    // Without a requested face the wishes are dropped step by step: first italic and the character
    // set, then the face name, which leaves the choice to the OS.
    request.face = kDefaultFace;
    platform->Font = createOsFont(request);
    if (platform->Font == nullptr) {
      request.italic = 0;
      request.charSet = DEFAULT_CHARSET;
      platform->Font = createOsFont(request);
    }
    if (platform->Font == nullptr) {
      request.face = u"";
      platform->Font = createOsFont(request);
    }
    if (platform->Font == nullptr) {
      LogText(u"フォントの作成に失敗しました\n");
      releasePlatform(font);
      return -1;
    }
  }

  // The face name is read back from the OS font into the record, so a font asked for without a
  // name gets the one it was created with.
  LOGFONTW created{};
  WinAPI.GetObjectW(platform->Font, sizeof created, &created);
  WideStrCopyBounded(font->FaceName, sizeof font->FaceName, AsChar16(created.lfFaceName));
  // Re-creation asks for the face now known, not the one requested.
  request.face = font->FaceName;

  HDC dc = WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    LogText(u"デバイスコンテキストの取得に失敗しました\n");
    releasePlatform(font);
    return -1;
  }
  // readTextMetrics fills this on the first selection only, so after the second font it still
  // names the object that the context started with.
  HGDIOBJ previous = nullptr;
  TEXTMETRICW metrics{};
  readTextMetrics(dc, platform->Font, &previous, &metrics);

  // Leading makes the characters smaller than the cell asked for: ask once
  // more with a cell that leaves the characters themselves about that high.
  int firstHeight = metrics.tmHeight;
  int adjusted = 0;
  const int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
  // The last test keeps the divisor below above zero for fonts that report more leading than
  // height.
  if (!params->NoLeadingAdjust && leading > 0 && metrics.tmHeight > leading) {
    firstHeight = metrics.tmHeight;
    // With a cell of 16, a height of 16 and a leading of 2, the new cell is 16 * 16 / 14 = 18.
    request.cellHeight = request.cellHeight * metrics.tmHeight / (metrics.tmHeight - leading);
    // A font must not be selected in a context when it is deleted, so the original object goes
    // back first.
    WinAPI.SelectObject(dc, previous);
    WinAPI.DeleteObject(platform->Font);
    platform->Font = createOsFont(request);
    // The old font is already deleted and the pointer is null, so releasePlatform will not delete
    // it a second time.
    if (platform->Font == nullptr) {
      LogText(u"フォントの作成に失敗しました\n");
      WinAPI.DeleteDC(dc);
      releasePlatform(font);
      return -1;
    }
    readTextMetrics(dc, platform->Font, &previous, &metrics);
    adjusted = 1;
  }

  // How much taller the second font came out, in final pixels: with factor 1 and heights 18 and 16
  // it is 2. Without a second font it is 0.
  font->TopAdjust = static_cast<int16_t>(adjusted ? (metrics.tmHeight - firstHeight) / factor : 0);
  // An upright font gets 4 pixels of room. An italic one gets 1.35 times the width plus those 4
  // pixels for the slant: a width of 16 at factor 1 gives (2160 + 540) / 100 = 27 instead of 20.
  font->CellSize = static_cast<uint16_t>(font->Italic ? (metrics.tmMaxCharWidth * 135 / factor + 540) / 100
                                                      : metrics.tmMaxCharWidth / factor + 4);
  // The division drops any fraction, and the extra 1 makes up for it: 73 at factor 4 gives 18 + 1
  // = 19.
  font->Height = static_cast<uint16_t>(metrics.tmHeight / factor + 1);
  // Rounded to the nearest pixel, with halves going up: 54 at factor 4 is 13 with remainder 2, and
  // becomes 14.
  font->Ascent = static_cast<uint16_t>(metrics.tmAscent / factor + ((metrics.tmAscent % factor) * 2 >= factor ? 1 : 0));

  // A font without outlines is drawn with text output, into a 16-bit cache.
  GLYPHMETRICS spaceMetrics{};
  // Only the size is asked for, with no buffer. An outline font answers 0 for a space, which
  // differs from the error that a font without outlines gives.
  if (WinAPI.GetGlyphOutlineW(dc, u' ', GGO_BITMAP, &spaceMetrics, 0, nullptr, &kIdentityMatrix) == GDI_ERROR) {
    platform->UseTextOut = 1;
    font->TextureBitDepth = 16;
  }

  // Both readers need the font selected in dc, so the context is restored only afterwards. If the
  // coverage fails, the kerning is not read.
  const int result = readCoverage(dc, platform) < 0 || readKerning(dc, font, factor) < 0 ? -1 : 0;
  WinAPI.SelectObject(dc, previous);
  WinAPI.DeleteDC(dc);
  if (result < 0) releasePlatform(font);
  return result;
}

// Does nothing for fonts with outlines, so it can be called for any font. It relies on CellSize
// and UseTextOut from CreatePlatformFont.
int CreateDrawingSurface(FontRecord* font) {
  FontPlatformData* platform = font->Platform;
  if (platform == nullptr || !platform->UseTextOut) return 0;
  // Text output cannot antialias: the type keeps only its edge bit.
  font->FontType &= VN_FONTTYPE_EDGE;

  const int cell = font->CellSize;
  const size_t infoSize = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
  auto* info = static_cast<BITMAPINFO*>(VN_ALLOC_ZERO(infoSize));
  if (info == nullptr) {
    LogText(u"メモリの確保に失敗しました in CFont");
    return -1;
  }
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = cell;
  // A negative height makes the bitmap top-down, so the first byte of the pixels belongs to the
  // top row.
  info->bmiHeader.biHeight = -cell;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(cell * cell);
  RGBQUAD* palette = info->bmiColors;
  // Entry i is the grey of brightness i, so a pixel's byte can be read directly as its brightness.
  for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

  HDC dc = WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    VN_FREE(info);
    LogText(u"デバイスコンテキストの取得に失敗しました\n");
    return -1;
  }
  void* pixels = nullptr;
  HBITMAP bitmap = WinAPI.CreateDIBSection(dc, info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  // The context serves only the creation; the bitmap lives on without it until releasePlatform
  // deletes it.
  WinAPI.DeleteDC(dc);
  VN_FREE(info);
  if (bitmap == nullptr || pixels == nullptr) {
    if (bitmap != nullptr) WinAPI.DeleteObject(bitmap);
    LogText(u"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
    return -1;
  }
  platform->DrawingBitmap = bitmap;
  // This memory belongs to the bitmap and goes with it; it must not be freed on its own.
  platform->DrawingPixels = static_cast<uint8_t*>(pixels);
  // Rows of such a bitmap are padded to 4 bytes: a cell of 27 has a pitch of 28.
  platform->DrawingPitch = (cell + 3) & ~3;
  return 0;
}

// Ends whichever batch is open, even one of the same font, so batches do not nest.
int BeginGlyphBatch(FontRecord* font) {
  if (GlyphBatch.Dc != nullptr) EndGlyphBatch(GlyphBatch.Font);
  FontPlatformData* platform = font->Platform;
  if (platform == nullptr) return -1;
  HDC dc = WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    LogText(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
    return -1;
  }
  GlyphBatch.Dc = dc;
  GlyphBatch.Font = font;
  // PreviousFont must be null here, or the context's own font would not be recorded. EndGlyphBatch
  // resets it for that reason.
  readTextMetrics(dc, platform->Font, &GlyphBatch.PreviousFont, &GlyphBatch.Metrics);
  GlyphBatch.PreviousBitmap = nullptr;
  if (platform->UseTextOut) {
    GlyphBatch.PreviousBitmap = WinAPI.SelectObject(dc, platform->DrawingBitmap);
    // White on black gives 255 for the strokes and 0 for the ground in the grey palette.
    WinAPI.SetTextColor(dc, RGB(255, 255, 255));
    WinAPI.SetBkColor(dc, RGB(0, 0, 0));
    // Opaque output repaints the ground behind the text, which wipes the previous glyph from the
    // area of the new one.
    WinAPI.SetBkMode(dc, OPAQUE);
  }
  return 0;
}

// Closes the open batch whatever font is passed, and does nothing when none is open.
int EndGlyphBatch(FontRecord* font) {
  if (GlyphBatch.Dc == nullptr) return 0;
  // Bitmap and font are put back before the context goes, so neither is still selected when it is
  // deleted later.
  if (GlyphBatch.PreviousBitmap != nullptr) WinAPI.SelectObject(GlyphBatch.Dc, GlyphBatch.PreviousBitmap);
  if (GlyphBatch.PreviousFont != nullptr) WinAPI.SelectObject(GlyphBatch.Dc, GlyphBatch.PreviousFont);
  WinAPI.DeleteDC(GlyphBatch.Dc);
  GlyphBatch.Dc = nullptr;
  GlyphBatch.Font = nullptr;
  GlyphBatch.PreviousFont = nullptr;
  GlyphBatch.PreviousBitmap = nullptr;
  return 0;
}

// Returns what the store step returned, or -1 when no bitmap could be made. The bitmap is only
// lent: the next glyph of the font reuses the same memory, so the store step has to take the
// pixels during its call.
int RasterizeGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation) {
  FontPlatformData* platform = font->Platform;
  if (platform == nullptr) return -1;
  // The space and the ideographic space need no bitmap, only an advance. They also pass the
  // coverage test below, which applies only to fonts with substitutes.
  const int blank = code == 0x20 || code == 0x3000;
  // The coverage table speaks only of the BMP; other codes are asked of the font itself.
  if (!blank && font->SubstituteCount > 0 && platform->Coverage != nullptr && code <= 0xFFFF &&
      !insideCoverage(platform->Coverage, code))
    return -1;

  // A glyph asked for outside a batch gets a batch of its own.
  const int ownBatch = GlyphBatch.Dc == nullptr || GlyphBatch.Font != font;
  // If another font had a batch open, this ends it, and it is not opened again afterwards.
  if (ownBatch && BeginGlyphBatch(font) < 0) return -1;
  int result;
  if (platform->UseTextOut) {
    result = rasterizeByTextOut(font, slot, code, variation, blank);
  } else {
    UINT format;
    int level;
    outlineFormat(font, &format, &level);
    UINT character = code;
    result = 0;
    // GetGlyphOutlineW takes a single UTF-16 unit as its character, so a code above 0xFFFF or one
    // with a variation is looked up as a glyph index first.
    if (code > 0xFFFF || variation != 0) {
      WORD index = 0;
      result = glyphIndexOf(code, variation, &index);
      character = index;
      format |= GGO_GLYPH_INDEX;
    }
    GLYPHMETRICS metrics{};
    DWORD size = 0;
    if (result == 0) {
      // The first of two calls: without a buffer it gives the metrics and the number of bytes
      // needed.
      size = WinAPI.GetGlyphOutlineW(GlyphBatch.Dc, character, format, &metrics, 0, nullptr, &kIdentityMatrix);
      if (size == GDI_ERROR) {
        LogText(u"Win32API GetGlyphOutline が失敗しました\n");
        result = -1;
      }
    }
    const bool grey = level == kGlyphLevelGray17 || level == kGlyphLevelGray65;
    // Grey bitmaps use a byte per pixel and the others a bit. A width of 13 takes 13 bytes, padded
    // to 16, or 2 bytes, padded to 4.
    const DWORD rowBytes = grey ? metrics.gmBlackBoxX : (metrics.gmBlackBoxX + 7) / 8;
    const DWORD pitch = (rowBytes + 3) & ~3u;
    // A character without pixels is stored with its advance alone. This branch also keeps a pitch
    // of 0 away from the division below.
    if (result == 0 && (blank || size == 0 || pitch == 0)) {
      result = storeBlank(font, slot, code, variation, metrics.gmCellIncX);
    } else if (result == 0) {
      const DWORD rows = size / pitch;
      // Leaves rows + 1 empty rows before the bitmap and one after it. With 20 rows of 4 bytes,
      // 168 bytes are needed, the bitmap starts at 84 and ends at 164.
      const size_t needed = size + static_cast<size_t>(rows + 2) * pitch;
      // The buffer only grows and is kept for later glyphs. Its size is set to 0 before the new
      // allocation, so a failure does not leave a size without memory.
      if (platform->GlyphBufferSize < needed) {
        VN_FREE(platform->GlyphBuffer);
        platform->GlyphBufferSize = 0;
        platform->GlyphBuffer = static_cast<uint8_t*>(VN_ALLOC(needed));
        if (platform->GlyphBuffer != nullptr) platform->GlyphBufferSize = needed;
      }
      if (platform->GlyphBuffer == nullptr) {
        LogText(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
        result = -1;
      } else {
        // The buffer is reused, so without this the empty rows would hold remains of earlier
        // glyphs.
        std::memset(platform->GlyphBuffer, 0, needed);
        uint8_t* bitmap = platform->GlyphBuffer + static_cast<size_t>(rows + 1) * pitch;
        if (WinAPI.GetGlyphOutlineW(GlyphBatch.Dc, character, format, &metrics, size, bitmap, &kIdentityMatrix) ==
            GDI_ERROR) {
          LogText(u"Win32API GetGlyphOutline が失敗しました\n");
          result = -1;
        } else {
          // The top offset is measured down from the cell's top: an ascent of 13 and an origin 11
          // above the baseline give 2. For supersampled types all sizes are still enlarged ones.
          RasterizedGlyph glyph{0,
                                level,
                                bitmap,
                                static_cast<int>(metrics.gmBlackBoxX),
                                static_cast<int>(rows),
                                static_cast<int>(pitch),
                                metrics.gmptGlyphOrigin.x,
                                GlyphBatch.Metrics.tmAscent - metrics.gmptGlyphOrigin.y,
                                metrics.gmCellIncX};
          result = storeGlyph(font, slot, code, variation, glyph);
        }
      }
    }
  }
  // A batch opened by the caller stays open, so that its next glyph can use it.
  if (ownBatch) EndGlyphBatch(font);
  return result;
}

// Returns the number of names, or -1 on failure. With a null out it only counts; otherwise out
// needs 64 units for each of capacity names. CreatePlatformFont passes a face to learn whether it
// offers a given character set.
int ListFontFaces(char16_t* out, int capacity, const char16_t* face, int charSet) {
  EnsureSystemApi();
  struct FaceList {
    char16_t* names;  // 64 units each
    int count;
    int allocated;
    int failed;
  } list{nullptr, 0, 0, 0};

  HDC dc = WinAPI.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    LogText(u"デバイスコンテキストの取得に失敗しました\n");
    return -1;
  }
  LOGFONTW filter{};
  filter.lfCharSet = static_cast<BYTE>(FontOsCharSet(charSet));
  // Without a face the filter name stays empty, which makes the OS list the faces of all names.
  if (face != nullptr) WideStrCopyBounded(AsChar16(filter.lfFaceName), sizeof filter.lfFaceName, face);
  WinAPI.EnumFontFamiliesExW(
      dc, &filter,
      [](const LOGFONTW* logFont, const TEXTMETRICW*, DWORD, LPARAM parameter) -> int {
        auto* faces = reinterpret_cast<FaceList*>(parameter);
        const char16_t* name = AsChar16(logFont->lfFaceName);
        if (name[0] == u'@') return 1;  // vertical variants
        // The OS may report a face several times, for instance once per script, so names already
        // in the list are passed over.
        for (int i = 0; i < faces->count; ++i)
          if (sameFaceName(faces->names + i * 64, name)) return 1;
        if (faces->count == faces->allocated) {
          const int grown = faces->allocated + 64;
          // The result goes to a separate pointer first: if it is null, the old block is still in
          // faces->names and is freed at the end.
          auto* names = static_cast<char16_t*>(VN_REALLOC(faces->names, sizeof(char16_t) * 64 * grown));
          if (names == nullptr) {
            faces->failed = 1;
            // Returning 0 stops the enumeration; the failed mark tells this apart from a normal
            // end.
            return 0;
          }
          faces->names = names;
          faces->allocated = grown;
        }
        char16_t* slot = faces->names + faces->count * 64;
        std::memset(slot, 0, sizeof(char16_t) * 64);
        WideStrCopyBounded(slot, sizeof(char16_t) * 64, name);
        ++faces->count;
        return 1;
      },
      reinterpret_cast<LPARAM>(&list), 0);
  WinAPI.DeleteDC(dc);

  int result = list.count;
  if (list.failed) {
    LogText(u"フォント名の列挙に失敗しました\n");
    result = -1;
  } else if (out != nullptr) {
    // At most capacity names are copied, and the result is then the number copied, not the number
    // found. A capacity of 0 or less copies none.
    result = list.count < capacity ? list.count : (capacity > 0 ? capacity : 0);
    std::memcpy(out, list.names, sizeof(char16_t) * 64 * result);
  }
  VN_FREE(list.names);
  return result;
}

// The batch goes first, because its context still has the font selected and the font could not be
// deleted.
int DeletePlatformFont(FontRecord* font) {
  if (GlyphBatch.Font == font) EndGlyphBatch(font);
  releasePlatform(font);
  return 0;
}

namespace {

// A width of 0 lets the OS choose one that suits the height. Smoothing is off because grey levels
// come from the outline format or from supersampling.
HFONT createOsFont(const OsFontRequest& r) {
  return WinAPI.CreateFontW(r.cellHeight, 0, 0, 0, r.weight, r.italic ? TRUE : FALSE, FALSE, FALSE,
                            static_cast<DWORD>(r.charSet), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            NONANTIALIASED_QUALITY, FIXED_PITCH, AsWCHAR(r.face));
}

int readTextMetrics(HDC dc, HFONT font, HGDIOBJ* previous, TEXTMETRICW* metrics) {
  // The font stays selected after the return; callers go on to query or draw with it.
  HGDIOBJ replaced = WinAPI.SelectObject(dc, font);
  // The first selection into a fresh DC returns its own font: keep that one to restore.
  if (*previous == nullptr) *previous = replaced;
  return WinAPI.GetTextMetricsW(dc, metrics) ? 0 : -1;
}

// A null Coverage with result 0 means not known, and RasterizeGlyph then does not filter. Only a
// failed allocation counts as an error.
int readCoverage(HDC dc, FontPlatformData* platform) {
  if (WinAPI.GetFontUnicodeRanges == nullptr) return 0;
  const DWORD size = WinAPI.GetFontUnicodeRanges(dc, nullptr);
  if (size < offsetof(GLYPHSET, ranges)) return 0;  // no coverage known
  auto* set = static_cast<GLYPHSET*>(VN_ALLOC_ZERO(size));
  if (set == nullptr) {
    LogText(u"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
    return -1;
  }
  WinAPI.GetFontUnicodeRanges(dc, set);
  // Never trust a count beyond what the size holds.
  const DWORD room = static_cast<DWORD>((size - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE));
  const DWORD ranges = set->cRanges < room ? set->cRanges : room;
  // The first element is the number of ranges, followed by a first code and a count for each: 3
  // ranges take 7 elements.
  platform->Coverage = static_cast<int32_t*>(VN_ALLOC(sizeof(int32_t) * (1 + 2 * static_cast<size_t>(ranges))));
  if (platform->Coverage == nullptr) {
    VN_FREE(set);
    LogText(u"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
    return -1;
  }
  platform->Coverage[0] = static_cast<int32_t>(ranges);
  for (DWORD i = 0; i < ranges; ++i) {
    platform->Coverage[1 + 2 * i] = set->ranges[i].wcLow;
    platform->Coverage[2 + 2 * i] = set->ranges[i].cGlyphs;
  }
  VN_FREE(set);
  return 0;
}

int readKerning(HDC dc, FontRecord* font, int factor) {
  font->Kerning = nullptr;
  font->KerningCount = 0;
  const DWORD count = WinAPI.GetKerningPairsW(dc, 0, nullptr);
  // Many fonts have no pairs; the record then keeps a null table and a count of 0.
  if (count == 0) return 0;
  auto* os = static_cast<KERNINGPAIR*>(VN_ALLOC(sizeof(KERNINGPAIR) * count));
  if (os == nullptr) {
    LogText(u"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
    return -1;
  }
  const DWORD got = WinAPI.GetKerningPairsW(dc, count, os);
  // The second call may report another number than the first, so only what both the buffer and the
  // answer cover is used.
  const DWORD n = got < count ? got : count;
  font->Kerning = static_cast<KerningPair*>(VN_ALLOC(sizeof(KerningPair) * (n ? n : 1)));
  if (font->Kerning == nullptr) {
    VN_FREE(os);
    LogText(u"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
    return -1;
  }
  // Insertion by (first, second): the OS reports pairs in any order.
  int filled = 0;
  for (DWORD i = 0; i < n; ++i) {
    // The pair as one number with the first character on top: 'A' and 'V' give 65 * 65536 + 86 =
    // 4259926. The table is kept in ascending order of this key.
    const uint32_t key = static_cast<uint32_t>(os[i].wFirst) * 65536 + os[i].wSecond;
    int low = 0, high = filled;
    // Finds the first entry with a larger key, so an equal pair goes in after those already there.
    while (low < high) {
      const int mid = (low + high) / 2;
      const uint32_t k = font->Kerning[mid].First * 65536 + font->Kerning[mid].Second;
      if (k <= key) low = mid + 1;
      else high = mid;
    }
    std::memmove(font->Kerning + low + 1, font->Kerning + low, sizeof(KerningPair) * (filled - low));
    // Brings the amount from enlarged to final pixels, with a quarter of the factor added before
    // the division. At factor 4, 7 becomes (1 + 7) / 4 = 2 and -6 becomes -5 / 4 = -1; at factor 1
    // the amount is unchanged.
    font->Kerning[low] = KerningPair{os[i].wFirst, os[i].wSecond, (factor / 4 + os[i].iKernAmount) / factor, 0};
    ++filled;
  }
  font->KerningCount = filled;
  VN_FREE(os);
  return 0;
}

int storeGlyph(FontRecord* font, int slot, uint32_t code, uint32_t variation, const RasterizedGlyph& glyph) {
  return glyphStore != nullptr ? glyphStore(font, slot, code, variation, &glyph) : 0;
}

// Passes on a glyph with its blank mark set, no pixels and zero size, so only the advance carries
// meaning.
int storeBlank(FontRecord* font, int slot, uint32_t code, uint32_t variation, int advance) {
  const RasterizedGlyph glyph{1, kGlyphLevel1Bit, nullptr, 0, 0, 0, 0, 0, advance};
  return storeGlyph(font, slot, code, variation, glyph);
}

int rasterizeByTextOut(FontRecord* font, int slot, uint32_t code, uint32_t variation, int blank) {
  FontPlatformData* platform = font->Platform;
  char16_t text[4];
  // Four units are enough for a character and its variation, even if both need a surrogate pair.
  // The text has no terminator, so the unit count goes with it.
  int units = encodeUtf16(code, text);
  if (variation != 0) units += encodeUtf16(variation, text + units);
  SIZE size{};
  if (!WinAPI.GetTextExtentPoint32W(GlyphBatch.Dc, AsWCHAR(text), units, &size)) {
    LogText(u"Win32API GetTextExtentPoint32 が失敗しました\n");
    return -1;
  }
  // Blanks are answered before the surface is looked at, so they work even when none was made.
  if (blank) return storeBlank(font, slot, code, variation, size.cx);
  if (platform->DrawingPixels == nullptr) return -1;  // no drawing surface was made
  WinAPI.TextOutW(GlyphBatch.Dc, 0, 0, AsWCHAR(text), units);
  // The surface is one cell: a wider or taller extent is cut to it.
  const int cell = font->CellSize;
  // Both offsets are 0 because text output draws the whole cell from its top left corner. The
  // advance keeps the full extent even where the bitmap is cut.
  const RasterizedGlyph glyph{0,
                              kGlyphLevelTextOut,
                              platform->DrawingPixels,
                              size.cx < cell ? static_cast<int>(size.cx) : cell,
                              size.cy < cell ? static_cast<int>(size.cy) : cell,
                              platform->DrawingPitch,
                              0,
                              0,
                              static_cast<int>(size.cx)};
  return storeGlyph(font, slot, code, variation, glyph);
}

// The outline format and level of a font type; supersampled types take the
// 1-bit bitmap of their enlarged font.
void outlineFormat(const FontRecord* font, UINT* format, int* level) {
  *format = GGO_BITMAP;
  // The edge bit is masked off, since it does not change which bitmap the OS is asked for.
  switch (font->FontType & ~VN_FONTTYPE_EDGE) {
    case VN_FONTTYPE_ANTIALIASING: {
      // The 65-level format is used only for a 32-bit texture cache; other caches get 17 levels.
      const bool deep = font->TextureCache && font->TextureBitDepth == 32;
      *format = deep ? GGO_GRAY8_BITMAP : GGO_GRAY4_BITMAP;
      *level = deep ? kGlyphLevelGray65 : kGlyphLevelGray17;
      return;
    }
    case VN_FONTTYPE_ANTIALIASING_4X4: *level = kGlyphLevel1Bit4x; return;
    case VN_FONTTYPE_ANTIALIASING_8X8: *level = kGlyphLevel1Bit8x; return;
    case VN_FONTTYPE_ANTIALIASING_16X16: *level = kGlyphLevel1Bit16x; return;
    default: *level = kGlyphLevel1Bit; return;
  }
}

// Writes the index only on success. A plain character goes through GetCharacterPlacementW, one
// with a variation through the shaping engine, which sees both codes together.
int glyphIndexOf(uint32_t code, uint32_t variation, WORD* index) {
  char16_t text[4];
  int units = encodeUtf16(code, text);
  if (variation == 0) {
    WCHAR glyphs[4] = {};
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = glyphs;
    results.nGlyphs = 4;
    if (WinAPI.GetCharacterPlacementW == nullptr ||
        WinAPI.GetCharacterPlacementW(GlyphBatch.Dc, AsWCHAR(text), units, 0, &results, GCP_GLYPHSHAPE) == 0) {
      LogText(u"Win32API GetCharacterPlacement が失敗しました\n");
      return -1;
    }
    *index = glyphs[0];
    return 0;
  }
  units += encodeUtf16(variation, text + units);
  // The shaping functions are looked up at run time and may be absent; glyphs with a variation
  // then fail while plain ones still work.
  if (WinAPI.ScriptItemize == nullptr || WinAPI.ScriptShape == nullptr) {
    LogText(u"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
    return -1;
  }
  SCRIPT_ITEM items[8];
  int itemCount = 0;
  SCRIPT_CACHE cache = nullptr;
  WORD glyphs[8], clusters[8];
  SCRIPT_VISATTR attributes[8];
  int glyphCount = 0;
  HRESULT hr = WinAPI.ScriptItemize(AsWCHAR(text), units, 8, nullptr, nullptr, items, &itemCount);
  if (SUCCEEDED(hr))
    hr = WinAPI.ScriptShape(GlyphBatch.Dc, &cache, AsWCHAR(text), units, 8, &items[0].a, glyphs, clusters, attributes,
                            &glyphCount);
  // The cache holds memory of the shaping engine: give it back every time.
  if (cache != nullptr && WinAPI.ScriptFreeCache != nullptr) WinAPI.ScriptFreeCache(&cache);
  // At least one glyph must have come back, because the first one is taken as the result.
  if (FAILED(hr) || glyphCount < 1) {
    LogText(u"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
    return -1;
  }
  *index = glyphs[0];
  return 0;
}

// Returns the number of units written, 1 or 2, without a terminator. A code above 0x10FFFF becomes
// the replacement character 0xFFFD.
int encodeUtf16(uint32_t code, char16_t* out) {
  if (code > 0xFFFF && code <= 0x10FFFF) {
    // For 0x20BB7 the remainder is 0x10BB7: its upper bits 0x42 give 0xD842, and its lower ten
    // bits 0x3B7 give 0xDFB7.
    out[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    return 2;
  }
  out[0] = static_cast<char16_t>(code <= 0xFFFF ? code : 0xFFFD);
  return 1;
}

// Expects the layout written by readCoverage and a table that is not null. A range that starts at
// 0x20 with 95 codes covers 0x20-0x7E.
bool insideCoverage(const int32_t* coverage, uint32_t code) {
  for (int32_t i = 0; i < coverage[0]; ++i) {
    const uint32_t first = static_cast<uint32_t>(coverage[1 + 2 * i]);
    if (code >= first && code < first + static_cast<uint32_t>(coverage[2 + 2 * i])) return true;
  }
  return false;
}

// A stored name holds at most 63 units of the name.
bool sameFaceName(const char16_t* stored, const char16_t* name) {
  for (int i = 0; i < 63; ++i) {
    if (stored[i] != name[i]) return false;
    if (stored[i] == 0) return true;
  }
  return true;
}

// Leaves GlyphBatch alone, which is why DeletePlatformFont ends the batch before calling this. The
// pointers in the record are cleared, so a second call finds nothing to free.
void releasePlatform(FontRecord* font) {
  FontPlatformData* platform = font->Platform;
  // The kerning table hangs on the record and not on the platform part, so it is freed before the
  // test for a missing platform.
  VN_FREE(font->Kerning);
  font->Kerning = nullptr;
  font->KerningCount = 0;
  if (platform == nullptr) return;
  VN_FREE(platform->GlyphBuffer);
  if (platform->Font != nullptr) WinAPI.DeleteObject(platform->Font);
  if (platform->DrawingBitmap != nullptr) WinAPI.DeleteObject(platform->DrawingBitmap);
  VN_FREE(platform->Coverage);
  VN_FREE(platform);
  font->Platform = nullptr;
}

}  // namespace
