// The combined matrices kept for drawing, rebuilt on demand after a change;
// the flush-before-change rule and the hand-over to the backend.
#include <cmath>
#include <functional>

#include "CameraTestSupport.h"

namespace {

using CameraDerived = CameraTest;

// World carries a quarter turn about y as well as a shift, so a product taken in the wrong order
// gives a different matrix. Points are row vectors, so the chain reads left to right: world, view,
// projection, viewport.
TEST_F(CameraDerived, ProductsOfTheSourceMatrices) {
  Mat4d world = MakeMat({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 5, 6, 7, 1});
  ASSERT_EQ(SetWorldMatrix(world), 0);
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  ASSERT_EQ(SetCameraClipRange(4.0f, 1000.0f), 0);
  const DerivedTransforms* derived = GetDerivedTransforms();
  Mat4d worldView, chain, worldToScreen;
  MatMul(&worldView, Transform.world.d, Transform.view.d);
  // The chain leaves world out and is built in place: the second call writes over its own left
  // operand, which MatMul allows.
  MatMul(&chain, Transform.view.d, Transform.projection.d);
  MatMul(&chain, chain, Transform.cameraViewport.d);
  MatMul(&worldToScreen, Transform.world.d, chain);
  EXPECT_TRUE(MatNear(derived->worldView, worldView, 1e-12));
  EXPECT_TRUE(MatNear(derived->viewProjectionViewport, chain, 1e-9));
  EXPECT_TRUE(MatNear(derived->worldToScreen.d, worldToScreen, 1e-9));
  // The float copy is the double rounded once, so the comparison is exact.
  EXPECT_EQ(derived->worldToScreen.f.m[3][0], (float)derived->worldToScreen.d.m[3][0]);
  Mat4d product, identity;
  MatIdentity(&identity);
  // screenToWorld has to undo the whole chain, perspective included, so the product with it is
  // compared with the identity.
  MatMul(&product, derived->worldToScreen.d, derived->screenToWorld);
  EXPECT_TRUE(MatNear(product, identity, 1e-9));
}

TEST_F(CameraDerived, BillboardUndoesTheViewRotation) {
  // Looking along +x makes the view rotation a quarter turn. The inverse of a rotation is its
  // transpose, which is the matrix expected below.
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 0, 0}, Vec3f{1, 0, 0}), 0);
  const Mat4d& billboard = GetDerivedTransforms()->billboard;
  EXPECT_TRUE(MatNear(billboard, MakeMat({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}), 1e-15));
  ASSERT_EQ(SetCameraLookAt(Vec3f{3, 110, -280}, Vec3f{0, 100, 0}), 0);
  Mat4d rotation = Transform.view.d;
  // Clearing the translation row leaves the pure rotation; the billboard matrix cancels only that
  // part and carries no translation of its own.
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0;
  Mat4d product, identity;
  MatIdentity(&identity);
  MatMul(&product, GetDerivedTransforms()->billboard, rotation);
  EXPECT_TRUE(MatNear(product, identity, 1e-12));
  EXPECT_EQ(GetDerivedTransforms()->billboard.m[3][0], 0.0);
}

// derivedStale goes to 1 when a source matrix changes and back to 0 when a reader such as
// GetDerivedTransforms or WorldToScreen rebuilds the products.
TEST_F(CameraDerived, RebuiltOnlyAfterAChange) {
  GetDerivedTransforms();
  EXPECT_EQ(Transform.derivedStale, 0);
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  EXPECT_EQ(Transform.derivedStale, 1);
  Vec3f first = WorldToScreen(Vec3f{0, 100, 0});
  EXPECT_EQ(Transform.derivedStale, 0);
  // The same camera again (the test application sets it every frame).
  ASSERT_EQ(SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}), 0);
  // Passing the stored near and far values back is no change, so the flag must stay clear.
  ASSERT_EQ(SetCameraClipRange(Transform.projectionSettings.nearZ, Transform.projectionSettings.farZ), 0);
  EXPECT_EQ(Transform.derivedStale, 0);
  // The camera's target lies on the view axis, so it lands on the viewport's centre column, x =
  // 640.
  EXPECT_NEAR(first.x, 640, 1e-3);
  // A changed draw area makes the frustum stale.
  SetDrawAreaViewport(0, 0, 100, 100);
  EXPECT_EQ(Transform.derivedStale, 1);
}

