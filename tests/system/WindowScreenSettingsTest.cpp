// The screen settings the window layer is sized from: SetScreenMode before
// start-up, the query defaults, the 320 x 240 emulation, the display list
// with its modes, the full-screen mode choice by fit mode with its
// letterbox, and start-up's fallback from an unsupported 640 x 480 x 16.
#include <gtest/gtest.h>
#include <win32_native.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "core/VnLog.h"
#include "graphics/VnScreenSettings.h"
#include "system/VnSystem.h"

namespace {

using wintest::LinesInOrder;

// It adds nothing to the base fixture, whose reset gives every test unset screen settings and fit
// mode 0.
class WindowScreenSettingsTest : public wintest::WindowLayerTest {};

// The rows run in order on the same settings, so a refused row expects what the last accepted row
// stored. After 1280 x 720 with 0 bits is stored as 16, the 24-bit row fails and the query still
// gives 1280 x 720 x 16.
TEST_F(WindowScreenSettingsTest, SetScreenModeRecordsValidModesBeforeStartUp) {
  struct Case {
    int width, height, bits, refresh;
    int result;
    int storedWidth, storedHeight, storedBits;  // after the call
  };
  const Case cases[] = {
      {1280, 720, 32, 60, 0, 1280, 720, 32},
      {1280, 720, 0, 0, 0, 1280, 720, 16},    // 0 bits means 16
      {800, 600, 24, 60, -1, 1280, 720, 16},  // 24 bits are refused, nothing stored
      {800, 600, 8, 60, 0, 800, 600, 8},
      {0, 600, 16, 60, -1, 800, 600, 8},
      {800, -1, 16, 60, -1, 800, 600, 8},
      {1024, 768, 15, 60, -1, 800, 600, 8},
  };
  int32_t width = 0, height = 0;
  // With no mode set, the queries answer 640 x 480 at 16 bits instead of failing.
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 640);  // not set yet
  EXPECT_EQ(height, 480);
  EXPECT_EQ(GetScreenColorBits(), 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
    EXPECT_EQ(SetScreenMode(c.width, c.height, c.bits, c.refresh), c.result);
    GetScreenSize(&width, &height);
    EXPECT_EQ(width, c.storedWidth);
    EXPECT_EQ(height, c.storedHeight);
    EXPECT_EQ(GetScreenColorBits(), c.storedBits);
  }
}

TEST_F(WindowScreenSettingsTest, The320x240EmulationFixesTheSizeBeforeStartUpOnly) {
  ASSERT_EQ(SetScreenMode(1280, 720, 32, 60), 0);
  ASSERT_EQ(EnableEmulated320x240(), 0);
  int32_t width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  // The emulation replaces just the size; the 32 bits set before it stay.
  EXPECT_EQ(GetScreenColorBits(), 32);
  EXPECT_EQ(ScreenSettings.nearestPointStretch, 1);
  // Every later size becomes 320 x 240.
  ASSERT_EQ(SetScreenMode(1024, 768, 16, 0), 0);
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 320);
  ASSERT_EQ(StartLibrary(), 0);
  // Once the library runs, the call is refused, since the window has already been made.
  EXPECT_EQ(EnableEmulated320x240(), -1);
}

