// Shared set-up of the camera tests: a screen of a given size selected as the
// draw target, through the screen state the graphics hooks answer from (no
// device needed).
#pragma once

#include <gtest/gtest.h>

#include <Vantle.h>

#include <cmath>

#include "DispatchRecorder.h"
#include "graphics/VnCamera.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnMath.h"
#include "graphics/VnScreenSettings.h"

// The back buffer of a width x height screen as draw target: whole-target
// draw area, default camera.
inline void SelectScreenTarget(int width, int height) {
  ScreenSettings.queryWidth = width;
  ScreenSettings.queryHeight = height;
  Graphics.drawSizeValid = 0;
  SetDrawAreaViewport(0, 0, width, height);
  InstallDefaultCamera();
}

// No screen mode recorded yet (the screen reports 640 x 480).
inline void UnsetScreen() {
  ScreenSettings.queryWidth = 0;
  ScreenSettings.queryHeight = 0;
  Graphics.drawSizeValid = 0;
}

// A draw target of its own size (a graph, or 0 x 0 for a surface-less
// target); the camera is not reinstalled.
inline void UseDrawTargetSize(int width, int height) {
  Graphics.drawSizeValid = 1;
  Graphics.drawWidth = width;
  Graphics.drawHeight = height;
}

// Fresh transform state on a 1280 x 720 screen without reverse depth.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchRecorder();
    SetReverseDepth(0);
    Transform.screenScale3D = 1.0;
    ResetTransformState();
    SelectScreenTarget(1280, 720);
  }
};

inline Mat4d MakeMat(std::initializer_list<double> values) {
  Mat4d m{};
  int i = 0;
  for (double v : values) {
    m.m[i / 4][i % 4] = v;
    i++;
  }
  return m;
}

inline ::testing::AssertionResult MatNear(const Mat4d& got, const Mat4d& want, double tolerance) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (!(std::fabs(got.m[r][c] - want.m[r][c]) <= tolerance))
        return ::testing::AssertionFailure() << "m[" << r << "][" << c << "] is " << got.m[r][c] << ", expected "
                                             << want.m[r][c];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult VecNear(const Vec3d& got, const Vec3d& want, double tolerance) {
  if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
      std::fabs(got.z - want.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << "), expected (" << want.x
                                       << ", " << want.y << ", " << want.z << ")";
}

inline Vec3d ToD(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }
