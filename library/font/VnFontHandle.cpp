// Font handles: creation with the defaults, the default font and its
// settings, the queries and setters, image glyphs, and the module's life
// cycle with graphics (start, end, reset, restore after a device reset).
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "font/VnFont.h"
#include "font/VnFontWin.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsGraph.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnGraphicsRestore.h"

// Makes, finds, changes and deletes font records behind integer handles. Creation reserves a
// handle, then FillFontHandle normalises the arguments and builds the platform font and the glyph
// cache. Later calls reach the record through GetFontRecord, where -2 stands for the default font,
// which is made when needed. FontModule holds the shared state: the default handle, its settings
// and the creation parameters. The graphics layer starts and ends the module through hooks, and a
// restore rebuilds the fonts under their old handle numbers.
struct DefaultFontSettings {
  char16_t FaceName[256];  // empty = the platform's default face
  int Size, Thickness, FontType, CharSet, EdgeSize, Italic;
  int CharSpacing;
  int LineSpacingSet, LineSpacing;
};

struct FontModuleState {
  int Running;
  int DefaultFont;  // handle, -1 when none
  int DefaultLost;  // the default handle's lost flag
  DefaultFontSettings Defaults;
  // Keeps InitFontModule from overwriting settings that were given before the module started.
  int DefaultsSet;  // SetDefaultFontSettings ran (else the built-in defaults)
  // The character set is not among the fields that EnsureDefaultFont compares, so this flag is
  // what forces a new default font when only the set changed.
  int CharSetChangePending;
  // Used by each CreateFontHandle call; a change made through FontCreationSettings affects fonts
  // created afterwards.
  FontCreateParams Params;
  // Level tables of the antialiasing reductions.
  uint8_t BitCount[256], Level16[256], Level64[256], Level16Plus1[16], Level16To64[16];
};

FontModuleState FontModule;

namespace {

// TypeName indexes this by the type value, so the order must match the types 0-3.
const char16_t* const kTypeNames[] = {u"VN_FONTTYPE_NORMAL", u"VN_FONTTYPE_EDGE", u"VN_FONTTYPE_ANTIALIASING",
                                      u"VN_FONTTYPE_ANTIALIASING_EDGE"};

int StartFontsWithGraphics();
void EndFontsWithGraphics();
// The value is of no interest: the comma expression registers the two hooks while the program's
// static objects are initialised. InitFontModule names the constant so that it counts as used.
const int kGraphicsHooksRegistered = (SetGraphicsLayerHooks(StartFontsWithGraphics, EndFontsWithGraphics), 0);

void ApplyBuiltInDefaults(DefaultFontSettings* s);
int OnDeleteFont(HandleHeader* record);
void OnDumpFont(HandleHeader* record);
int RegisterFontType();
int CodeOfCharSet(int charSet);
int CreateFontHandle(const char16_t* face, int size, int thickness, int type, int charSet, int edge, int italic,
                     int reuseHandle);
const char16_t* TypeName(int type);

}  // namespace

// ---- Creation

