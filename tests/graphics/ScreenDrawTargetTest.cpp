// Draw targets: which ids select, what an invalid one leaves alone, the
// draw size, area and camera of the new target, what the device gets bound,
// the present of the front buffer before leaving it, its 32 ms timer, and
// the further render-target slots.
#include "ScreenTestSupport.h"

#include "core/VnHandle.h"
#include "graphics/VnCamera.h"

namespace {

using screentest::Image;
using screentest::Rgba;

class ScreenDrawTarget : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(320, 240, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  }
};

TEST_F(ScreenDrawTarget, AcceptsTheScreenIdsAndDrawableGraphsOnly) {
  const int drawable = MakeDrawableGraph(100, 50);
  ASSERT_NE(drawable, -1);
  const int deleted = MakeDrawableGraph(16, 16);
  ASSERT_EQ(DeleteGraph(deleted), 0);
  BaseImage image{};
  MakeARGB8Format(&image.colour);
  unsigned char pixels[8 * 8 * 4] = {};
  image.width = image.height = 8;
  image.pitch = 32;
  image.pixels = pixels;
  const int plain = MakeGraphFromBaseImage(&image, nullptr, 0);
  ASSERT_NE(plain, -1);
  // The index and check value of a live graph under another type number.
  const int otherType = (drawable & ~kHandleTypeMask) | (VN_HANDLETYPE_SHADER << kHandleTypeShift);

  struct Case {
    const char* name;
    int id;
    int result;
    int width, height;  // the draw size afterwards
  };
  const Case cases[] = {
      {"back buffer", VN_DRAWTARGET_BACK, 0, 320, 240},
      {"front buffer", VN_DRAWTARGET_FRONT, 0, 320, 240},
      {"-3", -3, 0, 0, 0},
      {"-16", -16, 0, 0, 0},
      {"drawable graph", drawable, 0, 100, 50},
      {"-1", -1, -1, 320, 240},
      {"-5", -5, -1, 320, 240},
      {"0", 0, -1, 320, 240},
      {"largest int", 0x7FFFFFFF, -1, 320, 240},
      {"graph made from an image", plain, -1, 320, 240},
      {"deleted graph", deleted, -1, 320, 240},
      {"handle of another type", otherType, -1, 320, 240},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
    ASSERT_EQ(SetDrawClipRect(10, 20, 30, 40), 0);
    EXPECT_EQ(SelectDrawTarget(c.id), c.result) << c.name;
    int width = -1, height = -1;
    GetDrawTargetSize(&width, &height);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    int32_t l, t, r, b;
    GetDrawClipRect(&l, &t, &r, &b);
    if (c.result == 0) {
      EXPECT_EQ(GetDrawTarget(), c.id) << c.name;
      EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 0, c.width, c.height})) << c.name;
    } else {
      EXPECT_EQ(GetDrawTarget(), VN_DRAWTARGET_BACK) << c.name;
      EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{10, 20, 30, 40})) << c.name;
    }
  }
}

TEST_F(ScreenDrawTarget, BindsTheTargetAndInstallsTheDefaultCameraForItsSize) {
  const int graph = MakeDrawableGraph(200, 100);
  ASSERT_NE(graph, -1);
  ASSERT_EQ(SelectDrawTarget(graph), 0);
  EXPECT_EQ(D3D11State.bound.renderTargetCount, 1);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], GetGraphRecord(graph)->texture->target);
  // The screen's depth buffer does not fit a target of another size.
  EXPECT_EQ(D3D11State.bound.depthStencil, nullptr);
  EXPECT_EQ(D3D11State.bound.viewport.Width, 200.0f);
  EXPECT_EQ(D3D11State.bound.viewport.Height, 100.0f);
  EXPECT_EQ(Transform.cameraCentreX, 100.0);
  EXPECT_EQ(Transform.cameraCentreY, 50.0);
  EXPECT_EQ(Transform.drawAreaRight, 200);

  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  EXPECT_EQ(D3D11State.bound.renderTargets[0], Graphics_D3D11_ScreenTargetView());
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
  EXPECT_EQ(D3D11State.bound.viewport.Width, 320.0f);
  EXPECT_EQ(Transform.cameraCentreX, 160.0);
  EXPECT_EQ(Transform.cameraCentreY, 120.0);

  // A graph of the screen's size shares the screen's depth buffer.
  const int screenSized = MakeDrawableGraph(320, 240);
  ASSERT_EQ(SelectDrawTarget(screenSized), 0);
  EXPECT_EQ(D3D11State.bound.depthStencil, D3D11DepthBuffer.view);
}

