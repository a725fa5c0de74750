// Shared set-up of the 2D drawing tests: the library started headless in
// window mode, source graphs made from ARGB pixel blocks, drawable graphs
// as off-screen targets, and read-back after the pending batch is out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScreenTestSupport.h"
#include "graphics/VnGraphicsDraw2D.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"

namespace draw2dtest {

using screentest::Image;
using screentest::Rgba;

// Channels (alpha only when asked) within tolerance.
inline ::testing::AssertionResult NearRgba(const Rgba& got, const Rgba& want, int tolerance, bool withAlpha = false) {
  const int d[4] = {got.r - want.r, got.g - want.g, got.b - want.b, withAlpha ? got.a - want.a : 0};
  for (int v : d)
    if (v > tolerance || v < -tolerance)
      return ::testing::AssertionFailure() << got << " is not within " << tolerance << " of " << want;
  return ::testing::AssertionSuccess();
}

class Draw2DTest : public screentest::ScreenTest {
 protected:
  static constexpr int kScreenWidth = 64, kScreenHeight = 48;

  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(kScreenWidth, kScreenHeight, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  }

  // A graph of w x h showing pixel(x, y) (RGBA), made from an ARGB base image.
  int MakeImage(int w, int h, const std::function<Rgba(int, int)>& pixel) {
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgba c = pixel(x, y);
        unsigned char* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<unsigned char>(c.b), p[1] = static_cast<unsigned char>(c.g);
        p[2] = static_cast<unsigned char>(c.r), p[3] = static_cast<unsigned char>(c.a);
      }
    BaseImage image{};
    MakeARGB8Format(&image.colour);
    image.width = w, image.height = h, image.pitch = w * 4, image.pixels = bytes.data();
    return MakeGraphFromBaseImage(&image, nullptr, 0);
  }
  int MakeFlat(int w, int h, Rgba c) {
    return MakeImage(w, h, [c](int, int) { return c; });
  }

  // An off-screen target of w x h filled with c (blend mode none), selected.
  int MakeTarget(int w, int h, Rgba c) {
    const int target = MakeDrawableGraph(w, h);
    EXPECT_NE(target, -1);
    EXPECT_EQ(SelectDrawTarget(target), 0);
    SetBlendMode(VN_BLEND_NONE, 255);
    DrawRect(0, 0, w, h, PackColor(c.r, c.g, c.b), 1);
    return target;
  }

  Image ReadTarget(int graph) {
    FlushPendingDraws();
    return screentest::ReadGraph(graph);
  }
  Image ReadScreen() {
    FlushPendingDraws();
    return screentest::ReadTexture(screentest::ScreenTexture());
  }

  // The image as a PNG (converted by ImageMagick) for a look at it.
  static void SavePng(const Image& image, const std::string& path) {
    const std::string raw = path + ".rgba";
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr) return;
    for (const Rgba& c : image.pixels) {
      const unsigned char p[4] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                  static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.a)};
      std::fwrite(p, 1, 4, f);
    }
    std::fclose(f);
    const std::string command = "convert -size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                " -depth 8 rgba:" + raw + " " + path + " && rm -f " + raw;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
};

}  // namespace draw2dtest
