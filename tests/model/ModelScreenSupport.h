// Shared by the model drawing tests: the library started headless on a
// 320 x 180 back buffer with a camera on the models, a draw of some models
// over a grey clear read back, and text files written for the loaders.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../graphics/Draw2DTestSupport.h"
#include "ModelTestSupport.h"

namespace modeltest {

using screentest::Image;
using screentest::Rgba;

constexpr int kWidth = 320, kHeight = 180;

// A file of the test's runtime folder; its path.
inline std::string WriteTextFile(const std::string& name, const std::string& text) {
  const std::string path = TestRuntimeDirectory() + "/" + name;
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  return path;
}

class ModelScreenTest : public draw2dtest::Draw2DTest {
 protected:
  void StartScreen(const Vec3f& eye, const Vec3f& target) {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(kWidth, kHeight, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
    SetCameraClipRange(4.0f, 1000.0f);
    SetCameraLookAt(eye, target);
  }
  Image Draw(const std::vector<int>& models) {
    SetClearColor(64, 64, 64, 0);
    ClearDrawTarget();
    for (int m : models) EXPECT_EQ(MV1RenderModel(m), 0);
    return ReadScreen();
  }
  void Save(const Image& image, const std::string& name) { SavePng(image, TestRuntimeDirectory() + "/" + name); }
  // Pixels other than the grey clear.
  static int Drawn(const Image& image) {
    int count = 0;
    for (const Rgba& c : image.pixels) count += (c.r != 64 || c.g != 64 || c.b != 64);
    return count;
  }
};

}  // namespace modeltest
