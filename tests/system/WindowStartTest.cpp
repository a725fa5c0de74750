// The window-system start and end: log lines in stage order, the window's
// class, title, styles, size and place (DPI included), the second-instance
// check, creation failure, the 511-unit cut of title and class name, and
// what the end leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <win32_native.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

using wintest::FindLine;
using wintest::LinesInOrder;

// The tests start and end the library themselves. If an ASSERT leaves one early, the base
// fixture's TearDown ends the library, so the next test doesn't inherit a running window.
class WindowStartTest : public wintest::WindowLayerTest {};

RECT WindowRectOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

// A client rectangle has its origin at 0, 0, so its right and bottom can be read as width and
// height.
RECT ClientRectOf(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

// The buffer is far larger than the 511-unit limit, so a title that was not cut would show up here
// as too long rather than be cut by this helper.
std::u16string TitleOf(HWND hwnd) {
  char16_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return text;
}

std::u16string ClassOf(HWND hwnd) {
  char16_t text[1024] = {};
  GetClassNameW(hwnd, text, 1024);
  return text;
}

TEST_F(WindowStartTest, FullScreenStartWritesTheWindowLinesInStageOrder) {
  // ChangeWindowMode is left out on purpose, so the start runs with the default.
  SetScreenMode(1280, 720, 32, 60);
  ASSERT_EQ(StartLibrary(), 0);
  HWND hwnd = WindowSystem.mainWindow;
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowW(u"Q123987Z", nullptr), hwnd);
  EXPECT_EQ(TitleOf(hwnd), u"Vantle");
  EXPECT_EQ(ClassOf(hwnd), u"Q123987Z");
  // Full screen is the default: a topmost pop-up over the whole display.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & ~WS_VISIBLE, static_cast<DWORD>(WS_POPUP));
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  const RECT outer = WindowRectOf(hwnd);
  EXPECT_EQ(outer.left, 0);
  EXPECT_EQ(outer.top, 0);
  EXPECT_EQ(outer.right, 1920);
  EXPECT_EQ(outer.bottom, 1080);
  // The client area fills the 1920-pixel display although the screen mode is 1280 wide; in full
  // screen the window follows the display, not the screen mode.
  EXPECT_EQ(WindowSystem.clientScreenRect.right, 1920);
  EXPECT_EQ(WindowSystem.active, 1);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(Library.shuttingDown, 0);
  ASSERT_EQ(EndLibrary(), 0);

  const std::vector<std::string> lines = ReadLogLines();
  // Each entry is matched as part of a line, searching forward from the line after the previous
  // match. Lines in between are ignored, but two entries can't share one line, so text that is
  // logged on the same line has to stay in one entry.
  EXPECT_TRUE(LinesInOrder(lines, {
                                      "ＣＯＭの初期化... 成功",
                                      "ファイルアクセス処理の初期化...成功",
                                      "メモリ総量:",
                                      "タイマーの精度を検査します",
                                      "精度結果 更新回数 マルチメディアタイマー：",
                                      "を使用します",
                                      "ソフトの二重起動検査... 二重起動はされていませんでした",
                                      "ウインドウクラスを登録します... 登録に成功しました",
                                      "フルスクリーンモード用のウインドウを作成します",
                                      "ディスプレイ情報のセットアップ開始",
                                      "No.0  モニター名：\\\\.\\DISPLAY1　1920x1080　32bit　60Hz  96x96dpi",
                                      "モニターの数：1  ディスプレイデバイスの数：1",
                                      "ディスプレイ情報のセットアップ完了",
                                      "ウインドウの作成に成功しました",
                                      "ウインドウを表示します",
                                      "ＩＭＥを無効にしました",
                                      "文字コードバッファの初期化を行います... 完了しました",
                                      "Vantleライブラリの初期化処理終了",
                                      "サウンド関連の終了処理... 完了",
                                      "ウィンドウ関連の終了処理... ウインドウを閉じようとしています",
                                      "ウインドウが破棄されようとしています",
                                      "ソフトを終了する準備が整いました",
                                      "完了",
                                      "ＣＯＭを終了... 完了",
                                      "Alloc memory dump",
                                  }));
  // Fit mode 0 keeps the cursor line out; the window layer leaks nothing.
  EXPECT_EQ(FindLine(lines, "カーソルを不可視にしました"), -1);
  // The dump is written during the end, so its total counts what is still allocated after the
  // window layer has shut down.
  const int totals = FindLine(lines, "Total size:");
  ASSERT_GE(totals, 0);
  EXPECT_NE(lines[totals].find("Alloc num:0"), std::string::npos) << lines[totals];
}

