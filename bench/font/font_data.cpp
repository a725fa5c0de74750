// Cold caching of 2,000 distinct kanji at size 16 into a fresh font's cache
// (the memory cache, so both sides skip the texture upload): a font made
// from a font-data image of those glyphs (each an LZ stream, decoded per
// glyph) against a platform font rasterising them through the GDI stand-in.
// Creating and deleting the font is part of each iteration on both sides.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../../tests/font/FontDataImage.h"
#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "font/VnFont.h"
#include "font/VnFontWin.h"

namespace {

constexpr int kKanji = 2000;
constexpr uint32_t kFirstKanji = 0x4E00;

std::vector<fontdata::Glyph>* captured = nullptr;

int CaptureGlyph(FontRecord*, int, uint32_t code, uint32_t, const RasterizedGlyph* g) {
  fontdata::Glyph out;
  out.code = code, out.drawX = static_cast<int16_t>(g->OriginX), out.drawY = static_cast<int16_t>(g->Top);
  out.advance = static_cast<int16_t>(g->Advance), out.bits = 1, out.compress = true;
  if (!g->Blank && g->Bitmap != nullptr) {
    out.width = static_cast<uint16_t>(g->Width), out.height = static_cast<uint16_t>(g->Height);
    out.pitch = static_cast<uint16_t>(g->Pitch);
    out.pixels.assign(g->Bitmap, g->Bitmap + static_cast<size_t>(g->Pitch) * g->Height);
  }
  captured->push_back(std::move(out));
  return 0;
}

bool Ready() {
  static const bool ready = [] {
    EnsureSystemApi();
    InitCharCodeModule();
    DetectNarrowCharCode();
    return InitFontModule() == 0;
  }();
  return ready;
}

const std::u16string& Text() {
  static const std::u16string text = [] {
    std::u16string t;
    for (int i = 0; i < kKanji; ++i) t += static_cast<char16_t>(kFirstKanji + i);
    return t;
  }();
  return text;
}

// The platform font's own glyphs and metrics as a font-data image.
const std::vector<uint8_t>& KanjiImage() {
  static const std::vector<uint8_t> image = [] {
    FontRecord font{};
    font.Size = 16, font.Thickness = 6, font.FontType = VN_FONTTYPE_NORMAL;
    FontCreateParams params{};
    std::vector<fontdata::Glyph> glyphs;
    if (CreatePlatformFont(&params, &font, 0) != 0) return std::vector<uint8_t>{};
    captured = &glyphs;
    SetGlyphStoreStep(CaptureGlyph);
    BeginGlyphBatch(&font);
    for (int i = 0; i < kKanji; ++i) RasterizeGlyph(&font, i, kFirstKanji + i, 0);
    EndGlyphBatch(&font);
    SetGlyphStoreStep(nullptr);
    fontdata::Layout layout;
    layout.height = font.Height, layout.cell = font.CellSize, layout.ascent = font.Ascent, layout.topAdjust = font.TopAdjust;
    layout.glyphs = std::move(glyphs);
    DeletePlatformFont(&font);
    return fontdata::Build(layout);
  }();
  return image;
}

void CacheAll(benchmark::State& state, int font) {
  FontRecord* record = GetFontRecord(font);
  int count = 0;
  CacheStringGlyphs(record, Text().data(), kKanji, nullptr, nullptr, &count);
  int cached = 0;
  for (int i = 0; i < record->SlotCount; ++i) cached += record->Slots[i].InUse;
  state.counters["cached"] = cached;
  DeleteFontHandle(font);
}

void FromFontData(benchmark::State& state) {
  if (!Ready() || KanjiImage().empty()) return state.SkipWithError("no font");
  FontCreationSettings()->CacheCharCount = kKanji;
  for (auto _ : state) {
    const int font = CreateFontFromData(KanjiImage().data(), static_cast<int>(KanjiImage().size()), 0);
    if (font == -1) return state.SkipWithError("image refused");
    CacheAll(state, font);
  }
  state.SetItemsProcessed(state.iterations() * kKanji);
  state.SetLabel(std::to_string(KanjiImage().size() / 1024) + " KiB image");
}

void FromPlatformFont(benchmark::State& state) {
  if (!Ready()) return state.SkipWithError("no font");
  FontCreationSettings()->CacheCharCount = kKanji;
  for (auto _ : state) {
    const int font = CreateFontToHandle(nullptr, 16, 6, VN_FONTTYPE_NORMAL, 0, -1, 0);
    if (font == -1) return state.SkipWithError("no font");
    CacheAll(state, font);
  }
  state.SetItemsProcessed(state.iterations() * kKanji);
}

}  // namespace

BENCHMARK(FromFontData)->Unit(benchmark::kMillisecond);
BENCHMARK(FromPlatformFont)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
