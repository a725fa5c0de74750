// Sprite throughput: N textured 32 x 32 quads of one texture with alpha
// blending per frame at 1280 x 720, headless, presents not waiting
// (VN_VSYNC=off), through the library's primitive batch and, side by side,
// through SDL2's renderer (SDL_RenderCopy on its OpenGL backend, offscreen
// video driver, the same llvmpipe). Each case reports frames per second,
// quads per second and the quads a frame can hold at 60 frames per second.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchMain.h"
#include "Vantle.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kSprite = 32;

struct Position {
  int x, y;
};

// The same scattered positions for both renderers.
std::vector<Position> Positions(int count) {
  std::vector<Position> out(static_cast<size_t>(count));
  uint32_t seed = 12345;
  for (Position& p : out) {
    seed = seed * 1664525u + 1013904223u;
    p.x = static_cast<int>(seed >> 8) % (kWidth - kSprite);
    seed = seed * 1664525u + 1013904223u;
    p.y = static_cast<int>(seed >> 8) % (kHeight - kSprite);
  }
  return out;
}

// A round sprite with a soft edge, as B, G, R, A bytes.
std::vector<uint8_t> SpritePixels() {
  std::vector<uint8_t> pixels(kSprite * kSprite * 4);
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) {
      const int dx = x * 2 - kSprite + 1, dy = y * 2 - kSprite + 1;
      const int d = dx * dx + dy * dy;
      uint8_t* p = &pixels[(y * kSprite + x) * 4];
      p[0] = static_cast<uint8_t>(x * 8), p[1] = static_cast<uint8_t>(y * 8), p[2] = 200;
      p[3] = d < 28 * 28 ? 255 : d < 32 * 32 ? 128 : 0;
    }
  return pixels;
}

void Report(benchmark::State& state, int count) {
  const double quads = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["quads/s"] = benchmark::Counter(quads, benchmark::Counter::kIsRate);
  state.counters["quads@60fps"] = benchmark::Counter(quads / 60.0, benchmark::Counter::kIsRate);
}

void BM_VantleSprites(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  SetScreenMode(kWidth, kHeight, 32, 60);
  SetClearColor(0, 0, 0, 0);
  ChangeWindowMode(1);
  if (StartLibrary() != 0) {
    state.SkipWithError("StartLibrary failed");
    return;
  }
  // A "BGRA" raw image in memory.
  const std::vector<uint8_t> pixels = SpritePixels();
  std::vector<uint8_t> file(16 + pixels.size());
  const int32_t header[4] = {0x41524742, 0x08080808, kSprite, kSprite};
  std::memcpy(file.data(), header, 16);
  std::memcpy(file.data() + 16, pixels.data(), pixels.size());
  const int graph = LoadImageGraphFromMemory(file.data(), static_cast<int64_t>(file.size()));
  if (graph == -1) {
    EndLibrary();
    state.SkipWithError("the sprite did not load");
    return;
  }
  const std::vector<Position> at = Positions(count);
  auto frame = [&] {
    SelectDrawTarget(VN_DRAWTARGET_BACK);
    ClearDrawTarget();
    SetBlendMode(VN_BLEND_ALPHA, 255);
    for (const Position& p : at) DrawImage(p.x, p.y, graph, 1);
    PresentFrame();
    PumpMessages();
  };
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : state) frame();
  Report(state, count);
  DeleteImageGraph(graph);
  EndLibrary();
}

void BM_SDL2Sprites(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("sprites", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (renderer == nullptr) {
    state.SkipWithError(SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer, &info);
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSprite, kSprite);
  const std::vector<uint8_t> pixels = SpritePixels();  // ARGB8888 little endian is B, G, R, A
  SDL_UpdateTexture(texture, nullptr, pixels.data(), kSprite * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  const std::vector<Position> at = Positions(count);
  auto frame = [&] {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    for (const Position& p : at) {
      const SDL_Rect rect{p.x, p.y, kSprite, kSprite};
      SDL_RenderCopy(renderer, texture, nullptr, &rect);
    }
    SDL_RenderPresent(renderer);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
  };
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : state) frame();
  Report(state, count);
  state.SetLabel(std::string("SDL ") + SDL_GetCurrentVideoDriver() + " / " + info.name);
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace

BENCHMARK(BM_VantleSprites)->Arg(0)->Arg(1000)->Arg(10000)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SDL2Sprites)->Arg(0)->Arg(1000)->Arg(10000)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) { return RunHeadlessBenchmarks(argc, argv); }
