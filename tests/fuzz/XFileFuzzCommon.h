// Shared by the X file fuzz targets: an image loaded into a ModelBase and
// freed, and a trap when memory is left behind.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ModelFuzzSupport.h"
#include "core/VnMemory.h"
#include "model/VnModelLoader.h"

inline void LoadXImageOnce(const std::string& image) {
  PrepareModelFuzzing();
  // A block of exactly the image's size, so that the sanitizer sees any read past it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
  std::memcpy(exact.get(), image.data(), image.size());
  ModelLoadParams params = FuzzLoadParams(exact.get(), image.size(), u"fuzz.x");
  const int64_t before = TrackedTotalSize();
  const int base = LoadXFile(&params, 0);
  if (base >= 0) MV1DeleteModelBase(base);
  if (TrackedTotalSize() != before) __builtin_trap();
}
