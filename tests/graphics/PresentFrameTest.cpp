// The present, end to end through the device: the screen as the window
// shows it in window mode (1:1 and scaled), in desktop full screen (the
// letterbox with its borders in the clear colour) and with the 320 x 240
// emulation (nearest-point 2x); the result, the frame bookkeeping and the
// vertical-blank setting.
#include "ScreenTestSupport.h"

namespace {

using screentest::Image;
using screentest::Rgba;

class PresentFrameTest : public screentest::ScreenTest {};

// Distinct at every pixel of a small screen.
Rgba Gradient(int x, int y) { return Rgba{x & 255, y & 255, (x * 7 + y * 13) & 255, 255}; }

// Four quadrants of one colour each.
Rgba Quadrant(int x, int y, int width, int height) {
  // The order is top left, top right, bottom left, bottom right, which the index below relies on.
  static const Rgba colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  // The right half adds 1 and the bottom half adds 2: with 1280 x 720, (640, 100) gives index 1,
  // green, and (0, 360) gives index 2, blue.
  return colours[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)];
}

TEST_F(PresentFrameTest, AWindowShowsTheScreenPixelForPixel) {
  ASSERT_EQ(Start(320, 240, 1), 0);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  screentest::FillTexture(screentest::ScreenTexture(), Gradient);
  ASSERT_EQ(PresentFrame(), 0);
  const Image frame = screentest::ReadPresentedFrame();
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 240);
  EXPECT_EQ(screentest::Mismatches(frame, Gradient, true), "");
}

TEST_F(PresentFrameTest, DesktopFullScreenLetterboxesTheScreenWithClearColourBorders) {
  struct Case {
    int screenWidth, screenHeight;
    RECT box;  // where the screen lands on the 1920 x 1080 display
  };
  const Case cases[] = {
      {1280, 720, {0, 0, 1920, 1080}},
      {640, 480, {240, 0, 1680, 1080}},
      {1080, 1080, {420, 0, 1500, 1080}},
  };
  for (const Case& c : cases) {
    // All three screen sizes run inside one test, where the fixture's set-up runs just once, so
    // each round resets the layer itself. The clear colour is set again after the reset and before
    // the start, so the border colour is known in every round.
    screentest::ResetScreenLayer();
    SetClearColor(10, 20, 30, 0);
    ASSERT_EQ(Start(c.screenWidth, c.screenHeight, 0), 0);
    ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
    const int w = c.screenWidth, h = c.screenHeight;
    screentest::FillTexture(screentest::ScreenTexture(), [&](int x, int y) { return Quadrant(x, y, w, h); });
    ASSERT_EQ(PresentFrame(), 0);
    const Image frame = screentest::ReadPresentedFrame();
    ASSERT_EQ(frame.width, 1920);
    ASSERT_EQ(frame.height, 1080);
    const int boxWidth = c.box.right - c.box.left, boxHeight = c.box.bottom - c.box.top;
    // Bilinear filtering blends only where the quadrants meet and at the
    // box's edge; elsewhere every pixel is exact.
    const auto expected = [&](int x, int y) -> Rgba {
      // Right and bottom are exclusive: with the 640 x 480 screen, column 240 belongs to the box
      // and column 1680 to the border. The border is expected with 255 as its last component
      // although SetClearColor was given 0 there.
      if (x < c.box.left || x >= c.box.right || y < c.box.top || y >= c.box.bottom) return Rgba{10, 20, 30, 255};
      // Quadrants depend only on the halves, so evaluating them at the box's size gives the
      // stretched picture: the seam at column 320 of a 640-wide screen lands on box column 720,
      // display column 960.
      return Quadrant(x - c.box.left, y - c.box.top, boxWidth, boxHeight);
    };
    int checked = 0;
    std::string mismatches;
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        // Distances from the centre seams; 0 is the first pixel of the right or lower half. The
        // band of -2 to 1 skips two pixels on either side, columns 958 to 961 here, where the
        // filter mixes two colours.
        const int mx = x - c.box.left - boxWidth / 2, my = y - c.box.top - boxHeight / 2;
        const bool nearSeam = (mx >= -2 && mx <= 1) || (my >= -2 && my <= 1);
        // Three pixels around each side of the box, for example columns 239 to 241 and 1678 to
        // 1680. Where the box touches the display's edge, part of the band lies outside and only
        // two rows or columns are skipped.
        const bool nearEdge = (x >= c.box.left - 1 && x <= c.box.left + 1) || (x >= c.box.right - 2 && x <= c.box.right) ||
                              (y >= c.box.top - 1 && y <= c.box.top + 1) || (y >= c.box.bottom - 2 && y <= c.box.bottom);
        if (nearSeam || nearEdge) continue;
        ++checked;
        // The length limit keeps a wholly wrong frame from building a message of two million
        // positions.
        if (!(frame.At(x, y) == expected(x, y)) && mismatches.size() < 200)
          mismatches += "(" + std::to_string(x) + ", " + std::to_string(y) + ") ";
      }
    }
    EXPECT_EQ(mismatches, "") << c.screenWidth << "x" << c.screenHeight;
    // Guards against bands that swallow the picture, which would let the comparison pass on
    // nothing. Of 2073600 pixels, 1912 x 1072 = 2049664 remain for the full-size box and 1910 x
    // 1072 = 2047520 for the other two.
    EXPECT_GT(checked, 1900000);
  }
}

