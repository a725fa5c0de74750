// Styles and placement: AdjustWindowRectEx frames, window style versus
// full-screen style (an undecorated topmost window covers its monitor),
// SetWindowPos and its messages, the taskbar window, minimising and
// restoring with their size and activation messages.
#include <algorithm>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x80CA0000
constexpr DWORD kWindowExStyle = WS_EX_WINDOWEDGE;
constexpr DWORD kFullStyle = WS_POPUP;
// The topmost bit is what makes an undecorated window cover its monitor; with kFullStyle alone it
// keeps the rectangle asked for.
constexpr DWORD kFullExStyle = WS_EX_TOPMOST;

// RECT has no comparison operator, and as text a failed check shows all four edges at once.
std::string text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

class WindowPlacementTest : public WindowTest {};

TEST_F(WindowPlacementTest, AdjustWindowRectExAddsTheFrameOfTheStyle) {
  struct Case {
    DWORD style, exStyle;
    BOOL menu;
    RECT expected;  // of the client rectangle (0, 0)-(1280, 720)
  };
  // A caption frame is 8 pixels at the sides and bottom, and 8 + 23 = 31 at the top. The menu adds
  // 20 rows, giving 51. A plain border adds 1 pixel on every side, a sizing frame without a
  // caption 8, and a client edge 2.
  const Case cases[] = {
      {kWindowStyle, kWindowExStyle, FALSE, {-8, -31, 1288, 728}},
      {WS_OVERLAPPEDWINDOW, 0, FALSE, {-8, -31, 1288, 728}},
      {kWindowStyle, kWindowExStyle, TRUE, {-8, -51, 1288, 728}},
      {kFullStyle, kFullExStyle, FALSE, {0, 0, 1280, 720}},
      {WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 1281, 721}},
      {WS_POPUP | WS_THICKFRAME, 0, FALSE, {-8, -8, 1288, 728}},
      {WS_POPUP, WS_EX_CLIENTEDGE, FALSE, {-2, -2, 1282, 722}},
  };
  for (const Case& c : cases) {
    // The call changes the rectangle in place, so each row starts from a fresh one.
    RECT r{0, 0, 1280, 720};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
    EXPECT_EQ(text(r), text(c.expected)) << std::hex << c.style << " " << c.exStyle << " menu " << c.menu;
  }
  // 1280 x 720 in window style is the 1296 x 759 outer window.
  RECT r{0, 0, 1280, 720};
  AdjustWindowRectEx(&r, kWindowStyle, FALSE, kWindowExStyle);
  EXPECT_EQ(r.right - r.left, 1296);
  EXPECT_EQ(r.bottom - r.top, 759);
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
  // These three parts must add up to the 8 pixels the frame has at each side, since a program may
  // compute the frame from them instead.
  EXPECT_EQ(GetSystemMetrics(SM_CXFIXEDFRAME) + GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXPADDEDBORDER), 8);
}

TEST_F(WindowPlacementTest, WindowStyleIsCentredAboveTheTaskbar) {
  registerClass(u"VnCentre");
  HWND taskbar = FindWindowW(u"Shell_TrayWnd", nullptr);
  ASSERT_TRUE(taskbar);
  RECT bar;
  ASSERT_TRUE(GetWindowRect(taskbar, &bar));
  EXPECT_EQ(text(bar), "(0,1040)-(1920,1080)");
  RECT outer{0, 0, 1280, 720};
  AdjustWindowRectEx(&outer, kWindowStyle, FALSE, kWindowExStyle);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  // Across, (1920 - 1296) / 2 = 312. Down, the taskbar's top edge replaces the screen height:
  // (1040 - 759) / 2 = 140.5, which integer division cuts to 140.
  const int x = (1920 - width) / 2, y = (bar.top - height) / 2;
  EXPECT_EQ(x, 312);
  EXPECT_EQ(y, 140);
  HWND hwnd = createWindow(u"VnCentre", kWindowStyle, kWindowExStyle, x, y, width, height);
  ASSERT_TRUE(hwnd);
  RECT window, client;
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  // The right and bottom edges are 312 + 1296 = 1608 and 140 + 759 = 899.
  EXPECT_EQ(text(window), "(312,140)-(1608,899)");
  EXPECT_EQ(text(client), "(0,0)-(1280,720)");
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // The client origin lies inside the frame, at 312 + 8 = 320 and 140 + 31 = 171.
  EXPECT_EQ(origin.x, 320);
  EXPECT_EQ(origin.y, 171);
  POINT back = origin;
  ScreenToClient(hwnd, &back);
  EXPECT_EQ(back.x, 0);
  EXPECT_EQ(back.y, 0);
}

