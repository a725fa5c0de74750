// The headless desktop: VN_HEADLESS_DESKTOP's monitors as the Win32
// monitor, display-settings and metrics functions report them, mode
// changes, and bad settings rejected with their position.
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Turns a rectangle into left, top, right and bottom as text, so one comparison covers all four
// edges and a failure prints them readably.
std::string text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// One dpi is enough, because monitorFacts checks that both axes agree before storing it.
struct MonitorFacts {
  std::string rect, work;
  bool primary;
  UINT dpi;
};

// Handles are gathered first and queried afterwards, in enumeration order, which the tests compare
// with the order in the setting. The callback cannot capture, so the vector is passed through the
// LPARAM.
std::vector<MonitorFacts> monitorFacts() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<MonitorFacts> facts;
  for (HMONITOR monitor : handles) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A monitor that cannot be described is skipped; the caller then notices the wrong number of
    // entries.
    if (!GetMonitorInfoW(monitor, &info)) continue;
    UINT dpiX = 0, dpiY = 0;
    EXPECT_EQ(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY), S_OK);
    EXPECT_EQ(dpiX, dpiY);
    facts.push_back(MonitorFacts{text(info.rcMonitor), text(info.rcWork), (info.dwFlags & MONITORINFOF_PRIMARY) != 0, dpiX});
  }
  return facts;
}

class HeadlessDesktopTest : public WindowTest {};

TEST_F(HeadlessDesktopTest, MonitorsComeFromTheDesktopSetting) {
  struct Case {
    const char* desktop;
    std::vector<MonitorFacts> monitors;
  };
  // Monitors line up from left to right unless pos= places them: after one 2560 wide, the next
  // spans 2560 to 4480. A taskbar shrinks only the work area, so with left:60 a monitor starting
  // at -1280 has its work area start at -1220. An unset variable gives 1920x1080 with 40 pixels
  // taken off the bottom, while a written desktop has a taskbar only if it asks for one.
  const Case cases[] = {
      {nullptr, {{"(0,0)-(1920,1080)", "(0,0)-(1920,1040)", true, 96}}},
      {"", {{"(0,0)-(1920,1080)", "(0,0)-(1920,1040)", true, 96}}},
      {"1280x720@75,dpi=144", {{"(0,0)-(1280,720)", "(0,0)-(1280,720)", true, 144}}},
      {"2560x1440,taskbar=top:48|1920x1080,dpi=120",
       {{"(0,0)-(2560,1440)", "(0,48)-(2560,1440)", true, 96}, {"(2560,0)-(4480,1080)", "(2560,0)-(4480,1080)", false, 120}}},
      {"1920x1080|1280x1024,pos=-1280:28,taskbar=left:60",
       {{"(0,0)-(1920,1080)", "(0,0)-(1920,1080)", true, 96}, {"(-1280,28)-(0,1052)", "(-1220,28)-(0,1052)", false, 96}}},
      {"800x600|800x600|800x600",
       {{"(0,0)-(800,600)", "(0,0)-(800,600)", true, 96},
        {"(800,0)-(1600,600)", "(800,0)-(1600,600)", false, 96},
        {"(1600,0)-(2400,600)", "(1600,0)-(2400,600)", false, 96}}},
  };
  for (const Case& c : cases) {
    // The desktop is built from the variable when it is next used, so the previous case's desktop
    // has to be shut down before the new value can take effect.
    ASSERT_EQ(VnWin32ShutdownDisplay(), 0);
    setEnv("VN_HEADLESS_DESKTOP", c.desktop);
    const std::vector<MonitorFacts> facts = monitorFacts();
    // Stops the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(facts.size(), c.monitors.size()) << (c.desktop ? c.desktop : "(unset)");
    for (size_t i = 0; i < facts.size(); ++i) {
      EXPECT_EQ(facts[i].rect, c.monitors[i].rect) << c.desktop << " monitor " << i;
      EXPECT_EQ(facts[i].work, c.monitors[i].work) << c.desktop << " monitor " << i;
      EXPECT_EQ(facts[i].primary, c.monitors[i].primary) << c.desktop << " monitor " << i;
      EXPECT_EQ(facts[i].dpi, c.monitors[i].dpi) << c.desktop << " monitor " << i;
    }
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(c.monitors.size()));
  }
  // The last case is still in force here: three monitors of 800 make a virtual screen 2400 wide,
  // while the primary alone is 800.
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2400);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

