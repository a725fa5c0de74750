// Model loading without the GPU: a generated Metasequoia file of 1,000,000
// triangles with UVs and two materials, parsed and converted into a
// ModelBase, against the same mesh as Wavefront OBJ loaded by Assimp with
// the comparable post-processing (normals, welding of identical vertices).
// The peak memory of a load is reported beside the final ModelBase size.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"
#include "BenchModel.h"

namespace {

// Compares loading one generated grid as Metasequoia text through the library with loading it as
// OBJ text through Assimp. GeneratedMesh writes both texts in a single pass over the grid and
// keeps them for the whole run. Each benchmark parses its text from memory and checks the result
// against the expected triangle count with the timer paused. Memory is measured differently on the
// two sides: the library's own tracked total, sampled by a thread during an extra load, against
// the resident peak of the process for Assimp.
constexpr int kColumns = 1000, kRows = 500;  // 2 triangles per cell: 1,000,000
constexpr int kTriangles = kColumns * kRows * 2;

struct Mesh {
  std::string mqo, obj;
};

// The same grid in both formats: the left half uses material 0, the right half 1.
const Mesh& GeneratedMesh() {
  static Mesh mesh = [] {
    Mesh m;
    std::string& q = m.mqo;
    std::string& o = m.obj;
    // Reserving 90 MiB and 60 MiB up front limits the copying that repeated growth would cause.
    q.reserve(90u << 20);
    o.reserve(60u << 20);
    q += "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";
    q += "Material 2 {\r\n\t\"left\" col(1.000 0.500 0.250 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n"
         "\t\"right\" col(0.250 0.500 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n}\r\n";
    q += "Object \"grid\" {\r\n\tdepth 0\r\n\tshading 1\r\n\tfacet 59.5\r\n";
    char line[256];
    const int vertices = (kColumns + 1) * (kRows + 1);
    q += "\tvertex " + std::to_string(vertices) + " {\r\n";
    for (int y = 0; y <= kRows; y++)
      for (int x = 0; x <= kColumns; x++) {
        float h = static_cast<float>(5.0 * std::sin(x * 0.05) * std::cos(y * 0.05));
        std::snprintf(line, sizeof(line), "\t\t%.4f %.4f %.4f\r\n", x * 1.0, h, y * 1.0);
        q += line;
        // The OBJ copy has z negated but keeps the corner order of the faces, so it is the mirror
        // image of the Metasequoia grid along z.
        std::snprintf(line, sizeof(line), "v %.4f %.4f %.4f\n", x * 1.0, h, -y * 1.0);
        o += line;
      }
    // Runs in the same order as the vertex loop, so one index serves both position and UV. V is
    // flipped here: row 0 gets 1.0, where the Metasequoia faces give 0.
    for (int y = 0; y <= kRows; y++)
      for (int x = 0; x <= kColumns; x++) {
        std::snprintf(line, sizeof(line), "vt %.5f %.5f\n", x / double(kColumns), 1.0 - y / double(kRows));
        o += line;
      }
    q += "\t}\r\n\tface " + std::to_string(kTriangles) + " {\r\n";
    // OBJ sets the material for all faces that follow, so faces are gathered per material and each
    // usemtl is written once.
    std::string objFaces[2];
    for (int y = 0; y < kRows; y++)
      for (int x = 0; x < kColumns; x++) {
        // Corners of the cell in a row-major grid of 1001 vertices per row: x = 2, y = 1 gives a =
        // 1003, b = 1004, c = 2004, d = 2005.
        int a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1;
        int material = x < kColumns / 2 ? 0 : 1;
        float u0 = x / float(kColumns), u1 = (x + 1) / float(kColumns), v0 = y / float(kRows), v1 = (y + 1) / float(kRows);
        std::snprintf(line, sizeof(line), "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\r\n", a, c, b,
                      material, u0, v0, u0, v1, u1, v0);
        q += line;
        std::snprintf(line, sizeof(line), "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\r\n", b, c, d,
                      material, u1, v0, u0, v1, u1, v1);
        q += line;
        // OBJ indices are 1-based; position and UV share the index.
        std::snprintf(line, sizeof(line), "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a + 1, a + 1, c + 1, c + 1,
                      b + 1, b + 1, b + 1, b + 1, c + 1, c + 1, d + 1, d + 1);
        objFaces[material] += line;
      }
    q += "\t}\r\n}\r\nEof\r\n";
    o += "usemtl left\n" + objFaces[0] + "usemtl right\n" + objFaces[1];
    return m;
  }();
  return mesh;
}

int LoadGenerated(const std::string& image) { return LoadModelImage(LoadMqo, image, u"grid.mqo"); }

// Resident-set figures of this process, in bytes.
long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // Finds the line that starts with the field name; atol skips the blanks and stops at the unit,
  // so "VmRSS:  2048 kB" gives 2048, in kB. A missing field gives 0.
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one, so a later
  // reading covers only what follows.
  clear << "5";
}