TEST_F(WindowPlacementTest, TaskbarFollowsTheDesktop) {
  struct Case {
    const char* desktop;
    bool exists;
    const char* rect;
  };
  // The number is the bar's thickness, measured inward from the named edge: right:50 on 1280
  // columns starts at 1230. A desktop that names no taskbar has none.
  const Case cases[] = {
      {"1920x1080,taskbar=top:30", true, "(0,0)-(1920,30)"},
      {"1280x720,taskbar=left:64", true, "(0,0)-(64,720)"},
      {"1280x720,taskbar=right:50", true, "(1230,0)-(1280,720)"},
      {"1280x720,taskbar=none", false, ""},
      {"1280x720", false, ""},
  };
  for (const Case& c : cases) {
    // The display is shut down before the variable changes, so that the next window call sets the
    // desktop up from the new value.
    ASSERT_EQ(VnWin32ShutdownDisplay(), 0);
    setEnv("VN_HEADLESS_DESKTOP", c.desktop);
    HWND bar = FindWindowW(u"Shell_TrayWnd", nullptr);
    EXPECT_EQ(bar != nullptr, c.exists) << c.desktop;
    if (!bar) continue;
    RECT r;
    ASSERT_TRUE(GetWindowRect(bar, &r));
    EXPECT_EQ(text(r), c.rect) << c.desktop;
    EXPECT_TRUE(IsWindow(bar));
  }
}

TEST_F(WindowPlacementTest, FullScreenStyleCoversItsMonitor) {
  // Set before the test makes its first window. The monitors lie side by side, so the second
  // covers columns 1920 to 3200 and is 1024 rows high.
  setEnv("VN_HEADLESS_DESKTOP", "1920x1080|1280x1024");
  registerClass(u"VnFull");
  struct Case {
    RECT requested;
    const char* expected;
  };
  // The size asked for is ignored; the rectangle only selects the monitor. In the last row 120
  // columns lie on the first monitor and 280 on the second, so the second wins.
  const Case cases[] = {
      {{0, 0, 1280, 720}, "(0,0)-(1920,1080)"},
      {{2000, 100, 2100, 200}, "(1920,0)-(3200,1024)"},
      {{1800, 0, 2200, 600}, "(1920,0)-(3200,1024)"},  // mostly on the second monitor
  };
  for (const Case& c : cases) {
    HWND hwnd = createWindow(u"VnFull", kFullStyle, kFullExStyle, c.requested.left, c.requested.top,
                             c.requested.right - c.requested.left, c.requested.bottom - c.requested.top);
    ASSERT_TRUE(hwnd);
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(text(window), c.expected);
    // Without a frame the client area is as large as the window itself.
    EXPECT_EQ(client.right, window.right - window.left);  // no frame
    EXPECT_EQ(client.bottom, window.bottom - window.top);
    DestroyWindow(hwnd);
  }
  // A pop-up that is not topmost is placed where it is asked to be.
  HWND popup = createWindow(u"VnFull", kFullStyle, 0, 0, 0, 1280, 720);
  RECT r;
  GetWindowRect(popup, &r);
  EXPECT_EQ(text(r), "(0,0)-(1280,720)");
}

