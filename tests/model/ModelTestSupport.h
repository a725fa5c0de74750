// Shared by the model tests: the model system started per test, MQO text
// loaded from memory, and the tracked-memory and log checks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/VnWinAPI.h"
#include "core/VnChar.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "file/VnFile.h"
#include "model/VnModel.h"
#include "model/VnModelLoader.h"
#include "model/VnModelRead.h"

inline const char kMqoHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    if (!AsyncLoad.initialised) AsyncInit(WinAPI.GetCurrentThreadId());
    InitCharCodeModule();
    DetectNarrowCharCode();
    ASSERT_EQ(InitModelSystem(), 0);
    // The archive layer sets itself up on the first open and keeps that
    // memory; opening once here keeps it out of the leak checks.
    FileAccessTable* files = GetFileAccessTable();
    if (FileStreamHandle file = files->FileOpen(u"no-such-file.png", 0, 1, 0)) files->FileClose(file);
  }
  void TearDown() override { TermModelSystem(); }

  // A ModelBase from an image, with the test directory as the model's folder.
  int LoadImage(const std::string& image, const char16_t* directory = u"") {
    ModelLoadParams params;
    InitModelLoadParams(&params);
    std::string copy = image;  // the file layer hands loaders a NUL-terminated image
    params.fileImage = copy.c_str();
    params.fileSize = static_cast<int>(image.size());
    params.directory = directory;
    params.filePath = u"test.mqo";
    return LoadMqo(&params, 0);
  }
  int Load(const std::string& body) { return LoadImage(std::string(kMqoHeader) + body); }
  ModelBase* Base(int handle) { return GetModelBase(handle); }
};

// Log lines written since the mark, without their time stamps.
inline size_t LogMark() { return ReadLogLines().size(); }
inline std::vector<std::string> LogSince(size_t mark) {
  std::vector<std::string> lines = ReadLogLines(), out;
  for (size_t i = mark; i < lines.size(); i++) out.push_back(StripLogStamp(lines[i], false));
  return out;
}

// A zip archive holding the given entries, each raw-deflated with zlib.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);
// A skin weight of the mesh: the bone (a frame name) on the listed positions.
void AddInfluence(ReadModel* model, ReadMesh* mesh, const char* bone, const std::vector<int>& positions,
                  const std::vector<float>& weights);
// Frames "root" and "bone1"-"bone9" under it, and on root a mesh of one
// material "skin" with four separate triangles (positions 3t, 3t + 1, 3t + 2).
ReadMesh* AddSkinFixture(ReadModel* model);
// A PNG file of 8-bit RGBA pixels, rows top to bottom.
std::string MakePng(int width, int height, const std::vector<unsigned char>& rgba);

inline const float* FramePositionAt(const BaseFrame& frame, int i) {
  return reinterpret_cast<const float*>(frame.positions + static_cast<size_t>(i) * frame.positionStride);
}

// A file of the project's app/assets, found from this header's own path.
inline std::string AssetPath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/model/")) + "/app/assets/" + name;
}
