// The view frustum in world space: the draw area's corners on the near and
// far planes and the six planes through them.
#include <cmath>

#include "CameraTestSupport.h"

namespace {

using CameraFrustum = CameraTest;

// Signed distance of a point from a plane, positive on the inner side. It is in world units
// because the plane normals have length 1, which PlanesFaceInward checks.
double Distance(const FrustumPlane& plane, const Vec3d& p) { return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d; }

// Default camera of 1280 x 720: eye (640, 360, -d), d = 360 sqrt 3. At a
// distance t from the eye the view spans 1280 t / d by 720 t / d.
void ExpectDefaultCorners(const DerivedTransforms* derived) {
  const double d = 360 * std::sqrt(3.0), nearZ = d * 0.1, farZ = d + 20000;
  struct Case {
    // Corners 0 to 3 are on the near plane and 4 to 7 on the far one; within each four the order
    // is top left, top right, bottom left, bottom right.
    int corner;
    Vec3d want;
  };
  // Scale of the view against the z = 0 plane: n = 0.1 and f is about 33.08. Near corner 0 is
  // therefore (640 - 64, 360 + 36, 62.35 - 623.54) = (576, 396, -561.18).
  const double n = nearZ / d, f = farZ / d;
  const Case cases[] = {
      {0, {640 - 640 * n, 360 + 360 * n, nearZ - d}}, {1, {640 + 640 * n, 360 + 360 * n, nearZ - d}},
      {2, {640 - 640 * n, 360 - 360 * n, nearZ - d}}, {3, {640 + 640 * n, 360 - 360 * n, nearZ - d}},
      {4, {640 - 640 * f, 360 + 360 * f, farZ - d}},  {7, {640 + 640 * f, 360 - 360 * f, farZ - d}},
  };
  // The tolerance grows with the distance from the centre line: about 0.003 for a near corner, 64
  // units off, and about 0.43 for a far one, some 21168 units off.
  for (const Case& c : cases)
    EXPECT_TRUE(VecNear(derived->frustumCorners[c.corner], c.want, 2e-3 * (1 + std::fabs(c.want.x - 640) / 100)))
        << "corner " << c.corner;
}

TEST_F(CameraFrustum, CornersOfTheDefaultCamera) {
  const DerivedTransforms* derived = GetDerivedTransforms();
  ASSERT_TRUE(derived->frustumValid);
  ExpectDefaultCorners(derived);
}

// Reversed depth swaps the device depths of the two planes, yet corner 0 must still be a near
// corner, so the same table applies.
TEST_F(CameraFrustum, ReverseDepthKeepsNearAndFarCorners) {
  SetReverseDepth(1);
  const DerivedTransforms* derived = GetDerivedTransforms();
  ASSERT_TRUE(derived->frustumValid);
  ExpectDefaultCorners(derived);
}

TEST_F(CameraFrustum, PlanesFaceInward) {
  struct Case {
    Vec3d point;
    int outsidePlane;  // -1: inside all six
  };
  const double d = 360 * std::sqrt(3.0);
  // At z = 0 the view covers x from 0 to 1280 and y from 0 to 720, so -10 and 1290 miss it by 10
  // units. The far plane is at z = farZ - d = 20000, between 19999 and 20001.
  const Case cases[] = {
      {{640, 360, 0}, -1},
      {{10, 10, 0}, -1},
      {{640, 360, 19999}, -1},
      {{640, 360, -d}, VN_FRUSTUM_NEAR},
      {{640, 360, 20001}, VN_FRUSTUM_FAR},
      {{-10, 360, 0}, VN_FRUSTUM_LEFT},
      {{1290, 360, 0}, VN_FRUSTUM_RIGHT},
      {{640, 730, 0}, VN_FRUSTUM_TOP},  // world +y is the top of the screen
      {{640, -10, 0}, VN_FRUSTUM_BOTTOM},
  };
  for (int reverse = 0; reverse < 2; reverse++) {
    SetReverseDepth(reverse);
    // Fetched again after SetReverseDepth, so that the planes belong to the setting under test.
    const DerivedTransforms* derived = GetDerivedTransforms();
    ASSERT_TRUE(derived->frustumValid);
    for (const Case& c : cases) {
      for (int plane = 0; plane < 6; plane++) {
        const FrustumPlane& p = derived->frustumPlanes[plane];
        EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0, 1e-12);
        double distance = Distance(p, c.point);
        if (plane == c.outsidePlane)
          EXPECT_LT(distance, 0.0) << "plane " << plane << " point (" << c.point.x << ", " << c.point.y << ", "
                                   << c.point.z << ") reverse " << reverse;
        else
          EXPECT_GT(distance, 0.0) << "plane " << plane << " point (" << c.point.x << ", " << c.point.y << ", "
                                   << c.point.z << ") reverse " << reverse;
      }
    }
  }
}

TEST_F(CameraFrustum, FollowsTheDrawAreaNotTheWorldMatrix) {
  // The frustum is already in world space. If this shift of 500 leaked in, the right plane would
  // move from x = 640 to x = 140 and the point at 600 would fall outside.
  SetWorldMatrix(MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500, 0, 0, 1}));
  SetDrawAreaViewport(0, 0, 640, 720);  // left half of the target
  const DerivedTransforms* derived = GetDerivedTransforms();
  ASSERT_TRUE(derived->frustumValid);
  EXPECT_GT(Distance(derived->frustumPlanes[VN_FRUSTUM_RIGHT], {600, 360, 0}), 0.0);
  EXPECT_LT(Distance(derived->frustumPlanes[VN_FRUSTUM_RIGHT], {700, 360, 0}), 0.0);
  // The edge of the half-width area passes through the eye's own x, so the plane is x = 640 at any
  // height.
  EXPECT_NEAR(Distance(derived->frustumPlanes[VN_FRUSTUM_RIGHT], {640, 100, 0}), 0.0, 1e-6);
}

TEST_F(CameraFrustum, EmptyDrawAreaHasNoFrustum) {
  SetDrawAreaViewport(5, 5, 5, 50);
  EXPECT_FALSE(GetDerivedTransforms()->frustumValid);
  // Validity is not lost for good: the next area with a size brings the frustum back.
  SetDrawAreaViewport(0, 0, 1280, 720);
  EXPECT_TRUE(GetDerivedTransforms()->frustumValid);
}

TEST_F(CameraFrustum, DepthRangeFromMinusOneMovesTheNearCorners) {
  Graphics.depthRangeFromMinusOne = 1;
  // The field is written directly, without a setter, so the products have to be marked for
  // rebuilding by hand.
  MarkTransformsStale();
  const DerivedTransforms* derived = GetDerivedTransforms();
  ASSERT_TRUE(derived->frustumValid);
  // Device depth -1 lies between the eye and the near plane: z_view = q n / (q + 1).
  const double d = 360 * std::sqrt(3.0), nearZ = d * 0.1, farZ = d + 20000, q = farZ / (farZ - nearZ);
  // From q (1 - n / z_view) = -1. With q = 1.00303 and n = 62.354, z_view is about 31.22, so the
  // corner's z is about -592.31.
  EXPECT_NEAR(derived->frustumCorners[0].z, q * nearZ / (q + 1) - d, 1e-3);
  // Device depth 1 is the far plane in both ranges, so the far corners stay at z = 20000.
  EXPECT_NEAR(derived->frustumCorners[4].z, farZ - d, 0.05);
  Graphics.depthRangeFromMinusOne = 0;
}

}  // namespace
