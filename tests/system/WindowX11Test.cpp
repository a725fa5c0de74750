// The window layer on a real X server: a private Xvfb (1920 x 1080, depth
// 24), real key presses through xdotool, iconifying by unmapping the X
// window, and a close as a window manager's close button sends it.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

// Xlib last: its macros (None, Bool, Status) must not meet the headers above.
#include <X11/Xlib.h>

namespace {

using wintest::LinesInOrder;

class WindowX11Test : public wintest::WindowLayerTest {
 protected:
  void SetUp() override {
    wintest::WindowLayerTest::SetUp();
    bool absent = false;
    std::string why;
    if (!server_.Start(&absent, &why)) {
      if (absent) GTEST_SKIP() << why;
      FAIL() << why;
    }
    wintest::SetEnv("DISPLAY", server_.Display().c_str());
    wintest::SetEnv("VN_DISPLAY", "x11");
    wintest::ResetWindowLayer();
    ASSERT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::X11);
  }
  void TearDown() override {
    wintest::WindowLayerTest::TearDown();
    server_.Stop();
  }
  void Start(int windowMode) {
    // The X server drops the windows of a closed connection on its own
    // time; the previous case's window must be gone before the
    // second-instance check looks.
    for (int i = 0; i < 300 && FindWindowW(u"Q123987Z", nullptr) != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SetScreenMode(1280, 720, 32, 60);
    ChangeWindowMode(windowMode);
    ASSERT_EQ(StartLibrary(), 0);
    xid_ = VnWin32X11Window(WindowSystem.mainWindow);
    ASSERT_NE(xid_, 0u);
    // Mapped and focused once the server has answered.
    wintest::PumpUntil([] { return false; }, 300);
  }
  int Xdotool(const std::string& arguments) { return wintest::RunWithDisplay(server_.Display(), "xdotool " + arguments); }
  std::vector<int> TypedBytesWithin(int milliseconds, size_t count) {
    std::vector<int> bytes;
    wintest::PumpUntil(
        [&] {
          for (int b = ReadTypedChar(); b != 0; b = ReadTypedChar()) bytes.push_back(b);
          return bytes.size() >= count;
        },
        milliseconds);
    return bytes;
  }

  wintest::XvfbServer server_;
  unsigned long xid_ = 0;
};

// One process per case: the Direct3D stand-in's EGL display stays bound to
// the first X connection, so a case never reopens the display.
class WindowX11ModeTest : public WindowX11Test, public ::testing::WithParamInterface<int> {};

TEST_P(WindowX11ModeTest, RealKeyPressesBecomeTypedCharacters) {
  Start(GetParam());
  ASSERT_EQ(Xdotool("key space"), 0);
  ASSERT_EQ(Xdotool("key Return"), 0);
  ASSERT_EQ(Xdotool("key a b Left"), 0);
  EXPECT_EQ(TypedBytesWithin(3000, 5), (std::vector<int>{32, 13, 'a', 'b', 0x1D}));
  ASSERT_EQ(EndLibrary(), 0);
}

INSTANTIATE_TEST_SUITE_P(FullScreenAndWindow, WindowX11ModeTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "WindowMode" : "FullScreen");
                         });

TEST_F(WindowX11Test, TheFullScreenWindowCoversTheXScreen) {
  Start(0);
  RECT outer{};
  GetWindowRect(WindowSystem.mainWindow, &outer);
  EXPECT_EQ(outer.right - outer.left, 1920);
  EXPECT_EQ(outer.bottom - outer.top, 1080);
  // Enter switches to window mode and the window gets its frame.
  ASSERT_EQ(Xdotool("key Return"), 0);
  EXPECT_EQ(TypedBytesWithin(3000, 1), (std::vector<int>{13}));
  ASSERT_EQ(ChangeWindowMode(1), 0);
  RECT client{};
  GetClientRect(WindowSystem.mainWindow, &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"フルスクリーンモード用のウインドウを作成します", "ウインドウの作成に成功しました",
                                            "ChangeWindowMode実行 ", "ウインドウスタイルをウインドウモード用に変更します... 完了"}));
}

TEST_F(WindowX11Test, AnIconifiedWindowHoldsThePumpUntilItIsMappedAgain) {
  Start(1);
  const std::string id = std::to_string(xid_);
  ASSERT_EQ(Xdotool("windowunmap " + id), 0);
  ASSERT_TRUE(wintest::PumpUntil([] { return WindowSystem.minimised == 1; }, 3000));
  EXPECT_EQ(WindowSystem.active, 0);
  std::atomic<bool> mapped{false};
  std::thread restore([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mapped = true;
    Xdotool("windowmap " + id);
  });
  const int result = PumpMessages();
  EXPECT_TRUE(mapped) << "the pump returned while the window was iconified";
  restore.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(WindowSystem.minimised, 0);
  EXPECT_EQ(WindowSystem.active, 1);
}

class WindowX11CloseTest : public WindowX11Test, public ::testing::WithParamInterface<int> {};

TEST_P(WindowX11CloseTest, ClosingTheWindowEndsTheRun) {
  Start(1);
  if (GetParam() == 0) {
    // What a window manager sends when its close button is pressed.
    Display* display = XOpenDisplay(server_.Display().c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid_;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid_, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
  } else {
    ASSERT_EQ(Xdotool("key alt+F4"), 0);
  }
  int result = 0;
  wintest::PumpUntil([&] { return (result = PumpMessages()) != 0; }, 3000);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(WindowSystem.windowDestroyed, 1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウインドウを閉じようとしています", "ウインドウが破棄されようとしています",
                                            "ソフトを終了する準備が整いました", "ウィンドウ関連の終了処理... 完了"}));
}

INSTANTIATE_TEST_SUITE_P(CloseButtonAndAltF4, WindowX11CloseTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "AltF4" : "CloseButton");
                         });

}  // namespace
