// Projection settings: clip range, field of view, orthographic height, user
// matrix, aspect multiplier, reverse depth, and degenerate settings keeping
// the previous projection.
#include <cmath>

#include "CameraTestSupport.h"

namespace {

const double kPi = 3.14159265358979323846;

using CameraProjection = CameraTest;

// Builds the expected matrix for row vectors: a point is multiplied from the left and the last row
// holds the depth offset. Output w equals view z, and depth is q * (z - near) / z, which runs from
// 0 at the near plane to 1 at the far plane. With near 1 and far 101, q is 1.01: z = 1 gives 0 and
// z = 101 gives 1.01 * 100 / 101 = 1. The aspect argument is height over width and scales x alone.
Mat4d Perspective(double fov, double nearZ, double farZ, double aspect) {
  const double t = std::cos(fov / 2) / std::sin(fov / 2);
  const double q = farZ / (farZ - nearZ);
  return MakeMat({t * aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, q, 1, 0, 0, -q * nearZ, 0});
}

TEST_F(CameraProjection, ClipRangeRebuildsPerspectiveForTheDrawTarget) {
  // The angle is rounded to float here and again in the expected matrix. Comparing against the
  // double kPi / 2 would add an error of about 4e-8, far above the 1e-12 tolerance.
  ASSERT_EQ(SetCameraFieldOfView((float)(kPi / 2)), 0);
  ASSERT_EQ(SetCameraClipRange(4.0f, 1000.0f), 0);
  EXPECT_EQ(Transform.projectionSettings.nearZ, 4.0);
  EXPECT_EQ(Transform.projectionSettings.farZ, 1000.0);
  EXPECT_EQ(Transform.projectionSettings.mode, VN_PROJECTION_PERSPECTIVE);
  // 720 / 1280 = 0.5625
  EXPECT_TRUE(MatNear(Transform.projection.d, Perspective((float)(kPi / 2), 4, 1000, 0.5625), 1e-12));
  // The float copy must be the rounded double value. With these settings the entry is about
  // -4.016, which float cannot hold exactly, so the comparison does exercise the rounding.
  EXPECT_EQ(Transform.projection.f.m[3][2], (float)Transform.projection.d.m[3][2]);
}

TEST_F(CameraProjection, AspectMultiplierScalesX) {
  ASSERT_EQ(SetCameraFieldOfView((float)(kPi / 2)), 0);
  ASSERT_EQ(SetCameraClipRange(1.0f, 101.0f), 0);
  ASSERT_EQ(SetCameraAspectScale(2.0f), 0);
  // The multiplier applies on top of the target's ratio: 2 * 0.5625 = 1.125. Nothing runs between
  // the setter and this check, so the setter itself has to rebuild the matrix.
  EXPECT_TRUE(MatNear(Transform.projection.d, Perspective((float)(kPi / 2), 1, 101, 1.125), 1e-12));
}

TEST_F(CameraProjection, OrthoHeightOfTheTargetMapsUnitsToPixels) {
  // A height equal to the 720 pixels of the target makes the visible width 720 * 1280 / 720 = 1280
  // units. That gives the scales 2 / 1280 = 1 / 640 and 2 / 720 = 1 / 360 expected below.
  ASSERT_EQ(SetCameraOrthoHeight(720.0f), 0);
  EXPECT_EQ(Transform.projectionSettings.mode, VN_PROJECTION_ORTHO);
  const double nearZ = Transform.projectionSettings.nearZ, farZ = Transform.projectionSettings.farZ;
  EXPECT_TRUE(MatNear(Transform.projection.d,
                      MakeMat({1.0 / 640, 0, 0, 0, 0, 1.0 / 360, 0, 0, 0, 0, 1 / (farZ - nearZ), 0, 0, 0,
                               nearZ / (nearZ - farZ), 1}),
                      1e-15));
  // With the default camera, one world unit is one pixel at any depth.
  struct Case {
    Vec3f world;
    Vec3d screen;
  };
  // World y points up and screen y points down, so the world origin lands on screen y 720. The
  // point at z 5000 keeps its pixel because there is no perspective divide. The loop compares x
  // and y but not depth.
  const Case cases[] = {{{740, 360, 0}, {740, 360, 0}}, {{0, 0, 5000}, {0, 720, 0}}, {{1280, 720, 0}, {1280, 0, 0}}};
  for (const Case& c : cases) {
    Vec3d screen = ToD(WorldToScreen(c.world));
    EXPECT_NEAR(screen.x, c.screen.x, 1e-3);
    EXPECT_NEAR(screen.y, c.screen.y, 1e-3);
  }
}

TEST_F(CameraProjection, UserMatrixSurvivesRebuilds) {
  // Every entry is exactly representable in float and double, which is why the comparisons below
  // can use a tolerance of 0.
  Mat4f user = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0.5f, 1}, {0, 0, -1, 0}}};
  ASSERT_EQ(SetCameraProjectionMatrix(user), 0);
  EXPECT_EQ(Transform.projectionSettings.mode, VN_PROJECTION_USER);
  Mat4d want;
  MatToDouble(&want, user);
  EXPECT_TRUE(MatNear(Transform.projection.d, want, 0));
  // Both setters report success in user mode although the matrix stays as it was given.
  ASSERT_EQ(SetCameraClipRange(1.0f, 50.0f), 0);
  ASSERT_EQ(SetCameraAspectScale(3.0f), 0);
  EXPECT_TRUE(MatNear(Transform.projection.d, want, 0));
  ASSERT_EQ(SetReverseDepth(1), 0);  // not applied to a user matrix
  EXPECT_TRUE(MatNear(Transform.projection.d, want, 0));
  // Setting a field of view is what leaves user mode and returns to perspective.
  ASSERT_EQ(SetCameraFieldOfView((float)(kPi / 2)), 0);
  EXPECT_EQ(Transform.projectionSettings.mode, VN_PROJECTION_PERSPECTIVE);
}

