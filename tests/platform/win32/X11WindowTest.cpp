// The X11 backend against a real X server: an Xvfb of the test's own
// (1280 x 720, depth 24), watched through a second X connection and driven
// by xdotool for real key presses, pointer clicks and window moves.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "WindowTestSupport.h"

// Xlib last: its macros (None, Bool, Status) must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

using namespace windowtest;

namespace {

// The tests count on a frame of 8 pixels at the left, right and bottom and 31 at the top for this
// style, so an outer size of 1296 x 759 holds a client area of 1280 x 720.
constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = WS_EX_WINDOWEDGE;

// Runs the window code on one X connection and checks it on another. The server does not order
// requests between connections, so results are mostly awaited with waitFor instead of being read
// once.
class X11WindowTest : public WindowTest {
 protected:
  void SetUp() override {
    // The base goes first: it closes the old display and selects the headless one, which the
    // settings below then replace.
    WindowTest::SetUp();
    bool absent = false;
    std::string why;
    if (!server_.Start(&absent, &why, "1280x720x24")) {
      // A missing server skips the test, while one that is there but does not start fails it.
      // TearDown runs in both cases, with observer_ still null.
      if (absent) GTEST_SKIP() << why;
      FAIL() << why;
    }
    setEnv("DISPLAY", server_.Display().c_str());
    setEnv("VN_DISPLAY", "x11");
    observer_ = XOpenDisplay(server_.Display().c_str());
    ASSERT_NE(observer_, nullptr);
    // Asked last, once DISPLAY and VN_DISPLAY both point to the new server.
    ASSERT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::X11);
  }
  void TearDown() override {
    // The base closes the program's windows and display while the server still runs. The observer
    // must also go before server_ is destroyed, since Xlib ends the process when it loses its
    // server.
    WindowTest::TearDown();
    if (observer_) XCloseDisplay(observer_);
  }

  // A shown window of the test class in window style, its X window viewable.
  HWND showWindow(int x = 100, int y = 100, int width = 1296, int height = 759) {
    // Registers on the first call only, so a test can show several windows. A class the test
    // registered earlier must therefore be this one.
    if (classes_.empty()) registerClass(u"VnX11Test");
    HWND hwnd = createWindow(u"VnX11Test", kWindowStyle, kWindowExStyle, x, y, width, height);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    // Mapping finishes some time after ShowWindow. This is an EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(waitFor([&] { return mapState(hwnd) == IsViewable; })) << "never viewable";
    return hwnd;
  }
  ::Window xid(HWND hwnd) { return static_cast<::Window>(VnWin32X11Window(hwnd)); }
  // The -1 equals none of the X map states, so a wait for a certain state just goes on.
  int mapState(HWND hwnd) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(observer_, xid(hwnd), &attributes)) return -1;
    return attributes.map_state;
  }
  // The X window's place on the screen, as "(x,y) WxH".
  std::string geometry(HWND hwnd) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(observer_, xid(hwnd), &attributes)) return "gone";
    int x = 0, y = 0;
    ::Window child;
    // The position in the attributes is relative to the parent window; translating the window's
    // own (0,0) to the root gives screen coordinates.
    XTranslateCoordinates(observer_, xid(hwnd), DefaultRootWindow(observer_), 0, 0, &x, &y, &child);
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(attributes.width) + "x" +
           std::to_string(attributes.height);
  }
  std::vector<long> longs(::Window window, const char* property) {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // Xlib hands out 32-bit property data as an array of long, whatever the size of a long, hence
    // the cast below. At most 64 items are read, and a property that is absent or of another
    // format gives an empty vector.
    if (XGetWindowProperty(observer_, window, XInternAtom(observer_, property, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return out;
  }
  // Reads the property as a list of atoms; an absent property counts as not holding the atom.
  bool hasAtom(::Window window, const char* property, const char* atom) {
    const Atom wanted = XInternAtom(observer_, atom, False);
    for (long a : longs(window, property))
      if (static_cast<Atom>(a) == wanted) return true;
    return false;
  }
  // Pumps our messages (and lets the server work) until done answers true.
  bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    // The round trip before each test of `done` sends the observer's pending requests and lets the
    // server finish them, so `done` sees their effect.
    return pumpUntil(
        [&] {
          XSync(observer_, False);
          return done();
        },
        milliseconds);
  }
  // The screen's width as the server has it now.
  unsigned rootWidth() {
    ::Window root;
    int x, y;
    unsigned width = 0, height, border, depth;
    // Asks the server each time, because the width stored in the Display structure dates from when
    // the connection was opened.
    XGetGeometry(observer_, DefaultRootWindow(observer_), &root, &x, &y, &width, &height, &border, &depth);
    return width;
  }
  // Looks at everything since the log was last cleared, so a test clears it before the action it
  // wants to observe.
  bool received(UINT message) {
    for (const Recorded& r : recorded())
      if (r.message == message) return true;
    return false;
  }
  // Blocks until xdotool exits and pumps nothing meanwhile; the events it causes are handled in
  // the next pump.
  int xdotool(const std::string& arguments) { return runWithDisplay(server_.Display(), "xdotool " + arguments); }

  XvfbServer server_;
  Display* observer_ = nullptr;
};

TEST_F(X11WindowTest, X11IsChosenWhenTheDisplayOpens) {
  // SetUp has already opened a display, which must be closed before the backend can be chosen
  // anew.
  ASSERT_EQ(VnWin32ShutdownDisplay(), 0);
  // With VN_DISPLAY removed, only DISPLAY still points to the server, and X11 is expected to be
  // chosen from that.
  setEnv("VN_DISPLAY", nullptr);
  EXPECT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::X11);
  EXPECT_NE(VnWin32X11Display(), nullptr);
}

