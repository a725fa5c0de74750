// Where the present puts the screen: the letterbox rectangle, the
// full-screen fit modes and their display-mode choice, and the source and
// destination rectangles of the stretch in full screen and in a window
// (scaled, centred in a larger window, cut by a smaller one, the 320 x 240
// emulation).
#include "ScreenTestSupport.h"

namespace {

// Left, top, right, bottom as a vector, which the test macros can compare and print whole.
std::vector<int> Of(const RECT& r) { return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom)}; }

// The tests here never call Start: they pass sizes or fill the global settings themselves and
// check the numbers that come back.
class PresentRects : public screentest::ScreenTest {};

TEST_F(PresentRects, TheLetterboxKeepsTheAspectRatioCentred) {
  struct Case {
    int displayWidth, displayHeight, screenWidth, screenHeight;
    std::vector<int> rect;
  };
  // The tighter direction sets the scale and the rest is split in two. For 1280 x 720 on 1920 x
  // 1200, the width gives 1920 x 1080 and bars of (1200 - 1080) / 2 = 60. Sizes and left margins
  // round down: on 1001 x 500 the square is 500 wide and the spare 501 gives 250 left, 251 right.
  // On 3 x 1, the width 16 / 9 becomes 1, with a margin of 1.
  const Case cases[] = {
      {1920, 1200, 1280, 720, {0, 60, 1920, 1140}},  // bars above and below
      {1920, 1080, 1280, 720, {0, 0, 1920, 1080}},   // same shape: the whole display
      {1920, 1080, 640, 480, {240, 0, 1680, 1080}},  // bars left and right
      {1280, 1024, 1280, 720, {0, 152, 1280, 872}},
      {1366, 768, 800, 600, {171, 0, 1195, 768}},    // odd margin rounds down on the left
      {1001, 500, 1000, 1000, {250, 0, 750, 500}},
      {1920, 1080, 0, 0, {240, 0, 1680, 1080}},      // an unset screen is 640 x 480
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {1, 1, 1280, 720, {0, 0, 1, 1}},               // too small for the shape: still one pixel
      {3, 1, 1280, 720, {1, 0, 2, 1}},
      {1, 3, 1280, 720, {0, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Of(ComputeLetterboxRect(c.displayWidth, c.displayHeight, c.screenWidth, c.screenHeight)), c.rect)
        << c.screenWidth << "x" << c.screenHeight << " on " << c.displayWidth << "x" << c.displayHeight;
  }
}

TEST_F(PresentRects, FitModesChooseTheDisplayModeAndTheLetterbox) {
  // Here fit is the mode asked for and effective the one reported after the choice. They differ
  // when the request can't be met as such: fit 1 turns into 3 on too small a desktop, and fit 2
  // into 3 for a multiple above 1 or into 1 when there is no multiple.
  struct Case {
    const char* name;
    const char* desktop;
    int screenWidth, screenHeight, refreshRate;
    int fit;
    DisplayMode mode;
    int effective;
    std::vector<int> letterbox;
  };
  // The letterbox is computed for the chosen mode, not for the desktop: 1280 x 720 in 2048 x 1536
  // is 1152 high, with bars of (1536 - 1152) / 2 = 192. In 1080 x 1920 the height 607.5 becomes
  // 607 and the spare 1313 gives a top of 656. With fit 3 the area outweighs the refresh rate, so
  // 2560 x 1440 wins at 30 although 60 was asked for.
  const Case cases[] = {
      {"desktop", "1920x1080@60", 1280, 720, 60, 0, {1920, 1080, 32, 60}, 0, {0, 0, 1920, 1080}},
      {"desktop, 4:3 screen", "1920x1080@60", 640, 480, 60, 0, {1920, 1080, 32, 60}, 0, {240, 0, 1680, 1080}},
      {"desktop if large enough", "1920x1080@60", 1280, 720, 60, 1, {1920, 1080, 32, 60}, 1, {0, 0, 1920, 1080}},
      {"too small a desktop takes the largest mode", "1024x768@60,modes=1024x768@60/2048x1536@30/800x600@60",
       1280, 720, 60, 1, {2048, 1536, 32, 30}, 3, {0, 192, 2048, 1344}},
      {"exact multiple of factor 1", "1920x1080@60,modes=1920x1080@60/1280x960@60/640x480@60", 640, 480, 60, 2,
       {640, 480, 32, 60}, 2, {0, 0, 640, 480}},
      {"exact multiple of factor 2", "1920x1080@60,modes=1920x1080@60/1280x960@60/800x600@60", 640, 480, 60, 2,
       {1280, 960, 32, 60}, 3, {0, 0, 1280, 960}},
      {"the refresh rate decides between multiples", "1920x1080@60,modes=1920x1080@60/640x480@75/1280x960@60", 640,
       480, 60, 2, {1280, 960, 32, 60}, 3, {0, 0, 1280, 960}},
      {"no multiple falls back to the desktop", "1920x1080@60,modes=1920x1080@60/1280x720@60", 700, 500, 60, 2,
       {1920, 1080, 32, 60}, 1, {204, 0, 1716, 1080}},
      {"largest", "1920x1080@60,modes=1920x1080@60/2560x1440@30/1280x720@60", 1280, 720, 60, 3, {2560, 1440, 32, 30},
       3, {0, 0, 2560, 1440}},
      // Equal areas: the first the OS lists wins, and it lists the narrowest first.
      {"largest, first listed of equal areas", "1920x1080@60,modes=1920x1080@60/1080x1920@60/1280x720@60", 1280, 720,
       60, 3, {1080, 1920, 32, 60}, 3, {0, 656, 1080, 1263}},
  };
  // The display list takes the OS version the start-up's system report records.
  const int osCode = SystemInfo.osCode;
  SystemInfo.osCode = 268;
  for (const Case& c : cases) {
    // The desktop and its mode list, the wanted size and rate, and the fit mode are all inputs of
    // the choice, so they are in place before ChooseFullScreenMode is called.
    UseDesktop(c.desktop);
    ASSERT_EQ(SetScreenMode(c.screenWidth, c.screenHeight, 32, c.refreshRate), 0) << c.name;
    ASSERT_EQ(SetFullScreenFitMode(c.fit), 0) << c.name;
    const DisplayMode mode = ChooseFullScreenMode();
    EXPECT_EQ((std::vector<int>{mode.width, mode.height, mode.colorBits, mode.refreshRate}),
              (std::vector<int>{c.mode.width, c.mode.height, c.mode.colorBits, c.mode.refreshRate}))
        << c.name;
    // Read after the choice because it depends on the mode found: the same request for fit 2
    // reports 2 for 640 x 480 itself and 3 for 1280 x 960.
    EXPECT_EQ(GetEffectiveFitMode(), c.effective) << c.name;
    EXPECT_EQ(Of(ScreenSettings.letterbox), c.letterbox) << c.name;
  }
  SystemInfo.osCode = osCode;
}

TEST_F(PresentRects, TheStretchGoesIntoTheLetterboxOrTheScaledClientArea) {
  // An empty letterbox initialiser means four zeros. Window cases use it since they take their
  // destination from scale and client size.
  struct Case {
    const char* name;
    int windowMode, fit;
    int screenWidth, screenHeight, emulate;
    double scaleX, scaleY;
    RECT letterbox;
    int backBufferWidth, backBufferHeight;
    std::vector<int> source, destination;
  };
  // In a window the destination is the screen times the scale, doubled again under emulation: 320
  // * 2 * 1.5 = 960. Spare room is halved on both sides, (1400 - 1280) / 2 = 60. When the client
  // area is too small, the source is cut to match so that the scale holds: 700 rows at scale 2
  // show 350 screen rows. A full-screen case with a zero letterbox works it out from the back
  // buffer: 640 x 480 on 1920 x 1200 is 1600 wide, from column 160.
  const Case cases[] = {
      {"full screen, desktop letterbox", 0, 0, 1280, 720, 0, 1, 1, {0, 0, 1920, 1080}, 1920, 1080,
       {0, 0, 1280, 720}, {0, 0, 1920, 1080}},
      {"full screen, 4:3 letterbox", 0, 0, 640, 480, 0, 1, 1, {240, 0, 1680, 1080}, 1920, 1080, {0, 0, 640, 480},
       {240, 0, 1680, 1080}},
      {"full screen without a letterbox yet", 0, 1, 640, 480, 0, 1, 1, {0, 0, 0, 0}, 1920, 1200, {0, 0, 640, 480},
       {160, 0, 1760, 1200}},
      {"exclusive exact mode", 0, 2, 1280, 720, 0, 1, 1, {0, 0, 1280, 720}, 1280, 720, {0, 0, 1280, 720},
       {0, 0, 1280, 720}},
      {"window, 1:1", 1, 0, 1280, 720, 0, 1, 1, {}, 1280, 720, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
      {"window scaled twice", 1, 0, 640, 480, 0, 2, 2, {}, 1280, 960, {0, 0, 640, 480}, {0, 0, 1280, 960}},
      {"window scaled by 1.25 and 1.5", 1, 0, 640, 480, 0, 1.25, 1.5, {}, 800, 720, {0, 0, 640, 480},
       {0, 0, 800, 720}},
      {"window larger than the screen: centred", 1, 0, 1280, 720, 0, 1, 1, {}, 1400, 800, {0, 0, 1280, 720},
       {60, 40, 1340, 760}},
      {"window smaller than the screen: cut", 1, 0, 1280, 720, 0, 1, 1, {}, 1000, 600, {0, 0, 1000, 600},
       {0, 0, 1000, 600}},
      {"scaled window cut in height", 1, 0, 640, 480, 0, 2, 2, {}, 1280, 700, {0, 0, 640, 350}, {0, 0, 1280, 700}},
      {"320 x 240 emulation", 1, 0, 320, 240, 1, 1, 1, {}, 640, 480, {0, 0, 320, 240}, {0, 0, 640, 480}},
      {"320 x 240 emulation scaled", 1, 0, 320, 240, 1, 1.5, 1.5, {}, 960, 720, {0, 0, 320, 240}, {0, 0, 960, 720}},
  };
  for (const Case& c : cases) {
    // Every case writes all of these globals, so none inherits a value from the case before.
    WindowSystem.settings.windowMode = c.windowMode;
    ScreenSettings.effectiveFitMode = c.fit;
    ScreenSettings.queryWidth = c.screenWidth;
    ScreenSettings.queryHeight = c.screenHeight;
    ScreenSettings.mode.emulate320x240 = c.emulate;
    WindowSystem.windowScaleX = c.scaleX;
    WindowSystem.windowScaleY = c.scaleY;
    ScreenSettings.letterbox = c.letterbox;
    RECT source{}, destination{};
    EXPECT_EQ(ComputePresentRects(c.backBufferWidth, c.backBufferHeight, &source, &destination), 0) << c.name;
    EXPECT_EQ(Of(source), c.source) << c.name;
    EXPECT_EQ(Of(destination), c.destination) << c.name;
  }
  // The last case leaves a scale of 1.5 behind; zeroing it keeps that from reaching tests that run
  // later in the same process. The loop has only EXPECT checks, so this line is reached even after
  // a mismatch.
  WindowSystem.windowScaleX = WindowSystem.windowScaleY = 0;
}

}  // namespace
