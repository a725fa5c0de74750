// Fonts made from font-data images ("FNTF"): a 24-byte header, an LZ stream
// that decodes to the rest of the font header (face, metrics, kerning
// information, antialiasing mode, glyph table, kerning pairs) and an area of
// glyph images, each plain or an LZ stream of its own. Every size and offset
// is checked against the image once, when the font is made, so that drawing
// never reads outside the font's copy of the image.
//
// Layout of the decoded header (offsets from the start of the image):
//   24  face name, UTF-16, 128 units
//   280 metrics: u16 thickness, size, height, i16 top adjust, u16 cell size,
//       ascent, character set, character code, u8 italic (20 bytes)
//   300 kerning information (version 1): u32 pair count, 40 bytes reserved
//   344 u8 antialiasing mode: 0, 1 or 2 for types 0, 18 or 34
//   412 glyph table, 32 bytes per glyph: u32 code, u32 variation, u32 image
//       offset (in the glyph area), u32 stored image size, i16 draw x, i16
//       draw y, i16 advance, u16 width, u16 height, u16 pitch, u8 flags (bit 0:
//       the image is an LZ stream), u8 bits per pixel (1 or 8), u16 reserved
//   then the kerning pairs, 12 bytes each: u32 first, u32 second, i32 amount
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "file/VnCodec.h"
#include "font/VnFont.h"
#include "font/VnFontWin.h"

namespace {

constexpr int kFaceOffset = 24;
constexpr int kMetricsOffset = 280;
constexpr int kKerningInfoOffset = 300;
constexpr int kModeOffset = 344;
constexpr uint32_t kMaxGlyphImage = 1u << 22;  // far above any cell a font can have
constexpr int kMaxCellSide = 1024;

// What the checks found, before anything is put into a record.
struct FontDataLayout {
  uint8_t* header;  // 24 + decoded bytes, owned
  int headerSize;
  int version;
  uint32_t glyphArea, glyphAreaSize, maxGlyphImage, glyphCount, extendedCount, kerningCount;
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int Reject(const char16_t* reason) {
  LogFormat(u"FontData Error : %s", reason);
  return -1;
}

int KeepImageCopy(FontRecord* font, const void* image, int imageSize);
int CheckFontData(const uint8_t* image, int imageSize, FontDataLayout* out);
int CheckGlyphEntry(const FontDataLayout& layout, const uint8_t* entry);
int PutLayoutIntoRecord(FontRecord* font, FontDataLayout* layout, int edgeSize);
void RunFontDataTask(AsyncTask* task);

}  // namespace

int FillFontFromData(const FontCreateParams* params, const void* image, int imageSize, int edgeSize, int handle,
                     int asyncFlag) {
  auto* font = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_FONT));
  if (font == nullptr || image == nullptr || imageSize <= 0) return -1;
  // The font keeps its own copy: the caller's memory may go once this returns.
  if (font->FileImage != image && KeepImageCopy(font, image, imageSize) < 0) return -1;

  FontDataLayout layout{};
  if (CheckFontData(font->FileImage, imageSize, &layout) < 0 ||
      PutLayoutIntoRecord(font, &layout, edgeSize) < 0) {
    VN_FREE(layout.header);
    ReleaseFontData(font);
    return -1;
  }
  if (asyncFlag) {
    // Textures are made on the main thread.
    struct CacheRequest {
      MainThreadRequest base;
      const FontCreateParams* params;
      FontRecord* font;
    } request{{[](MainThreadRequest* r) {
                 // A failed cache is released here too: its texture belongs to the main thread.
                 auto* c = reinterpret_cast<CacheRequest*>(r);
                 if (SetUpGlyphCache(c->params, c->font) == 0) return 0;
                 ReleaseGlyphCache(c->font);
                 return -1;
               },
               0, 0},
              params, font};
    if (AsyncRequestMainThread(&request.base) < 0) {
      ReleaseFontData(font);
      return -1;
    }
    return 0;
  }
  if (SetUpGlyphCache(params, font) < 0) {
    ReleaseGlyphCache(font);
    ReleaseFontData(font);
    return -1;
  }
  return 0;
}