TEST_F(ScreenDrawTarget, LeavingTheFrontBufferPresentsItFirst) {
  struct Step {
    int from, to;
    int presents;  // presents made by the switch
  };
  const Step steps[] = {
      {VN_DRAWTARGET_FRONT, VN_DRAWTARGET_BACK, 1},
      {VN_DRAWTARGET_FRONT, VN_DRAWTARGET_FRONT, 1},
      {VN_DRAWTARGET_BACK, VN_DRAWTARGET_FRONT, 0},
      {VN_DRAWTARGET_BACK, VN_DRAWTARGET_BACK, 0},
      {VN_DRAWTARGET_FRONT, -1, 0},  // an invalid id changes nothing
  };
  for (const Step& s : steps) {
    ASSERT_EQ(SelectDrawTarget(s.from), 0);
    const int before = Graphics.presentsMade;
    SelectDrawTarget(s.to);
    EXPECT_EQ(Graphics.presentsMade - before, s.presents) << s.from << " -> " << s.to;
  }
}

TEST_F(ScreenDrawTarget, TheFrontBufferIsPresentedEvery32MsWhileSelected) {
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_FRONT), 0);
  EXPECT_EQ(Graphics.frontTimerRunning, 1);
  const int start = Graphics.presentsMade;
  screentest::PumpFor(400);
  // About twelve ticks; frame pacing and a busy machine may take some.
  EXPECT_GE(Graphics.presentsMade - start, 4);

  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  screentest::PumpFor(100);  // the next tick finds the back buffer and stops
  EXPECT_EQ(Graphics.frontTimerRunning, 0);
  const int stopped = Graphics.presentsMade;
  screentest::PumpFor(200);
  EXPECT_EQ(Graphics.presentsMade, stopped);
}

TEST_F(ScreenDrawTarget, FurtherSlotsTakeDrawableGraphsOnly) {
  const int second = MakeDrawableGraph(320, 240);
  ASSERT_NE(second, -1);
  const int third = MakeDrawableGraph(320, 240);
  struct Case {
    const char* name;
    int slot, target, surface, mip;
    int result;
  };
  const Case cases[] = {
      {"slot -1", -1, second, 0, 0, -1},
      {"slot 8", 8, second, 0, 0, -1},
      {"slot 100", 100, second, 0, 0, -1},
      {"the back buffer in slot 1", 1, VN_DRAWTARGET_BACK, 0, 0, -1},
      {"surface 1", 1, second, 1, 0, -1},
      {"mip level 2", 1, second, 0, 2, -1},
      {"slot 0 with a surface", 0, second, 3, 0, -1},
      {"slot 1", 1, second, 0, 0, 0},
      {"slot 2", 2, third, 0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectRenderTargetSlot(c.slot, c.target, c.surface, c.mip), c.result) << c.name;
  EXPECT_EQ(GetDrawTarget(), VN_DRAWTARGET_BACK);
  EXPECT_EQ(D3D11State.bound.renderTargetCount, 3);
  EXPECT_EQ(D3D11State.bound.renderTargets[1], GetGraphRecord(second)->texture->target);
  EXPECT_EQ(D3D11State.bound.renderTargets[2], GetGraphRecord(third)->texture->target);

  // Every slot holding a target is cleared.
  SetClearColor(10, 20, 30, 40);
  ASSERT_EQ(ClearDrawTarget(), 0);
  for (int graph : {second, third}) {
    const Image image = screentest::ReadGraph(graph);
    EXPECT_EQ(screentest::Mismatches(image, [](int, int) { return Rgba{10, 20, 30, 40}; }, true), "");
  }
  // A slot is emptied with -1.
  EXPECT_EQ(SelectRenderTargetSlot(2, -1, 0, 0), 0);
  EXPECT_EQ(SelectRenderTargetSlot(1, -1, 0, 0), 0);
  EXPECT_EQ(Graphics.slots[2].target, -1);
  EXPECT_EQ(D3D11State.bound.renderTargetCount, 1);
  // Slot 0 through the slot call is SelectDrawTarget.
  EXPECT_EQ(SelectRenderTargetSlot(0, second, 0, 0), 0);
  EXPECT_EQ(GetDrawTarget(), second);
}

}  // namespace
