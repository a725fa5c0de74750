// Conversion between world points and screen points (pixels and depth).
#include <cmath>

#include "CameraTestSupport.h"

namespace {

using CameraScreen = CameraTest;

// A world matrix that rotates 30 deg about y, scales by 2 and moves.
Mat4d TurnedWorld() {
  // The angle is pi / 6, that is 30 degrees, in radians.
  const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
  // The last row is the translation, so the origin goes to (30, -20, 100). The determinant is 2 *
  // 2 * 2 = 8, so the matrix can be inverted for the way back.
  return MakeMat({2 * c, 0, -2 * s, 0, 0, 2, 0, 0, 2 * s, 0, 2 * c, 0, 30, -20, 100, 1});
}

TEST_F(CameraScreen, RoundTripReturnsTheStartingPoint) {
  struct Case {
    const char* what;
    int reverseDepth;
    int turnedWorld;
    int testCamera;  // the test application's camera and clip range
  };
  const Case setups[] = {
      {"default camera", 0, 0, 0},
      {"reverse depth", 1, 0, 0},
      {"world matrix", 0, 1, 0},
      {"test camera", 0, 0, 1},
      {"test camera, world matrix, reverse depth", 1, 1, 1},
  };
  const Vec3f points[] = {{640, 360, 0}, {100, 200, 0}, {-50, 30, 500}, {1000, -300, -400}, {5, 5, 2000}};
  for (const Case& c : setups) {
    // Called by hand so that the world matrix, camera and clip range of one setup do not leak into
    // the next. It also switches reverse depth off, so it must come before the call below.
    SetUp();
    SetReverseDepth(c.reverseDepth);
    if (c.turnedWorld) SetWorldMatrix(TurnedWorld());
    if (c.testCamera) {
      ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
      ASSERT_EQ(SetCameraClipRange(4.0f, 1000.0f), 0);
    }
    for (const Vec3f& p : points) {
      Vec3f screen = WorldToScreen(p);
      Vec3f back = ScreenToWorld(screen);
      // The allowance grows with distance, since a perspective depth stored as float resolves far
      // points more coarsely. At z 2000 it is 0.02 + 0.04 = 0.06 units.
      EXPECT_TRUE(VecNear(ToD(back), ToD(p), 0.02 + 2e-5 * std::fabs(p.z)))
          << c.what << ": (" << p.x << ", " << p.y << ", " << p.z << ")";
    }
  }
}

// The returned depth does not depend on reverse depth: the flip is undone.
TEST_F(CameraScreen, ReverseDepthIsInvisibleToTheCaller) {
  const Vec3f points[] = {{640, 360, 0}, {-50, 30, 500}, {5, 5, 2000}};
  for (const Vec3f& p : points) {
    // Needed on each pass, because the previous point left reverse depth on.
    SetReverseDepth(0);
    Vec3f normal = WorldToScreen(p);
    SetReverseDepth(1);
    Vec3f reversed = WorldToScreen(p);
    EXPECT_NEAR(reversed.x, normal.x, 1e-3);
    EXPECT_NEAR(reversed.y, normal.y, 1e-3);
    EXPECT_NEAR(reversed.z, normal.z, 1e-6);
    // The device itself sees 1 - depth.
    double w;
    // Reverse depth is still on here, so the derived matrix contains the flip that WorldToScreen
    // takes out of its result.
    Vec3d raw = MatTransformPoint(GetDerivedTransforms()->worldToScreen.d, ToD(p), &w);
    EXPECT_NEAR(raw.z / w, 1 - normal.z, 1e-6);
  }
}

TEST_F(CameraScreen, ViewportCentreMovesTheImage) {
  struct Case {
    double x, y;
    Vec3f world;
    double screenX, screenY;
  };
  // The default camera puts (640, 360, 0) on the viewport centre. The origin lies 640 left of it
  // and 360 below, so a centre of (100, 50) gives 100 - 640 = -540 and 50 + 360 = 410.
  const Case cases[] = {
      {100, 50, {640, 360, 0}, 100, 50},
      {100, 50, {0, 0, 0}, -540, 410},
      {640, 360, {0, 0, 0}, 0, 720},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetCameraViewportCenter(c.x, c.y), 0);
    Vec3f screen = WorldToScreen(c.world);
    EXPECT_NEAR(screen.x, c.screenX, 2e-3);
    EXPECT_NEAR(screen.y, c.screenY, 2e-3);
  }
}

TEST_F(CameraScreen, ScaleOf3DTo2DSizesTheCameraViewport) {
  // Set before the centre call, which builds the viewport matrix from it: 640 * 0.5 = 320 and -360
  // * 0.5 = -180. The origin then lands at 640 - 320 = 320 and 360 + 180 = 540.
  Transform.screenScale3D = 0.5;
  ASSERT_EQ(SetCameraViewportCenter(640, 360), 0);
  EXPECT_EQ(Transform.cameraViewport.d.m[0][0], 320.0);
  EXPECT_EQ(Transform.cameraViewport.d.m[1][1], -180.0);
  Vec3f screen = WorldToScreen(Vec3f{0, 0, 0});
  EXPECT_NEAR(screen.x, 320, 2e-3);
  EXPECT_NEAR(screen.y, 540, 2e-3);
}

TEST_F(CameraScreen, SingularChainGivesMinusOnes) {
  const Mat4d singular[] = {
      Mat4d{},
      MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),  // flattens z
  };
  for (const Mat4d& m : singular) {
    SetUp();
    // A singular world matrix is accepted; the failure shows later, when the chain has to be
    // inverted.
    ASSERT_EQ(SetWorldMatrix(m), 0);
    Vec3f world = ScreenToWorld(Vec3f{640, 360, 0.5f});
    EXPECT_TRUE(VecNear(ToD(world), {-1, -1, -1}, 0));
    // The point (-1, -1, -1) could also be a real result, so this flag is what tells the two
    // apart.
    EXPECT_FALSE(GetDerivedTransforms()->screenToWorldValid);
  }
}

}  // namespace
