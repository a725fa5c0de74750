// Camera placement by position and target: the up vector, the view matrix,
// the camera record and its angles, degenerate placements.
#include <cmath>

#include "CameraTestSupport.h"

namespace {

const double kPi = 3.14159265358979323846;

using CameraLookAt = CameraTest;

TEST_F(CameraLookAt, TestApplicationCameraHasPerpendicularUpWithPositiveY) {
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  const CameraRecord& camera = Transform.camera;
  // side = (0, -10, 280) x (0, 1, 0) = (-280, 0, 0); up = side x dir ~ (0, 280, 10).
  const double k = 1 / std::sqrt(78500.0);
  EXPECT_TRUE(VecNear(camera.up, {0, 280 * k, 10 * k}, 1e-12));
  EXPECT_NEAR(VecDotD(camera.up, Vec3d{0, -10, 280}), 0.0, 1e-12);
  EXPECT_GT(camera.up.y, 0.0);
  EXPECT_TRUE(VecNear(camera.eye, {0, 110, -280}, 0));
  EXPECT_TRUE(VecNear(camera.target, {0, 100, 0}, 0));
  EXPECT_EQ(camera.setBy, VN_CAMERA_SET_BY_LOOKAT);

  Mat4d want;
  ASSERT_EQ(MakeLookAtMatrix(&want, {0, 110, -280}, {0, 100, 0}, {0, 1, 0}), 0);
  EXPECT_TRUE(MatNear(Transform.view.d, want, 1e-12));
  EXPECT_TRUE(MatNear(camera.view, want, 0));
  // The target lies straight ahead, at its distance.
  double w;
  EXPECT_TRUE(VecNear(MatTransformPoint(Transform.view.d, {0, 100, 0}, &w), {0, 0, std::sqrt(78500.0)}, 1e-9));
}

TEST_F(CameraLookAt, UpHintReplacesPlusY) {
  struct Case {
    Vec3f hint;
    Vec3d up;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {{0, 1, 0}, {0, 1, 0}},
      {{1, 0, 0}, {1, 0, 0}},
      {{-1, 1, 0}, {-h, h, 0}},
      {{0, 5, 3}, {0, 1, 0}},  // the part along the view direction does not count
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetCameraLookAtUp(Vec3f{0, 0, 0}, Vec3f{0, 0, 10}, c.hint), 0);
    EXPECT_TRUE(VecNear(Transform.camera.up, c.up, 1e-12)) << c.hint.x << "," << c.hint.y << "," << c.hint.z;
    EXPECT_EQ(Transform.camera.setBy, VN_CAMERA_SET_BY_LOOKAT_UP);
  }
}

TEST_F(CameraLookAt, AnglesFollowTheViewMatrix) {
  struct Case {
    Vec3f target, hint;
    double horizontal, vertical, twist;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 1, 0}, 0, 0, 0},
      {{1, 0, 0}, {0, 1, 0}, kPi / 2, 0, 0},
      {{-1, 0, -1}, {0, 1, 0}, -3 * kPi / 4, 0, 0},
      {{0, -1, 1}, {0, 1, 0}, 0, -kPi / 4, 0},
      {{0, 1, 1}, {0, 1, 0}, 0, kPi / 4, 0},
      {{0, 0, 1}, {1, 0, 0}, 0, 0, kPi / 2},
      {{0, 0, 1}, {-1, 1, 0}, 0, 0, -kPi / 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetCameraLookAtUp(Vec3f{0, 0, 0}, c.target, c.hint), 0);
    EXPECT_NEAR(Transform.camera.horizontalAngle, c.horizontal, 1e-12);
    EXPECT_NEAR(Transform.camera.verticalAngle, c.vertical, 1e-12);
    EXPECT_NEAR(Transform.camera.twistAngle, c.twist, 1e-12);
  }
}

// An eye on its target, or an up hint along the viewing direction, leaves no
// up vector: the call fails and the previous camera stays, without NaN.
TEST_F(CameraLookAt, DegeneratePlacementKeepsPreviousCamera) {
  struct Case {
    Vec3f eye, target, hint;
  };
  const Case cases[] = {
      {{5, 5, 5}, {5, 5, 5}, {0, 1, 0}},
      {{0, 0, 0}, {0, 10, 0}, {0, 1, 0}},
      {{0, 0, 0}, {0, -10, 0}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 0, -2}},
  };
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  const CameraRecord before = Transform.camera;
  const Mat4d view = Transform.view.d;
  int flushes = RecordedDispatch.flushCount;
  for (const Case& c : cases) {
    EXPECT_EQ(SetCameraLookAtUp(c.eye, c.target, c.hint), -1);
    EXPECT_TRUE(MatNear(Transform.view.d, view, 0));
    EXPECT_TRUE(VecNear(Transform.camera.eye, before.eye, 0));
    EXPECT_EQ(Transform.camera.setBy, VN_CAMERA_SET_BY_LOOKAT);
  }
  EXPECT_EQ(SetCameraLookAt(Vec3f{0, 0, 0}, Vec3f{0, 7, 0}), -1);
  EXPECT_TRUE(MatNear(Transform.view.d, view, 0));
  EXPECT_EQ(RecordedDispatch.flushCount, flushes);
}

// A user view matrix replaces the view but not the camera's own copy.
TEST_F(CameraLookAt, ViewMatrixSetterLeavesCameraRecord) {
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  Mat4d cameraView = Transform.camera.view;
  Mat4f user = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}}};
  ASSERT_EQ(SetViewMatrix(user), 0);
  EXPECT_EQ(Transform.view.d.m[3][1], 4.0);
  EXPECT_TRUE(MatNear(Transform.camera.view, cameraView, 0));
}

}  // namespace