// A degenerate volume fails, keeps the projection and keeps the settings
// that made it.
TEST_F(CameraProjection, DegenerateSettingsKeepThePreviousProjection) {
  struct Case {
    const char* what;
    int (*apply)();
  };
  // Each entry breaks the matrix in its own way: near == far divides by zero in q, a zero angle
  // makes the cotangent infinite, a zero height does the same to the ortho scales, and a zero
  // aspect wipes out the x scale so the matrix is singular. NaN makes ordered comparisons false,
  // so a check for bad values has to reject it too. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const Case cases[] = {
      {"near == far", [] { return (int)SetCameraClipRange(5.0f, 5.0f); }},
      {"zero field of view", [] { return (int)SetCameraFieldOfView(0.0f); }},
      {"zero-size ortho", [] { return (int)SetCameraOrthoHeight(0.0f); }},
      {"zero aspect", [] { return (int)SetCameraAspectScale(0.0f); }},
      {"NaN far", [] { return (int)SetCameraClipRange(1.0f, std::nanf("")); }},
  };
  for (const Case& c : cases) {
    // Every case starts from the same valid perspective settings, because the end of the previous
    // pass changed the clip range.
    ASSERT_EQ(SetCameraFieldOfView((float)(kPi / 3)), 0);
    ASSERT_EQ(SetCameraClipRange(4.0f, 1000.0f), 0);
    const Mat4d projection = Transform.projection.d;
    const ProjectionSettings settings = Transform.projectionSettings;
    // Read after the valid setters, so that only the refused call could raise the count.
    int flushes = RecordedDispatch.flushCount;
    EXPECT_EQ(c.apply(), -1) << c.what;
    EXPECT_TRUE(MatNear(Transform.projection.d, projection, 0)) << c.what;
    EXPECT_EQ(Transform.projectionSettings.mode, settings.mode) << c.what;
    EXPECT_EQ(Transform.projectionSettings.nearZ, 4.0) << c.what;
    EXPECT_EQ(Transform.projectionSettings.farZ, 1000.0) << c.what;
    EXPECT_EQ(Transform.projectionSettings.fov, settings.fov) << c.what;
    EXPECT_EQ(Transform.projectionSettings.aspectScale, settings.aspectScale) << c.what;
    EXPECT_EQ(RecordedDispatch.flushCount, flushes) << c.what;
    // Later changes still build on valid settings.
    EXPECT_EQ(SetCameraClipRange(2.0f, 200.0f), 0) << c.what;
  }
}

