// Vector and matrix helpers. No state: every function works on its
// arguments only (the screen aspect default comes from the screen hooks).
#include "graphics/VnMath.h"

#include <cmath>

#include "graphics/VnGraphicsHooks.h"

namespace {
// Provides the vector and matrix arithmetic for building view, projection and viewport matrices,
// combining them and carrying points through them. The builders first work out and check their
// inputs and write the result only when it is usable, so a failed call leaves the caller's matrix
// as it was. Product and inverse are computed in a local matrix and copied at the end, which lets
// the output be one of the inputs. Both projection builders pass their aspect through one helper,
// which replaces a negative value by the shape of the screen.
double ResolveAspect(double aspect);
int Finite(double a, double b, double c, double d);
}  // namespace

// ---- Vectors

Vec3f VecSub(const Vec3f& a, const Vec3f& b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3d VecSubD(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3d VecCrossD(const Vec3d& a, const Vec3d& b) {
  return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double VecDotD(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double VecLengthD(const Vec3d& v) { return std::sqrt(VecDotD(v, v)); }

Vec3d VecNormalizeD(const Vec3d& v) {
  double length = VecLengthD(v);
  // Only an exact zero length is caught; MakeLookAtMatrix relies on getting the zero vector back
  // to detect a degenerate view.
  if (length == 0.0) return v;
  return Vec3d{v.x / length, v.y / length, v.z / length};
}

Vec3d VecToDouble(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }

Vec3f VecToFloat(const Vec3d& v) { return Vec3f{(float)v.x, (float)v.y, (float)v.z}; }

// ---- Matrices

void MatIdentity(Mat4d* out) {
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++) out->m[row][column] = row == column ? 1.0 : 0.0;
}

void MatMul(Mat4d* out, const Mat4d& a, const Mat4d& b) {
  // The local product keeps a and b intact until every element is computed, since out may be
  // either of them.
  Mat4d product;
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++)
      product.m[row][column] = a.m[row][0] * b.m[0][column] + a.m[row][1] * b.m[1][column] +
                               a.m[row][2] * b.m[2][column] + a.m[row][3] * b.m[3][column];
  *out = product;
}

int MatInverse(Mat4d* out, const Mat4d& m) {
  const double(*a)[4] = m.m;
  // 2 x 2 minors of the upper and the lower two rows (Laplace expansion).
  double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  // The c minors come from rows 2 and 3, the s minors from rows 0 and 1. Each pairs with its
  // complement in the determinant; for the identity only s0 and c5 are 1, so det is 1.
  double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;

  // Singular relative to the rows' own scale (Hadamard: |det| <= product of
  // the row lengths), so pixel-sized and unit-sized rows are judged alike.
  double rowScale = 1.0;
  for (int row = 0; row < 4; row++)
    rowScale *= std::sqrt(a[row][0] * a[row][0] + a[row][1] * a[row][1] + a[row][2] * a[row][2] +
                          a[row][3] * a[row][3]);
  // The negated comparison also refuses a zero row, where both sides are 0, and a row scale that
  // overflowed to infinity.
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-14 * rowScale)) return -1;

  double k = 1.0 / det;
  Mat4d inverse;
  double(*r)[4] = inverse.m;
  // Each element is a cofactor, already transposed, divided by the determinant. The first two
  // columns use the c minors and the last two the s minors, so a change to one sign or index
  // breaks the inverse without any error.
  r[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
  r[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
  r[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
  r[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
  r[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
  r[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
  r[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
  r[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
  r[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
  r[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
  r[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
  r[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
  r[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
  r[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
  r[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
  r[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
  *out = inverse;
  return 0;
}

void MatToFloat(Mat4f* out, const Mat4d& m) {
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++) out->m[row][column] = (float)m.m[row][column];
}

void MatToDouble(Mat4d* out, const Mat4f& m) {
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++) out->m[row][column] = m.m[row][column];
}

// Exact comparison without tolerance: 0.0 equals -0.0, and a matrix holding a NaN is not equal
// even to itself.
int MatEqual(const Mat4d& a, const Mat4d& b) {
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++)
      if (!(a.m[row][column] == b.m[row][column])) return 0;
  return 1;
}

Vec3d MatTransformPoint(const Mat4d& m, const Vec3d& p, double* w) {
  const double(*a)[4] = m.m;
  // The result is not divided by w; that is left to the caller, who may pass null when w is not
  // needed.
  if (w != nullptr) *w = p.x * a[0][3] + p.y * a[1][3] + p.z * a[2][3] + a[3][3];
  return Vec3d{p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0] + a[3][0],
               p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1] + a[3][1],
               p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2] + a[3][2]};
}

// ---- Builders

int MakeLookAtMatrix(Mat4d* out, const Vec3d& eye, const Vec3d& target, const Vec3d& up) {
  Vec3d z = VecNormalizeD(VecSubD(target, eye));
  Vec3d x = VecNormalizeD(VecCrossD(up, z));
  // Normalizing keeps a zero vector, so a zero z means that eye and target coincide, and a zero x
  // that up has no part across the view.
  if (VecLengthD(z) == 0.0 || VecLengthD(x) == 0.0) return -1;
  // The order of the cross products sets the handedness: up (0, 1, 0) and z (0, 0, 1) give x (1,
  // 0, 0) and y (0, 1, 0). The last row then moves the eye to the origin.
  Vec3d y = VecNormalizeD(VecCrossD(z, x));
  *out = Mat4d{{{x.x, y.x, z.x, 0.0},
                {x.y, y.y, z.y, 0.0},
                {x.z, y.z, z.z, 0.0},
                {-VecDotD(x, eye), -VecDotD(y, eye), -VecDotD(z, eye), 1.0}}};
  return 0;
}

int MakePerspectiveMatrix(Mat4d* out, double fov, double nearZ, double farZ, double aspect) {
  double a = ResolveAspect(aspect);
  double s = std::sin(fov * 0.5);
  double c = std::cos(fov * 0.5);
  // Also refuses a NaN aspect, which ResolveAspect passes through unchanged.
  if (!Finite(fov, nearZ, farZ, a)) return -1;
  if (!(std::fabs(farZ - nearZ) >= 1e-4) || !(std::fabs(s) >= 1e-4) || a == 0.0) return -1;
  // Depth runs from 0 at the near plane to 1 at the far one. With near 1 and far 11, q is 1.1: z =
  // 11 gives 12.1 - 1.1 = 11, divided by w = 11 is 1.
  double q = farZ / (farZ - nearZ);
  *out = Mat4d{};
  out->m[0][0] = (c / s) * a;
  out->m[1][1] = c / s;
  out->m[2][2] = q;
  out->m[2][3] = 1.0;
  out->m[3][2] = -q * nearZ;
  return 0;
}

int MakeOrthoMatrix(Mat4d* out, double height, double nearZ, double farZ, double aspect) {
  double a = ResolveAspect(aspect);
  if (!Finite(height, nearZ, farZ, a)) return -1;
  if (!(std::fabs(nearZ - farZ) >= 1e-4) || !(std::fabs(height) >= 1e-4) || a == 0.0) return -1;
  *out = Mat4d{};
  // Height over aspect is the visible width: 480 / 0.75 = 640, so x is scaled by 2 / 640.
  out->m[0][0] = 2.0 / (height / a);
  out->m[1][1] = 2.0 / height;
  out->m[2][2] = 1.0 / (farZ - nearZ);
  out->m[3][2] = nearZ / (nearZ - farZ);
  out->m[3][3] = 1.0;
  return 0;
}

void MakeViewportMatrix(Mat4d* out, double centreX, double centreY, double width, double height) {
  *out = Mat4d{};
  out->m[0][0] = width * 0.5;
  // The negative factor turns y downwards. Around centre (320, 240) with size 640 x 480, the
  // device point (1, 1) lands on pixel position (640, 0).
  out->m[1][1] = height * -0.5;
  out->m[2][2] = 1.0;
  out->m[3][3] = 1.0;
  out->m[3][0] = centreX;
  out->m[3][1] = centreY;
  out->m[3][2] = 0.0;
}

// ---- Internal helpers

namespace {

double ResolveAspect(double aspect) {
  if (!(aspect < 0.0)) return aspect;
  int width = GraphicsScreenWidth();
  int height = GraphicsScreenHeight();
  // Without a usable screen size the shape of a 4:3 screen is taken, the same 0.75 that 640 x 480
  // gives.
  if (width <= 0 || height <= 0) return 0.75;
  return (double)height / (double)width;
}

int Finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace
