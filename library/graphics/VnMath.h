// Vector and matrix helpers of the transform chain. Left-handed coordinates,
// row vectors (p' = p x M): the translation sits in row 3 and A x B applies A
// first. Composition runs in double precision; the device takes floats.
#pragma once

#include "Vantle.h"

Vec3f VecSub(const Vec3f& a, const Vec3f& b);
Vec3d VecSubD(const Vec3d& a, const Vec3d& b);
Vec3d VecCrossD(const Vec3d& a, const Vec3d& b);
double VecDotD(const Vec3d& a, const Vec3d& b);
double VecLengthD(const Vec3d& v);
// v / |v|; the zero vector stays zero instead of turning into NaN.
Vec3d VecNormalizeD(const Vec3d& v);
Vec3d VecToDouble(const Vec3f& v);
Vec3f VecToFloat(const Vec3d& v);

void MatIdentity(Mat4d* out);
// out = a x b; out may be a or b.
void MatMul(Mat4d* out, const Mat4d& a, const Mat4d& b);
// General 4 x 4 inverse; -1 and out untouched when m is singular. out may be m.
int MatInverse(Mat4d* out, const Mat4d& m);
void MatToFloat(Mat4f* out, const Mat4d& m);
void MatToDouble(Mat4d* out, const Mat4f& m);
int MatEqual(const Mat4d& a, const Mat4d& b);
// (p, 1) x m; the fourth component goes to *w.
Vec3d MatTransformPoint(const Mat4d& m, const Vec3d& p, double* w);

// View matrix looking from eye at target; -1 (out untouched) when eye and
// target coincide or up is parallel to the viewing direction.
int MakeLookAtMatrix(Mat4d* out, const Vec3d& eye, const Vec3d& target, const Vec3d& up);
// aspect < 0 means screen height / screen width. -1 (out untouched) for a
// degenerate volume: near == far, a zero field of view, a zero aspect.
int MakePerspectiveMatrix(Mat4d* out, double fov, double nearZ, double farZ, double aspect);
// As above; a zero height is degenerate too.
int MakeOrthoMatrix(Mat4d* out, double height, double nearZ, double farZ, double aspect);
// Device space (-1..1, +y up) to pixels (y down) around the given centre.
void MakeViewportMatrix(Mat4d* out, double centreX, double centreY, double width, double height);
