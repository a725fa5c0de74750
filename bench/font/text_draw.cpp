// Text drawing: the test application's two lines drawn N times per frame at
// 1280 x 720, headless, presents not waiting (VN_VSYNC=off). Side by side:
// the library's cached glyphs, SDL2_ttf as its users draw text (render to a
// surface, make a texture, copy it, per call; same face through fontconfig,
// same llvmpipe), and a pre-rendered texture of each line blitted (the
// limit). Then cold rasterisation: 2,000 distinct kanji at size 16 into a
// fresh font's cache. Counters: glyphs per second, frames per second.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "Vantle.h"
#include "font/VnFont.h"
#include "graphics/VnGraphicsGraph.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
const char kStatus[] = "WindowMode:OFF AlphaTest:ON";
const char kHelp[] = "Space Key : Alpha Test ON/OFF   Enter Key : Window Mode ON/OFF";
// The - 1 drops each terminating zero; spaces count as glyphs. 27 + 62 gives 89 per pair, so 1000
// pairs make 89,000 glyphs a frame.
constexpr int kGlyphsPerPair = sizeof kStatus - 1 + sizeof kHelp - 1;

void Report(benchmark::State& state, double glyphsPerFrame) {
  // kIsRate divides the value by the measured time, which is wall time here because the benchmarks
  // are registered with UseRealTime.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["glyphs/s"] =
      benchmark::Counter(glyphsPerFrame * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A few frames to warm up, the measured ones, the counters.
template <typename Frame>
void RunFrames(benchmark::State& state, Frame frame, double glyphsPerFrame) {
  // Timing starts with the range-for loop, so one-time work of the first frames, such as filling
  // the glyph cache, stays out of the figures.
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  Report(state, glyphsPerFrame);
}

// The screen settings are made before StartLibrary. On false the error is already recorded and the
// caller just returns; on true the caller must finish with EndLibrary.
bool StartVantle(benchmark::State& state) {
  SetScreenMode(kWidth, kHeight, 32, 60);
  SetClearColor(64, 64, 64, 0);
  ChangeWindowMode(1);
  if (StartLibrary() != 0) {
    state.SkipWithError("StartLibrary failed");
    return false;
  }
  return true;
}

void BM_VantleTextLines(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  if (!StartVantle(state)) return;
  const uint32_t white = PackColor(255, 255, 255);
  auto frame = [&] {
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    for (int i = 0; i < pairs; ++i) {
      // Formatted anew on every call, as the SDL2_ttf side does with snprintf. The result has the
      // same text as kStatus, so kGlyphsPerPair holds for it.
      DrawTextFormat(0, 0, white, "WindowMode:%s AlphaTest:%s", "OFF", "ON");
      DrawText(0, 16, kHelp, white);
    }
    PresentFrame();
    PumpMessages();
  };
  RunFrames(state, frame, static_cast<double>(pairs) * kGlyphsPerPair);
  EndLibrary();
}

void BM_PrerenderedBlit(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  if (!StartVantle(state)) return;
  const uint32_t white = PackColor(255, 255, 255);
  // Each line drawn once into a graph of its own.
  int lines[2];
  const char* texts[2] = {kStatus, kHelp};
  // Runs before the timed frames, so drawing the text is not measured. It leaves lines[1] as the
  // draw target, which is why each frame selects the back target first.
  for (int i = 0; i < 2; ++i) {
    lines[i] = MakeDrawableGraph(640, 16);
    SelectDrawTarget(lines[i]);
    ClearDrawTarget();
    DrawText(0, 0, texts[i], white);
  }
  auto frame = [&] {
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    SetBlendMode(VN_BLEND_ALPHA, 255);
    for (int i = 0; i < pairs; ++i) {
      DrawImage(0, 0, lines[0], 1);
      DrawImage(0, 16, lines[1], 1);
    }
    SetBlendMode(VN_BLEND_NONE, 255);
    PresentFrame();
    PumpMessages();
  };
  // No glyphs are drawn in these frames; the count of the text they show is passed so that
  // glyphs/s can be set beside the other two.
  RunFrames(state, frame, static_cast<double>(pairs) * kGlyphsPerPair);
  EndLibrary();
}

std::string MonospaceJapaneseFile() {
  std::string path;
  // The format string ends without a newline, so the output can be used as a path as it is. If
  // nothing is printed the path stays empty, opening the font fails and the benchmark reports "no
  // font".
  if (FILE* p = popen("fc-match -f '%{file}' 'monospace:lang=ja'", "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) path += buffer;
    pclose(p);
  }
  return path;
}

void BM_SDL2TtfTextLines(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("text", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  TTF_Font* font = TTF_OpenFont(MonospaceJapaneseFile().c_str(), 16);
  if (renderer == nullptr || font == nullptr) {
    // The message is taken before TTF_Quit and SDL_Quit, while SDL's error text still belongs to
    // the failed call.
    state.SkipWithError(font == nullptr ? "no font" : SDL_GetError());
    TTF_Quit();
    SDL_Quit();
    return;
  }
  const SDL_Color white{255, 255, 255, 255};
  // Renders, uploads, copies and frees for every call and keeps nothing between frames, so the
  // cost of each step recurs for each line drawn.
  auto draw = [&](const char* text, int y) {
    SDL_Surface* surface = TTF_RenderUTF8_Solid(font, text, white);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    const SDL_Rect rect{0, y, surface->w, surface->h};
    SDL_RenderCopy(renderer, texture, nullptr, &rect);
    SDL_DestroyTexture(texture);
    SDL_FreeSurface(surface);
  };
  char status[64];
  auto frame = [&] {
    SDL_SetRenderDrawColor(renderer, 64, 64, 64, 255);
    SDL_RenderClear(renderer);
    for (int i = 0; i < pairs; ++i) {
      std::snprintf(status, sizeof status, "WindowMode:%s AlphaTest:%s", "OFF", "ON");
      draw(status, 0);
      draw(kHelp, 16);
    }
    SDL_RenderPresent(renderer);
    SDL_Event event;
    // Drains the event queue, the counterpart of PumpMessages in the library's frame.
    while (SDL_PollEvent(&event)) {
    }
  };
  RunFrames(state, frame, static_cast<double>(pairs) * kGlyphsPerPair);
  // The font has to be closed before TTF_Quit, and the renderer goes before its window.
  TTF_CloseFont(font);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  TTF_Quit();
  SDL_Quit();
}

void BM_VantleColdKanji(benchmark::State& state) {
  if (!StartVantle(state)) return;
  std::u16string kanji;
  // Takes consecutive code points, 0x4E00 to 0x55CF, so no glyph repeats and none can be served
  // from the cache within a pass.
  for (char16_t c = 0x4E00; kanji.size() < 2000; ++c) kanji += c;
  for (auto _ : state) {
    // A new font for every iteration means an empty cache each time; creating and deleting it is
    // part of the measured time.
    const int font = CreateFontToHandle(nullptr, 16, -1, VN_FONTTYPE_NORMAL, 0, -1, 0);
    FontRecord* record = GetFontRecord(font);
    // A batch holds at most the cache's slots.
    for (size_t at = 0; at < kanji.size(); at += static_cast<size_t>(record->SlotCount)) {
      // The last batch takes what is left: with 512 slots, the batches would be 512, 512, 512 and
      // 464.
      const size_t n = std::min(kanji.size() - at, static_cast<size_t>(record->SlotCount));
      CacheStringGlyphs(record, kanji.data() + at, static_cast<int>(n), nullptr, nullptr, nullptr);
    }
    DeleteFontHandle(font);
  }
  state.counters["glyphs/s"] = benchmark::Counter(2000.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  EndLibrary();
}

}  // namespace

// The argument is the number of line pairs per frame: 1 shows mostly the fixed cost of a frame,
// 1000 mostly the cost of the text.
BENCHMARK(BM_VantleTextLines)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SDL2TtfTextLines)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PrerenderedBlit)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VantleColdKanji)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) { return RunHeadlessBenchmarks(argc, argv); }
