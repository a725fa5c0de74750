// Switching between window mode and full screen: the flag before start-up,
// the restyle and taskbar-aware placement of the running window, and the
// way back to a topmost pop-up over the display.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

using wintest::FindLine;
using wintest::LinesInOrder;

class ModeSwitchTest : public wintest::WindowLayerTest {};

// The signed pointer-sized value is narrowed to 32 unsigned bits, so it compares directly with the
// style constants.
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
DWORD ExStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)); }

RECT WindowRectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

TEST_F(ModeSwitchTest, BeforeStartUpOnlyTheFlagIsRecorded) {
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(WindowSystem.settings.windowMode, 1);
  EXPECT_EQ(WindowSystem.mainWindow, nullptr);
  EXPECT_EQ(ChangeWindowMode(1), 0);  // unchanged: logged, nothing else
  SetScreenMode(1280, 720, 32, 60);
  ASSERT_EQ(StartLibrary(), 0);
  // The visible bit is masked out because only the frame style chosen at creation matters here.
  EXPECT_EQ(StyleOf(WindowSystem.mainWindow) & ~WS_VISIBLE, 0x80CA0000u);
  EXPECT_EQ(ExStyleOf(WindowSystem.mainWindow), 0x100u);
  ASSERT_EQ(EndLibrary(), 0);
  const std::vector<std::string> lines = ReadLogLines();
  EXPECT_TRUE(LinesInOrder(lines, {"ChangeWindowMode実行 ", "ウインドウモードフラグが立てられました", "ChangeWindowMode実行 ",
                                   "Vantleライブラリの初期化処理開始", "ウインドウモード起動用のウインドウを作成します"}));
  // The second call changed nothing: one flag line only.
  const int flag = FindLine(lines, "ウインドウモードフラグが立てられました");
  EXPECT_EQ(FindLine(lines, "ウインドウモードフラグが立てられました", flag + 1), -1);
}

TEST_F(ModeSwitchTest, ToWindowModeTheWindowIsCentredBesideTheTaskbar) {
  struct Case {
    const char* desktop;
    int left, top;  // outer rectangle of 1296 x 759 for a 1280 x 720 screen
  };
  // The window is centred in the area the taskbar leaves free, rounding down. With the bar at the
  // bottom that area is 1920 x 1040: left is (1920 - 1296) / 2 = 312 and top is (1040 - 759) / 2 =
  // 140. A bar at the top shifts this by 40 to 180. A bar of 60 on the left gives 60 + (1860 -
  // 1296) / 2 = 342.
  const Case cases[] = {
      {"1920x1080@60,taskbar=bottom:40", 312, 140},
      {"1920x1080@60,taskbar=top:40", 312, 180},
      {"1920x1080@60,taskbar=left:60", 342, 160},
      {"1920x1080@60,taskbar=right:60", 282, 160},
      {"1920x1080@60,taskbar=none", 312, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    // The desktop is chosen before the library starts, and each pass ends the library again, so
    // every case gets a new window on its own desktop.
    UseDesktop(c.desktop);
    SetScreenMode(1280, 720, 32, 60);
    ASSERT_EQ(StartLibrary(), 0);
    HWND hwnd = WindowSystem.mainWindow;
    ASSERT_EQ(ChangeWindowMode(1), 0);
    // Callers may keep the handle across a switch, so the window must not be destroyed and created
    // anew.
    EXPECT_EQ(WindowSystem.mainWindow, hwnd);  // the same window, restyled
    EXPECT_EQ(StyleOf(hwnd), 0x80CA0000u | WS_VISIBLE);
    EXPECT_EQ(ExStyleOf(hwnd), 0x100u);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    const RECT outer = WindowRectOf(hwnd);
    EXPECT_EQ(outer.left, c.left);
    EXPECT_EQ(outer.top, c.top);
    EXPECT_EQ(outer.right - outer.left, 1296);
    EXPECT_EQ(outer.bottom - outer.top, 759);
    // The frame takes 8 pixels at the left, right and bottom and 31 at the top: 8 + 1280 + 8 =
    // 1296 and 31 + 720 + 8 = 759. The recorded client rectangle is in screen coordinates, hence
    // the offset from the outer corner.
    EXPECT_EQ(WindowSystem.clientScreenRect.left, c.left + 8);
    EXPECT_EQ(WindowSystem.clientScreenRect.top, c.top + 31);
    EXPECT_EQ(WindowSystem.clientScreenRect.right - WindowSystem.clientScreenRect.left, 1280);
    EXPECT_EQ(WindowSystem.clientScreenRect.bottom - WindowSystem.clientScreenRect.top, 720);
    // The switching mark must be cleared by the time the call returns.
    EXPECT_EQ(WindowSystem.modeSwitching, 0);
    EXPECT_EQ(PumpMessages(), 0);
    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ChangeWindowMode実行 ", "ウインドウモードフラグが立てられました",
                                              "ウインドウスタイルをウインドウモード用に変更します... 完了"}));
  }
}

