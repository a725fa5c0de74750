// X file loading without the GPU: a generated grid of 500,000 triangles with
// vertex normals, texture coordinates and two materials, as text and as
// binary (32-bit floats), parsed and converted into a ModelBase, against
// Assimp's X importer on the same images with the comparable
// post-processing (triangulation, joining identical vertices, splitting
// meshes at 16-bit index sizes).
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <string>

#include "BenchModel.h"
#include "BenchXGrid.h"

namespace {

constexpr int kColumns = 500, kRows = 500;  // 2 triangles per cell
constexpr int kTriangles = kColumns * kRows * 2;

const XGrid& GeneratedGrid() {
  static XGrid grid = MakeXGrid(kColumns, kRows);
  return grid;
}

void LoadWithLibrary(benchmark::State& state, const std::string& image) {
  StartModelLoading();
  for (auto _ : state) {
    const int base = LoadModelImage(LoadXFile, image, u"grid.x");
    state.PauseTiming();
    if (CheckLoadedBase(state, base, kTriangles) == nullptr) break;
    MV1DeleteModelBase(base);
    state.ResumeTiming();
  }
  ReportLoadRates(state, image.size(), kTriangles);
}

void LoadWithAssimp(benchmark::State& state, const std::string& image) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(
        image.data(), image.size(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SplitLargeMeshes, "x");
    state.PauseTiming();
    if (!CheckAssimpScene(state, importer, scene, kTriangles)) break;
    state.ResumeTiming();
  }
  ReportLoadRates(state, image.size(), kTriangles);
}

void BM_LoadXText(benchmark::State& state) { LoadWithLibrary(state, GeneratedGrid().text); }
void BM_AssimpXText(benchmark::State& state) { LoadWithAssimp(state, GeneratedGrid().text); }
void BM_LoadXBinary(benchmark::State& state) { LoadWithLibrary(state, GeneratedGrid().binary); }
void BM_AssimpXBinary(benchmark::State& state) { LoadWithAssimp(state, GeneratedGrid().binary); }
BENCHMARK(BM_LoadXText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssimpXText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadXBinary)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssimpXBinary)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
