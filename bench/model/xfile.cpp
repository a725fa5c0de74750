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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchModel.h"

namespace {

constexpr int kColumns = 500, kRows = 500;  // 2 triangles per cell
constexpr int kTriangles = kColumns * kRows * 2;
constexpr int kVertices = (kColumns + 1) * (kRows + 1);

struct Grid {
  std::string text, binary;
};

struct BinaryWriter {
  std::string& out;
  void Token(uint16_t t) { out.append(reinterpret_cast<const char*>(&t), 2); }
  void U32(uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
  void Name(const char* s) {
    Token(1);
    U32(static_cast<uint32_t>(std::strlen(s)));
    out += s;
  }
  void Ints(const int* v, size_t n) {
    Token(6);
    U32(static_cast<uint32_t>(n));
    out.append(reinterpret_cast<const char*>(v), 4 * n);
  }
  void Floats(const float* v, size_t n) {
    Token(7);
    U32(static_cast<uint32_t>(n));
    out.append(reinterpret_cast<const char*>(v), 4 * n);
  }
};

// The same grid in both forms: the left half of the faces uses material 0, the right half 1.
const Grid& GeneratedGrid() {
  static Grid grid = [] {
    Grid g;
    std::vector<float> positions, normals, uvs;
    for (int y = 0; y <= kRows; y++)
      for (int x = 0; x <= kColumns; x++) {
        float h = static_cast<float>(5.0 * std::sin(x * 0.05) * std::cos(y * 0.05));
        positions.insert(positions.end(), {static_cast<float>(x), h, static_cast<float>(y)});
        normals.insert(normals.end(), {0, 1, 0});
        uvs.insert(uvs.end(), {x / float(kColumns), y / float(kRows)});
      }
    std::vector<int> faces = {kTriangles}, materials = {2, kTriangles};
    for (int y = 0; y < kRows; y++)
      for (int x = 0; x < kColumns; x++) {
        int a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1;
        faces.insert(faces.end(), {3, a, c, b, 3, b, c, d});
        int material = x < kColumns / 2 ? 0 : 1;
        materials.insert(materials.end(), {material, material});
      }

    std::string& t = g.text;
    t.reserve(64u << 20);
    t += "xof 0303txt 0032\n";
    const char* kMaterials =
        "Material Left { 1.0;0.5;0.25;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n"
        "Material Right { 0.25;0.5;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n";
    t += kMaterials;
    t += "Frame Grid {\nMesh {\n" + std::to_string(kVertices) + ";\n";
    char line[128];
    for (int i = 0; i < kVertices; i++) {
      std::snprintf(line, sizeof(line), "%.4f;%.4f;%.4f;%c\n", positions[3 * i], positions[3 * i + 1], positions[3 * i + 2],
                    i + 1 < kVertices ? ',' : ';');
      t += line;
    }
    auto writeFaces = [&](const std::vector<int>& list) {
      t += std::to_string(list[0]) + ";\n";
      for (size_t i = 1; i < list.size(); i += 4) {
        std::snprintf(line, sizeof(line), "3;%d,%d,%d;%c\n", list[i + 1], list[i + 2], list[i + 3], i + 4 < list.size() ? ',' : ';');
        t += line;
      }
    };
    writeFaces(faces);
    t += "MeshNormals {\n" + std::to_string(kVertices) + ";\n";
    for (int i = 0; i < kVertices; i++) t += i + 1 < kVertices ? "0.0;1.0;0.0;,\n" : "0.0;1.0;0.0;;\n";
    writeFaces(faces);
    t += "}\nMeshTextureCoords {\n" + std::to_string(kVertices) + ";\n";
    for (int i = 0; i < kVertices; i++) {
      std::snprintf(line, sizeof(line), "%.5f;%.5f;%c\n", uvs[2 * i], uvs[2 * i + 1], i + 1 < kVertices ? ',' : ';');
      t += line;
    }
    t += "}\nMeshMaterialList {\n2;\n" + std::to_string(kTriangles) + ";\n";
    for (int i = 0; i < kTriangles; i++) t += materials[2 + i] ? (i + 1 < kTriangles ? "1,\n" : "1;\n") : "0,\n";
    t += "{ Left }\n{ Right }\n}\n}\n}\n";

    std::string& b = g.binary;
    b.reserve(32u << 20);
    b += "xof 0303bin 0032";
    BinaryWriter w{b};
    const float left[11] = {1, 0.5f, 0.25f, 1, 5, 0, 0, 0, 0, 0, 0}, right[11] = {0.25f, 0.5f, 1, 1, 5, 0, 0, 0, 0, 0, 0};
    for (int m = 0; m < 2; m++) {
      w.Name("Material");
      w.Name(m ? "Right" : "Left");
      w.Token(10);
      w.Floats(m ? right : left, 11);
      w.Token(11);
    }
    const int vertexCount = kVertices;
    w.Name("Frame");
    w.Name("Grid");
    w.Token(10);
    w.Name("Mesh");
    w.Token(10);
    w.Ints(&vertexCount, 1);
    w.Floats(positions.data(), positions.size());
    w.Ints(faces.data(), faces.size());
    w.Name("MeshNormals");
    w.Token(10);
    w.Ints(&vertexCount, 1);
    w.Floats(normals.data(), normals.size());
    w.Ints(faces.data(), faces.size());
    w.Token(11);
    w.Name("MeshTextureCoords");
    w.Token(10);
    w.Ints(&vertexCount, 1);
    w.Floats(uvs.data(), uvs.size());
    w.Token(11);
    w.Name("MeshMaterialList");
    w.Token(10);
    w.Ints(materials.data(), materials.size());
    for (const char* name : {"Left", "Right"}) {
      w.Token(10);
      w.Name(name);
      w.Token(11);
    }
    w.Token(11);
    w.Token(11);
    w.Token(11);
    return g;
  }();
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