TEST_F(PresentFrameTest, TheEmulated320x240ScreenIsStretchedTwiceWithNearestPoints) {
  // Emulation and window mode are both chosen before StartLibrary. No size is passed: the screen
  // must come out as 320 x 240 by itself while the presented frame is 640 x 480.
  ASSERT_EQ(EnableEmulated320x240(), 0);
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  int32_t w = 0, h = 0;
  GetScreenSize(&w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  screentest::FillTexture(screentest::ScreenTexture(), Gradient);
  ASSERT_EQ(PresentFrame(), 0);
  const Image frame = screentest::ReadPresentedFrame();
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  // Each screen pixel must fill a 2 x 2 block, so window columns 100 and 101 both show screen
  // column 50. No seams are skipped, because nearest-point sampling never blends.
  EXPECT_EQ(screentest::Mismatches(frame, [](int x, int y) { return Gradient(x / 2, y / 2); }, true), "");
}

TEST_F(PresentFrameTest, AScaledWindowStretchesTheScreen) {
  WindowSystem.settings.windowScaleX = 2.0;
  WindowSystem.settings.windowScaleY = 2.0;
  ASSERT_EQ(Start(320, 240, 1), 0);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  // 16 x 16 blocks: bilinear filtering at 2x blends only next to a block edge.
  const auto blocks = [](int x, int y) { return Rgba{(x / 16) * 12, (y / 16) * 16, ((x / 16 + y / 16) % 2) * 255, 255}; };
  // The screen holds 20 x 15 blocks, so red reaches 19 * 12 = 228 and green 14 * 16 = 224: nothing
  // overflows a byte and no two blocks share a colour.
  screentest::FillTexture(screentest::ScreenTexture(), blocks);
  ASSERT_EQ(PresentFrame(), 0);
  const Image frame = screentest::ReadPresentedFrame();
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  std::string mismatches;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // A block is 32 window pixels wide after scaling; remainders 0, 1, 30 and 31 lie next to a
      // neighbour and are skipped, leaving 28 x 28 exact pixels in each.
      if (x % 32 < 2 || x % 32 > 29 || y % 32 < 2 || y % 32 > 29) continue;
      if (!(frame.At(x, y) == blocks(x / 2, y / 2)) && mismatches.size() < 200)
        mismatches += "(" + std::to_string(x) + ", " + std::to_string(y) + ") ";
    }
  }
  EXPECT_EQ(mismatches, "");
}

TEST_F(PresentFrameTest, PresentsOnlyWhileTheLibraryRuns) {
  EXPECT_EQ(PresentFrame(), -1);
  ASSERT_EQ(Start(160, 120, 1), 0);
  EXPECT_EQ(PresentFrame(), 0);
  Library.quitRequested = 1;
  // A refused present must not be counted either, so the counter is compared as well as the
  // result.
  const int before = Graphics.presentsMade;
  EXPECT_EQ(PresentFrame(), -1);
  EXPECT_EQ(Graphics.presentsMade, before);
  // The refusal leaves no lasting state: once the flag is cleared, the next present succeeds.
  Library.quitRequested = 0;
  EXPECT_EQ(PresentFrame(), 0);
}

TEST_F(PresentFrameTest, EachPresentClosesTheFramesDrawCallCountAndTime) {
  ASSERT_EQ(Start(160, 120, 1), 0);
  ASSERT_EQ(SelectDrawTarget(VN_DRAWTARGET_BACK), 0);
  // Closes whatever was counted up to here, so the first round starts from zero.
  ASSERT_EQ(PresentFrame(), 0);
  // The 0 between two busy frames shows that a frame without draws reports 0 and not the count of
  // the frame before.
  for (int draws : {3, 0, 17}) {
    for (int i = 0; i < draws; ++i) CountGraphicsDrawCall();
    const int64_t timeBefore = Graphics.lastPresentTime;
    ASSERT_EQ(PresentFrame(), 0);
    // A 1:1 present copies into the window without a draw call of its own.
    EXPECT_EQ(GetLastFrameDrawCallCount(), draws) << draws;
    EXPECT_EQ(GetFrameDrawCallCount(), 0);
    // Strictly later, so the clock has to advance between two presents even in the round without
    // draws.
    EXPECT_GT(Graphics.lastPresentTime, timeBefore);
  }
}

TEST_F(PresentFrameTest, TheVerticalBlankWaitCanBeSwitchedOff) {
  // Set before the start, and checked again after it, because the start must keep the choice.
  EXPECT_EQ(SetPresentWaitsForVBlank(0), 0);
  EXPECT_EQ(Graphics.waitForVBlank, 0);
  ASSERT_EQ(Start(160, 120, 1), 0);
  EXPECT_EQ(Graphics.waitForVBlank, 0);
  EXPECT_EQ(PresentFrame(), 0);
  // Any non-zero argument would do to switch the wait on; the setting is held as 0 or 1, so 5
  // reads back as 1. The change is made while the library runs and presenting goes on.
  EXPECT_EQ(SetPresentWaitsForVBlank(5), 0);
  EXPECT_EQ(Graphics.waitForVBlank, 1);
  EXPECT_EQ(PresentFrame(), 0);
}

}  // namespace
