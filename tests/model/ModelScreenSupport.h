// Model drawing tests on a headless screen of their own size: window mode,
// the back buffer as the draw target, the camera's clip range and place.
#pragma once

#include "../graphics/Draw2DTestSupport.h"

class ModelScreenTest : public draw2dtest::Draw2DTest {
 protected:
  // Call from SetUp (instead of Draw2DTest::SetUp) and ASSERT on it.
  ::testing::AssertionResult StartScreen(int width, int height, const Vec3f& eye, const Vec3f& target) {
    ScreenTest::SetUp();
    if (Start(width, height, 1) != 0) return ::testing::AssertionFailure() << "the library did not start";
    if (SelectDrawTarget(VN_DRAWTARGET_BACK) != 0) return ::testing::AssertionFailure() << "no back buffer";
    SetCameraClipRange(4.0f, 1000.0f);
    SetCameraLookAt(eye, target);
    return ::testing::AssertionSuccess();
  }
};