int FillFontHandle(const FontCreateParams* params, int handle, const char16_t* faceName, int size, int thickness,
                   int fontType, int charSet, int edgeSize, int italic, int asyncFlag) {
  (void)asyncFlag;
  // The handle must already exist as a font; this call fills a record and does not create one.
  auto* font = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_FONT));
  if (font == nullptr) return -1;
  // This must come before the bit operations below, because -1 has all bits set and would count as
  // every type at once.
  if (fontType == -1) fontType = VN_FONTTYPE_NORMAL;
  // With 8 colour bits the antialiasing bit goes and the edge bit stays, so type 3 becomes type 1.
  if (GetScreenColorBits() == 8) fontType &= ~VN_FONTTYPE_ANTIALIASING;
  if (size < 0) size = 16;
  if (thickness < 0) thickness = 6;
  // The record keeps edge size 0 for a type without the edge bit, whatever was passed.
  // EnsureDefaultFont relies on this when it compares sizes.
  if (fontType & VN_FONTTYPE_EDGE) edgeSize = edgeSize < 0 ? 1 : edgeSize;
  else edgeSize = 0;
  // A value above the known sets becomes the set of the narrow character code; a negative one
  // becomes 0, not specified, in the next step.
  if (charSet > VN_CHARSET_UTF8) charSet = GetNarrowCharSet();
  if (charSet < 0) charSet = 0;

  // The name is cleared first, so the copy needs no terminator of its own. A null name leaves it
  // empty, which CreatePlatformFont takes as the wish for its default face.
  std::memset(font->FaceName, 0, sizeof font->FaceName);
  if (faceName != nullptr)
    for (int i = 0; i < 255 && faceName[i] != 0; ++i) font->FaceName[i] = faceName[i];
  font->Size = static_cast<uint16_t>(size);
  font->Thickness = static_cast<uint16_t>(thickness);
  font->Italic = static_cast<uint8_t>(italic != 0);
  font->FontType = fontType;
  font->EdgeSize = edgeSize;
  font->CharSet = static_cast<uint16_t>(charSet);
  // 0xFFFF marks a font without a set of its own. QueryFontCharCode then answers with the narrow
  // code in force at the time of the query.
  font->CharCode = static_cast<uint16_t>(charSet == 0 ? 0xFFFF : CodeOfCharSet(charSet));
  font->CharSpacing = 0;
  font->CharCodeOverride = -1;
  font->LineSpacingSet = 0;

  // Only edges wider than 4 get a brush. If a later step fails, the brush is freed when the caller
  // deletes the handle.
  if (edgeSize > 4 && BuildEdgeBrush(font) < 0) return -1;

  // The platform font comes first because it may replace FaceName, which is then converted to the
  // narrow name. The last argument asks for the face to be checked against the set only when a set
  // was given.
  if (CreatePlatformFont(params, font, charSet != 0) < 0) return -1;
  ConvertString(font->FaceName, -1, GetWideCharCode(), font->NarrowFaceName, sizeof font->NarrowFaceName,
                GetNarrowCharCode());
  // The cache is built last, from the finished record. On failure both the partial cache and the
  // platform font are undone here.
  if (SetUpGlyphCache(params, font) < 0) {
    ReleaseGlyphCache(font);
    DeletePlatformFont(font);
    return -1;
  }
  return 0;
}

int32_t CreateFontToHandle(const char16_t* faceName, int32_t size, int32_t thickness, int32_t fontType,
                           int32_t charSet, int32_t edgeSize, int32_t italic) {
  if (!FontModule.Running) return -1;
  return CreateFontHandle(faceName, size, thickness, fontType, charSet, edgeSize, italic, -1);
}

// Here -2 means the default font that exists now; unlike GetFontRecord, this does not make one
// only to delete it.
int32_t DeleteFontHandle(int32_t font) {
  if (font == -2) font = FontModule.DefaultFont;
  if (GetHandleRecordOfType(font, VN_HANDLETYPE_FONT) == nullptr) return -1;
  // The default is forgotten before its record goes, so the next AcquireDefaultFont makes a new
  // one.
  if (font == FontModule.DefaultFont) FontModule.DefaultFont = -1;
  return DeleteHandle(font, 0, 0);
}

// The way to a record for most calls here. It can block on a loading font, create the default font
// or delete a font whose load failed, so even a query may have these effects.
FontRecord* GetFontRecord(int font) {
  if (font == -2) font = AcquireDefaultFont();
  if (font == -1) return nullptr;
  auto* record = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(font, VN_HANDLETYPE_FONT));
  // A font still being made on a loader thread is waited for.
  if (record != nullptr && IsHandleLoading(font) == 1) {
    WaitHandleLoaded(font);
    // The record is looked up again because it may have changed or gone during the wait.
    record = reinterpret_cast<FontRecord*>(GetHandleRecordOfType(font, VN_HANDLETYPE_FONT));
    if (record != nullptr && IsHandleLoading(font) == 1) return nullptr;
  }
  // A failed load is cleaned up on first use: the handle is deleted and the caller sees an invalid
  // font.
  if (record != nullptr && record->FileLoadFailed) {
    DeleteHandle(font, 0, 0);
    return nullptr;
  }
  return record;
}

