// Shared by the skinned drawing tests: double-precision row-vector matrices
// for the CPU side of the skin, the projection of a world point to pixels,
// edge distances for coverage checks, and what counts as a covered pixel.
#pragma once

#include <array>
#include <cmath>
#include <string>

#include "ModelScreenSupport.h"
#include "graphics/VnCamera.h"

namespace skintest {

using screentest::Image;
using screentest::Rgba;

struct M4 {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
inline M4 Mul(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      r.m[i][j] = 0;
      for (int k = 0; k < 4; k++) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  return r;
}
inline M4 Translation(double x, double y, double z) {
  M4 r;
  r.m[3][0] = x, r.m[3][1] = y, r.m[3][2] = z;
  return r;
}
inline M4 Scaling(double s) {
  M4 r;
  r.m[0][0] = r.m[1][1] = r.m[2][2] = s;
  return r;
}
inline M4 RotationZ(double a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a), r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}
inline M4 RotationY(double a) {
  M4 r;
  r.m[0][0] = std::cos(a), r.m[0][2] = -std::sin(a), r.m[2][0] = std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}
inline void Apply(const M4& m, const double p[3], double out[3]) {
  for (int c = 0; c < 3; c++) out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

using Pixel = std::array<double, 2>;

// A world point in pixels of the current camera.
inline Pixel ProjectToPixels(const double w[3]) {
  Mat4f view, toPixels, toDevice;
  GetCameraDrawMatrices(&view, &toPixels, &toDevice);
  double v[4], s[4];
  for (int j = 0; j < 3; j++) v[j] = w[0] * view.m[0][j] + w[1] * view.m[1][j] + w[2] * view.m[2][j] + view.m[3][j];
  v[3] = 1;
  for (int j = 0; j < 4; j++)
    s[j] = v[0] * toPixels.m[0][j] + v[1] * toPixels.m[1][j] + v[2] * toPixels.m[2][j] + v[3] * toPixels.m[3][j];
  return {s[0] / s[3], s[1] / s[3]};
}

// Signed distance of point (x, y) from the line a-b (positive on the left).
inline double EdgeDistance(const Pixel& a, const Pixel& b, double x, double y) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return ((x - a[0]) * dy - (y - a[1]) * dx) / std::sqrt(dx * dx + dy * dy);
}

inline bool Covered(const Rgba& c) { return c.r > 16 || c.g > 16 || c.b > 16; }

}  // namespace skintest

class SkinScreenTest : public modeltest::ModelScreenTest {
 protected:
  // Saved opaque: the model leaves the target's alpha as the clear colour's.
  static void Save(skintest::Image image, const std::string& name) {
    for (skintest::Rgba& c : image.pixels) c.a = 255;
    SavePng(image, TestRuntimeDirectory() + "/" + name);
  }
};
