// Redundant state setters of the Direct3D 11 backend: the cost of a setter
// or bind whose value is already the recorded one (a comparison, no flush,
// no device call), against one that changes the value and the apply that
// follows. Runs headless on llvmpipe.
#include <benchmark/benchmark.h>

#include "BenchBackend.h"
#include "Vantle.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"

namespace {

// The backend with the pipeline state applied once, so that every kind starts clean.
bool StartBackend() {
  static const bool started = StartBenchBackend() && ApplyPipelineState() == 0;
  return started;
}

#define REQUIRE_BACKEND(state)                                  \
  if (!StartBackend()) {                                        \
    (state).SkipWithError("the Direct3D 11 backend did not start"); \
    return;                                                     \
  }

void BM_SetDepthEnable_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  for (auto _ : state) benchmark::DoNotOptimize(SetDepthEnable(0));
}
BENCHMARK(BM_SetDepthEnable_Unchanged);

void BM_SetDepthFunction_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  for (auto _ : state) benchmark::DoNotOptimize(SetDepthFunction(D3D11_COMPARISON_LESS_EQUAL));
}
BENCHMARK(BM_SetDepthFunction_Unchanged);

void BM_SetCullMode_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  for (auto _ : state) benchmark::DoNotOptimize(SetCullMode(D3D11_CULL_NONE));
}
BENCHMARK(BM_SetCullMode_Unchanged);

void BM_SetBlendRow_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  for (auto _ : state) benchmark::DoNotOptimize(SetBlendRow(0));
}
BENCHMARK(BM_SetBlendRow_Unchanged);

void BM_SetSamplerState_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  const D3D11_SAMPLER_DESC desc = *GetSamplerState(3);
  for (auto _ : state) benchmark::DoNotOptimize(SetSamplerState(3, desc));
}
BENCHMARK(BM_SetSamplerState_Unchanged);

void BM_SetCustomBlendParams_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  const D3D11CustomBlendParams params = D3D11State.blend.customParams;
  for (auto _ : state) benchmark::DoNotOptimize(SetCustomBlendParams(params));
}
BENCHMARK(BM_SetCustomBlendParams_Unchanged);

void BM_BindVertexShader_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  BindVertexShader(D3D11CopyPass.vertexShader);
  for (auto _ : state) BindVertexShader(D3D11CopyPass.vertexShader);
}
BENCHMARK(BM_BindVertexShader_Unchanged);

void BM_BindViewport_Unchanged(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  const D3D11_VIEWPORT viewport{0, 0, 64, 48, 0, 1};
  BindViewport(viewport);
  for (auto _ : state) BindViewport(viewport);
}
BENCHMARK(BM_BindViewport_Unchanged);

void BM_ApplyPipelineState_NothingDirty(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  ApplyPipelineState();
  for (auto _ : state) benchmark::DoNotOptimize(ApplyPipelineState());
}
BENCHMARK(BM_ApplyPipelineState_NothingDirty);

// For comparison: a changing value, with the apply that binds the cached object.
void BM_SetDepthEnable_ChangedAndApplied(benchmark::State& state) {
  REQUIRE_BACKEND(state);
  int enable = 0;
  for (auto _ : state) {
    enable ^= 1;
    SetDepthEnable(enable);
    benchmark::DoNotOptimize(ApplyPipelineState());
  }
}
BENCHMARK(BM_SetDepthEnable_ChangedAndApplied);

}  // namespace

BENCHMARK_MAIN();