// The client size is the screen size times dpi / 96, the frame adds 16 x 39 unscaled, and the
// result is centred with halves cut towards zero. At 144 dpi, 1280 x 720 becomes 1920 x 1080, the
// window is 1936 x 1119, and its corner is at (1920 - 1936) / 2 = -8 and (1080 - 1119) / 2 = -19.
// The first row shows that the taskbar is not subtracted: (1080 - 759) / 2 = 160 uses the full
// height.
TEST_F(WindowStartTest, WindowModeSizeAndPlaceFollowTheScreenAndTheDisplayDpi) {
  struct Case {
    const char* desktop;
    int width, height, bits;  // SetScreenMode; 0 = not called
    bool emulate320x240;
    int clientWidth, clientHeight;
    const char* rectLine;
  };
  // Frame: 8 px borders and a 23 px caption on the headless desktop.
  const Case cases[] = {
      {"1920x1080@60,dpi=96,taskbar=bottom:40", 1280, 720, 32, false, 1280, 720, "ウインドウ矩形 ( 312, 160 )-( 1608, 919 )"},
      {"1920x1080@60,dpi=144", 1280, 720, 32, false, 1920, 1080, "ウインドウ矩形 ( -8, -19 )-( 1928, 1100 )"},
      {"1920x1080@60,dpi=120", 1280, 720, 32, false, 1600, 900, "ウインドウ矩形 ( 152, 70 )-( 1768, 1009 )"},
      {"1920x1080@60,dpi=96", 0, 0, 0, false, 640, 480, "ウインドウ矩形 ( 632, 280 )-( 1288, 799 )"},
      {"1920x1080@60,dpi=96", 0, 0, 16, true, 640, 480, "ウインドウ矩形 ( 632, 280 )-( 1288, 799 )"},
      {"2560x1440@60,dpi=96", 800, 600, 16, false, 800, 600, "ウインドウ矩形 ( 872, 400 )-( 1688, 1039 )"},
      // The largest desktop the headless grammar accepts.
      {"16384x16384@60,dpi=96", 1280, 720, 32, false, 1280, 720, "ウインドウ矩形 ( 7544, 7812 )-( 8840, 8571 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    // This resets the layer, so nothing set for the previous row reaches this one; the settings
    // below must come after it.
    UseDesktop(c.desktop);
    // Rows with width 0 leave the mode unset and get the default 640 x 480. Their bits value is
    // then not used.
    if (c.width != 0) {
      ASSERT_EQ(SetScreenMode(c.width, c.height, c.bits, 60), 0);
    }
    if (c.emulate320x240) {
      // The emulated 320 x 240 screen still gets a 640 x 480 client area, twice its size each way.
      ASSERT_EQ(EnableEmulated320x240(), 0);
    }
    ASSERT_EQ(ChangeWindowMode(1), 0);
    ASSERT_EQ(StartLibrary(), 0);
    HWND hwnd = WindowSystem.mainWindow;
    const RECT client = ClientRectOf(hwnd);
    EXPECT_EQ(client.right, c.clientWidth);
    EXPECT_EQ(client.bottom, c.clientHeight);
    // The visible bit is masked out because the window has been shown by now; the rest has to
    // match exactly.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & ~WS_VISIBLE, 0x80CA0000u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), 0x100u);
    // This rectangle is in screen coordinates, so the size is a difference, unlike the client
    // rectangle above.
    EXPECT_EQ(WindowSystem.clientScreenRect.right - WindowSystem.clientScreenRect.left, c.clientWidth);
    EXPECT_EQ(WindowSystem.clientScreenRect.bottom - WindowSystem.clientScreenRect.top, c.clientHeight);
    ASSERT_EQ(EndLibrary(), 0);
    const std::vector<std::string> lines = ReadLogLines();
    EXPECT_TRUE(LinesInOrder(lines, {"ウインドウモード起動用のウインドウを作成します", c.rectLine, "ウインドウの作成に成功しました"}));
  }
}

// The settings are made once and kept over both runs. Each start must scale the configured 1280 x
// 720 by 1.5; scaling the result of the first run again would give a width of 2880.
TEST_F(WindowStartTest, ASecondStartOnAHighDpiDisplayDoesNotScaleTwice) {
  UseDesktop("1920x1080@60,dpi=144");
  SetScreenMode(1280, 720, 32, 60);
  ChangeWindowMode(1);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(StartLibrary(), 0);
    const RECT client = ClientRectOf(WindowSystem.mainWindow);
    EXPECT_EQ(client.right, 1920);
    EXPECT_EQ(client.bottom, 1080);
    ASSERT_EQ(EndLibrary(), 0);
  }
}