int FontModuleRunning() { return FontModule.Running; }

int BuildEdgeBrush(FontRecord* font) {
  // A filled circle of radius edge: wide edges stay round.
  const int edge = font->EdgeSize;
  // The brush is a square with the centre pixel at (edge, edge). An edge of 5 gives 11 x 11, or
  // 121 bytes.
  const int side = 2 * edge + 1;
  VN_FREE(font->EdgeBrush);
  font->EdgeBrush = static_cast<uint8_t*>(VN_ALLOC_ZERO(static_cast<size_t>(side) * side));
  if (font->EdgeBrush == nullptr) {
    LogText(u"フォントのエッジ用ブラシの作成に失敗しました\n");
    return -1;
  }
  // A pixel belongs to the brush when its squared distance from the centre is at most edge
  // squared. With edge 5, the offset (3, 4) gives 25 and is filled, while (4, 4) gives 32 and
  // stays 0.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if ((x - edge) * (x - edge) + (y - edge) * (y - edge) <= edge * edge) font->EdgeBrush[y * side + x] = 255;
  return 0;
}

FontCreateParams* FontCreationSettings() { return &FontModule.Params; }

// ---- The default font

int AcquireDefaultFont() {
  if (FontModule.DefaultFont != -1 && GetHandleRecordOfType(FontModule.DefaultFont, VN_HANDLETYPE_FONT) != nullptr)
    return FontModule.DefaultFont;
  if (!FontModule.Running) return -1;
  // The result need not be tested: EnsureDefaultFont leaves DefaultFont at -1 when it fails, and
  // that is returned.
  EnsureDefaultFont();
  return FontModule.DefaultFont;
}

// Brings the default font in line with the stored settings. A font that already matches is kept
// with its cache and its handle; otherwise it is deleted and the new one may get another number.
int EnsureDefaultFont() {
  const DefaultFontSettings& s = FontModule.Defaults;
  FontRecord* current = FontModule.DefaultFont != -1 ? reinterpret_cast<FontRecord*>(GetHandleRecordOfType(
                                                           FontModule.DefaultFont, VN_HANDLETYPE_FONT))
                                                     : nullptr;
  // The edge size is compared with 0 when the type has no edge, since FillFontHandle stored 0
  // there. Comparing with the raw setting of 1 would rebuild a plain font on every call.
  if (current != nullptr) {
    // The face is compared as requested: an empty one is the platform default.
    const bool same = !FontModule.CharSetChangePending && current->FontType == s.FontType &&
                      current->Size == s.Size && current->Thickness == s.Thickness &&
                      current->EdgeSize == ((s.FontType & VN_FONTTYPE_EDGE) ? s.EdgeSize : 0) &&
                      current->Italic == (s.Italic != 0) &&
                      (s.FaceName[0] == 0 || std::memcmp(current->FaceName, s.FaceName, sizeof s.FaceName) == 0);
    if (same) return 0;
    DeleteHandle(FontModule.DefaultFont, 0, 0);
  }
  // Cleared before the new font is made, so each failure below leaves no default rather than a
  // deleted handle.
  FontModule.DefaultFont = -1;
  FontModule.CharSetChangePending = 0;
  int handle = CreateFontHandle(s.FaceName, s.Size, s.Thickness, s.FontType, s.CharSet, s.EdgeSize, s.Italic, -1);
  if (handle == -1) {
    // No platform font at all: the built-in bitmap font keeps text readable.
    handle = CreateFontFromDataHandle(kFallbackFontImage, sizeof kFallbackFontImage, 0, -1);
    if (handle == -1) return -1;
    FontRecord* fallback = GetFontRecord(handle);
    if (fallback == nullptr) return -1;
    // The mark tells RestoreFontHandles to add the shared glyphs again instead of copying the
    // glyph table.
    fallback->Fallback = 1;
    AddFallbackGlyphs(handle);
    LogText(u"内蔵のビットマップフォントを使用します\n");
  }
  FontModule.DefaultFont = handle;
  FontRecord* font = GetFontRecord(handle);
  // Creation resets the spacing fields, so the stored defaults are written into the record
  // afterwards.
  font->CharSpacing = s.CharSpacing;
  font->LineSpacingSet = s.LineSpacingSet;
  font->LineSpacing = s.LineSpacing;
  FontModule.DefaultLost = 0;
  // The flag lives in FontModule and outlasts the record; it is cleared before it is tied to the
  // new handle.
  SetHandleLostFlag(handle, &FontModule.DefaultLost);
  return 0;
}

