// The main window's procedure: what each message does to the window
// layer's state and what it answers, on the real headless window.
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

// The base fixture resets the window layer before and after each test, so hwnd_ is valid just
// between Start and the next reset or close. A test that resets midway calls Start again to
// refresh it.
class WindowProcedureTest : public wintest::WindowLayerTest {
 protected:
  // The screen and window modes have to be set before StartLibrary, because the window is created
  // from them. The closing PumpMessages handles what start-up queued, so a case then sees just the
  // messages it sends. A failed ASSERT here returns from Start alone; the calling test body
  // carries on.
  void Start(int windowMode) {
    SetScreenMode(1280, 720, 32, 60);
    ChangeWindowMode(windowMode);
    ASSERT_EQ(StartLibrary(), 0);
    hwnd_ = WindowSystem.mainWindow;
    ASSERT_NE(hwnd_, nullptr);
    PumpMessages();
  }
  HWND hwnd_ = nullptr;
};

// Turns in one direction add up, but a turn the other way starts again from its own delta. With
// -120, -120, +120 the total goes to -240 and then to 120, not to -120 as a plain sum would give.
TEST_F(WindowProcedureTest, WheelTurnsAccumulateUntilTheDirectionChanges) {
  Start(1);
  struct Case {
    const char* name;
    UINT message;
    std::vector<int> deltas;
    int expected;
  };
  const Case cases[] = {
      {"same direction adds", WM_MOUSEWHEEL, {120, 120, 120}, 360},
      {"+120 after -240 leaves +120", WM_MOUSEWHEEL, {-120, -120, 120}, 120},
      {"-120 after +240 leaves -120", WM_MOUSEWHEEL, {240, -120}, -120},
      {"fine steps add", WM_MOUSEWHEEL, {30, 30, 60}, 120},
      {"horizontal wheel alike", WM_MOUSEHWHEEL, {-120, -120, 120}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both totals carry over between messages, so each row has to begin from zero.
    WindowSystem.wheel = WindowSystem.hWheel = 0;
    for (int delta : c.deltas) {
      // The wheel delta travels in the high word of wParam. Going through short to WORD keeps the
      // sign bits, so -120 is sent as 0xFF88 and reads back as -120.
      SendMessageW(hwnd_, c.message, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), 0);
    }
    EXPECT_EQ(c.message == WM_MOUSEWHEEL ? WindowSystem.wheel : WindowSystem.hWheel, c.expected);
    // The total of the other wheel must stay untouched, which shows that the two axes are kept
    // apart.
    EXPECT_EQ(c.message == WM_MOUSEWHEEL ? WindowSystem.hWheel : WindowSystem.wheel, 0);
  }
}

TEST_F(WindowProcedureTest, MessagesAnswerAndMarkAsTheWindowLayerDefines) {
  Start(1);
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    LRESULT expected;
    int deviceChanged, displayChanged;
  };
  const Case cases[] = {
      {"screen saver refused", WM_SYSCOMMAND, SC_SCREENSAVE, 1, 0, 0},
      {"monitor power-off refused", WM_SYSCOMMAND, SC_MONITORPOWER, 1, 0, 0},
      {"system character swallowed", WM_SYSCHAR, 'x', 0, 0, 0},
      {"device nodes changed", WM_DEVICECHANGE, 7, 0, 1, 0},
      {"another device event", WM_DEVICECHANGE, 0x8000, 0, 0, 0},
      {"display change to 32 bits", WM_DISPLAYCHANGE, 32, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSystem.deviceChanged = WindowSystem.displayChanged = 0;
    // SendMessageW calls the procedure directly, so the answer and both marks can be checked at
    // once, before any pump has a chance to clear them.
    EXPECT_EQ(SendMessageW(hwnd_, c.message, c.wParam, 0), c.expected);
    EXPECT_EQ(WindowSystem.deviceChanged, c.deviceChanged);
    EXPECT_EQ(WindowSystem.displayChanged, c.displayChanged);
  }
  // The character is swallowed with answer 0 yet still recorded, and the messages of the later
  // rows leave it in place.
  EXPECT_EQ(WindowSystem.lastSysChar, 'x');
  // The pump re-enumerates the joypads on a device change and clears it.
  SendMessageW(hwnd_, WM_DEVICECHANGE, 7, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(WindowSystem.deviceChanged, 0);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(WindowSystem.closePosted, 0);
}

TEST_F(WindowProcedureTest, ADisplayChangeTo24Or8BitsClosesTheWindowOnce) {
  for (int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    // This ends the library if it still runs and clears the state, so the second colour depth gets
    // a new window and a closePosted of zero.
    wintest::ResetWindowLayer();
    Start(1);
    SendMessageW(hwnd_, WM_DISPLAYCHANGE, bits, MAKELPARAM(1920, 1080));
    // The repeat arrives while the first close is still pending, and it must not post another.
    SendMessageW(hwnd_, WM_DISPLAYCHANGE, bits, MAKELPARAM(1920, 1080));
    EXPECT_EQ(WindowSystem.closePosted, 1);
    // The close is posted rather than carried out inside SendMessageW, so the window goes away
    // only once messages are pumped.
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd_); }, 2000));
    EXPECT_EQ(PumpMessages(), -1);
    ASSERT_EQ(EndLibrary(), 0);
    const std::vector<std::string> lines = ReadLogLines();
    EXPECT_TRUE(LinesInOrder(lines, {"画面が24ビットカラー、又は8ビットカラーに変更されたため終了します",
                                     "ウインドウを閉じようとしています", "ウインドウが破棄されようとしています"}));
    // One close message only: the window was asked to close once.
    const int first = FindLine(lines, "ウインドウを閉じようとしています");
    // Searching from the line after the first match makes -1 mean that there is no second closing
    // line.
    EXPECT_EQ(FindLine(lines, "ウインドウを閉じようとしています", first + 1), -1);
  }
}