TEST_F(HeadlessDesktopTest, DeviceCapsReportTheDesktopDepthAndSize) {
  struct Case {
    const char* desktop;
    int bits, width, height, dpi, refresh;
  };
  // The second and third rows also cover defaults: 96 dpi and 60 Hz apply where the setting does
  // not give them.
  const Case cases[] = {
      {"1920x1080@60,dpi=96,bits=32,taskbar=bottom:40", 32, 1920, 1080, 96, 60},
      {"1024x768@85,bits=16", 16, 1024, 768, 96, 85},
      {"640x480,bits=8,dpi=120", 8, 640, 480, 120, 60},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VnWin32ShutdownDisplay(), 0);
    setEnv("VN_HEADLESS_DESKTOP", c.desktop);
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits) << c.desktop;
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.width);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.height);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi);
    EXPECT_EQ(GetDeviceCaps(dc, VREFRESH), c.refresh);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // released already
    // The project's own refresh rate query must agree with the device caps for the primary
    // monitor.
    EXPECT_EQ(VnWin32MonitorRefreshRate(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)), c.refresh);
  }
}

TEST_F(HeadlessDesktopTest, DisplaySettingsListTheModes) {
  // Options belong to the monitor they follow, so the mode list applies to the second monitor only
  // and the first keeps the standard sizes.
  setEnv("VN_HEADLESS_DESKTOP", "1920x1080@60|1280x1024,modes=800x600@75/1280x1024@60");
  std::vector<std::string> modes;
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  // Mode numbers count up from 0, and the first failing call marks the end of the list.
  for (DWORD i = 0; EnumDisplaySettingsW(u"\\\\.\\DISPLAY2", i, &dm); ++i)
    modes.push_back(std::to_string(dm.dmPelsWidth) + "x" + std::to_string(dm.dmPelsHeight) + "@" +
                    std::to_string(dm.dmDisplayFrequency) + "/" + std::to_string(dm.dmBitsPerPel));
  EXPECT_EQ(modes, (std::vector<std::string>{"800x600@75/32", "1280x1024@60/32"}));

  // Without modes= a monitor offers the standard sizes up to its own.
  modes.clear();
  for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &dm); ++i)
    modes.push_back(std::to_string(dm.dmPelsWidth) + "x" + std::to_string(dm.dmPelsHeight));
  // Sorted by width and then by height, ending with the monitor's own size.
  EXPECT_EQ(modes, (std::vector<std::string>{"640x480", "800x600", "1024x768", "1280x720", "1280x800", "1280x1024",
                                             "1366x768", "1600x900", "1920x1080"}));
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1920u);
  EXPECT_EQ(dm.dmBitsPerPel, 32u);
  EXPECT_EQ(dm.dmDisplayFrequency, 60u);
  EXPECT_NE(dm.dmFields & DM_POSITION, 0u);
  EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &dm));

  std::vector<std::string> devices;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    std::string name;
    // Device names are plain ASCII, so dropping the upper byte of each character loses nothing.
    for (const WCHAR* c = device.DeviceName; *c; ++c) name += static_cast<char>(*c);
    devices.push_back(name + ((device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) ? " primary" : ""));
  }
  EXPECT_EQ(devices, (std::vector<std::string>{"\\\\.\\DISPLAY1 primary", "\\\\.\\DISPLAY2"}));
  // Given an adapter's name, the function lists the monitors attached to it. There is exactly one,
  // so index 1 must fail.
  ASSERT_TRUE(EnumDisplayDevicesW(u"\\\\.\\DISPLAY2", 0, &device, 0));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_ACTIVE, 0u);
  EXPECT_FALSE(EnumDisplayDevicesW(u"\\\\.\\DISPLAY2", 1, &device, 0));
}

