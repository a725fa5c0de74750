// Clearing: the clear colour over the whole render target (the draw area
// does not limit it), its alpha included, unclamped values saturating in
// the target's format, and the depth buffer to the far plane.
#include "ScreenTestSupport.h"

#include "graphics/VnCamera.h"

namespace {

using screentest::Image;
using screentest::Rgba;

class ScreenClear : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(160, 120, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  }
};

// The depth buffer's first texel (16-bit depth).
int DepthTexel() {
  D3D11_TEXTURE2D_DESC desc{};
  D3D11DepthBuffer.texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* copy = nullptr;
  if (FAILED(D3D11.device->CreateTexture2D(&desc, nullptr, &copy))) return -1;
  D3D11.context->CopyResource(copy, D3D11DepthBuffer.texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  int value = -1;
  if (SUCCEEDED(D3D11.context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped))) {
    value = *static_cast<const uint16_t*>(mapped.pData);
    D3D11.context->Unmap(copy, 0);
  }
  copy->Release();
  return value;
}

TEST_F(ScreenClear, FillsTheWholeTargetWithTheClearColour) {
  struct Case {
    int r, g, b, a;
    Rgba expected;
  };
  const Case cases[] = {
      {64, 64, 64, 0, {64, 64, 64, 0}},       {255, 0, 128, 255, {255, 0, 128, 255}},
      {1, 2, 3, 4, {1, 2, 3, 4}},             {0, 0, 0, 0, {0, 0, 0, 0}},
      {300, -5, 256, 1000, {255, 0, 255, 255}},  // stored unclamped; the target saturates
  };
  const int graph = MakeDrawableGraph(40, 30);
  ASSERT_NE(graph, -1);
  for (const Case& c : cases) {
    SetClearColor(c.r, c.g, c.b, c.a);
    EXPECT_EQ(ScreenSettings.clearRed, c.r);
    EXPECT_EQ(ScreenSettings.clearAlpha, c.a);
    for (int target : {VN_DRAWTARGET_BACK, graph}) {
      ASSERT_EQ(SelectDrawTarget(target), 0);
      // A small draw area must not limit the clear.
      ASSERT_EQ(SetDrawClipRect(3, 3, 9, 9), 0);
      ASSERT_EQ(ClearDrawTarget(), 0);
      // The screen is checked as presented (1:1 in window mode, opaque).
      if (target != graph) {
        ASSERT_EQ(PresentFrame(), 0);
      }
      const Image image = target == graph ? screentest::ReadGraph(graph) : screentest::ReadPresentedFrame();
      ASSERT_GT(image.width, 0);
      const Rgba expected = target == graph ? c.expected : Rgba{c.expected.r, c.expected.g, c.expected.b, 255};
      EXPECT_EQ(screentest::Mismatches(image, [&](int, int) { return expected; }, true), "")
          << (target == graph ? "graph" : "back buffer") << " with " << c.r << ", " << c.g << ", " << c.b << ", "
          << c.a;
    }
  }
}

TEST_F(ScreenClear, ClearsTheDepthBufferToTheFarPlane) {
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DepthTexel(), 65535);
  D3D11.context->ClearDepthStencilView(D3D11DepthBuffer.view, D3D11_CLEAR_DEPTH, 0.5f, 0);
  EXPECT_NE(DepthTexel(), 65535);
  // With reverse depth the far plane is 0.
  SetReverseDepth(1);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DepthTexel(), 0);
  SetReverseDepth(0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  EXPECT_EQ(DepthTexel(), 65535);
}

}  // namespace
