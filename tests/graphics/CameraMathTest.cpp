// Vector and matrix helpers and the matrix builders, against hand-computed
// matrices.
#include <cmath>

#include "CameraTestSupport.h"

namespace {

// Checks the vector and matrix helpers first, then the builders for look-at, perspective,
// orthographic and viewport matrices that feed them. Matrices act on row vectors, so translation
// sits in the last row and the left operand of a product applies first. Fallible calls return 0 or
// -1, and on -1 the output must keep its old contents, which the tests check by filling it with
// marker values. A negative aspect makes the projection builders use the screen's shape; the tests
// that rely on it change the shared dispatch record and copy it beforehand.
const double kPi = 3.14159265358979323846;

TEST(CameraMath, VectorHelpers) {
  EXPECT_TRUE(VecNear(VecCrossD({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 0));
  // Swapping the operands flips the sign, which fixes the handedness that the camera axes depend
  // on.
  EXPECT_TRUE(VecNear(VecCrossD({0, 1, 0}, {1, 0, 0}), {0, 0, -1}, 0));
  EXPECT_TRUE(VecNear(VecCrossD({1, 2, 3}, {4, 5, 6}), {-3, 6, -3}, 0));
  EXPECT_TRUE(VecNear(VecSubD({5, 7, 9}, {1, 2, 3}), {4, 5, 6}, 0));
  Vec3f difference = VecSub({1.5f, 2, 3}, {0.5f, 4, -3});
  EXPECT_TRUE(VecNear(ToD(difference), {1, -2, 6}, 0));
  EXPECT_TRUE(VecNear(VecNormalizeD({3, 0, 4}), {0.6, 0, 0.8}, 1e-15));
  // A zero vector has no direction; it must not come back as NaN.
  EXPECT_TRUE(VecNear(VecNormalizeD({0, 0, 0}), {0, 0, 0}, 0));
}

TEST(CameraMath, MultiplyAppliesLeftOperandFirstAndMayAlias) {
  Mat4d translate = MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
  Mat4d scale = MakeMat({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
  Mat4d product;
  MatMul(&product, translate, scale);  // translate, then scale the result
  // Scaling comes second and so multiplies the translation too: 10, 20, 30 becomes 20, 60, 120. In
  // the other order it would stay 10, 20, 30.
  EXPECT_TRUE(MatNear(product, MakeMat({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 20, 60, 120, 1}), 0));
  double w;
  EXPECT_TRUE(VecNear(MatTransformPoint(product, {1, 1, 1}, &w), {22, 63, 124}, 0));
  EXPECT_EQ(w, 1.0);
  // The output may be either operand. Writing elements straight into it would spoil values that
  // later sums still need.
  Mat4d aliased = translate;
  MatMul(&aliased, aliased, scale);
  EXPECT_TRUE(MatNear(aliased, product, 0));
  aliased = scale;
  MatMul(&aliased, translate, aliased);
  EXPECT_TRUE(MatNear(aliased, product, 0));
}

TEST(CameraMath, InverseTimesMatrixIsIdentity) {
  Mat4d perspective, ortho, viewport, lookAt;
  ASSERT_EQ(MakePerspectiveMatrix(&perspective, 1.0471976, 62.35, 20623.5, 0.5625), 0);
  ASSERT_EQ(MakeOrthoMatrix(&ortho, 720, 10, 110, 0.5625), 0);
  MakeViewportMatrix(&viewport, 640, 360, 1280, 720);
  ASSERT_EQ(MakeLookAtMatrix(&lookAt, {0, 110, -280}, {0, 100, 0}, {0, 1, 0}), 0);
  // The last two cases go beyond what the builders give: a turn with uneven scale and a shift, and
  // a matrix with a full fourth column.
  const Mat4d cases[] = {
      perspective, ortho, viewport, lookAt,
      MakeMat({0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 0.5, 0, 7, -8, 9, 1}),
      MakeMat({1, 2, 3, 4, 0, 1, 5, 6, 7, 0, 1, 8, 9, 10, 0, 1}),
  };
  Mat4d identity;
  MatIdentity(&identity);
  for (const Mat4d& m : cases) {
    Mat4d inverse, product;
    ASSERT_EQ(MatInverse(&inverse, m), 0);
    MatMul(&product, m, inverse);
    EXPECT_TRUE(MatNear(product, identity, 1e-9));
    Mat4d inPlace = m;
    ASSERT_EQ(MatInverse(&inPlace, inPlace), 0);
    // Tolerance 0: inverting in place has to give the very same numbers as inverting into another
    // matrix.
    EXPECT_TRUE(MatNear(inPlace, inverse, 0));
  }
}

TEST(CameraMath, SingularInverseFailsAndLeavesOutput) {
  // The last case has two equal rows of 1000 beside a row of 0.001, so singularity has to be found
  // whatever the size of the elements.
  const Mat4d cases[] = {
      Mat4d{},
      MakeMat({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}),           // two proportional rows
      MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 5, 5, 1}),           // a flattened axis
      MakeMat({1000, 0, 0, 0, 0, 1e-3, 0, 0, 1000, 0, 0, 0, 0, 0, 0, 1}),  // dependent rows of any scale
  };
  for (const Mat4d& m : cases) {
    Mat4d out = MakeMat({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(MatInverse(&out, m), -1);
    // The first and last elements stand for the whole output; a 9 in both shows that neither end
    // was written.
    EXPECT_EQ(out.m[0][0], 9.0);
    EXPECT_EQ(out.m[3][3], 9.0);
  }
}

TEST(CameraMath, FloatDoubleConversion) {
  Mat4d d = MakeMat({1.0 / 3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1e-40});
  Mat4f f;
  MatToFloat(&f, d);
  EXPECT_EQ(f.m[0][0], (float)(1.0 / 3));
  EXPECT_EQ(f.m[2][3], 12.0f);
  Mat4d back;
  MatToDouble(&back, f);
  // Widening cannot restore the digits lost in the float, so the expected value takes the same
  // round trip.
  EXPECT_EQ(back.m[0][0], (double)(float)(1.0 / 3));
  EXPECT_EQ(back.m[3][2], 15.0);
}

TEST(CameraMath, LookAtMatrixRows) {
  struct Case {
    Vec3d eye, target, up;
    Mat4d want;
  };
  const double k = 1 / std::sqrt(78500.0);  // |(0, -10, 280)| = sqrt(78500)
  // The axes are the columns of the rotation, and the last row holds minus the eye's dot product
  // with each axis. Here that gives about -99.94 for y and 283.75 for z.
  const double zy = -10 * k, zz = 280 * k;  // z axis; the y axis is (0, zz, -zy)
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 4}, {0, 1, 0}, MakeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1})},
      // Looking along +x: world +z is on the camera's left.
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, MakeMat({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1})},
      {{0, 110, -280},
       {0, 100, 0},
       {0, 1, 0},
       MakeMat({1, 0, 0, 0, 0, zz, zy, 0, 0, -zy, zz, 0, 0, -(110 * zz + 280 * zy), -(110 * zy - 280 * zz), 1})},
  };
  for (const Case& c : cases) {
    Mat4d m;
    ASSERT_EQ(MakeLookAtMatrix(&m, c.eye, c.target, c.up), 0);
    EXPECT_TRUE(MatNear(m, c.want, 1e-12));
  }
  // First an eye on its target, then an up vector along the view direction: neither gives a side
  // axis, so the 7 must survive.
  Mat4d untouched = MakeMat({7});
  EXPECT_EQ(MakeLookAtMatrix(&untouched, {1, 1, 1}, {1, 1, 1}, {0, 1, 0}), -1);
  EXPECT_EQ(MakeLookAtMatrix(&untouched, {0, 0, 0}, {0, 3, 0}, {0, 1, 0}), -1);
  EXPECT_EQ(untouched.m[0][0], 7.0);
}

