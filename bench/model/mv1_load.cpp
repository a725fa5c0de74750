// Loading the same model from each format the library reads, side by side:
// a generated grid of 200,000 triangles with UVs and two materials, as
// Metasequoia text and as X text and binary (parsed, triangulated, welded
// into triangle lists), and as the MV1 binary file vnmodel writes from the
// Metasequoia one (decoded and checked, no conversion). All from memory,
// without the GPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "BenchXGrid.h"
#include "Encoders.h"
#include "core/VnMemory.h"
#include "model/VnModelMv1.h"

namespace {

// The grid has (500 + 1) * (200 + 1) = 100,701 vertices, because neighbouring cells share their
// corners.
constexpr int kColumns = 500, kRows = 200;  // 2 triangles per cell: 200,000
constexpr int kTriangles = kColumns * kRows * 2;

// Vertices are written row by row, so the one at column x, row y has index y * 501 + x, and the
// face rows depend on that numbering. The counts written before the vertex and face lists have to
// agree with the loops that fill them.
std::string GridMqo() {
  std::string q = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial 2 {\r\n"
                  "\t\"left\" col(1.000 0.500 0.250 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n"
                  "\t\"right\" col(0.250 0.500 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n}\r\n"
                  "Object \"grid\" {\r\n\tdepth 0\r\n\tshading 1\r\n\tfacet 59.5\r\n";
  char line[256];
  q += "\tvertex " + std::to_string((kColumns + 1) * (kRows + 1)) + " {\r\n";
  for (int y = 0; y <= kRows; y++)
    for (int x = 0; x <= kColumns; x++) {
      std::snprintf(line, sizeof(line), "\t\t%.4f %.4f %.4f\r\n", x * 1.0, 5.0 * std::sin(x * 0.05) * std::cos(y * 0.05),
                    y * 1.0);
      q += line;
    }
  q += "\t}\r\n\tface " + std::to_string(kTriangles) + " {\r\n";
  for (int y = 0; y < kRows; y++)
    for (int x = 0; x < kColumns; x++) {
      // a and b are the cell's corners on row y, c and d the ones on row y + 1. Cell (0, 0) gives
      // 0, 1, 501 and 502. Columns 0 to 249 take material 0, columns 250 to 499 material 1.
      const int a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1, m = x < kColumns / 2 ? 0 : 1;
      const float u0 = x / float(kColumns), u1 = (x + 1) / float(kColumns), v0 = y / float(kRows), v1 = (y + 1) / float(kRows);
      // The UV pairs follow the order of the V indices, here a, c, b. Changing one order without
      // the other would distort the mapping.
      std::snprintf(line, sizeof(line), "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\r\n", a, c, b, m, u0,
                    v0, u0, v1, u1, v0);
      q += line;
      std::snprintf(line, sizeof(line), "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\r\n", b, c, d, m, u1,
                    v0, u0, v1, u1, v1);
      q += line;
    }
  return q + "\t}\r\n}\r\nEof\r\n";
}

struct Files {
  std::string mqo, mv1, xText, xBinary;
};

// Built on the first call and shared by the benchmarks afterwards. The call is an argument of
// LoadEach, so this work is done before the timing loop starts.
const Files& GeneratedFiles() {
  static Files files = [] {
    // LoadEach doesn't start the model system itself and depends on this call.
    StartModelLoading();
    Files f;
    f.mqo = GridMqo();
    XGrid x = MakeXGrid(kColumns, kRows);
    f.xText = std::move(x.text);
    f.xBinary = std::move(x.binary);
    const int base = LoadModelImage(LoadMqo, f.mqo, u"grid");
    void* image = nullptr;
    size_t size = 0;
    // When loading or serializing fails, mv1 stays empty, which LoadEach reports as a skipped run.
    if (base >= 0 && MV1SerializeModelBase(GetModelBase(base), &image, &size) == 0) {
      std::vector<uint8_t> stream = LzEncode(static_cast<const uint8_t*>(image), size);
      // The four-byte mark stands uncompressed before the LZ stream.
      f.mv1 = std::string(kMv1Mark, 4) + std::string(stream.begin(), stream.end());
      VN_FREE(image);
    }
    if (base >= 0) MV1DeleteModelBase(base);
    return f;
  }();
  return files;
}

void LoadEach(benchmark::State& state, int (*loader)(const ModelLoadParams*, int), const std::string& image) {
  // Four bytes would be the MV1 mark alone, with no stream behind it.
  if (image.size() <= 4) {
    state.SkipWithError("no file to load");
    return;
  }
  for (auto _ : state) {
    const int base = LoadModelImage(loader, image, u"grid");
    // Checking and deleting the base stay out of the measured time.
    state.PauseTiming();
    if (base < 0 || GetModelBase(base)->triangleCount != kTriangles) {
      state.SkipWithError("load failed");
      break;
    }
    MV1DeleteModelBase(base);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTriangles);
  state.counters["file_MB"] = image.size() / 1048576.0;
}

void BM_LoadMqo(benchmark::State& state) { LoadEach(state, LoadMqo, GeneratedFiles().mqo); }
void BM_LoadXText(benchmark::State& state) { LoadEach(state, LoadXFile, GeneratedFiles().xText); }
void BM_LoadXBinary(benchmark::State& state) { LoadEach(state, LoadXFile, GeneratedFiles().xBinary); }
void BM_LoadMv1(benchmark::State& state) { LoadEach(state, LoadMv1, GeneratedFiles().mv1); }
BENCHMARK(BM_LoadMqo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadXText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadXBinary)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadMv1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