TEST_F(WindowPlacementTest, RestylingSwitchesBetweenWindowAndFullScreen) {
  registerClass(u"VnRestyle");
  HWND hwnd = createWindow(u"VnRestyle", kWindowStyle | WS_VISIBLE, kWindowExStyle, 312, 140, 1296, 759);
  pumpMessages();
  recorded().clear();
  // To full screen as the mode switch does it: new styles, then topmost placement.
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kFullExStyle);
  // The visible bit has to be repeated, because a new style without it would hide the window.
  SetWindowLongPtrW(hwnd, GWL_STYLE, kFullStyle | WS_VISIBLE);
  // Asks for 1280 x 720 but gets the whole monitor, since the window is now an undecorated topmost
  // one.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 1280, 720, SWP_NOREDRAW);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(text(r), "(0,0)-(1920,1080)");
  GetClientRect(hwnd, &r);
  EXPECT_EQ(text(r), "(0,0)-(1920,1080)");
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // Filters out the style messages that the two calls above also cause.
  const std::vector<UINT> placement = {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE};
  EXPECT_EQ(recordedNames(placement), (std::vector<std::string>{"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "MOVE", "SIZE"}));
  // This relies on SIZE being the last message recorded of any kind, not just the last in the
  // filtered list.
  const Recorded& size = recorded().back();
  EXPECT_EQ(size.message, static_cast<UINT>(WM_SIZE));
  EXPECT_EQ(LOWORD(size.lParam), 1920);
  EXPECT_EQ(HIWORD(size.lParam), 1080);

  // Back to window style: not topmost any more, placed as asked, with a frame.
  recorded().clear();
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kWindowExStyle);
  SetWindowLongPtrW(hwnd, GWL_STYLE, kWindowStyle | WS_VISIBLE);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 312, 140, 1296, 759, 0);
  // Repeats the same rectangle, so it adds no second MOVE or SIZE to the list checked below.
  SetWindowPos(hwnd, HWND_TOP, 312, 140, 1296, 759, 0);
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(text(r), "(312,140)-(1608,899)");
  GetClientRect(hwnd, &r);
  EXPECT_EQ(text(r), "(0,0)-(1280,720)");
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(recordedNames({WM_MOVE, WM_SIZE}), (std::vector<std::string>{"MOVE", "SIZE"}));
  auto move = std::find_if(recorded().begin(), recorded().end(), [](const Recorded& m) { return m.message == WM_MOVE; });
  // Must stop the test here, since the iterator is dereferenced below.
  ASSERT_NE(move, recorded().end());
  EXPECT_EQ(GET_X_LPARAM(move->lParam), 320);  // the client origin
  EXPECT_EQ(GET_Y_LPARAM(move->lParam), 171);
}

TEST_F(WindowPlacementTest, SetWindowPosSendsOnlyWhatChanged) {
  registerClass(u"VnPos");
  HWND hwnd = createWindow(u"VnPos", kWindowStyle | WS_VISIBLE, kWindowExStyle, 100, 100, 400, 300);
  pumpMessages();
  struct Case {
    const char* what;
    int x, y, cx, cy;
    UINT flags;
    std::vector<std::string> expected;
    const char* rect;
  };
  // Each row starts from the placement the row before left. The first moves the 400 x 300 window
  // to (50, 60), giving (50,60)-(450,360), and the second enlarges it to 500 x 400 from there.
  // Values that a flag excludes are passed as 0 and must be ignored. With nothing changed, the two
  // position messages still come, without MOVE or SIZE.
  const Case cases[] = {
      {"move", 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "MOVE"}, "(50,60)-(450,360)"},
      {"size", 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "SIZE"}, "(50,60)-(550,460)"},
      {"both", 10, 10, 200, 100, SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "MOVE", "SIZE"}, "(10,10)-(210,110)"},
      {"nothing", 10, 10, 200, 100, SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED"}, "(10,10)-(210,110)"},
      {"no changing", 20, 10, 200, 100, SWP_NOZORDER | SWP_NOSENDCHANGING, {"WINDOWPOSCHANGED", "MOVE"}, "(20,10)-(220,110)"},
  };
  const std::vector<UINT> interesting = {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE};
  for (const Case& c : cases) {
    recorded().clear();
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
    EXPECT_EQ(recordedNames(interesting), c.expected) << c.what;
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(text(r), c.rect) << c.what;
  }
  // WM_WINDOWPOSCHANGING may change the placement, as on Windows.
  setHook([](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
    // For this message lParam points to the pending placement, which is applied after the
    // procedure returns. The hook can therefore turn the 250 asked for below into 333.
    if (message == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(lParam)->cx = 333;
    return false;
  });
  SetWindowPos(hwnd, nullptr, 0, 0, 250, 250, SWP_NOMOVE | SWP_NOZORDER);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.right - r.left, 333);
}