int32_t CreateFontFromData(const void* image, int32_t imageSize, int32_t edgeSize) {
  if (!FontModuleRunning()) return -1;
  return CreateFontFromDataHandle(image, imageSize, edgeSize, -1);
}

int CreateFontFromDataHandle(const void* image, int imageSize, int edgeSize, int reuseHandle) {
  if (image == nullptr || imageSize <= 0 || !IsHandleTypeRegistered(VN_HANDLETYPE_FONT)) return -1;
  const int async = GetUseAsyncLoad() && IsMainThread() && AsyncThreadsRunning();
  const int handle = CreateHandle(VN_HANDLETYPE_FONT, 0, reuseHandle);
  if (handle == -1) return -1;
  if (!async) {
    if (FillFontFromData(FontCreationSettings(), image, imageSize, edgeSize, handle, 0) < 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    return handle;
  }

  // The copy belongs to the record from now on, so that deleting the handle
  // before its task runs loses nothing.
  auto* font = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_FONT));
  if (KeepImageCopy(font, image, imageSize) < 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  int size = 0;
  AsyncPutInt(nullptr, &size, handle);
  AsyncPutInt(nullptr, &size, edgeSize);
  AsyncTask* task = AsyncAllocTask(size);
  if (task == nullptr) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  int at = 0;
  AsyncPutInt(task, &at, handle);
  AsyncPutInt(task, &at, edgeSize);
  task->Run = RunFontDataTask;
  if (QueueHandleAsyncTask(handle, task) < 0) {
    VN_FREE(task);
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int ReadFontDataGlyph(FontRecord* font, uint32_t code, uint32_t variation, RasterizedGlyph* out) {
  const uint8_t* entry = nullptr;
  if (code <= 0xFFFF && variation == 0) {
    entry = font->FileGlyphMap != nullptr ? font->FileGlyphMap[code] : nullptr;
  } else {
    for (int i = 0; i < font->FileExtendedCount && entry == nullptr; ++i)
      if (U32(font->FileExtended[i]) == code && U32(font->FileExtended[i] + 4) == variation)
        entry = font->FileExtended[i];
  }
  if (entry == nullptr) return -1;

  const uint32_t offset = U32(entry + 8), stored = U32(entry + 12);
  const int width = U16(entry + 22), height = U16(entry + 24), pitch = U16(entry + 26);
  const int compressed = entry[28] & 1, bits = entry[29];
  *out = RasterizedGlyph{};
  out->FormatLevel = bits == 1 ? kGlyphLevel1Bit : kGlyphLevelTextOut;
  out->OriginX = static_cast<int16_t>(U16(entry + 16));
  out->Top = static_cast<int16_t>(U16(entry + 18));
  out->Advance = static_cast<int16_t>(U16(entry + 20));
  out->Width = width;
  out->Height = height;
  out->Pitch = pitch;
  if (code == 0x20 || code == 0x3000 || width == 0 || height == 0) {
    out->Blank = 1;
    return 0;
  }
  // The entry was checked: the stored bytes lie inside the glyph area.
  const uint8_t* bytes = font->FileGlyphArea + offset;
  const size_t needed = static_cast<size_t>(pitch) * height;
  if (compressed) {
    if (LzDecode(bytes, stored, nullptr, 0) != static_cast<int64_t>(needed) ||
        needed > static_cast<size_t>(font->FileDecodeBufferSize) ||
        LzDecode(bytes, stored, font->FileDecodeBuffer, needed) != static_cast<int64_t>(needed)) {
      LogFormat(u"FontData Error : 文字コード 0x%x の文字イメージの展開に失敗しました", code);
      return -1;
    }
    out->Bitmap = font->FileDecodeBuffer;
  } else {
    out->Bitmap = bytes;
  }
  return 0;
}

void ReleaseFontData(FontRecord* font) {
  // The blocks this file made, each freed and forgotten.
  void* blocks[] = {font->FileHeader, font->FileGlyphMap, font->FileExtended, font->FileDecodeBuffer,
                    font->FileImage,  font->Kerning};
  for (void* block : blocks) VN_FREE(block);
  font->FileHeader = font->FileImage = font->FileDecodeBuffer = nullptr;
  font->FileGlyphMap = font->FileExtended = nullptr;
  font->FileGlyphs = font->FileGlyphArea = nullptr;
  font->Kerning = nullptr;
  font->FileGlyphCount = font->FileExtendedCount = font->FileImageSize = font->FileGlyphAreaSize = 0;
  font->FileDecodeBufferSize = font->KerningCount = 0;
}

// ---- Internal helpers

namespace {

int KeepImageCopy(FontRecord* font, const void* image, int imageSize) {
  VN_FREE(font->FileImage);
  font->FileImage = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(imageSize)));
  font->FileImageSize = 0;
  if (font->FileImage == nullptr) {
    LogText(u"フォントデータイメージを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  std::memcpy(font->FileImage, image, static_cast<size_t>(imageSize));
  font->FileImageSize = imageSize;
  font->IsFontFile = 1;
  return 0;
}

int CheckFontData(const uint8_t* image, int imageSize, FontDataLayout* out) {
  if (imageSize < kFontDataHeaderSize + VN_LZ_HEADER_SIZE) return Reject(u"フォントデータのサイズが足りません");
  if (std::memcmp(image, "FNTF", 4) != 0) return Reject(u"フォントデータではありません");
  const uint32_t version = U32(image + 4);
  if (version >= 2) return Reject(u"対応していないバージョンのフォントデータです");
  out->version = static_cast<int>(version);
  out->glyphArea = U32(image + 8);
  out->maxGlyphImage = U32(image + 12);
  out->glyphCount = U32(image + 16);
  out->extendedCount = U32(image + 20);
  if (out->glyphArea < kFontDataHeaderSize + VN_LZ_HEADER_SIZE || out->glyphArea > static_cast<uint32_t>(imageSize))
    return Reject(u"文字イメージ領域の位置が不正です");
  out->glyphAreaSize = static_cast<uint32_t>(imageSize) - out->glyphArea;
  if (out->maxGlyphImage > kMaxGlyphImage) return Reject(u"文字イメージの最大サイズが不正です");
  if (out->extendedCount > out->glyphCount) return Reject(u"文字の数が不正です");

  // The header stream lies between the fixed header and the glyph area.
  const uint8_t* stream = image + kFontDataHeaderSize;
  const size_t streamRoom = out->glyphArea - kFontDataHeaderSize;
  const int64_t decoded = LzDecode(stream, streamRoom, nullptr, 0);
  const int64_t fixedPart = kFontDataGlyphTable - kFontDataHeaderSize;
  if (decoded < fixedPart) return Reject(u"フォントヘッダの展開に失敗しました");
  const int64_t glyphBytes = int64_t{out->glyphCount} * kFontDataGlyphEntry;
  if (glyphBytes > decoded - fixedPart) return Reject(u"文字の数が不正です");
  out->headerSize = static_cast<int>(kFontDataHeaderSize + decoded);
  out->header = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(out->headerSize)));
  if (out->header == nullptr) {
    LogText(u"フォントヘッダを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  std::memcpy(out->header, image, kFontDataHeaderSize);
  if (LzDecode(stream, streamRoom, out->header + kFontDataHeaderSize, static_cast<size_t>(decoded)) != decoded)
    return Reject(u"フォントヘッダの展開に失敗しました");

  // Version 0 has no kerning information: that block reads as zeros.
  if (out->version == 0) std::memset(out->header + kKerningInfoOffset, 0, kModeOffset - kKerningInfoOffset);
  out->kerningCount = U32(out->header + kKerningInfoOffset);
  const int64_t kerningBytes = int64_t{out->kerningCount} * kFontDataKerningEntry;
  if (kerningBytes != decoded - fixedPart - glyphBytes) return Reject(u"カーニング情報が不正です");
  if (out->header[kModeOffset] > 2) return Reject(u"アンチエイリアスの種類が不正です");

  const uint8_t* metrics = out->header + kMetricsOffset;
  const int height = U16(metrics + 4), cell = U16(metrics + 8);
  if (height < 1 || height > kMaxCellSide || cell < 1 || cell > kMaxCellSide)
    return Reject(u"フォントの大きさが不正です");

  uint32_t extended = 0;
  for (uint32_t i = 0; i < out->glyphCount; ++i) {
    const uint8_t* entry = out->header + kFontDataGlyphTable + static_cast<size_t>(i) * kFontDataGlyphEntry;
    if (CheckGlyphEntry(*out, entry) < 0) return -1;
    if (U32(entry) > 0xFFFF || U32(entry + 4) != 0) ++extended;
  }
  if (extended != out->extendedCount) return Reject(u"拡張文字の数が不正です");
  return 0;
}

int CheckGlyphEntry(const FontDataLayout& layout, const uint8_t* entry) {
  const uint32_t code = U32(entry), variation = U32(entry + 4);
  const uint32_t offset = U32(entry + 8), stored = U32(entry + 12);
  const int width = U16(entry + 22), height = U16(entry + 24), pitch = U16(entry + 26);
  const int compressed = entry[28] & 1, bits = entry[29];
  if (code > 0x10FFFF || (variation != 0 && (variation < 0xE0100 || variation > 0xE01EF)))
    return Reject(u"文字コードが不正です");
  if (width == 0 || height == 0) return 0;  // an advance only
  if (bits != 1 && bits != 8) return Reject(u"文字イメージの形式が不正です");
  if (width > kMaxCellSide || height > kMaxCellSide || pitch < (bits == 1 ? (width + 7) / 8 : width))
    return Reject(u"文字イメージの大きさが不正です");
  const uint64_t needed = uint64_t{static_cast<uint32_t>(pitch)} * static_cast<uint32_t>(height);
  if (offset > layout.glyphAreaSize || stored > layout.glyphAreaSize - offset)
    return Reject(u"文字イメージの位置が不正です");
  if (compressed ? needed > layout.maxGlyphImage : stored < needed) return Reject(u"文字イメージのサイズが不正です");
  return 0;
}

int PutLayoutIntoRecord(FontRecord* font, FontDataLayout* layout, int edgeSize) {
  font->FileHeader = layout->header;
  layout->header = nullptr;
  font->FileGlyphs = font->FileHeader + kFontDataGlyphTable;
  font->FileGlyphCount = static_cast<int>(layout->glyphCount);
  font->FileGlyphArea = font->FileImage + layout->glyphArea;
  font->FileGlyphAreaSize = static_cast<int>(layout->glyphAreaSize);
  font->FileSupersampling = font->FileHeader[kModeOffset];

  std::memset(font->FaceName, 0, sizeof font->FaceName);
  const uint8_t* face = font->FileHeader + kFaceOffset;
  for (int i = 0; i < 127; ++i) {
    const char16_t unit = static_cast<char16_t>(U16(face + 2 * i));
    if (unit == 0) break;
    font->FaceName[i] = unit;
  }
  ConvertString(font->FaceName, -1, GetWideCharCode(), font->NarrowFaceName, sizeof font->NarrowFaceName,
                GetNarrowCharCode());
  const uint8_t* m = font->FileHeader + kMetricsOffset;
  font->Thickness = U16(m);
  font->Size = U16(m + 2);
  font->Height = U16(m + 4);
  font->TopAdjust = static_cast<int16_t>(U16(m + 6));
  font->CellSize = U16(m + 8);
  font->Ascent = U16(m + 10);
  font->CharSet = U16(m + 12) <= VN_CHARSET_UTF8 ? U16(m + 12) : 0;
  font->CharCode = U16(m + 14);
  if (font->CharCode != 0xFFFF && GetCharCodeUnitSize(font->CharCode) <= 0) font->CharCode = 0xFFFF;
  font->Italic = m[16] != 0;
  static const int kTypes[3] = {VN_FONTTYPE_NORMAL, VN_FONTTYPE_ANTIALIASING_4X4, VN_FONTTYPE_ANTIALIASING_8X8};
  font->FontType = kTypes[font->FileSupersampling] | (edgeSize > 0 ? VN_FONTTYPE_EDGE : 0);
  font->EdgeSize = edgeSize > 0 ? edgeSize : 0;
  font->CharSpacing = 0;
  font->CharCodeOverride = -1;
  font->LineSpacingSet = 0;
  if (font->EdgeSize > 4 && BuildEdgeBrush(font) < 0) return -1;

  font->FileGlyphMap = static_cast<const uint8_t**>(VN_ALLOC_ZERO(sizeof(uint8_t*) * kFontMapEntries));
  const int extended = static_cast<int>(layout->extendedCount);
  font->FileExtended =
      extended > 0 ? static_cast<const uint8_t**>(VN_ALLOC(sizeof(uint8_t*) * extended)) : nullptr;
  font->FileDecodeBufferSize = static_cast<int>(layout->maxGlyphImage);
  font->FileDecodeBuffer =
      layout->maxGlyphImage > 0 ? static_cast<uint8_t*>(VN_ALLOC(layout->maxGlyphImage)) : nullptr;
  const int kerning = static_cast<int>(layout->kerningCount);
  font->Kerning = kerning > 0 ? static_cast<KerningPair*>(VN_ALLOC(sizeof(KerningPair) * kerning)) : nullptr;
  if (font->FileGlyphMap == nullptr || (extended > 0 && font->FileExtended == nullptr) ||
      (layout->maxGlyphImage > 0 && font->FileDecodeBuffer == nullptr) || (kerning > 0 && font->Kerning == nullptr)) {
    LogText(u"フォントデータの管理情報を格納するメモリの確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < font->FileGlyphCount; ++i) {
    const uint8_t* entry = font->FileGlyphs + static_cast<size_t>(i) * kFontDataGlyphEntry;
    const uint32_t code = U32(entry);
    if (code <= 0xFFFF && U32(entry + 4) == 0) font->FileGlyphMap[code] = entry;
    else font->FileExtended[font->FileExtendedCount++] = entry;
  }
  // The pairs are kept sorted by (first, second), whatever order the image has.
  const uint8_t* pairs = font->FileGlyphs + static_cast<size_t>(font->FileGlyphCount) * kFontDataGlyphEntry;
  for (int i = 0; i < kerning; ++i) {
    const uint8_t* p = pairs + static_cast<size_t>(i) * kFontDataKerningEntry;
    const KerningPair pair{U32(p), U32(p + 4), static_cast<int32_t>(U32(p + 8)), 0};
    int at = i;
    while (at > 0 && (font->Kerning[at - 1].First > pair.First ||
                      (font->Kerning[at - 1].First == pair.First && font->Kerning[at - 1].Second > pair.Second))) {
      font->Kerning[at] = font->Kerning[at - 1];
      --at;
    }
    font->Kerning[at] = pair;
  }
  font->KerningCount = kerning;
  return 0;
}

void RunFontDataTask(AsyncTask* task) {
  int at = 0;
  const int handle = AsyncGetInt(task, &at);
  const int edgeSize = AsyncGetInt(task, &at);
  // The record stays while its load is pending: deleting it waits for this task.
  auto* font = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_FONT));
  if (font != nullptr &&
      FillFontFromData(FontCreationSettings(), font->FileImage, font->FileImageSize, edgeSize, handle, 1) < 0)
    font->FileLoadFailed = 1;
  EndHandleAsyncLoad(handle);
}

}  // namespace