// Negative numbers select the built-in values: size 16, thickness 6, the normal type, edge 1 and
// the narrow character set. The settings are stored even when the font cannot be made.
int32_t SetDefaultFontSettings(const char16_t* faceName, int32_t size, int32_t thickness, int32_t fontType,
                               int32_t charSet, int32_t edgeSize, int32_t italic) {
  DefaultFontSettings& s = FontModule.Defaults;
  const DefaultFontSettings previous = s;
  std::memset(s.FaceName, 0, sizeof s.FaceName);
  if (faceName != nullptr)
    for (int i = 0; i < 255 && faceName[i] != 0; ++i) s.FaceName[i] = faceName[i];
  s.Size = size < 0 ? 16 : size;
  s.Thickness = thickness < 0 ? 6 : thickness;
  s.FontType = fontType < 0 ? VN_FONTTYPE_NORMAL : fontType;
  s.EdgeSize = edgeSize < 0 ? 1 : edgeSize;
  // An edge wider than 1 implies an edge type: a normal type with edge 3 becomes an edge type,
  // while edge 1 leaves the type as given.
  if (s.EdgeSize > 1) s.FontType |= VN_FONTTYPE_EDGE;
  s.Italic = italic != 0;
  s.CharSet = charSet < 0 ? GetNarrowCharSet() : charSet;
  if (s.CharSet != previous.CharSet) FontModule.CharSetChangePending = 1;
  FontModule.DefaultsSet = 1;
  // Before the module runs this only records the settings; InitFontModule builds the font from
  // them later.
  return FontModule.Running ? EnsureDefaultFont() : 0;
}

// The value is kept for default fonts made later and also written to the present one, if any.
// Having no default font is not an error here.
int32_t SetDefaultCharSpacing(int32_t spacing) {
  FontModule.Defaults.CharSpacing = spacing;
  FontRecord* font = FontModule.DefaultFont != -1 ? GetFontRecord(FontModule.DefaultFont) : nullptr;
  if (font != nullptr) font->CharSpacing = spacing;
  return 0;
}

// ---- Queries and setters

int32_t SetFontCharSpacing(int32_t spacing, int32_t font) {
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr) return -1;
  record->CharSpacing = spacing;
  return 0;
}

int32_t SetFontLineSpacing(int32_t spacing, int32_t font) {
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr) return -1;
  // Marks the spacing as chosen by the caller, so that even a spacing of 0 differs from one that
  // was not set.
  record->LineSpacingSet = 1;
  record->LineSpacing = spacing;
  return 0;
}

// -1 removes the override. Any other code must have a known unit size, or the font keeps what it
// had.
int32_t SetFontCharCode(int32_t code, int32_t font) {
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr || (code != -1 && GetCharCodeUnitSize(code) <= 0)) return -1;
  record->CharCodeOverride = code;
  return 0;
}