TEST(CameraMath, PerspectiveMatrix) {
  // Copied before UnsetScreen, as these are plain tests without the camera fixture.
  DispatchRecord saved = RecordedDispatch;
  UnsetScreen();
  struct Case {
    double fov, nearZ, farZ, aspect;
    double m00, m11, m22, m32;
  };
  const double root3 = std::sqrt(3.0);
  // m11 is cot(fov / 2), m00 is m11 times the aspect (height over width), m22 is far / (far -
  // near) and m32 is -near times m22. For 90 degrees, near 1 and far 101 that is 1, 0.75, 1.01 and
  // -1.01.
  const Case cases[] = {
      {kPi / 2, 1, 101, 0.75, 0.75, 1, 1.01, -1.01},
      {kPi / 3, 4, 1000, 0.5625, root3 * 0.5625, root3, 1000.0 / 996, -4000.0 / 996},
      {kPi / 2, 1, 101, -1, 0.75, 1, 1.01, -1.01},  // screen not set: 480 / 640
  };
  for (const Case& c : cases) {
    Mat4d m;
    ASSERT_EQ(MakePerspectiveMatrix(&m, c.fov, c.nearZ, c.farZ, c.aspect), 0);
    Mat4d want{};
    want.m[0][0] = c.m00;
    want.m[1][1] = c.m11;
    want.m[2][2] = c.m22;
    // Copies view z into w, which the perspective division then uses.
    want.m[2][3] = 1;
    want.m[3][2] = c.m32;
    EXPECT_TRUE(MatNear(m, want, 1e-12)) << "fov " << c.fov << " aspect " << c.aspect;
  }
  RecordedDispatch = saved;
}

