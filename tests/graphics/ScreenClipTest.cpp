// The draw area: SetDrawClipRect orders and clamps the rectangle to the
// target, keeps the request, builds the draw-area viewport and hands the
// area to the device as its viewport; an empty area draws nothing.
#include "ScreenTestSupport.h"

#include "graphics/VnCamera.h"

namespace {

// The tests rely on a back buffer of 320 x 240 being the target when they begin.
class ScreenClip : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_EQ(Start(320, 240, 1), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  }
};

// x1 to y2 go into the call as they stand, swapped or out of range. left to bottom are the area
// expected after ordering and clamping, and empty is the expected flag.
struct ClipCase {
  const char* name;
  int graphWidth, graphHeight;  // 0: the back buffer (320 x 240)
  int x1, y1, x2, y2;
  int left, top, right, bottom;
  int empty;
};

// Each axis is ordered on its own, then both ends are clamped. For the rectangle right of the
// target, 400 and 500 both become 320, so the width is 0 and the area counts as empty.
TEST_F(ScreenClip, OrdersAndClampsTheRectangleToTheTarget) {
  const ClipCase cases[] = {
      {"in order", 0, 0, 10, 20, 110, 120, 10, 20, 110, 120, 0},
      {"corners swapped", 0, 0, 100, 80, 10, 10, 10, 10, 100, 80, 0},
      {"x swapped only", 0, 0, 50, 5, 20, 60, 20, 5, 50, 60, 0},
      {"zero width", 0, 0, 5, 5, 5, 50, 5, 5, 5, 50, 1},
      {"zero height", 0, 0, 0, 7, 320, 7, 0, 7, 320, 7, 1},
      {"past every edge", 0, 0, -20, -30, 400, 300, 0, 0, 320, 240, 0},
      {"wholly right of the target", 0, 0, 400, 300, 500, 600, 320, 240, 320, 240, 1},
      {"wholly above the target", 0, 0, 10, -50, 20, -1, 10, 0, 20, 0, 1},
      {"whole screen", 0, 0, 0, 0, 320, 240, 0, 0, 320, 240, 0},
      {"graph, clamped to its size", 100, 50, 0, 0, 320, 240, 0, 0, 100, 50, 0},
      {"graph, inside", 100, 50, 90, 40, 10, 5, 10, 5, 90, 40, 0},
  };
  for (const ClipCase& c : cases) {
    if (c.graphWidth != 0) {
      const int graph = MakeDrawableGraph(c.graphWidth, c.graphHeight);
      ASSERT_EQ(SelectDrawTarget(graph), 0) << c.name;
    } else {
      ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0) << c.name;
    }
    // An empty area is no error: the call answers 0 for it as well.
    EXPECT_EQ(SetDrawClipRect(c.x1, c.y1, c.x2, c.y2), 0) << c.name;
    int32_t l, t, r, b;
    ASSERT_EQ(GetDrawClipRect(&l, &t, &r, &b), 0);
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{c.left, c.top, c.right, c.bottom})) << c.name;
    EXPECT_EQ(GetDrawAreaEmpty(), c.empty) << c.name;
    // The request is kept raw. For the swapped corners it stays 100, 80, 10, 10 while the area is
    // 10, 10, 100, 80.
    EXPECT_EQ((std::vector<int>{Graphics.clipRequest[0], Graphics.clipRequest[1], Graphics.clipRequest[2],
                                Graphics.clipRequest[3]}),
              (std::vector<int>{c.x1, c.y1, c.x2, c.y2}))
        << c.name;
    // The camera's draw area follows.
    EXPECT_EQ((std::vector<int>{Transform.drawAreaLeft, Transform.drawAreaTop, Transform.drawAreaRight,
                                Transform.drawAreaBottom}),
              (std::vector<int>{c.left, c.top, c.right, c.bottom}))
        << c.name;
    EXPECT_EQ(Transform.drawAreaEmpty, c.empty) << c.name;
  }
}

TEST_F(ScreenClip, TheAreaBecomesTheViewportUnlessEmpty) {
  ASSERT_EQ(SetDrawClipRect(100, 80, 10, 10), 0);
  // A reference, so the checks after the second SetDrawClipRect read the viewport as it is then.
  const D3D11_VIEWPORT& v = D3D11State.bound.viewport;
  EXPECT_EQ(v.TopLeftX, 10.0f);
  EXPECT_EQ(v.TopLeftY, 10.0f);
  EXPECT_EQ(v.Width, 90.0f);
  EXPECT_EQ(v.Height, 70.0f);
  EXPECT_EQ(v.MinDepth, 0.0f);
  EXPECT_EQ(v.MaxDepth, 1.0f);
  // The draw-area viewport maps device corners onto the area's corners
  // (device y up, screen y down).
  const Mat4d& m = Transform.drawAreaViewport.d;
  // The scale sits on the diagonal and the offset in row 3. In x, a scale of 45 and an offset of
  // 55 give 10 and 100; in y, -35 and 45 give 10 at the top and 80 at the bottom.
  EXPECT_DOUBLE_EQ(-1 * m.m[0][0] + m.m[3][0], 10.0);
  EXPECT_DOUBLE_EQ(1 * m.m[0][0] + m.m[3][0], 100.0);
  EXPECT_DOUBLE_EQ(1 * m.m[1][1] + m.m[3][1], 10.0);
  EXPECT_DOUBLE_EQ(-1 * m.m[1][1] + m.m[3][1], 80.0);

  const Mat4d before = Transform.drawAreaViewport.d;
  // Zero width. The flag changes, but the device viewport and the draw-area matrix keep the values
  // of the last area that was not empty.
  ASSERT_EQ(SetDrawClipRect(5, 5, 5, 50), 0);
  EXPECT_EQ(GetDrawAreaEmpty(), 1);
  EXPECT_EQ(v.Width, 90.0f);
  EXPECT_EQ(memcmp(&before, &Transform.drawAreaViewport.d, sizeof before), 0);
}

TEST_F(ScreenClip, ASelectedTargetStartsWithItsWholeArea) {
  // A small area on the old target, which must not carry over to the graph.
  ASSERT_EQ(SetDrawClipRect(1, 2, 3, 4), 0);
  const int graph = MakeDrawableGraph(64, 32);
  ASSERT_EQ(SelectDrawTarget(graph), 0);
  int32_t l, t, r, b;
  GetDrawClipRect(&l, &t, &r, &b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 0, 64, 32}));
  EXPECT_EQ(D3D11State.bound.viewport.Width, 64.0f);
}

// With the keep-draw-settings setting the request is applied to the new
// target again, and the camera stays.
TEST_F(ScreenClip, KeepingDrawSettingsReappliesTheRequest) {
  Graphics.keepDrawSettingsOnTargetChange = 1;
  ASSERT_EQ(SetDrawClipRect(10, 10, 300, 200), 0);
  const double centreX = Transform.cameraCentreX;
  const int graph = MakeDrawableGraph(100, 50);
  ASSERT_EQ(SelectDrawTarget(graph), 0);
  // Switched off before the checks, so a failing one does not leave the setting on for later
  // tests.
  Graphics.keepDrawSettingsOnTargetChange = 0;
  int32_t l, t, r, b;
  GetDrawClipRect(&l, &t, &r, &b);
  // The request 10, 10, 300, 200 is clamped again, this time to 100 x 50, giving 10, 10, 100, 50.
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{10, 10, 100, 50}));
  // A default camera for the graph would be centred on x = 50, so an unchanged centre shows that
  // none was installed.
  EXPECT_EQ(Transform.cameraCentreX, centreX);
}

}  // namespace
