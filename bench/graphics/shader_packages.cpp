// What the shader packages cost the backend start, side by side: decoding
// the base package's text (embedded data and LZ) against creating its 259
// device shaders from the expanded entries, and the lazy 3D package's
// expansion. Runs headless on llvmpipe.
#include <benchmark/benchmark.h>

#include "BenchBackend.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"

extern const char kVnShaderPackageBase[];

namespace {

void BM_DecodeBasePackage(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    void* image = nullptr;
    bytes = DecodeShaderPackageText(kVnShaderPackageBase, &image);
    if (image) VN_FREE(image);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_DecodeBasePackage)->Unit(benchmark::kMillisecond);

void BM_CreateBaseShaders(benchmark::State& state) {
  if (!StartBenchBackend()) {
    state.SkipWithError("the Direct3D 11 backend did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(CreateBaseShaders());
  state.counters["shaders"] = D3D11_BASE_SHADER_COUNT;
}
BENCHMARK(BM_CreateBaseShaders)->Unit(benchmark::kMillisecond);

void BM_Expand3DPackage(benchmark::State& state) {
  if (!StartBenchBackend()) {
    state.SkipWithError("the Direct3D 11 backend did not start");
    return;
  }
  for (auto _ : state) {
    Release3DShaderPackage();
    benchmark::DoNotOptimize(Expand3DShaderPackage());
  }
}
BENCHMARK(BM_Expand3DPackage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