TEST_F(X11WindowTest, ARealWindowIsCreatedMappedAndNamed) {
  // The outer corner (100,100) plus the frame, 8 to the right and 31 down, puts the client area at
  // (108,131).
  HWND hwnd = showWindow();
  ASSERT_NE(xid(hwnd), 0u);
  EXPECT_EQ(VnWin32X11Display() != nullptr, true);
  // The X window is the client area; without a window manager the frame
  // is the default one around it.
  EXPECT_EQ(geometry(hwnd), "(108,131) 1280x720");
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(observer_, xid(hwnd), &hint));
  EXPECT_STREQ(hint.res_class, "VnX11Test");
  // XGetClassHint allocates both strings, and the caller has to free each one.
  XFree(hint.res_class);
  XFree(hint.res_name);
  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(observer_, xid(hwnd), &protocols, &count));
  bool deleteWindow = false;
  // A window manager sends a close request only to windows that list this atom; others it may
  // simply cut off.
  for (int i = 0; i < count; ++i) deleteWindow = deleteWindow || protocols[i] == XInternAtom(observer_, "WM_DELETE_WINDOW", False);
  XFree(protocols);
  EXPECT_TRUE(deleteWindow);
  // Window style: decorations and a close button.
  const std::vector<long> motif = longs(xid(hwnd), "_MOTIF_WM_HINTS");
  // The five values are flags, functions, decorations, input mode and status, so index 1 is about
  // allowed functions and index 2 about decorations.
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_NE(motif[2] & 8, 0);   // title
  EXPECT_NE(motif[1] & 32, 0);  // close
  EXPECT_FALSE(hasAtom(xid(hwnd), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
  EXPECT_TRUE(waitFor([&] { return received(WM_PAINT); }));  // the exposure of the first map
}

TEST_F(X11WindowTest, FullScreenStyleIsAnUndecoratedWindowCoveringTheMonitor) {
  registerClass(u"VnX11Test");
  // Asks for 800 x 600 only; the full 1280 x 720 expected below must come from the style, not from
  // this size.
  HWND hwnd = createWindow(u"VnX11Test", WS_POPUP, WS_EX_TOPMOST, 0, 0, 800, 600);
  ShowWindow(hwnd, SW_SHOW);
  ASSERT_TRUE(waitFor([&] { return mapState(hwnd) == IsViewable; }));
  EXPECT_EQ(geometry(hwnd), "(0,0) 1280x720");
  EXPECT_TRUE(hasAtom(xid(hwnd), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
  const std::vector<long> motif = longs(xid(hwnd), "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[2], 0);  // no decorations
  // Restyled to window style, it gets its frame back and leaves full screen.
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kWindowExStyle);
  // Replaces the whole style value, so WS_VISIBLE has to be given again for a window that is
  // shown.
  SetWindowLongPtrW(hwnd, GWL_STYLE, kWindowStyle | WS_VISIBLE);
  // SWP_FRAMECHANGED makes the new styles count. The outer place (312,140) with 816 x 639 leaves a
  // client area at (320,171) of 800 x 600.
  SetWindowPos(hwnd, HWND_NOTOPMOST, 312, 140, 816, 639, SWP_FRAMECHANGED);
  EXPECT_TRUE(waitFor([&] { return geometry(hwnd) == "(320,171) 800x600"; })) << geometry(hwnd);
  EXPECT_FALSE(hasAtom(xid(hwnd), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
  EXPECT_NE(longs(xid(hwnd), "_MOTIF_WM_HINTS")[2], 0);
}

TEST_F(X11WindowTest, MovesAndResizesGiveMoveAndSizeMessages) {
  HWND hwnd = showWindow(100, 100, 416, 339);
  pumpMessages();
  // Drops the messages of creating and showing the window, which include moves and sizes of their
  // own.
  recorded().clear();
  // By the program: the X window follows, the messages come at once.
  SetWindowPos(hwnd, nullptr, 200, 150, 516, 439, SWP_NOZORDER);
  // Checked before any pump: SetWindowPos must have sent both messages before it returned.
  EXPECT_EQ(recordedNames({WM_MOVE, WM_SIZE}), (std::vector<std::string>{"MOVE", "SIZE"}));
  EXPECT_TRUE(waitFor([&] { return geometry(hwnd) == "(208,181) 500x400"; })) << geometry(hwnd);
  // Gives the server's notice of this same change time to come back; it must not be reported as a
  // second move or size.
  pumpUntil(nullptr, 100);
  EXPECT_EQ(recordedNames({WM_MOVE, WM_SIZE}), (std::vector<std::string>{"MOVE", "SIZE"}));  // no echo

  // By someone else (xdotool moves the X window): the window follows the
  // X window, keeping its frame.
  struct Case {
    std::string command;
    UINT message;
    const char* rect;
  };
  const std::string id = std::to_string(xid(hwnd));
  // The cases build on each other. Moving the X window to (300,250) puts the outer corner at
  // (292,219), and the outer size 516 x 439 ends at (808,658). A client area of 640 x 480 then
  // makes it 656 x 519, ending at (948,738).
  const Case cases[] = {
      {"windowmove " + id + " 300 250", WM_MOVE, "(292,219)-(808,658)"},
      {"windowsize " + id + " 640 480", WM_SIZE, "(292,219)-(948,738)"},
  };
  for (const Case& c : cases) {
    recorded().clear();
    ASSERT_EQ(xdotool(c.command), 0) << c.command;
    EXPECT_TRUE(waitFor([&] { return received(c.message); })) << c.command;
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ("(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
                  std::to_string(r.bottom) + ")",
              c.rect)
        << c.command;
  }
  // The log was last cleared before the resize case, so this is its message. WM_SIZE carries the
  // client size, width in the low word and height in the high word, without the frame.
  auto size = std::find_if(recorded().begin(), recorded().end(), [](const Recorded& m) { return m.message == WM_SIZE; });
  ASSERT_NE(size, recorded().end());
  EXPECT_EQ(LOWORD(size->lParam), 640);
  EXPECT_EQ(HIWORD(size->lParam), 480);
}

TEST_F(X11WindowTest, KeyPressesBecomeKeyDownAndTranslatedCharacters) {
  HWND hwnd = showWindow();
  ::Window focus = 0;
  int revert;
  // xdotool sends keys to whichever window has the focus, so pressing them earlier could lose
  // them.
  ASSERT_TRUE(waitFor([&] {
    XGetInputFocus(observer_, &focus, &revert);
    return focus == xid(hwnd);
  })) << "the shown window did not get the focus";
  struct Case {
    const char* keys;
    std::vector<std::string> expected;
  };
  // The number is a virtual key code for KEYDOWN and KEYUP but a character for CHAR: the A key is
  // 65 and types 97. With Ctrl, J gives 10, its place in the alphabet, and Left and Delete type
  // nothing.
  const Case cases[] = {
      {"a", {"KEYDOWN 65", "CHAR 97", "KEYUP 65"}},
      // xdotool lets the modifier go first.
      {"shift+b", {"KEYDOWN 16", "KEYDOWN 66", "CHAR 66", "KEYUP 16", "KEYUP 66"}},
      {"Return", {"KEYDOWN 13", "CHAR 13", "KEYUP 13"}},
      {"space", {"KEYDOWN 32", "CHAR 32", "KEYUP 32"}},
      {"Left", {"KEYDOWN 37", "KEYUP 37"}},
      {"ctrl+j", {"KEYDOWN 17", "KEYDOWN 74", "CHAR 10", "KEYUP 17", "KEYUP 74"}},
      {"Delete", {"KEYDOWN 46", "KEYUP 46"}},
  };
  for (const Case& c : cases) {
    recorded().clear();
    ASSERT_EQ(xdotool(std::string("key ") + c.keys), 0);
    std::vector<std::string> got;
    waitFor([&] {
      // Rebuilt from the log on every turn, as `done` runs many times and would otherwise add the
      // same messages again.
      got.clear();
      for (const Recorded& r : recorded())
        if (r.message == WM_KEYDOWN || r.message == WM_KEYUP || r.message == WM_CHAR)
          got.push_back(messageName(r.message) + " " + std::to_string(r.wParam));
      return got.size() >= c.expected.size();
    });
    // Lets late messages of this case arrive before the next one clears the log.
    pumpUntil(nullptr, 30);
    EXPECT_EQ(got, c.expected) << c.keys;
  }
}

TEST_F(X11WindowTest, TheCloseButtonSendsClose) {
  HWND hwnd = showWindow();
  recorded().clear();
  // What a window manager sends when its close button is pressed.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid(hwnd);
  event.xclient.message_type = XInternAtom(observer_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The first value names the protocol and the second is a time stamp, as the WM_PROTOCOLS message
  // is laid out.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(observer_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(observer_, xid(hwnd), False, NoEventMask, &event);
  XFlush(observer_);
  // Taken while the window exists, as its X id is still needed after the handle has become
  // invalid.
  const ::Window gone = xid(hwnd);
  EXPECT_TRUE(waitFor([&] { return !IsWindow(hwnd); }));
  // No hook is set, so the default procedure carries the request on: the system command leads to
  // WM_CLOSE, and that destroys the window.
  EXPECT_EQ(recordedNames({WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}), (std::vector<std::string>{"SYSCOMMAND", "CLOSE", "DESTROY"}));
  // The X window went with it.
  ::Window rootReturn, parent, *children = nullptr;
  unsigned count = 0;
  // Without a window manager to reparent it, the window was a direct child of the root, so listing
  // the root's children is enough.
  ASSERT_TRUE(XQueryTree(observer_, DefaultRootWindow(observer_), &rootReturn, &parent, &children, &count));
  for (unsigned i = 0; i < count; ++i) EXPECT_NE(children[i], gone);
  if (children) XFree(children);
}

TEST_F(X11WindowTest, FocusAndIconifyBecomeActivationAndSizeMessages) {
  HWND hwnd = showWindow();
  ASSERT_TRUE(waitFor([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(observer_, &focus, &revert);
    return focus == xid(hwnd);
  }));
  pumpMessages();
  // Another client's window takes the focus, then gives it back.
  ::Window other = XCreateSimpleWindow(observer_, DefaultRootWindow(observer_), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(observer_, other);
  // The focus can only go to a viewable window; asking for it earlier would be an X error.
  XSync(observer_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Other messages, such as WM_SETFOCUS, also arrive in these steps and are left out of the
  // comparison.
  const std::vector<UINT> activation = {WM_ACTIVATE, WM_ACTIVATEAPP, WM_SIZE};
  struct Step {
    std::function<void()> action;
    std::vector<std::string> expected;
    bool foreground, iconic;
  };
  const std::string id = std::to_string(xid(hwnd));
  // Each step starts from the state the one before it left. Losing the focus gives ACTIVATE before
  // ACTIVATEAPP and gaining it the reverse, while unmapping and mapping report the size first.
  const Step steps[] = {
      {[&] { XSetInputFocus(observer_, other, RevertToParent, CurrentTime); }, {"ACTIVATE", "ACTIVATEAPP"}, false, false},
      {[&] { XSetInputFocus(observer_, xid(hwnd), RevertToParent, CurrentTime); }, {"ACTIVATEAPP", "ACTIVATE"}, true, false},
      {[&] { xdotool("windowunmap " + id); }, {"SIZE", "ACTIVATE", "ACTIVATEAPP"}, false, true},
      {[&] { xdotool("windowmap " + id); }, {"SIZE", "ACTIVATEAPP", "ACTIVATE"}, true, false},
  };
  for (const Step& step : steps) {
    recorded().clear();
    step.action();
    // Two of the actions only queue a request on the observer's connection, which must be sent
    // before the wait.
    XFlush(observer_);
    waitFor([&] { return recordedNames(activation).size() >= step.expected.size(); }, 3000);
    EXPECT_EQ(recordedNames(activation), step.expected);
    EXPECT_EQ(GetForegroundWindow() == hwnd, step.foreground);
    EXPECT_EQ(IsIconic(hwnd) != FALSE, step.iconic);
  }
  // The program minimises: the X window goes (no window manager to iconify it).
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(waitFor([&] { return mapState(hwnd) == IsUnmapped; }));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_TRUE(waitFor([&] { return mapState(hwnd) == IsViewable; }));
  XDestroyWindow(observer_, other);
}

TEST_F(X11WindowTest, ExposureAndWheelBecomePaintAndMouseWheel) {
  HWND hwnd = showWindow(0, 0, 816, 639);
  // The paint of the first showing must be over, or it could pass for the one that the exposure
  // below causes.
  waitFor([&] { return received(WM_PAINT); });
  pumpMessages();
  recorded().clear();
  // The last argument asks the server for an Expose event on the cleared area.
  XClearArea(observer_, xid(hwnd), 10, 10, 20, 20, True);  // an exposure
  XFlush(observer_);
  EXPECT_TRUE(waitFor([&] { return received(WM_PAINT); }));
  recorded().clear();
  // Wheel clicks go to the window under the pointer; the client area spans (8,31) to (808,631), so
  // this point is inside.
  ASSERT_EQ(xdotool("mousemove 300 300"), 0);
  // X reports the wheel as buttons: 4 is one notch up, expected as +120, and 5 is one notch down,
  // expected as -120.
  ASSERT_EQ(xdotool("click 4"), 0);
  ASSERT_EQ(xdotool("click 5"), 0);
  std::vector<int> deltas;
  waitFor([&] {
    deltas.clear();
    for (const Recorded& r : recorded())
      if (r.message == WM_MOUSEWHEEL) deltas.push_back(GET_WHEEL_DELTA_WPARAM(r.wParam));
    return deltas.size() >= 2;
  });
  EXPECT_EQ(deltas, (std::vector<int>{120, -120}));
  EXPECT_TRUE(received(WM_MOUSEMOVE));
}

TEST_F(X11WindowTest, WindowClassIsVisibleToOtherProcesses) {
  const std::map<std::string, std::string> env = {{"VN_DISPLAY", "x11"}, {"DISPLAY", server_.Display()}, {"VN_HELPER_CLASS", "VnX11Test"}};
  {
    // The helper's exit status is the answer: 1 is expected while no window has the class and 0
    // while one does. Each child is finished before the window changes.
    ChildProcess before("find", env);
    EXPECT_EQ(before.wait(10000), 1) << before.out() << before.err();
  }
  HWND hwnd = showWindow();
  {
    ChildProcess during("find", env);
    EXPECT_EQ(during.wait(10000), 0) << during.out() << during.err();
  }
  DestroyWindow(hwnd);
  {
    ChildProcess after("find", env);
    EXPECT_EQ(after.wait(10000), 1) << after.out() << after.err();
  }
  // And the other way round: a window of another process is found here.
  ChildProcess holder("hold", {{"VN_DISPLAY", "x11"}, {"DISPLAY", server_.Display()}, {"VN_HELPER_CLASS", "VnX11Other"}});
  // The helper's window must exist before it is looked up, so its READY line is awaited first.
  ASSERT_TRUE(holder.waitForLine("READY", 10000)) << holder.err();
  // Written in lower case on purpose: window class names are compared without regard to case.
  HWND other = FindWindowW(u"vnx11other", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(IsWindow(other));
  RECT r;
  ASSERT_TRUE(GetWindowRect(other, &r));
  EXPECT_EQ(r.right - r.left, 320);  // its client area, there being no frame
  // SIGKILL leaves the helper no chance to clean up; the X server itself removes the windows of a
  // client whose connection ends.
  holder.kill(SIGKILL);
  holder.wait(5000);
  EXPECT_TRUE(waitFor([&] { return !IsWindow(other); }));
  EXPECT_EQ(FindWindowW(u"VnX11Other", nullptr), nullptr);
}

TEST_F(X11WindowTest, DesktopComesFromTheServer) {
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);  // depth 24 stores 32 bits per pixel
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1280);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 720);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  DEVMODEW dm{};
  // The caller states the size of the structure before the call, as the Win32 interface requires.
  dm.dmSize = sizeof dm;
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1280u);
  EXPECT_EQ(dm.dmPelsHeight, 720u);
  EXPECT_EQ(dm.dmBitsPerPel, 32u);
  EXPECT_EQ(VnWin32MonitorRefreshRate(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)), 60);
  // No panel, no taskbar; a panel shows as the work area.
  EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
  // A work area of 680 out of 720 rows means a panel of 40 at the bottom, so the taskbar window is
  // expected from 680 to 720. The array is of long because Xlib takes 32-bit property data in that
  // form.
  const long area[4] = {0, 0, 1280, 680};
  XChangeProperty(observer_, DefaultRootWindow(observer_), XInternAtom(observer_, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
  XFlush(observer_);
  HWND taskbar = nullptr;
  // The assignment inside the condition keeps the handle that was found for the checks below.
  EXPECT_TRUE(waitFor([&] { return (taskbar = FindWindowW(u"Shell_TrayWnd", nullptr)) != nullptr; }));
  RECT r{};
  GetWindowRect(taskbar, &r);
  EXPECT_EQ(r.top, 680);
  EXPECT_EQ(r.bottom, 720);
  MONITORINFO info{sizeof info};
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  EXPECT_EQ(info.rcWork.bottom, 680);
  XDeleteProperty(observer_, DefaultRootWindow(observer_), XInternAtom(observer_, "_NET_WORKAREA", False));
  XFlush(observer_);
}

TEST_F(X11WindowTest, DisplayModesChangeThroughRandr) {
  // Xvfb has one mode; give its output an 800 x 600 one at 60 Hz.
  ::Window root = DefaultRootWindow(observer_);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(observer_, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  char name[] = "800x600_vn";
  XRRModeInfo mode{};
  mode.width = 800;
  mode.height = 600;
  // The refresh rate is the dot clock divided by the total size: 40000000 / (1056 x 628) is about
  // 60.3, listed below as 60.
  mode.dotClock = 40000000;
  mode.hSyncStart = 840;
  mode.hSyncEnd = 968;
  mode.hTotal = 1056;
  mode.vSyncStart = 601;
  mode.vSyncEnd = 605;
  mode.vTotal = 628;
  mode.name = name;
  // The length leaves out the terminating zero, giving 10 for this name.
  mode.nameLength = sizeof name - 1;
  const RRMode id = XRRCreateMode(observer_, root, &mode);
  XRRAddOutputMode(observer_, resources->outputs[0], id);
  // Freed only now, since the output id in the call before comes from this structure.
  XRRFreeScreenResources(resources);
  XSync(observer_, False);

  registerClass(u"VnX11Test");
  HWND full = createWindow(u"VnX11Test", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 0, 0, 1280, 720);
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  std::vector<std::string> modes;
  waitFor([&] {
    modes.clear();
    // Counts up until the call fails, which marks the end of the mode list.
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &dm); ++i)
      modes.push_back(std::to_string(dm.dmPelsWidth) + "x" + std::to_string(dm.dmPelsHeight) + "@" +
                      std::to_string(dm.dmDisplayFrequency));
    return modes.size() >= 2;
  });
  EXPECT_EQ(modes, (std::vector<std::string>{"800x600@60", "1280x720@60"}));
  recorded().clear();
  dm = DEVMODEW{};
  dm.dmSize = sizeof dm;
  // Only the fields named here count, so no particular refresh rate is asked for.
  dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  dm.dmPelsWidth = 800;
  dm.dmPelsHeight = 600;
  ASSERT_EQ(ChangeDisplaySettingsW(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  // The metric must be right as soon as the call returns, while the root and the window may follow
  // a little later.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_TRUE(waitFor([&] { return rootWidth() == 800; })) << rootWidth();
  EXPECT_TRUE(waitFor([&] { return geometry(full) == "(0,0) 800x600"; })) << geometry(full);
  EXPECT_TRUE(received(WM_DISPLAYCHANGE));
  // No mode of this size was listed above, so the request must be refused.
  dm.dmPelsWidth = 1024;
  dm.dmPelsHeight = 768;
  EXPECT_EQ(ChangeDisplaySettingsW(&dm, 0), DISP_CHANGE_BADMODE);
  // A null mode goes back to the desktop's own one, and the full-screen window must grow with it.
  ASSERT_EQ(ChangeDisplaySettingsW(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_TRUE(waitFor([&] { return geometry(full) == "(0,0) 1280x720"; })) << geometry(full);
}

}  // namespace
