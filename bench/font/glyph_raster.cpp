// Cold glyph rasterization at size 16, 2,000 distinct kanji: the platform
// font layer (RasterizeGlyph through the system-API table and the GDI
// stand-in, two outline calls per glyph as GDI needs) against FreeType
// rendering the same face directly (the limit).
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <freetype/freetype.h>

#include <string>

#include "base/VnWinAPI.h"
#include "font/VnFontWin.h"

namespace {

constexpr int kKanji = 2000;
constexpr uint32_t kFirstKanji = 0x4E00;

int keepGlyph(FontRecord*, int, uint32_t, uint32_t, const RasterizedGlyph* glyph) {
  benchmark::DoNotOptimize(glyph->Bitmap);
  return 0;
}

void PlatformLayer(benchmark::State& state) {
  EnsureSystemApi();
  SetGlyphStoreStep(keepGlyph);
  FontRecord font{};
  font.Size = 16;
  font.Thickness = 4;
  font.FontType = static_cast<int>(state.range(0));
  font.TextureCache = 1;
  font.TextureBitDepth = 32;
  FontCreateParams params{};
  if (CreatePlatformFont(&params, &font, 0) != 0) {
    state.SkipWithError("no font");
    return;
  }
  for (auto _ : state) {
    BeginGlyphBatch(&font);
    for (int i = 0; i < kKanji; ++i) RasterizeGlyph(&font, i, kFirstKanji + i, 0);
    EndGlyphBatch(&font);
  }
  state.SetItemsProcessed(state.iterations() * kKanji);
  state.SetLabel(font.FontType == 0 ? "1-bit" : "65 levels");
  DeletePlatformFont(&font);
  SetGlyphStoreStep(nullptr);
}

// The same face and em size, asked of FreeType without GDI's layout.
void FreeTypeDirect(benchmark::State& state) {
  FcInit();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace:lang=ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  int index = 0;
  FcPatternGetString(match, FC_FILE, 0, &file);
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) {
    state.SkipWithError("no face");
    return;
  }
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  const bool mono = state.range(0) == 0;
  FT_Set_Pixel_Sizes(face, 0, 18);  // the em the platform layer ends up with after its leading adjustment
  for (auto _ : state) {
    for (int i = 0; i < kKanji; ++i) {
      FT_Load_Char(face, kFirstKanji + i, FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL));
      FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKanji);
  state.SetLabel(mono ? "1-bit" : "256 levels");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

BENCHMARK(PlatformLayer)->Arg(VN_FONTTYPE_NORMAL)->Arg(VN_FONTTYPE_ANTIALIASING)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeTypeDirect)->Arg(VN_FONTTYPE_NORMAL)->Arg(VN_FONTTYPE_ANTIALIASING)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