TEST_F(WindowScreenSettingsTest, TheDisplayListHasEveryMonitorAndItsModesOnce) {
  UseDesktop("2560x1440@60,taskbar=top:48,modes=2560x1440@60/1920x1080@60/1920x1080@60/1280x720@30|"
             "1920x1080@144,dpi=120,bits=16,modes=1920x1080@144/1920x1080@60");
  // The checks below index displays[0] and displays[1], so a wrong count has to stop the test
  // here. In the desktop text a bar separates the monitors, and one without a dpi entry gets 96.
  ASSERT_EQ(QueryDisplayCount(), 2);
  const DisplayInfo& first = ScreenSettings.displays[0];
  const DisplayInfo& second = ScreenSettings.displays[1];
  EXPECT_EQ(first.isPrimary, 1);
  EXPECT_EQ(second.isPrimary, 0);
  EXPECT_EQ(first.width, 2560);
  EXPECT_EQ(first.refreshRate, 60);
  EXPECT_EQ(first.dpiX, 96);
  EXPECT_EQ(second.monitorRect.left, 2560);  // right of the first by default
  EXPECT_EQ(second.width, 1920);
  EXPECT_EQ(second.refreshRate, 144);
  EXPECT_EQ(second.dpiX, 120);
  EXPECT_EQ(second.colorBits, 16);
  EXPECT_EQ(std::u16string(first.deviceName), u"\\\\.\\DISPLAY1");

  // The repeated 1920 x 1080 @ 60 is listed once.
  ASSERT_EQ(QueryDisplayModeCount(0), 3);
  struct Expected {
    int display, mode;
    DisplayMode value;
  };
  // Modes come back sorted, so 2560 x 1440, written first in the desktop text, is mode 2. A mode
  // or display index outside the list, negative ones included, gives -1 in all four fields instead
  // of an error code.
  const Expected expected[] = {
      // In the order the OS enumerates them (the headless desktop sorts them).
      {0, 0, {1280, 720, 32, 30}},   {0, 1, {1920, 1080, 32, 60}}, {0, 2, {2560, 1440, 32, 60}},
      {1, 0, {1920, 1080, 16, 60}},  {1, 1, {1920, 1080, 16, 144}},
      {0, 3, {-1, -1, -1, -1}},     {2, 0, {-1, -1, -1, -1}},     {-1, 0, {-1, -1, -1, -1}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::to_string(e.display) + "/" + std::to_string(e.mode));
    const DisplayMode m = QueryDisplayMode(e.display, e.mode);
    EXPECT_EQ(m.width, e.value.width);
    EXPECT_EQ(m.height, e.value.height);
    EXPECT_EQ(m.colorBits, e.value.colorBits);
    EXPECT_EQ(m.refreshRate, e.value.refreshRate);
  }
  EXPECT_EQ(QueryDisplayModeCount(1), 2);
  // A missing display answers -1, which keeps it apart from a display with an empty list.
  EXPECT_EQ(QueryDisplayModeCount(5), -1);
  ReleaseDisplayList();
  // The library was never started in this test, so there is no EndLibrary to finish the log; it is
  // closed by hand before it is read.
  LogClose();
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ディスプレイ情報のセットアップ開始",
                                            "No.0  モニター名：\\\\.\\DISPLAY1　2560x1440　32bit　60Hz  96x96dpi",
                                            "No.1  モニター名：\\\\.\\DISPLAY2　1920x1080　16bit　144Hz  120x120dpi",
                                            "モニターの数：2  ディスプレイデバイスの数：2", "ディスプレイ情報のセットアップ完了"}));
}