// The override wins, then the code of the font's own character set, then the narrow code.
int QueryFontCharCode(int font) {
  const FontRecord* record = GetFontRecord(font);
  if (record == nullptr) return -1;
  if (record->CharCodeOverride != -1) return record->CharCodeOverride;
  return record->CharCode != 0xFFFF ? record->CharCode : GetNarrowCharCode();
}

int32_t QueryFontSize(int32_t font) {
  const FontRecord* record = GetFontRecord(font);
  return record != nullptr ? record->Size : -1;
}

int32_t QueryFontCharSpacing(int32_t font) {
  const FontRecord* record = GetFontRecord(font);
  return record != nullptr ? record->CharSpacing : -1;
}

// Any output pointer may be null. The values are those kept after creation, so they can differ
// from the arguments, such as an edge size of 0 for a type without edge.
int32_t QueryFontInfo(int32_t font, char16_t* faceName, int32_t faceUnits, int32_t* thickness, int32_t* size,
                      int32_t* fontType, int32_t* charSet, int32_t* edgeSize, int32_t* italic) {
  const FontRecord* record = GetFontRecord(font);
  if (record == nullptr) return -1;
  if (faceName != nullptr && faceUnits > 0) {
    int i = 0;
    // faceUnits includes the terminator: a buffer of 4 receives at most 3 characters and a zero.
    for (; i < faceUnits - 1 && record->FaceName[i] != 0; ++i) faceName[i] = record->FaceName[i];
    faceName[i] = 0;
  }
  if (thickness != nullptr) *thickness = record->Thickness;
  if (size != nullptr) *size = record->Size;
  if (fontType != nullptr) *fontType = record->FontType;
  if (charSet != nullptr) *charSet = record->CharSet;
  if (edgeSize != nullptr) *edgeSize = record->EdgeSize;
  if (italic != nullptr) *italic = record->Italic;
  return 0;
}

// Looks like a plain test but has the effects of GetFontRecord: it may wait for a load or make the
// default font.
int32_t IsFontValid(int32_t font) { return GetFontRecord(font) != nullptr ? 1 : 0; }

// Only the graph's handle is stored, so the graph must stay alive while the font uses it. Adding a
// character twice makes two entries. Offsets, advance and size are narrowed to 16 bits.
int32_t AddFontImageGlyph(int32_t font, uint32_t character, int32_t graph, int32_t offsetX, int32_t offsetY,
                          int32_t advance) {
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr || GetGraphRecord(graph) == nullptr) return -1;
  if (record->ImageGlyphCount >= kFontImageGlyphCapacity) return -1;
  int width = 0, height = 0;
  GetGraphSize(graph, &width, &height);
  record->ImageGlyphs[record->ImageGlyphCount++] =
      FontImageGlyph{character,
                     0,
                     {0, 0},
                     static_cast<int16_t>(offsetX),
                     static_cast<int16_t>(offsetY),
                     static_cast<int16_t>(advance),
                     static_cast<int16_t>(width),
                     static_cast<int16_t>(height),
                     graph};
  return 0;
}

// Once a font has a substitute, RasterizeGlyph also refuses BMP codes outside the font's known
// coverage instead of drawing them from this font.
int AddSubstituteFont(int font, int substitute, int offsetX, int offsetY) {
  FontRecord* record = GetFontRecord(font);
  if (record == nullptr || GetFontRecord(substitute) == nullptr || record->SubstituteCount >= kFontSubstituteCapacity)
    return -1;
  record->Substitutes[record->SubstituteCount++] = FontSubstitute{substitute, offsetX, offsetY};
  return 0;
}

// ---- The module

