/*
 * Brings up the library's Direct3D 11 graphics on a tiny window, once per process. The window is
 * created first and recorded as the main window, then the screen mode is set, and only then is the
 * backend started.
 */
#include "BenchBackend.h"

#include <cstdlib>

#include "Vantle.h"
#include "base/VnWinAPI.h"
#include "graphics/VnGraphics.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "window/VnWindow.h"

namespace {

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  return WinAPI.DefWindowProcW(hwnd, message, w, l);
}

}  // namespace

bool StartBenchBackend() {
  static const bool started = [] {
    // The final 0 keeps a value already set by the user.
    setenv("VN_DISPLAY", "headless", 0);
    EnsureSystemApi();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = u"VnBenchBackend";
    WinAPI.RegisterClassExW(&wc);
    HWND hwnd = WinAPI.CreateWindowExW(0, u"VnBenchBackend", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr,
                                       nullptr, nullptr, nullptr);
    WindowSystem.mainWindow = hwnd;
    WindowSystem.settings.windowMode = 1;
    WinAPI.GetWindowRect(hwnd, &WindowSystem.windowRect);
    RefreshClientScreenRect();
    SetScreenMode(64, 48, 32, 60);
    // The dispatch table is filled before the backend starts.
    Graphics_D3D11_FillDispatch(&GraphicsDispatch);
    return Graphics_D3D11_StartBackend() == 0;
  }();
  return started;
}