TEST_F(CameraProjection, ReverseDepthFlipsDeviceDepth) {
  ASSERT_EQ(SetCameraFieldOfView((float)(kPi / 2)), 0);
  ASSERT_EQ(SetCameraClipRange(1.0f, 101.0f), 0);
  ASSERT_EQ(SetReverseDepth(1), 0);
  // q = 1.01: column 2 becomes w - z, so m22 = 1 - q and m32 = q * near.
  Mat4d want = Perspective((float)(kPi / 2), 1, 101, 0.5625);
  want.m[2][2] = 1 - 1.01;
  want.m[3][2] = 1.01;
  EXPECT_TRUE(MatNear(Transform.projection.d, want, 1e-12));
  struct Case {
    double viewZ, rawDepth;
  };
  // For view z 2 the ordinary depth is 1.01 * (1 - 1 / 2) = 0.505, so the reversed depth is 0.495.
  const Case cases[] = {{1, 1}, {101, 0}, {2, 1 - 1.01 * (1 - 1 / 2.0)}};
  for (const Case& c : cases) {
    double w;
    Vec3d p = MatTransformPoint(Transform.projection.d, {0, 0, c.viewZ}, &w);
    // The transformed point is not yet divided by w, so the divide is done here.
    EXPECT_NEAR(p.z / w, c.rawDepth, 1e-12) << "view z " << c.viewZ;
  }
  ASSERT_EQ(SetReverseDepth(0), 0);
  EXPECT_TRUE(MatNear(Transform.projection.d, Perspective((float)(kPi / 2), 1, 101, 0.5625), 1e-12));
}

TEST_F(CameraProjection, StartupResetRestoresDefaultsButKeepsReverseDepth) {
  ASSERT_EQ(SetCameraOrthoHeight(50.0f), 0);
  ASSERT_EQ(SetCameraAspectScale(2.0f), 0);
  ASSERT_EQ(SetReverseDepth(1), 0);
  Transform.screenScale3D = 2.0;
  ResetTransformState();
  const ProjectionSettings& s = Transform.projectionSettings;
  EXPECT_EQ(s.mode, VN_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(s.nearZ, 10.0);
  EXPECT_EQ(s.farZ, 10000.0);
  // This is pi / 3 rounded to float and widened back to double, hence the difference from the
  // double value after the seventh decimal.
  EXPECT_EQ(s.fov, 1.0471975803375244);
  EXPECT_EQ(s.aspectScale, 1.0);
  Mat4d identity;
  MatIdentity(&identity);
  EXPECT_TRUE(MatNear(Transform.world.d, identity, 0));
  EXPECT_TRUE(MatNear(Transform.view.d, identity, 0));
  // The reset leaves an identity projection although the settings describe a perspective one; it
  // does not build the matrix from them.
  EXPECT_TRUE(MatNear(Transform.projection.d, identity, 0));
  EXPECT_TRUE(MatNear(Transform.cameraViewport.d, identity, 0));
  EXPECT_TRUE(MatNear(Transform.drawAreaViewport.d, identity, 0));
  EXPECT_TRUE(MatNear(GetDerivedTransforms()->billboard, identity, 0));
  EXPECT_EQ(Transform.reverseDepth, 1);
  EXPECT_EQ(Transform.screenScale3D, 2.0);
  Transform.screenScale3D = 1.0;
}

}  // namespace
