// Shared by the model loader fuzz targets: the model system set up once
// without graphics (the archive layer's first-open memory kept out of the
// leak check), and the load request for an image in memory.
#pragma once
#include <cstddef>

#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "file/VnFile.h"
#include "model/VnModel.h"
#include "model/VnModelRead.h"

inline void PrepareModelFuzzing() {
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
}

inline ModelLoadParams FuzzLoadParams(const void* image, size_t size, const char16_t* path) {
  ModelLoadParams params;
  InitModelLoadParams(&params);
  params.fileImage = image;
  params.fileSize = static_cast<int>(size);
  params.directory = u"";
  params.filePath = path;
  return params;
}