TEST(CameraMath, NegativeAspectUsesScreenShape) {
  DispatchRecord saved = RecordedDispatch;
  SelectScreenTarget(1280, 720);
  Mat4d m;
  // A field of view of 90 degrees makes m11 = 1, so m00 is the aspect itself, 720 / 1280 = 0.5625.
  // The ortho height of 2 below does the same.
  ASSERT_EQ(MakePerspectiveMatrix(&m, kPi / 2, 1, 101, -1), 0);
  EXPECT_DOUBLE_EQ(m.m[0][0], 0.5625);
  ASSERT_EQ(MakeOrthoMatrix(&m, 2, 0, 10, -1), 0);
  EXPECT_DOUBLE_EQ(m.m[0][0], 0.5625);
  RecordedDispatch = saved;
}

TEST(CameraMath, DegenerateVolumesFailAndKeepTheMatrix) {
  struct Case {
    const char* what;
    int ortho;
    // The field of view in radians for a perspective case, the view height for an ortho one.
    double first, nearZ, farZ, aspect;
  };
  const double nan = std::nan("");
  // Each case would otherwise divide by zero or spread NaN. NaN needs its own case because every
  // ordered comparison with it is false, so a test for bad values alone can let it pass.
  const Case cases[] = {
      {"near == far", 0, kPi / 2, 10, 10, 1},
      {"near == far within 1e-4", 0, kPi / 2, 10, 10.00005, 1},
      {"zero field of view", 0, 0, 1, 100, 1},
      {"full-turn field of view", 0, 2 * kPi, 1, 100, 1},
      {"zero aspect", 0, kPi / 2, 1, 100, 0},
      {"NaN near", 0, kPi / 2, nan, 100, 1},
      {"ortho near == far", 1, 10, 5, 5, 1},
      {"zero-size ortho", 1, 0, 1, 100, 1},
      {"ortho zero aspect", 1, 10, 1, 100, 0},
  };
  for (const Case& c : cases) {
    Mat4d m = MakeMat({5, 5});
    int result = c.ortho ? MakeOrthoMatrix(&m, c.first, c.nearZ, c.farZ, c.aspect)
                         : MakePerspectiveMatrix(&m, c.first, c.nearZ, c.farZ, c.aspect);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(m.m[0][0], 5.0) << c.what;
    EXPECT_EQ(m.m[0][1], 5.0) << c.what;
  }
}

TEST(CameraMath, OrthoMatrix) {
  struct Case {
    double height, nearZ, farZ, aspect;
    double m00, m11, m22, m32;
  };
  // m00 is 2 * aspect / height, m11 is 2 / height, m22 is 1 / (far - near) and m32 is -near / (far
  // - near). Second row: 2 * 0.5625 / 720 = 1/640, and -10 / 100 = -0.1.
  const Case cases[] = {
      {2, 0, 10, 0.5, 0.5, 1, 0.1, 0},
      {720, 10, 110, 0.5625, 1.0 / 640, 1.0 / 360, 0.01, -0.1},
  };
  for (const Case& c : cases) {
    Mat4d m;
    ASSERT_EQ(MakeOrthoMatrix(&m, c.height, c.nearZ, c.farZ, c.aspect), 0);
    Mat4d want{};
    want.m[0][0] = c.m00;
    want.m[1][1] = c.m11;
    want.m[2][2] = c.m22;
    want.m[3][2] = c.m32;
    // w stays 1, so size does not depend on depth.
    want.m[3][3] = 1;
    EXPECT_TRUE(MatNear(m, want, 1e-15)) << "height " << c.height;
  }
}

TEST(CameraMath, ViewportMapsDeviceSpaceToPixels) {
  Mat4d m;
  // Centre first, then full size; the matrix holds half the size, with y negated.
  MakeViewportMatrix(&m, 640, 360, 1280, 720);
  EXPECT_TRUE(MatNear(m, MakeMat({640, 0, 0, 0, 0, -360, 0, 0, 0, 0, 1, 0, 640, 360, 0, 1}), 0));
  struct Case {
    Vec3d device, pixel;
  };
  // Device (-1, 1) is the top left pixel corner: -640 + 640 = 0 and -360 + 360 = 0. Depth passes
  // through unchanged.
  const Case cases[] = {
      {{-1, 1, 0.5}, {0, 0, 0.5}}, {{1, -1, 0}, {1280, 720, 0}}, {{0, 0, 1}, {640, 360, 1}}};
  for (const Case& c : cases) {
    double w;
    EXPECT_TRUE(VecNear(MatTransformPoint(m, c.device, &w), c.pixel, 0));
  }
}

}  // namespace
