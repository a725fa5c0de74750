// Model drawing per frame at 1280 x 720, headless, presents not waiting
// (VN_VSYNC=off): one rigid model of 100,000 triangles, and 1,000 instances
// of a 500-triangle model drawn one by one and batched (instances of one base
// queued and drawn together). Each case reports frames per second and draw
// calls per frame. Beside them: MV1OpenModel of the test application's
// AlphaTest.mqo (parse, convert, texture decode and upload, device buffers).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "Vantle.h"
#include "model/d3d11/VnModelD3D11.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A flat grid of columns x rows cells (two triangles each) facing -z, size
// units wide, centred on the origin, written as a Metasequoia file.
std::string WriteGrid(const char* name, int columns, int rows, float size) {
  std::string text = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";
  text += "Material 1 {\r\n\t\"grid\" col(0.400 0.700 0.900 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.300) "
          "power(10.00)\r\n}\r\n";
  text += "Object \"grid\" {\r\n\tdepth 0\r\n\tshading 1\r\n\tfacet 59.5\r\n";
  text += "\tvertex " + std::to_string((columns + 1) * (rows + 1)) + " {\r\n";
  char line[160];
  const float step = size / columns;
  for (int y = 0; y <= rows; y++)
    for (int x = 0; x <= columns; x++) {
      std::snprintf(line, sizeof(line), "\t\t%.4f %.4f 0\r\n", x * step - size / 2, y * step - rows * step / 2);
      text += line;
    }
  text += "\t}\r\n\tface " + std::to_string(columns * rows * 2) + " {\r\n";
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
      std::snprintf(line, sizeof(line), "\t\t3 V(%d %d %d) M(0)\r\n\t\t3 V(%d %d %d) M(0)\r\n", a, c, b, b, c, d);
      text += line;
    }
  text += "\t}\r\n}\r\nEof\r\n";
  const std::string path = std::string("/tmp/") + name;
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  return path;
}

bool Start(benchmark::State& state) {
  SetScreenMode(kWidth, kHeight, 32, 60);
  ChangeWindowMode(1);
  if (StartLibrary() != 0) {
    state.SkipWithError("StartLibrary failed");
    return false;
  }
  SelectDrawTarget(VN_DRAWTARGET_BACK);
  SetCameraClipRange(1.0f, 2000.0f);
  SetCameraLookAt(Vec3f{0, 0, -500}, Vec3f{0, 0, 0});
  return true;
}

void Report(benchmark::State& state, int64_t drawCalls) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["draws/frame"] =
      static_cast<double>(drawCalls) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}

// What a frame costs without a model: the clear and the present.
void BM_EmptyFrame(benchmark::State& state) {
  if (!Start(state)) return;
  for (auto _ : state) {
    ClearDrawTarget();
    PresentFrame();
  }
  Report(state, 0);
  EndLibrary();
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 1 per-pixel lighting (the default), 0 vertex lighting.
void BM_RenderModel100kTriangles(benchmark::State& state) {
  if (!Start(state)) return;
  SetPerPixelLighting(static_cast<int32_t>(state.range(0)));
  const int model = MV1OpenModel(WriteGrid("vn_bench_grid100k.mqo", 250, 200, 500).c_str());
  if (model == -1) {
    state.SkipWithError("MV1OpenModel failed");
    EndLibrary();
    return;
  }
  const int64_t before = MV1_D3D11_DrawCallCount();
  for (auto _ : state) {
    ClearDrawTarget();
    MV1RenderModel(model);
    PresentFrame();
  }
  Report(state, MV1_D3D11_DrawCallCount() - before);
  SetPerPixelLighting(1);
  EndLibrary();
}
BENCHMARK(BM_RenderModel100kTriangles)->ArgName("perPixel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 0 one draw per instance, 1 batched.
void BM_Render1000Instances(benchmark::State& state) {
  if (!Start(state)) return;
  const int first = MV1OpenModel(WriteGrid("vn_bench_grid500.mqo", 25, 10, 12).c_str());
  if (first == -1) {
    state.SkipWithError("MV1OpenModel failed");
    EndLibrary();
    return;
  }
  if (state.range(0)) MV1SetBatchedDrawing(first, 1);
  std::vector<int> models{first};
  for (int i = 1; i < 1000; i++) models.push_back(MV1CreateModelFromBase(GetModelInstance(first)->baseHandle));
  for (int i = 0; i < 1000; i++)
    MV1PlaceModel(models[i], Vec3f{-380.0f + 19.5f * (i % 40), -220.0f + 18.0f * (i / 40), 0}, Vec3f{0, 0, 0},
                  Vec3f{1, 1, 1});
  const int64_t before = MV1_D3D11_DrawCallCount();
  for (auto _ : state) {
    ClearDrawTarget();
    for (int m : models) MV1RenderModel(m);
    PresentFrame();
  }
  Report(state, MV1_D3D11_DrawCallCount() - before);
  EndLibrary();
}
BENCHMARK(BM_Render1000Instances)->ArgName("batched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAlphaTestModel(benchmark::State& state) {
  if (!Start(state)) return;
  std::string here = __FILE__;
  const std::string path = here.substr(0, here.rfind("/bench/")) + "/app/assets/AlphaTest.mqo";
  for (auto _ : state) {
    const int model = MV1OpenModel(path.c_str());
    if (model == -1) {
      state.SkipWithError("MV1OpenModel failed");
      break;
    }
    MV1ReleaseModel(model);
  }
  EndLibrary();
}
BENCHMARK(BM_OpenAlphaTestModel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunHeadlessBenchmarks(argc, argv); }
