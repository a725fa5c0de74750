// Shared by the model-loading benchmarks: the model system started once
// without graphics, and one format loader run over an image in memory.
#pragma once

#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>

#include <string>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"

inline void StartModelLoading() {
  static bool started = [] {
    EnsureSystemApi();
    InitCharCodeModule();
    DetectNarrowCharCode();
    InitModelSystem();
    return true;
  }();
  (void)started;
}

// The ModelBase handle, or -1.
inline int LoadModelImage(int (*loader)(const ModelLoadParams*, int), const std::string& image, const char16_t* path) {
  ModelLoadParams params;
  InitModelLoadParams(&params);
  params.fileImage = image.c_str();
  params.fileSize = static_cast<int>(image.size());
  params.directory = u"";
  params.filePath = path;
  return loader(&params, 0);
}

// The loaded base, its triangle count checked and its mesh-vertex and list
// counts reported; null (the run marked failed) when the load failed.
inline ModelBase* CheckLoadedBase(benchmark::State& state, int handle, int triangles) {
  if (handle < 0) {
    state.SkipWithError("load failed");
    return nullptr;
  }
  ModelBase* base = GetModelBase(handle);
  if (base->triangleCount != triangles) state.SkipWithError("wrong triangle count");
  state.counters["mesh_vertices"] = base->meshVertexCount;
  state.counters["lists"] = base->triangleListCount;
  return base;
}

// Whether Assimp gave a scene of the expected triangles; the run is marked failed otherwise.
inline bool CheckAssimpScene(benchmark::State& state, const Assimp::Importer& importer, const aiScene* scene, int triangles) {
  if (scene == nullptr) {
    state.SkipWithError(importer.GetErrorString());
    return false;
  }
  unsigned faces = 0;
  for (unsigned i = 0; i < scene->mNumMeshes; i++) faces += scene->mMeshes[i]->mNumFaces;
  if (faces != static_cast<unsigned>(triangles)) state.SkipWithError("wrong triangle count");
  return true;
}

// Bytes and triangles per second and the file size of the runs of one image.
inline void ReportLoadRates(benchmark::State& state, size_t imageBytes, int triangles) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(imageBytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * triangles);
  state.counters["file_MB"] = imageBytes / 1048576.0;
}
