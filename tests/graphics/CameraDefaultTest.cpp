// The default 2D-compatible camera that selecting a draw target installs.
#include <cmath>

#include "CameraTestSupport.h"

namespace {

using CameraDefault = CameraTest;

// d = (H / 2) / tan 30 deg: the distance at which the 60 deg view spans the
// target's height exactly.
double CameraDistance(int height) { return (height / 2) * std::sqrt(3.0); }

TEST_F(CameraDefault, TargetOf1280x720) {
  SelectScreenTarget(1280, 720);
  const double d = CameraDistance(720);  // 623.538...
  EXPECT_NEAR(d, 623.54, 0.005);
  const CameraRecord& camera = Transform.camera;
  EXPECT_TRUE(VecNear(camera.eye, {640, 360, -d}, 1e-3));
  EXPECT_TRUE(VecNear(camera.target, {640, 360, 1 - d}, 1e-3));
  EXPECT_TRUE(VecNear(camera.up, {0, 1, 0}, 0));
  EXPECT_EQ(camera.setBy, VN_CAMERA_SET_BY_LOOKAT_UP);
  const ProjectionSettings& s = Transform.projectionSettings;
  EXPECT_EQ(s.mode, VN_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(s.fov, (double)1.0471976f);
  EXPECT_EQ(s.aspectScale, 1.0);
  EXPECT_NEAR(s.nearZ, 62.354, 0.001);
  EXPECT_NEAR(s.farZ, 20623.54, 0.005);
  EXPECT_EQ(Transform.cameraCentreX, 640.0);
  EXPECT_EQ(Transform.cameraCentreY, 360.0);
  Mat4d identity;
  MatIdentity(&identity);
  EXPECT_TRUE(MatNear(Transform.world.d, identity, 0));
}

// Pixels and world units agree on the z = 0 plane; world +y runs up the
// screen, so y is mirrored about the target's middle.
TEST_F(CameraDefault, PlaneZeroMapsOntoPixels) {
  struct Case {
    int width, height;
    Vec3f world;
    double x, y;
  };
  const Case cases[] = {
      {1280, 720, {640, 360, 0}, 640, 360},   {1280, 720, {0, 0, 0}, 0, 720},
      {1280, 720, {1280, 720, 0}, 1280, 0},   {1280, 720, {100, 600, 0}, 100, 120},
      {640, 480, {320, 240, 0}, 320, 240},    {640, 480, {10, 20, 0}, 10, 460},
      {800, 721, {400, 360.5f, 0}, 400, 360.5},
  };
  for (const Case& c : cases) {
    SelectScreenTarget(c.width, c.height);
    Vec3d screen = ToD(WorldToScreen(c.world));
    EXPECT_NEAR(screen.x, c.x, 2e-3) << c.width << "x" << c.height << " (" << c.world.x << ", " << c.world.y << ")";
    EXPECT_NEAR(screen.y, c.y, 2e-3) << c.width << "x" << c.height << " (" << c.world.x << ", " << c.world.y << ")";
  }
}

TEST_F(CameraDefault, DepthOfThePlaneZero) {
  SelectScreenTarget(1280, 720);
  const double d = CameraDistance(720), nearZ = d * 0.1, farZ = d + 20000;
  // device z = q (1 - near / z_view) with z_view = d
  const double want = farZ / (farZ - nearZ) * (1 - nearZ / d);
  EXPECT_NEAR(WorldToScreen(Vec3f{640, 360, 0}).z, want, 1e-5);
  EXPECT_NEAR(WorldToScreen(Vec3f{640, 360, (float)(nearZ - d)}).z, 0.0, 1e-5);
}

TEST_F(CameraDefault, OddHeightTruncatesBeforeTheDivision) {
  SelectScreenTarget(1280, 720);
  const Vec3d eye720 = Transform.camera.eye;
  const double near720 = Transform.projectionSettings.nearZ;
  SelectScreenTarget(1280, 721);
  EXPECT_EQ(Transform.camera.eye.z, eye720.z);
  EXPECT_EQ(Transform.projectionSettings.nearZ, near720);
  EXPECT_EQ(Transform.camera.eye.y, 360.5);
  EXPECT_EQ(Transform.cameraCentreY, 360.5);
}

TEST_F(CameraDefault, ReinstallingResetsWhatTheApplicationChanged) {
  SelectScreenTarget(1280, 720);
  const Mat4d view = Transform.view.d, projection = Transform.projection.d;
  Mat4d shifted = MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  ASSERT_EQ(SetWorldMatrix(shifted), 0);
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  ASSERT_EQ(SetCameraClipRange(4.0f, 1000.0f), 0);
  ASSERT_EQ(SetCameraAspectScale(2.0f), 0);
  ASSERT_EQ(SetCameraViewportCenter(10, 10), 0);
  ASSERT_EQ(InstallDefaultCamera(), 0);
  Mat4d identity;
  MatIdentity(&identity);
  EXPECT_TRUE(MatNear(Transform.world.d, identity, 0));
  EXPECT_TRUE(MatNear(Transform.view.d, view, 0));
  EXPECT_TRUE(MatNear(Transform.projection.d, projection, 0));
  EXPECT_EQ(Transform.cameraCentreX, 640.0);
  EXPECT_EQ(Transform.projectionSettings.aspectScale, 1.0);
}

// A target without a surface of its own has no size: the projection keeps
// its previous, valid matrix instead of dividing by zero.
TEST_F(CameraDefault, SizelessTargetKeepsAFiniteProjection) {
  SelectScreenTarget(1280, 720);
  const Mat4d projection = Transform.projection.d;
  UseDrawTargetSize(0, 0);
  EXPECT_EQ(InstallDefaultCamera(), -1);
  EXPECT_TRUE(MatNear(Transform.projection.d, projection, 0));
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      EXPECT_TRUE(std::isfinite(Transform.projection.d.m[r][c]));
      EXPECT_TRUE(std::isfinite(Transform.view.d.m[r][c]));
    }
}

// The aspect comes from the draw target, not from the screen.
TEST_F(CameraDefault, GraphTargetUsesItsOwnSize) {
  SelectScreenTarget(1280, 720);
  UseDrawTargetSize(256, 512);
  SetDrawAreaViewport(0, 0, 256, 512);
  ASSERT_EQ(InstallDefaultCamera(), 0);
  EXPECT_NEAR(Transform.projection.d.m[0][0], Transform.projection.d.m[1][1] * 2.0, 1e-12);
  Vec3f screen = WorldToScreen(Vec3f{28, 500, 0});
  EXPECT_NEAR(screen.x, 28, 2e-3);
  EXPECT_NEAR(screen.y, 12, 2e-3);
}

}  // namespace
