// PNG decoding of one 2048 x 2048 RGBA file, side by side: the library's own
// decoder, its libpng path and the whole LoadBaseImage entry, against
// libpng's simplified API and stb_image on the same bytes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// Times several ways of decoding the same PNG, which lives in memory so that no disk access is
// measured. PngFile builds the bytes once, and each case fetches them before its loop, which keeps
// the encoding out of the timing. RunDecoder drives the two decoders that read through a stream,
// while the other cases hand the buffer straight to their entry point. Every case ends in Report,
// so the rates share one basis.
constexpr int kSide = 2048;

// A picture-like RGBA image: smooth gradients with some noise and an alpha
// ramp, so that every filter type gets used and zlib has real work.
const std::vector<uint8_t>& PngFile() {
  static std::vector<uint8_t> file = [] {
    std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
    uint32_t seed = 1;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // The unsigned product wraps, and the fixed seed gives the same picture on every run. The
        // top four bits make noise of 0 to 15.
        seed = seed * 1103515245 + 12345;
        const int noise = static_cast<int>(seed >> 28);
        uint8_t* p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
        // Red and green may wrap: at x = 2047 with noise 15, 255 + 15 = 270 is stored as 14. Blue
        // tops out at 4094 / 16 = 255, and alpha falls from 255 to 0.
        p[0] = static_cast<uint8_t>(x / 8 + noise);
        p[1] = static_cast<uint8_t>(y / 8 + noise);
        p[2] = static_cast<uint8_t>((x + y) / 16);
        p[3] = static_cast<uint8_t>(255 - x / 8);
      }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes the file, and
    // the resize keeps just the bytes written.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
  }();
  return file;
}

void Report(benchmark::State& state) {
  // Items are pixels, 4,194,304 per iteration; bytes are those of the compressed file, not of the
  // decoded image.
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PngFile().size()));
}

void RunDecoder(benchmark::State& state, ImageDecoder decoder) {
  const std::vector<uint8_t>& file = PngFile();
  const StreamFunctions* functions = GetMemoryStreamFunctions();
  for (auto _ : state) {
    // Opening and closing the stream fall inside the timed loop, so they count towards the
    // decoder's figure.
    MemoryStream* stream = MemoryStreamOpen(file.data(), static_cast<int64_t>(file.size()));
    BaseImage image{};
    if (decoder(functions, reinterpret_cast<uintptr_t>(stream), &image, 0) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    ReleaseBaseImage(&image);
    functions->Close(reinterpret_cast<uintptr_t>(stream));
  }
  Report(state);
}

void BM_PngOwnDecoder(benchmark::State& state) { RunDecoder(state, DecodePngImage); }
void BM_PngLibpngPath(benchmark::State& state) { RunDecoder(state, DecodePngLibImage); }

void BM_PngLoadBaseImage(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    BaseImage image{};
    if (LoadBaseImage(nullptr, file.data(), static_cast<int64_t>(file.size()), 0, &image) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    ReleaseBaseImage(&image);
  }
  Report(state);
}

void BM_PngLibpngSimplified(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  // Allocated once outside the loop, so this case does not time an output allocation.
  std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) state.SkipWithError("begin failed");
    // Must follow the begin call, which sets the format from the file's header; the finish call
    // then converts to BGRA.
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) state.SkipWithError("finish failed");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}

void BM_PngStbImage(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    int w, h, channels;
    stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  Report(state);
}

BENCHMARK(BM_PngOwnDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpngPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoadBaseImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngStbImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