// Each setter flushes once when it changes its matrix, never when the value
// is the stored one, and hands the float copy to the backend.
TEST_F(CameraDerived, ChangesFlushFirstAndReachTheBackend) {
  // 1/3 has no exact float or double form, so the float copy differs from the double and a missing
  // or double rounding can show.
  const Mat4d world = MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.0 / 3, 0, 0, 1});
  struct Case {
    const char* what;
    std::function<int()> apply;
    // Picks both the recorded backend slot and the stored matrix that the case is compared with.
    TransformKind kind;
  };
  // Each value must differ from what SetUp leaves, or the first call would count as no change and
  // not flush: the aspect scale, for instance, goes from 1.0 to 1.5.
  const Case cases[] = {
      {"world", [&] { return (int)SetWorldMatrix(world); }, VN_TRANSFORM_WORLD},
      {"view", [&] { return (int)SetViewMatrix(world); }, VN_TRANSFORM_VIEW},
      {"projection", [&] { return (int)SetProjectionMatrix(world); }, VN_TRANSFORM_PROJECTION},
      {"look-at", [] { return (int)SetCameraLookAt(Vec3f{0, 110, -280}, Vec3f{0, 100, 0}); }, VN_TRANSFORM_VIEW},
      {"look-at-up", [] { return (int)SetCameraLookAtUp(Vec3f{1, 2, 3}, Vec3f{4, 5, 6}, Vec3f{1, 0, 0}); },
       VN_TRANSFORM_VIEW},
      {"clip range", [] { return (int)SetCameraClipRange(4.0f, 1000.0f); }, VN_TRANSFORM_PROJECTION},
      {"field of view", [] { return (int)SetCameraFieldOfView(1.0f); }, VN_TRANSFORM_PROJECTION},
      {"ortho", [] { return (int)SetCameraOrthoHeight(100.0f); }, VN_TRANSFORM_PROJECTION},
      {"user projection", [&] { return (int)SetCameraProjectionMatrix(world); }, VN_TRANSFORM_PROJECTION},
      {"aspect", [] { return (int)SetCameraAspectScale(1.5f); }, VN_TRANSFORM_PROJECTION},
      {"viewport centre", [] { return (int)SetCameraViewportCenter(10.5, 20); }, VN_TRANSFORM_CAMERA_VIEWPORT},
  };
  for (const Case& c : cases) {
    // Run again for each case, as several cases write the same matrix and would otherwise start
    // from the previous one's result.
    SetUp();
    // Zeroed after SetUp, so that the counts hold only what apply causes.
    RecordedDispatch.flushCount = 0;
    RecordedDispatch.transformCount = 0;
    ASSERT_EQ(c.apply(), 0) << c.what;
    EXPECT_EQ(RecordedDispatch.flushCount, 1) << c.what;
    EXPECT_EQ(RecordedDispatch.transformCount, 1) << c.what;
    const TransformMatrix& stored = c.kind == VN_TRANSFORM_WORLD        ? Transform.world
                                    : c.kind == VN_TRANSFORM_VIEW       ? Transform.view
                                    : c.kind == VN_TRANSFORM_PROJECTION ? Transform.projection
                                                                        : Transform.cameraViewport;
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 4; col++) {
        EXPECT_EQ(RecordedDispatch.lastTransform[c.kind].m[r][col], (float)stored.d.m[r][col]) << c.what;
        EXPECT_EQ(stored.f.m[r][col], (float)stored.d.m[r][col]) << c.what;
      }
    // The second, identical call still reports success, but both counts must stay at 1.
    ASSERT_EQ(c.apply(), 0) << c.what;
    EXPECT_EQ(RecordedDispatch.flushCount, 1) << c.what << " again";
    EXPECT_EQ(RecordedDispatch.transformCount, 1) << c.what << " again";
  }
}

TEST_F(CameraDerived, DrawAreaViewportAndItsInverse) {
  RecordedDispatch.flushCount = 0;
  SetDrawAreaViewport(10, 10, 100, 80);
  // The arguments are edges, not sizes: 10 to 100 gives half-width 45 and centre 55, 10 to 80
  // gives half-height 35 and centre 45. The y scale is negative because device y runs up and pixel
  // y down.
  EXPECT_TRUE(MatNear(Transform.drawAreaViewport.d, MakeMat({45, 0, 0, 0, 0, -35, 0, 0, 0, 0, 1, 0, 55, 45, 0, 1}), 0));
  Mat4d product, identity;
  MatIdentity(&identity);
  MatMul(&product, Transform.drawAreaViewport.d, Transform.drawAreaViewportInverse.d);
  EXPECT_TRUE(MatNear(product, identity, 1e-15));
  EXPECT_EQ(RecordedDispatch.lastTransform[VN_TRANSFORM_ANTI_VIEWPORT].m[3][0],
            (float)Transform.drawAreaViewportInverse.d.m[3][0]);
  // The viewport and its inverse change together under a single flush.
  EXPECT_EQ(RecordedDispatch.flushCount, 1);
  // An odd size keeps its exact centre.
  SetDrawAreaViewport(0, 0, 101, 51);
  // 101 / 2 and 51 / 2 must not be cut to whole pixels.
  EXPECT_EQ(Transform.drawAreaViewport.d.m[3][0], 50.5);
  EXPECT_EQ(Transform.drawAreaViewport.d.m[3][1], 25.5);
  // An empty area keeps the last viewport.
  const Mat4d kept = Transform.drawAreaViewport.d;
  // Left and right are both 5, so the width is zero; a viewport with a zero scale would have no
  // inverse.
  SetDrawAreaViewport(5, 5, 5, 50);
  EXPECT_EQ(Transform.drawAreaEmpty, 1);
  EXPECT_TRUE(MatNear(Transform.drawAreaViewport.d, kept, 0));
}

}  // namespace