// The other copy is played by a window made directly through the Win32 calls, which has to exist
// before StartLibrary because the check runs during start-up.
TEST_F(WindowStartTest, ARunningWindowOfTheClassStopsASecondCopy) {
  // Another program's main window: the class the library looks for.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Q123987Z";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND other = CreateWindowExW(0, u"Q123987Z", u"other", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);

  // The running copy's log, in the same folder, must stay as it is.
  LogClose();
  // The literal is split after the third byte because a hex escape takes in every hex digit that
  // follows, and the 0 would otherwise become part of it.
  const std::string running = "\xEF\xBB\xBF" "0:the running copy's line\r\n";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the start is tried.
  std::ofstream("Log.txt", std::ios::binary) << running;

  EXPECT_EQ(StartLibrary(), -1);
  // A refused start leaves neither the started nor the starting mark, but both end flags are set,
  // so a main loop that checks them stops.
  EXPECT_EQ(Library.started, 0);
  EXPECT_EQ(Library.starting, 0);
  EXPECT_EQ(Library.endRequested, 1);
  EXPECT_EQ(Library.quitRequested, 1);
  EXPECT_EQ(GetLastErrorCode(), VN_ERROR_SECOND_INSTANCE);
  EXPECT_EQ(std::u16string(GetLastErrorText()), u"二重起動されています、ソフトを終了します\n");
  EXPECT_EQ(WindowSystem.mainWindow, nullptr);
  // Logging after the refusal must not open the file again; the byte comparison below would catch
  // an added line as well as a truncated file.
  LogText(u"a line after the refusal\n");
  LogClose();
  const std::vector<unsigned char> after = ReadFileBytes("Log.txt");
  EXPECT_EQ(std::string(after.begin(), after.end()), running);
  // The window goes first, since a class can't be unregistered while a window of it exists. Left
  // behind, it would make later starts under this class name look like second copies.
  DestroyWindow(other);
  UnregisterClassW(u"Q123987Z", nullptr);
}

TEST_F(WindowStartTest, AFailedWindowCreationEndsStartUpWithItsCode) {
  // X11 asked for with no X server to talk to: windows cannot be made.
  wintest::SetEnv("VN_DISPLAY", "x11");
  wintest::SetEnv("DISPLAY", ":999999");
  // Capturing begins right before the start, so the text found is what the failed start itself
  // wrote.
  testing::internal::CaptureStderr();
  EXPECT_EQ(StartLibrary(), -1);
  // No window and perhaps no one reading the log: the reason is on stderr.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ウインドウの作成に失敗しました\n"), std::string::npos);
  EXPECT_EQ(GetLastErrorCode(), VN_ERROR_CREATE_WINDOW);
  EXPECT_EQ(Library.endRequested, 1);
  LogClose();
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウインドウの作成に失敗しました", "Vantleライブラリの初期化処理失敗"}));
}

