// Shared by the X file fuzz targets: the model system set up once, an image
// loaded into a ModelBase and freed, and a trap when memory is left behind.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"

inline void LoadXImageOnce(const std::string& image) {
  static bool ready = [] {
    EnsureSystemApi();
    InitCharCodeModule();
    DetectNarrowCharCode();
    InitModelSystem();
    FileAccessTable* files = GetFileAccessTable();
    if (FileStreamHandle file = files->FileOpen(u"no-such-file", 0, 1, 0)) files->FileClose(file);
    return true;
  }();
  (void)ready;
  ModelLoadParams params;
  InitModelLoadParams(&params);
  // A block of exactly the image's size, so that the sanitizer sees any read past it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
  std::memcpy(exact.get(), image.data(), image.size());
  params.fileImage = exact.get();
  params.fileSize = static_cast<int>(image.size());
  params.directory = u"";
  params.filePath = u"fuzz.x";
  const int64_t before = TrackedTotalSize();
  const int base = LoadXFile(&params, 0);
  if (base >= 0) MV1DeleteModelBase(base);
  if (TrackedTotalSize() != before) __builtin_trap();
}