TEST_F(ModeSwitchTest, BackToFullScreenTheWindowCoversTheDisplayOnTop) {
  SetScreenMode(1280, 720, 32, 60);
  // Starting in window mode makes the later call with 0 a real change; an unchanged flag would
  // only be logged.
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  HWND hwnd = WindowSystem.mainWindow;
  ASSERT_EQ(ChangeWindowMode(0), 0);
  EXPECT_EQ(StyleOf(hwnd) & ~WS_VISIBLE, static_cast<DWORD>(WS_POPUP));
  // Only the topmost bit is tested, so other extended bits may be set without failing the test.
  EXPECT_NE(ExStyleOf(hwnd) & WS_EX_TOPMOST, 0u);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  const RECT outer = WindowRectOf(hwnd);
  EXPECT_EQ(outer.left, 0);
  EXPECT_EQ(outer.top, 0);
  // Full screen covers the display's 1920 x 1080 rather than the 1280 x 720 requested as the
  // screen size.
  EXPECT_EQ(outer.right, 1920);
  EXPECT_EQ(outer.bottom, 1080);
  EXPECT_EQ(WindowSystem.clientScreenRect.right, 1920);
  // The recorded cursor state follows the mode: 0 in full screen, and 1 again after the return to
  // a window.
  EXPECT_EQ(WindowSystem.cursorShown, 0);
  // And to window mode once more: now with the visible bit in the style.
  ASSERT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(StyleOf(hwnd), 0x80CA0000u | WS_VISIBLE);
  EXPECT_EQ(WindowSystem.cursorShown, 1);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウインドウモードフラグが倒されました",
                                            "ウインドウスタイルをフルスクリーンモード用に変更します... 完了",
                                            "ウインドウモードフラグが立てられました",
                                            "ウインドウスタイルをウインドウモード用に変更します... 完了"}));
}

TEST_F(ModeSwitchTest, AWindowLargerThanTheFreeAreaKeepsItsClientOnTheScreen) {
  // 144 DPI: a 1920 x 1080 client area needs more than the display.
  UseDesktop("1920x1080@60,dpi=144,taskbar=bottom:40");
  // At 144 DPI the size is scaled by 144 / 96 = 1.5, so 1280 x 720 becomes a client area of 1920 x
  // 1080.
  SetScreenMode(1280, 720, 32, 60);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(ChangeWindowMode(1), 0);
  RECT client{};
  GetClientRect(WindowSystem.mainWindow, &client);
  EXPECT_EQ(client.right, 1920);
  EXPECT_EQ(client.bottom, 1080);
  // Centring the outer rectangle would push the client area past the screen's edge. The client's
  // corner is held at 0, 0 instead, which leaves the frame's left and top edges outside the
  // display.
  EXPECT_EQ(WindowSystem.clientScreenRect.left, 0);
  EXPECT_EQ(WindowSystem.clientScreenRect.top, 0);
}

TEST_F(ModeSwitchTest, AClosedWindowIsNotSwitched) {
  SetScreenMode(1280, 720, 32, 60);
  ASSERT_EQ(StartLibrary(), 0);
  // The close is only queued here; the pump below carries it out and reports the end with -1.
  VnHeadlessClose(WindowSystem.mainWindow);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(ChangeWindowMode(1), 0);
  // With the window gone the call still succeeds and records the flag, as it does before start-up.
  EXPECT_EQ(WindowSystem.settings.windowMode, 1);
  ASSERT_EQ(EndLibrary(), 0);
  // The restyle line must be absent from the log, which shows that no restyle was begun on the
  // closed window.
  EXPECT_EQ(FindLine(ReadLogLines(), "ウインドウスタイルをウインドウモード用に変更します"), -1);
}

}  // namespace
