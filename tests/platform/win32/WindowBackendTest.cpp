// The choice of the display backend: VN_DISPLAY, else X11 when DISPLAY
// opens, else headless; an X11 that was asked for and cannot open leaves no
// display at all rather than a headless one.
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

class WindowBackendTest : public WindowTest {};

TEST_F(WindowBackendTest, TheBackendIsChosenAtTheFirstWindowOperation) {
  struct Case {
    const char* vnDisplay;
    const char* display;
    VnDisplayBackend expected;
    bool windows;
  };
  const Case cases[] = {
      {"headless", nullptr, VnDisplayBackend::Headless, true},
      {"headless", ":4711", VnDisplayBackend::Headless, true},
      {nullptr, nullptr, VnDisplayBackend::Headless, true},
      {nullptr, ":4711", VnDisplayBackend::Headless, true},  // no server there
      {"x11", ":4711", VnDisplayBackend::None, false},
      {"x11", nullptr, VnDisplayBackend::None, false},
      {"wayland", nullptr, VnDisplayBackend::Headless, true},  // unknown: the default choice
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VnWin32ShutdownDisplay(), 0);  // which also forgets the classes
    setEnv("VN_DISPLAY", c.vnDisplay);
    setEnv("DISPLAY", c.display);
    registerClass(u"VnBackend");
    EXPECT_EQ(VnWin32DisplayBackend(), c.expected) << (c.vnDisplay ? c.vnDisplay : "-") << " " << (c.display ? c.display : "-");
    HWND hwnd = createWindow(u"VnBackend", WS_POPUP, 0, 0, 0, 10, 10);
    EXPECT_EQ(hwnd != nullptr, c.windows) << (c.vnDisplay ? c.vnDisplay : "-");
    EXPECT_EQ(VnWin32X11Display(), nullptr);
    EXPECT_EQ(VnWin32X11Window(hwnd), 0u);
    if (hwnd) DestroyWindow(hwnd);
  }
}

}  // namespace