int InitFontModule() {
  (void)kGraphicsHooksRegistered;
  if (FontModule.Running) return 0;
  if (RegisterFontType() < 0) return -1;
  if (!FontModule.DefaultsSet) ApplyBuiltInDefaults(&FontModule.Defaults);
  for (int v = 0; v < 256; ++v) {
    FontModule.BitCount[v] = static_cast<uint8_t>(__builtin_popcount(v));
    // Maps 0-255 to 0-16, rounding down: 128 gives 2048 / 255 = 8, and only 255 reaches 16.
    FontModule.Level16[v] = static_cast<uint8_t>(16 * v / 255);
    FontModule.Level64[v] = static_cast<uint8_t>(64 * v / 255);
  }
  for (int v = 0; v < 16; ++v) {
    // Stretches 0-15 to a scale that ends at 16: 0 stays 0, 1 becomes 2 and 15 becomes 16.
    FontModule.Level16Plus1[v] = static_cast<uint8_t>(v == 0 ? 0 : v + 1);
    // Maps 0-15 to 0-64, rounding down: 7 gives 448 / 15 = 29 and 15 gives 64.
    FontModule.Level16To64[v] = static_cast<uint8_t>(64 * v / 15);
  }
  SetFontRestoreRoutine(RestoreFontHandles);
  FontModule.Running = 1;
  // ResetFonts returns 0 even when no default font could be made, so that does not stop the start;
  // AcquireDefaultFont tries again later.
  return ResetFonts(0);
}

// The order matters: the fonts go first, then the graphs they share, and the handle type last,
// while no font needs it any more.
int TermFontModule() {
  if (!FontModule.Running) return 0;
  ResetFonts(1);
  ReleaseFallbackGlyphs();
  FontModule.Running = 0;
  UnregisterHandleType(VN_HANDLETYPE_FONT);
  return 0;
}

// Deletes every font, and makes a new default unless keepNone is set. Handles held by callers are
// invalid afterwards.
int ResetFonts(int keepNone) {
  if (!keepNone) LogText(u"フォントの初期化を行います\n");
  FontModule.DefaultFont = -1;
  DeleteAllHandles(VN_HANDLETYPE_FONT, nullptr);
  if (keepNone) return 0;
  EnsureDefaultFont();
  LogText(u"フォントの初期化は正常に終了しました\n");
  return 0;
}