// The largest tracked total seen while one load runs (sampled every 20 us).
double PeakTrackedMB(const std::string& image, int64_t* baseBytes) {
  std::atomic<bool> running{true};
  // The total before the load is the baseline, subtracted at the end. Only the sampler writes peak
  // while it runs, and it is read after the join, so it needs no atomic.
  int64_t idle = TrackedTotalSize(), peak = idle;
  std::thread sampler([&] {
    while (running.load()) {
      int64_t now = TrackedTotalSize();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  int base = LoadGenerated(image);
  // Must come before the join, or the sampler would never leave its loop.
  running = false;
  sampler.join();
  if (base >= 0) {
    // The sizes are read before the base is deleted. After a failed load baseBytes is left
    // untouched, so the caller sets it first.
    ModelBase* b = GetModelBase(base);
    *baseBytes = b->blockSize + b->vertexBlockSize;
    MV1DeleteModelBase(base);
  }
  return (peak - idle) / 1048576.0;
}

void BM_LoadMqo(benchmark::State& state) {
  StartModelLoading();
  const std::string& image = GeneratedMesh().mqo;
  for (auto _ : state) {
    int base = LoadGenerated(image);
    state.PauseTiming();
    ModelBase* b = CheckLoadedBase(state, base, kTriangles);
    if (b == nullptr) break;
    state.counters["positions"] = b->positionCount;
    state.counters["normals"] = b->normalCount;
    // Deleted while the timer is paused, so freeing the model is not part of the load time.
    MV1DeleteModelBase(base);
    state.ResumeTiming();
  }
  int64_t baseBytes = 0;
  // One more load after the timed loop, so the sampling thread does not disturb the measured ones.
  state.counters["peak_MB"] = PeakTrackedMB(image, &baseBytes);
  state.counters["base_MB"] = baseBytes / 1048576.0;
  ReportLoadRates(state, image.size(), kTriangles);
}
BENCHMARK(BM_LoadMqo)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AssimpObj(benchmark::State& state) {
  const std::string& image = GeneratedMesh().obj;
  double peakMB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long before = StatusKilobytes("VmRSS:");
    ResetPeakRss();
    state.ResumeTiming();
    // The importer owns the scene, so it has to outlive the check below. It is destroyed at the
    // end of the loop body, after the timer resumes, so freeing the scene is timed.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(
        image.data(), image.size(),
        aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace |
            aiProcess_JoinIdenticalVertices | aiProcess_SplitLargeMeshes,
        "obj");
    state.PauseTiming();
    if (!CheckAssimpScene(state, importer, scene, kTriangles)) break;
    // Growth over the resident size before the load, from kB to MiB: 812000 - 300000 = 512000 kB
    // gives 500. Each iteration overwrites it, so the last one is reported.
    peakMB = (StatusKilobytes("VmHWM:") - before) / 1024.0;
    state.ResumeTiming();
  }
  ReportLoadRates(state, image.size(), kTriangles);
  state.counters["peak_rss_MB"] = peakMB;
}
BENCHMARK(BM_AssimpObj)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