TEST_F(HeadlessDesktopTest, ChangeDisplaySettingsChangesTheDesktopMode) {
  registerClass(u"VnMode");
  // A full-screen window follows its monitor; every top-level window hears of the change.
  HWND full = createWindow(u"VnMode", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 0, 0, 1920, 1080);
  pumpMessages();
  // Drops the messages from creating the window, so the searches below can only find those caused
  // by the mode change.
  recorded().clear();
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  // Only the members flagged here count as part of the request.
  dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
  dm.dmPelsWidth = 1280;
  dm.dmPelsHeight = 720;
  dm.dmBitsPerPel = 32;
  dm.dmDisplayFrequency = 60;
  EXPECT_EQ(ChangeDisplaySettingsW(&dm, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);  // a test changes nothing
  EXPECT_EQ(ChangeDisplaySettingsW(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  // Lets the window handle what the change posted before its size and the recorded messages are
  // read.
  pumpMessages();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
  RECT r;
  GetWindowRect(full, &r);
  EXPECT_EQ(text(r), "(0,0)-(1280,720)");
  GetWindowRect(FindWindowW(u"Shell_TrayWnd", nullptr), &r);
  // The taskbar keeps its 40 pixels and moves with the bottom edge: 720 - 40 = 680.
  EXPECT_EQ(text(r), "(0,680)-(1280,720)");
  auto change = std::find_if(recorded().begin(), recorded().end(), [](const Recorded& m) { return m.message == WM_DISPLAYCHANGE; });
  ASSERT_NE(change, recorded().end());
  // WM_DISPLAYCHANGE carries the colour depth in wParam, and width and height in the low and high
  // words of lParam.
  EXPECT_EQ(change->wParam, 32u);
  EXPECT_EQ(LOWORD(change->lParam), 1280);
  EXPECT_EQ(HIWORD(change->lParam), 720);
  auto size = std::find_if(recorded().begin(), recorded().end(), [](const Recorded& m) { return m.message == WM_SIZE; });
  ASSERT_NE(size, recorded().end());
  EXPECT_EQ(LOWORD(size->lParam), 1280);

  struct Bad {
    DWORD width, height, bits, frequency;
  };
  // The first row is a size the monitor does not offer. The other two differ from the mode just
  // accepted in one value each, the depth or the frequency, so each is shown to be checked
  // separately.
  const Bad bad[] = {{1000, 1000, 32, 60}, {1280, 720, 16, 60}, {1280, 720, 32, 144}};
  for (const Bad& b : bad) {
    dm.dmPelsWidth = b.width;
    dm.dmPelsHeight = b.height;
    dm.dmBitsPerPel = b.bits;
    dm.dmDisplayFrequency = b.frequency;
    EXPECT_EQ(ChangeDisplaySettingsW(&dm, 0), DISP_CHANGE_BADMODE) << b.width << "x" << b.height << "/" << b.bits << "@" << b.frequency;
  }
  // Null restores the desktop's own mode.
  EXPECT_EQ(ChangeDisplaySettingsW(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  pumpMessages();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  GetWindowRect(full, &r);
  EXPECT_EQ(text(r), "(0,0)-(1920,1080)");
  // The structure still holds the last refused mode, yet the answer is BADPARAM and not BADMODE:
  // an unknown device is reported ahead of an unsuitable mode.
  EXPECT_EQ(ChangeDisplaySettingsExW(u"\\\\.\\DISPLAY7", &dm, nullptr, 0, nullptr), DISP_CHANGE_BADPARAM);
}

TEST_F(HeadlessDesktopTest, BadDesktopsAreRejectedWithTheirPosition) {
  struct Case {
    const char* desktop;
    const char* message;
  };
  // Positions count from 1. Missing text is reported just past the end, so "1920" fails at 5. A
  // value out of range is reported where the value starts, as in "1920x1080,dpi=10" at 15, and an
  // overlap at the start of the later monitor.
  const Case cases[] = {
      {"1920", "position 5: expected 'x' between width and height"},
      {"x1080", "position 1: expected a size such as 1920x1080"},
      {"1920x", "position 6: expected the height"},
      {"0x1080", "position 1: the width must be between 1 and 16384"},
      {"99999999999999999999x1", "position 1: the width is too large (at most 16384)"},
      {"1920x1080@", "position 11: expected the refresh rate"},
      {"1920x1080,", "position 11: expected an option (dpi, bits, taskbar, pos or modes)"},
      {"1920x1080,dpx=96", "position 11: unknown option 'dpx' (dpi, bits, taskbar, pos or modes)"},
      {"1920x1080,dpi", "position 14: expected '=' after 'dpi'"},
      {"1920x1080,dpi=96,dpi=120", "position 18: option 'dpi' is given twice"},
      {"1920x1080,dpi=10", "position 15: the dpi must be between 24 and 2400"},
      {"1920x1080,bits=15", "position 16: bits must be 8, 16, 24 or 32"},
      {"1920x1080,taskbar=middle:40", "position 19: unknown taskbar edge 'middle' (bottom, top, left, right or none)"},
      {"1920x1080,taskbar=bottom", "position 25: expected ':' and the taskbar's thickness after the edge"},
      {"1920x1080,taskbar=bottom:1080", "position 26: the taskbar thickness must be between 1 and 1079"},
      {"1920x1080,pos=10:10", "position 11: the first monitor is the primary one and stays at 0:0"},
      {"1920x1080|800x600,pos=10", "position 25: expected ':' between x and y"},
      {"1920x1080|800x600,pos=100:100", "position 11: monitor 2 overlaps monitor 1"},
      {"1920x1080|", "position 11: expected a size such as 1920x1080"},
      {"1920x1080;800x600", "position 10: unexpected ';' (expected ',' or '|')"},
      {"1920x1080,modes=800x600/", "position 25: expected a size such as 1920x1080"},
      {"1920x1080 ", "position 10: unexpected ' ' (expected ',' or '|')"},
  };
  for (const Case& c : cases) {
    // The filler shows up in the comparison if a failing call leaves the buffer unwritten.
    char message[256] = "untouched";
    EXPECT_EQ(VnHeadlessCheckDesktop(c.desktop, message, sizeof message), -1) << c.desktop;
    EXPECT_STREQ(message, c.message) << c.desktop;
  }
  char message[64];
  // Success returns the number of monitors and empties the message.
  EXPECT_EQ(VnHeadlessCheckDesktop("1920x1080|1280x720|640x480,pos=-640:0", message, sizeof message), 3);
  EXPECT_STREQ(message, "");
  // A short buffer gets a cut message, never more.
  char tiny[8];
  EXPECT_EQ(VnHeadlessCheckDesktop("1920", tiny, sizeof tiny), -1);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(tiny, "positio");
}

TEST_F(HeadlessDesktopTest, AnyTextParsesOrFailsInsideItsBounds) {
  const std::string seeds[] = {"1920x1080@60,dpi=96,bits=32,taskbar=bottom:40",
                               "2560x1440,taskbar=top:48|1920x1080@144,dpi=120,pos=-1920:0,modes=800x600/1024x768@75"};
  // Separators, digits and signs that matter to the grammar, plus a byte above 127, which is
  // negative where char is signed.
  const std::string replacements = {'|', ',', '=', ':', '@', 'x', '0', '9', '-', '/', ' ', '\xff'};
  for (const std::string& seed : seeds) {
    for (const std::string& text : parserVariants(seed, replacements, 1)) {
      char message[256];
      const int result = VnHeadlessCheckDesktop(text.c_str(), message, sizeof message);
      // A changed text may still be valid. The result is then a monitor count, which never exceeds
      // 16; otherwise the message must name a position that lies within the text.
      if (result >= 0) {
        EXPECT_LE(result, 16);
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expectPositionInside(text, message));
    }
  }
}

TEST_F(HeadlessDesktopTest, ABadDesktopEndsTheRunWithItsPosition) {
  // This style runs the test program afresh for the child process, so threads already running in
  // the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setEnv("VN_HEADLESS_DESKTOP", "1920x1080,taskbar=side:40");
  // Shutting down first makes the window lookup build the desktop anew from the bad setting, which
  // must end the process with code 2. If it returned, _exit(0) would give the wrong code and fail
  // the test. The expected text is a regular expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        VnWin32ShutdownDisplay();
        FindWindowW(u"Anything", nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(2),
      "VN_HEADLESS_DESKTOP: position 19: unknown taskbar edge 'side' \\(bottom, top, left, right or none\\)");
}

}  // namespace