// Each font is saved, deleted and created again under its old number, so handles held elsewhere go
// on working. Record pointers taken before the call do not.
void RestoreFontHandles() {
  if (!IsHandleTypeRegistered(VN_HANDLETYPE_FONT)) return;
  struct Saved {
    int handle;
    char16_t face[256];
    int size, thickness, type, charSet, edge, italic, spacing, lineSet, line, code;
    const uint8_t* image;  // a font-data font's image (the record's copy)
    int imageSize;
    int fallback;
    FontImageGlyph* imageGlyphs;  // copied: the application's graphs outlive the restore
    int imageGlyphCount;
  };
  // Handles first: re-creating while walking the table would visit new records.
  static Saved saved[256];
  // The list is static because each entry holds 512 bytes for the face alone, over 128 KB in all.
  // The routine therefore must not run twice at the same time.
  struct Walk {
    Saved* list;
    int count;
  } walk{saved, 0};
  ForEachHandleRecord(
      VN_HANDLETYPE_FONT,
      [](HandleHeader* header, void* context) {
        auto* w = static_cast<Walk*>(context);
        // The list takes at most 256 fonts; further records are passed over.
        if (w->count >= 256) return;
        const auto* f = reinterpret_cast<const FontRecord*>(header);
        Saved& s = w->list[w->count++];
        s.handle = header->handle;
        std::memcpy(s.face, f->FaceName, sizeof s.face);
        s.size = f->Size, s.thickness = f->Thickness, s.type = f->FontType, s.charSet = f->CharSet;
        s.edge = f->EdgeSize, s.italic = f->Italic, s.spacing = f->CharSpacing;
        s.lineSet = f->LineSpacingSet, s.line = f->LineSpacing, s.code = f->CharCodeOverride;
        // This still points into the record and is valid only until the handle is deleted, so the
        // loop below copies it first.
        s.image = f->IsFontFile ? f->FileImage : nullptr;
        s.imageSize = f->FileImageSize;
        s.fallback = f->Fallback;
        s.imageGlyphs = nullptr;
        // The built-in glyphs are added again by AddFallbackGlyphs. Saving them too would bring
        // them back twice.
        s.imageGlyphCount = f->Fallback ? 0 : f->ImageGlyphCount;
      },
      &walk);
  for (int i = 0; i < walk.count; ++i) {
    Saved& s = saved[i];
    if (s.imageGlyphCount > 0) {
      const FontRecord* f = GetFontRecord(s.handle);
      s.imageGlyphs = static_cast<FontImageGlyph*>(VN_ALLOC(sizeof(FontImageGlyph) * s.imageGlyphCount));
      if (s.imageGlyphs == nullptr || f == nullptr) s.imageGlyphCount = 0;
      else std::memcpy(s.imageGlyphs, f->ImageGlyphs, sizeof(FontImageGlyph) * s.imageGlyphCount);
    }
    // The record's copy of a font-data image goes with the record: keep one.
    uint8_t* image = nullptr;
    if (s.image != nullptr) {
      image = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(s.imageSize)));
      if (image == nullptr) {
        LogText(u"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
        VN_FREE(s.imageGlyphs);
        // The font has not been deleted yet at this point, so it stays as it was.
        continue;
      }
      std::memcpy(image, s.image, static_cast<size_t>(s.imageSize));
    }
    // Asked before the deletion; the answer is needed on both the success and the failure path.
    const bool wasDefault = s.handle == FontModule.DefaultFont;
    DeleteHandle(s.handle, 0, 0);
    // The last argument asks for the old handle number. A font with an image is rebuilt from that
    // image, any other from its saved settings.
    const int handle =
        image != nullptr ? CreateFontFromDataHandle(image, s.imageSize, s.edge, s.handle)
                         : CreateFontHandle(s.face, s.size, s.thickness, s.type, s.charSet, s.edge, s.italic, s.handle);
    VN_FREE(image);
    FontRecord* font = handle != -1 ? GetFontRecord(handle) : nullptr;
    if (font == nullptr) {
      // A default that could not be rebuilt is dropped, so the next use makes a new one instead of
      // finding a dead handle.
      if (wasDefault) FontModule.DefaultFont = -1;
      VN_FREE(s.imageGlyphs);
      continue;
    }
    // These fields are set after creation, which resets them to its own defaults.
    font->CharSpacing = s.spacing;
    font->LineSpacingSet = s.lineSet;
    font->LineSpacing = s.line;
    font->CharCodeOverride = s.code;
    if (s.fallback) {
      AddFallbackGlyphs(handle);
      font->Fallback = 1;
    }
    if (s.imageGlyphCount > 0) {
      // The table is written as a whole and the count set to match, not appended to. It fits
      // because it was copied from a table of the same size.
      std::memcpy(font->ImageGlyphs, s.imageGlyphs, sizeof(FontImageGlyph) * s.imageGlyphCount);
      font->ImageGlyphCount = s.imageGlyphCount;
    }
    VN_FREE(s.imageGlyphs);
    // The new record needs the flag tied to it again. DefaultFont needs no change, since the
    // number is the same.
    if (wasDefault) SetHandleLostFlag(handle, &FontModule.DefaultLost);
  }
}

// ---- Internal helpers