TEST_F(WindowPlacementTest, MinimiseAndRestoreGiveSizeAndActivationMessages) {
  registerClass(u"VnIconic");
  HWND hwnd = createWindow(u"VnIconic", kWindowStyle | WS_VISIBLE, kWindowExStyle, 0, 0, 400, 300);
  pumpMessages();
  const std::vector<UINT> interesting = {WM_SIZE, WM_ACTIVATE, WM_ACTIVATEAPP};
  recorded().clear();
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(recordedNames(interesting), (std::vector<std::string>{"SIZE", "ACTIVATE", "ACTIVATEAPP"}));
  // The names show the order but not the arguments, so the whole messages are collected as well.
  std::vector<Recorded> picked;
  for (const Recorded& r : recorded())
    if (std::find(interesting.begin(), interesting.end(), r.message) != interesting.end()) picked.push_back(r);
  // Ends the test before the indexing below could go past the end.
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  // The low word holds the activation state and the high word whether the window is minimised.
  EXPECT_EQ(picked[1].wParam, MAKEWPARAM(WA_INACTIVE, 1));  // inactive and minimised
  EXPECT_EQ(picked[2].wParam, static_cast<WPARAM>(FALSE));
  // No other window is there to take over, so the foreground is empty.
  EXPECT_EQ(GetForegroundWindow(), nullptr);

  recorded().clear();
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));
  picked.clear();
  for (const Recorded& r : recorded())
    if (std::find(interesting.begin(), interesting.end(), r.message) != interesting.end()) picked.push_back(r);
  // The two activation messages swap places: the window is deactivated before its application, but
  // the application is activated before its window.
  EXPECT_EQ(recordedNames(interesting), (std::vector<std::string>{"SIZE", "ACTIVATEAPP", "ACTIVATE"}));
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].wParam, static_cast<WPARAM>(SIZE_RESTORED));
  // The size is that of the client area again, 400 less the 16 columns of frame, as before
  // minimising.
  EXPECT_EQ(LOWORD(picked[0].lParam), 400 - 16);
  EXPECT_EQ(picked[2].wParam, MAKEWPARAM(WA_ACTIVE, 0));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
}

TEST_F(WindowPlacementTest, MonitorFromWindowFindsTheMonitorItMostlyCovers) {
  setEnv("VN_HEADLESS_DESKTOP", "1280x720|1024x768");
  registerClass(u"VnWhere");
  HWND left = createWindow(u"VnWhere", kWindowStyle, 0, 100, 100, 300, 300);
  // Covers columns 1200 to 1500: 80 on the first monitor and 220 on the second, which starts at
  // 1280.
  HWND right = createWindow(u"VnWhere", kWindowStyle, 0, 1200, 100, 300, 300);
  HWND off = createWindow(u"VnWhere", kWindowStyle, 0, 5000, 5000, 10, 10);
  // The first member is the structure's size, which has to be set before GetMonitorInfoW is
  // called.
  MONITORINFO info{sizeof info};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(left, MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(info.rcMonitor.left, 0);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(right, MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(info.rcMonitor.left, 1280);
  // A window that touches no monitor is where the three flags differ: null, the primary monitor,
  // or the nearest one, which from column 5000 is the second.
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONULL), nullptr);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(off, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(off, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.rcMonitor.left, 1280);
}

}  // namespace