// The picture is scaled by the smaller of the two ratios and centred. For 1280 x 720 on 1920 x
// 1200 that is 1.5, giving 1920 x 1080 with (1200 - 1080) / 2 = 60 lines above and below. For 640
// x 480 on 1920 x 1080 it is 2.25, giving 1440 x 1080 with bars of 240 at the sides.
TEST_F(WindowScreenSettingsTest, FullScreenModeAndLetterboxFollowTheFitMode) {
  struct Case {
    const char* name;
    const char* desktop;
    int width, height, bits, refresh;  // the screen mode
    int fit;
    DisplayMode mode;
    int effective;
    RECT letterbox;
  };
  // The effective fit mode can differ from the requested one. Fit 1 becomes 3 when the desktop is
  // smaller than the screen. Fit 2 stays 2 for an exact match, becomes 3 for a whole multiple such
  // as 1280 x 960 for 640 x 480, and becomes 1 when there is none: 1024 x 768 is 1.6 times the
  // size, so it does not count.
  const Case cases[] = {
      {"desktop: 1280 x 720 letterboxed into 1920 x 1200", "1920x1200@60", 1280, 720, 32, 60, 0, {1920, 1200, 32, 60}, 0,
       {0, 60, 1920, 1140}},
      {"desktop: a 4:3 screen gets bars left and right", "1920x1080@60", 640, 480, 32, 60, 0, {1920, 1080, 32, 60}, 0,
       {240, 0, 1680, 1080}},
      {"fit 1: the desktop is large enough", "1920x1080@60", 1280, 720, 32, 60, 1, {1920, 1080, 32, 60}, 1,
       {0, 0, 1920, 1080}},
      {"fit 1: too small a desktop takes the largest mode", "1920x1080@60,modes=1920x1080/2560x1600@60/640x480", 2560,
       1600, 32, 60, 1, {2560, 1600, 32, 60}, 3, {0, 0, 2560, 1600}},
      {"fit 2: the exact size", "1920x1080@60,modes=1920x1080@60/1280x960@60/640x480@60", 640, 480, 32, 60, 2,
       {640, 480, 32, 60}, 2, {0, 0, 640, 480}},
      {"fit 2: the smallest multiple with the refresh", "1920x1080@60,modes=1920x1080@60/1280x960@75/640x480@60", 640,
       480, 32, 75, 2, {1280, 960, 32, 75}, 3, {0, 0, 1280, 960}},
      {"fit 2: no multiple falls back to fit 1", "1920x1080@60,modes=1920x1080@60/1024x768@60", 640, 480, 32, 60, 2,
       {1920, 1080, 32, 60}, 1, {240, 0, 1680, 1080}},
      {"fit 3: the largest area; the configured refresh among equals", "1920x1080@60,modes=1920x1080@50/1920x1080@60/1280x720@60", 1280, 720,
       32, 60, 3, {1920, 1080, 32, 60}, 3, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // UseDesktop also resets the layer, so it has to come before the screen mode and the fit mode
    // or it would wipe them.
    UseDesktop(c.desktop);
    ASSERT_EQ(SetScreenMode(c.width, c.height, c.bits, c.refresh), 0);
    ASSERT_EQ(SetFullScreenFitMode(c.fit), 0);
    // Besides returning the mode, this call settles the effective fit mode and the letterbox, so
    // both are read after it.
    const DisplayMode m = ChooseFullScreenMode();
    EXPECT_EQ(m.width, c.mode.width);
    EXPECT_EQ(m.height, c.mode.height);
    EXPECT_EQ(m.colorBits, c.mode.colorBits);
    EXPECT_EQ(m.refreshRate, c.mode.refreshRate);
    EXPECT_EQ(GetEffectiveFitMode(), c.effective);
    const RECT& r = ScreenSettings.letterbox;
    EXPECT_EQ(r.left, c.letterbox.left);
    EXPECT_EQ(r.top, c.letterbox.top);
    EXPECT_EQ(r.right, c.letterbox.right);
    EXPECT_EQ(r.bottom, c.letterbox.bottom);
  }
}

TEST_F(WindowScreenSettingsTest, AnUnsupported640x480x16FallsBackTo32Bits) {
  // Exclusive full screen (fit 3) on a desktop without 16-bit modes.
  UseDesktop("1920x1080@60,modes=1920x1080@60/640x480@60");
  ASSERT_EQ(SetScreenMode(640, 480, 16, 60), 0);
  ASSERT_EQ(SetFullScreenFitMode(3), 0);
  EXPECT_EQ(CheckConfiguredScreenMode(), 0);
  // The desktop offers 640 x 480 in 32 bits only, so the check changes the stored depth from 16 to
  // 32 and still reports success.
  EXPECT_EQ(GetScreenColorBits(), 32);
  // The software-only setting keeps 16 bits and runs them as 32, once.
  wintest::ResetWindowLayer();
  // The reset clears the settings but not the desktop variable, so this part and the next run on
  // the same list of modes.
  ASSERT_EQ(SetScreenMode(640, 480, 16, 60), 0);
  ASSERT_EQ(SetFullScreenFitMode(3), 0);
  ScreenSettings.softwareOnly = 1;
  EXPECT_EQ(CheckConfiguredScreenMode(), 0);
  EXPECT_EQ(GetScreenColorBits(), 16);
  // Here the stored depth is left alone and the change is carried by this flag instead.
  EXPECT_EQ(ScreenSettings.use32BitFallback, 1);
  // Another unsupported mode is kept as configured.
  wintest::ResetWindowLayer();
  ASSERT_EQ(SetScreenMode(1000, 700, 16, 60), 0);
  ASSERT_EQ(SetFullScreenFitMode(3), 0);
  // No listed mode is 1000 x 700, yet the check answers 0: it logs the mismatch and leaves the
  // settings, so a caller can't learn of it from the result.
  EXPECT_EQ(CheckConfiguredScreenMode(), 0);
  EXPECT_EQ(GetScreenColorBits(), 16);
  ReleaseDisplayList();
  LogClose();
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"設定されている画面設定 1000x700 16bit color", "対応している画面モードなし"}));
}

}  // namespace