namespace {

int StartFontsWithGraphics() { return InitFontModule(); }
void EndFontsWithGraphics() { TermFontModule(); }

// The spacing fields are left alone, so a spacing given through SetDefaultCharSpacing before the
// start is kept.
void ApplyBuiltInDefaults(DefaultFontSettings* s) {
  std::memset(s->FaceName, 0, sizeof s->FaceName);
  s->Size = 16;
  s->Thickness = 6;
  s->FontType = VN_FONTTYPE_NORMAL;
  s->CharSet = GetNarrowCharSet();
  s->EdgeSize = 1;
  s->Italic = 0;
}

// May be called repeatedly; CreateFontHandle does so before each font, and only the first call
// registers the type.
int RegisterFontType() {
  if (IsHandleTypeRegistered(VN_HANDLETYPE_FONT)) return 0;
  return RegisterKnownHandleType(VN_HANDLETYPE_FONT, sizeof(FontRecord), nullptr, OnDeleteFont, OnDumpFont);
}

// Also runs for half-built fonts, because CreateFontHandle deletes its handle when filling it
// fails. Each step must therefore cope with parts that were not made.
int OnDeleteFont(HandleHeader* record) {
  auto* font = reinterpret_cast<FontRecord*>(record);
  // Pending glyph quads may still sample the cache texture.
  if (font->CacheTexture != nullptr) FlushPendingDraws();
  ReleaseGlyphCache(font);
  DeletePlatformFont(font);
  ReleaseFontData(font);
  VN_FREE(font->EdgeBrush);
  font->EdgeBrush = nullptr;
  // Set after the parts are released, so a watcher that sees 1 knows that the font's resources are
  // gone.
  if (font->DeletedFlag != nullptr) *font->DeletedFlag = 1;
  return 0;
}

void OnDumpFont(HandleHeader* record) {
  const auto* font = reinterpret_cast<const FontRecord*>(record);
  LogFormat(font->IsFontFile
                ? u"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d"
                : u"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
            record->handle, font->FaceName, TypeName(font->FontType), font->Size, font->Thickness, font->Height);
}

// FillFontHandle does not ask for set 0, for which it stores 0xFFFF; a set not listed falls back
// to the narrow code.
int CodeOfCharSet(int charSet) {
  switch (charSet) {
    case VN_CHARSET_SHIFT_JIS: return VN_CHARCODE_SHIFT_JIS;
    case VN_CHARSET_UHC: return VN_CHARCODE_UHC;
    case VN_CHARSET_BIG5: return VN_CHARCODE_BIG5;
    case VN_CHARSET_GB2312: return VN_CHARCODE_GB2312;
    case VN_CHARSET_WINDOWS_1252: return VN_CHARCODE_WINDOWS_1252;
    case VN_CHARSET_ISO_8859_15: return VN_CHARCODE_ISO_8859_15;
    case VN_CHARSET_UTF8: return VN_CHARCODE_UTF8;
    default: return GetNarrowCharCode();
  }
}

// A reuseHandle of -1 asks for a new number; a restore passes the old one. The handle is returned
// only for a completely filled font.
int CreateFontHandle(const char16_t* face, int size, int thickness, int type, int charSet, int edge, int italic,
                     int reuseHandle) {
  if (RegisterFontType() < 0) return -1;
  const int handle = CreateHandle(VN_HANDLETYPE_FONT, 0, reuseHandle);
  if (handle == -1) return -1;
  if (FillFontHandle(&FontModule.Params, handle, face, size, thickness, type, charSet, edge, italic, 0) < 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// An unknown type gives a text and not a null pointer, since OnDumpFont passes the result to a %s.
const char16_t* TypeName(int type) {
  switch (type) {
    case 0: case 1: case 2: case 3: return kTypeNames[type];
    case VN_FONTTYPE_ANTIALIASING_4X4: return u"VN_FONTTYPE_ANTIALIASING_4X4";
    case VN_FONTTYPE_ANTIALIASING_EDGE_4X4: return u"VN_FONTTYPE_ANTIALIASING_EDGE_4X4";
    case VN_FONTTYPE_ANTIALIASING_8X8: return u"VN_FONTTYPE_ANTIALIASING_8X8";
    case VN_FONTTYPE_ANTIALIASING_EDGE_8X8: return u"VN_FONTTYPE_ANTIALIASING_EDGE_8X8";
    case VN_FONTTYPE_ANTIALIASING_16X16: return u"VN_FONTTYPE_ANTIALIASING_16X16";
    case VN_FONTTYPE_ANTIALIASING_EDGE_16X16: return u"VN_FONTTYPE_ANTIALIASING_EDGE_16X16";
    default: return u"Null";
  }
}

}  // namespace