TEST_F(WindowStartTest, LongTitleAndClassNameAreCutTo511Units) {
  const std::u16string longText(700, u'T');
  std::u16string pairAtTheCut(510, u'P');
  pairAtTheCut += u"\U0001F600tail";  // the pair would take units 511 and 512
  struct Case {
    const char* name;
    std::u16string title, className;
    std::u16string expectedTitle, expectedClass;
  };
  const Case cases[] = {
      {"title only: the class follows it", longText, u"", std::u16string(511, u'T'), std::u16string(511, u'T')},
      {"both set", u"short", std::u16string(600, u'C'), u"short", std::u16string(511, u'C')},
      {"a pair is not split", pairAtTheCut, u"K", std::u16string(510, u'P'), u"K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wintest::ResetWindowLayer();
    ASSERT_EQ(SetMainWindowTitleW(c.title.c_str()), 0);
    // Without a class name of its own the window takes the title as its class, cut to the same 511
    // units, which the first row expects.
    if (!c.className.empty()) {
      ASSERT_EQ(SetMainWindowClassNameW(c.className.c_str()), 0);
    }
    ASSERT_EQ(StartLibrary(), 0);
    HWND hwnd = WindowSystem.mainWindow;
    // In the pair row the cut at 511 would leave half a character, so the whole pair is dropped
    // and 510 units remain.
    EXPECT_EQ(TitleOf(hwnd), c.expectedTitle);
    EXPECT_EQ(ClassOf(hwnd), c.expectedClass);
    EXPECT_EQ(FindWindowW(c.expectedClass.c_str(), nullptr), hwnd);
    // The running window keeps its class name.
    EXPECT_EQ(SetMainWindowClassNameW(u"Other"), -1);
    ASSERT_EQ(EndLibrary(), 0);
    // The name was found while the window ran, so finding nothing now shows that the end removed
    // it.
    EXPECT_EQ(FindWindowW(c.expectedClass.c_str(), nullptr), nullptr);
  }
  // The narrow form converts from the narrow character code.
  wintest::ResetWindowLayer();
  const std::string narrow(600, 'n');
  ASSERT_EQ(SetMainWindowTitle(narrow.c_str()), 0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(TitleOf(WindowSystem.mainWindow), std::u16string(511, u'n'));
  // Unlike the class name, the title may be changed while the window runs, and the change reaches
  // the window at once.
  SetMainWindowTitle("renamed");
  EXPECT_EQ(TitleOf(WindowSystem.mainWindow), u"renamed");
  ASSERT_EQ(EndLibrary(), 0);
}

TEST_F(WindowStartTest, AWindowClosedByTheUserStillEndsTheWindowSystem) {
  ASSERT_EQ(StartLibrary(), 0);
  // The handle is kept here so that the window can still be asked about after it has been
  // destroyed.
  HWND hwnd = WindowSystem.mainWindow;
  ASSERT_EQ(VnHeadlessClose(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(WindowSystem.closeState, 4);
  ASSERT_EQ(EndLibrary(), 0);
  const std::vector<std::string> lines = ReadLogLines();
  // Because the window is already gone, the end writes its opening and its completion on one line.
  // When the end closes the window itself, the closing line starts directly after the opening
  // instead.
  EXPECT_TRUE(LinesInOrder(lines, {"ウインドウを閉じようとしています", "ウインドウが破棄されようとしています",
                                   "ソフトを終了する準備が整いました", "ウィンドウ関連の終了処理... 完了",
                                   "Alloc memory dump"}));
  const int totals = FindLine(lines, "Total size:");
  ASSERT_GE(totals, 0);
  EXPECT_NE(lines[totals].find("Alloc num:0"), std::string::npos) << lines[totals];
  // The class went with the window: it can be registered again.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Q123987Z";
  // Registering succeeds only if the name is free, so it fails if the closed window's class was
  // left behind.
  EXPECT_NE(RegisterClassExW(&wc), 0);
  UnregisterClassW(u"Q123987Z", nullptr);
}

// Run 0 ends through EndLibrary and run 1 through a close by the user, so runs 1 and 2 each follow
// a different kind of end.
TEST_F(WindowStartTest, ANewStartAfterAnEndPumpsNormally) {
  // The destroyed window's quit message must not end the next run.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(StartLibrary(), 0);
    // The end flag of the previous run has to be cleared by the start, or the first pump would
    // already answer -1.
    EXPECT_EQ(Library.endRequested, 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    if (run == 1) {
      ASSERT_EQ(VnHeadlessClose(WindowSystem.mainWindow), 0);
      EXPECT_EQ(PumpMessages(), -1);
    }
    ASSERT_EQ(EndLibrary(), 0);
  }
  // The tracked allocations have to be back at zero after three full runs, so a small leak per run
  // would show.
  EXPECT_EQ(TrackedCount(), 0);
}

// This needs no window and so no fixture. The last argument chooses between removing (0) and
// installing (1); removing accepts a null hook pointer, and the install that answers 0 leaves the
// caller's hook null.
TEST(WindowKeyHookTest, RemovingAnswersOneInstallingWithoutASystemHookAnswersZero) {
  void* hook = nullptr;
  EXPECT_EQ(SetMSGHookDll(0, &hook, 0), 1);
  EXPECT_EQ(SetMSGHookDll(0, nullptr, 0), 1);
  EXPECT_EQ(SetMSGHookDll(0, &hook, 1), 0);
  EXPECT_EQ(hook, nullptr);
}

}  // namespace