TEST_F(WindowProcedureTest, ClosingEndsTheLoopAndEveryLaterPump) {
  Start(1);
  ASSERT_EQ(VnHeadlessClose(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(Library.endRequested, 1);
  EXPECT_EQ(Library.quitRequested, 1);
  EXPECT_EQ(WindowSystem.windowDestroyed, 1);
  EXPECT_EQ(WindowSystem.closeState, 4);
  // No message is left to cause these answers; the ended state itself has to keep each later pump
  // at -1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PumpMessages(), -1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウインドウを閉じようとしています", "ウインドウが破棄されようとしています",
                                            "ソフトを終了する準備が整いました"}));
}

TEST_F(WindowProcedureTest, AQuitMessageEndsThePumpWhileTheWindowStays) {
  Start(1);
  // This puts a quit in the queue without closing anything, so the end flags are set while the
  // window still exists.
  PostQuitMessage(0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(Library.endRequested, 1);
  EXPECT_EQ(Library.quitRequested, 1);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(PumpMessages(), -1);
  // The end still closes and destroys the window.
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(WindowProcedureTest, FullScreenKeepsTheWindowWhereItIsWhileMoved) {
  Start(0);
  // The rectangle differs from the full-screen window on purpose: if the procedure left it alone,
  // the comparisons below would fail.
  RECT drag{100, 100, 500, 400};
  EXPECT_EQ(SendMessageW(hwnd_, WM_MOVING, 0, reinterpret_cast<LPARAM>(&drag)), TRUE);
  EXPECT_EQ(drag.left, WindowSystem.windowRect.left);
  EXPECT_EQ(drag.right, WindowSystem.windowRect.right);
  // Moves keep windowRect and the client rectangle current in window mode.
  wintest::ResetWindowLayer();
  Start(1);
  // SWP_NOSIZE makes the two zero sizes ignored, so this is a pure move.
  SetWindowPos(hwnd_, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(WindowSystem.windowRect.left, 40);
  EXPECT_EQ(WindowSystem.windowRect.top, 50);
  // The client area starts inside the frame: 40 + 8 for the border gives 48, and 50 + 8 + 23 for
  // border and caption gives 81.
  EXPECT_EQ(WindowSystem.clientScreenRect.left, 48);
  EXPECT_EQ(WindowSystem.clientScreenRect.top, 81);
  EXPECT_EQ(WindowSystem.clientScreenRect.right, 48 + 1280);
}

TEST_F(WindowProcedureTest, AMoveOrSizeLoopCountsAsDeactivation) {
  Start(1);
  ASSERT_EQ(WindowSystem.active, 1);
  // Entering the loop marks modalLoop and drops active although no activation message is sent;
  // leaving it restores both.
  SendMessageW(hwnd_, WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_EQ(WindowSystem.modalLoop, 1);
  EXPECT_EQ(WindowSystem.active, 0);
  SendMessageW(hwnd_, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(WindowSystem.modalLoop, 0);
  EXPECT_EQ(WindowSystem.active, 1);
  // A set-cursor message also ends a marked loop.
  SendMessageW(hwnd_, WM_ENTERMENULOOP, 0, 0);
  EXPECT_EQ(WindowSystem.active, 0);
  SendMessageW(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(WindowSystem.active, 1);
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(WindowProcedureTest, TheCursorIsShownInWindowModeAndHiddenInFullScreen) {
  struct Case {
    int windowMode;
    int shown;
  };
  for (const Case& c : {Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.windowMode);
    wintest::ResetWindowLayer();
    Start(c.windowMode);
    EXPECT_EQ(WindowSystem.cursorShown, c.shown);
    // Mouse messages re-apply it without moving the OS display count.
    const int before = ShowCursor(TRUE);
    // ShowCursor returns the count after its change, so the raise above followed by this drop
    // reads the count and leaves it as it was.
    ShowCursor(FALSE);
    for (int i = 0; i < 5; ++i) SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(ShowCursor(TRUE), before);
    ShowCursor(FALSE);
    // The probe adds one, so a result of 1 or more means the count was at least 0 before it, which
    // is when Windows shows the cursor.
    EXPECT_EQ(before >= 1, c.shown == 1);
  }
}

}  // namespace
