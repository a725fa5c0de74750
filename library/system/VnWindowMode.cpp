// Switching between window mode and full screen. Before start-up only the
// flag is recorded; afterwards the existing main window is restyled and
// placed, and the screen-mode change restarts graphics in the new mode.
// State: the window record (VnWindow.h) — windowMode, visibleStyle,
// modeSwitching and the frame offsets.
#include <cstdlib>

#include "Vantle.h"
#include "core/VnLog.h"
#include "graphics/VnScreenSettings.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

namespace {

constexpr DWORD kWindowModeExStyle = WS_EX_WINDOWEDGE;
constexpr DWORD kWindowModeStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFullScreenExStyle = WS_EX_TOPMOST;
constexpr DWORD kFullScreenStyle = WS_POPUP;

void ApplyWindowModeStyle(HWND hwnd, int centre);
void ApplyFullScreenStyle(HWND hwnd);
POINT CentredPosition(const RECT& display, int width, int height, POINT present);

}  // namespace

int32_t ChangeWindowMode(int32_t windowMode) {
  LogText(u"ChangeWindowMode実行 \n");
  WindowSettings& s = WindowSystem.settings;
  if (windowMode == s.windowMode) return 0;
  s.visibleStyle = 1;
  WindowSystem.displayChanged = 0;
  s.windowMode = windowMode;
  LogText(windowMode ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
  // No menu is attached in this system, so there is none to attach or detach.
  if (!MainWindowExists()) return 0;

  WindowSystem.modeSwitching = 1;
  ApplyWindowStyle(1);
  const int result = RunScreenModeChange(-1, -1, -1, -1, 1);
  WindowSystem.modeSwitching = 0;
  return result;
}

int ApplyWindowStyle(int centre) {
  if (!MainWindowExists()) return 0;
  HWND hwnd = WindowSystem.mainWindow;
  if (WindowSystem.settings.windowMode) {
    ApplyWindowModeStyle(hwnd, centre);
  } else {
    ApplyFullScreenStyle(hwnd);
  }
  LogText(u"完了\n");
  if (!WindowSystem.settings.noActivation) WinAPI.SetForegroundWindow(hwnd);
  // Drag and drop stays off; the posted set-cursor message re-applies the
  // cursor's shape and visibility once the window is in its new state.
  WinAPI.PostMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return 0;
}

namespace {

void ApplyWindowModeStyle(HWND hwnd, int centre) {
  LogText(u"ウインドウスタイルをウインドウモード用に変更します... ");
  RECT present{};
  WinAPI.GetWindowRect(hwnd, &present);
  // Without the visible bit Windows hides a shown window when its style is
  // set, so after the first switch the style carries it.
  const DWORD style = kWindowModeStyle | (WindowSystem.settings.visibleStyle ? WS_VISIBLE : 0);
  WinAPI.SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kWindowModeExStyle);
  WinAPI.SetWindowLongPtrW(hwnd, GWL_STYLE, style);

  int clientWidth, clientHeight;
  GetScaledClientSize(&clientWidth, &clientHeight);
  RECT outer{0, 0, clientWidth, clientHeight};
  WinAPI.AdjustWindowRectEx(&outer, style, FALSE, kWindowModeExStyle);
  WindowSystem.frameLeft = -outer.left;
  WindowSystem.frameTop = -outer.top;
  WindowSystem.frameRight = outer.right - clientWidth;
  WindowSystem.frameBottom = outer.bottom - clientHeight;
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
  if (!WindowSystem.modeSwitching && !ScreenSettings.modeChangeInProgress) {
    width = present.right - present.left;
    height = present.bottom - present.top;
  }

  POINT position{present.left, present.top};
  if (centre) {
    const DisplayInfo* display = GetUsedDisplay();
    const RECT area = display != nullptr
                          ? display->monitorRect
                          : RECT{0, 0, WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN)};
    position = CentredPosition(area, width, height, position);
  }
  WinAPI.SetWindowPos(hwnd, HWND_NOTOPMOST, position.x, position.y, width, height, 0);
  WinAPI.SetWindowPos(hwnd, HWND_TOP, position.x, position.y, width, height, 0);
  RefreshClientScreenRect();

  // The client area must not start left of or above the screen origin.
  const int dx = WindowSystem.clientScreenRect.left < 0 ? -WindowSystem.clientScreenRect.left : 0;
  const int dy = WindowSystem.clientScreenRect.top < 0 ? -WindowSystem.clientScreenRect.top : 0;
  if (dx != 0 || dy != 0) {
    WinAPI.SetWindowPos(hwnd, nullptr, position.x + dx, position.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RefreshClientScreenRect();
  }
  ApplyCursorVisibility(0);
}

void ApplyFullScreenStyle(HWND hwnd) {
  LogText(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
  WinAPI.SetWindowLongPtrW(hwnd, GWL_EXSTYLE, kFullScreenExStyle);
  WinAPI.SetWindowLongPtrW(hwnd, GWL_STYLE, kFullScreenStyle);
  WindowSystem.frameLeft = WindowSystem.frameTop = WindowSystem.frameRight = WindowSystem.frameBottom = 0;

  const DisplayMode mode = ChooseFullScreenMode();
  const DisplayInfo* display = GetUsedDisplay();
  RECT area = display != nullptr ? display->monitorRect : RECT{0, 0, mode.width, mode.height};
  const int fit = ScreenSettings.effectiveFitMode;
  if (fit == 2 || fit == 3) {
    area.right = area.left + mode.width;
    area.bottom = area.top + mode.height;
  }
  WindowSystem.clientScreenRect = area;

  WinAPI.ShowWindow(hwnd, SW_SHOW);
  WinAPI.UpdateWindow(hwnd);
  WinAPI.SetWindowPos(hwnd, HWND_TOPMOST, area.left, area.top, mode.width, mode.height, SWP_NOREDRAW);
  ApplyCursorVisibility(1);
}

// Centred in the part of the display that the taskbar leaves free; the
// taskbar is the top-level window "Shell_TrayWnd".
POINT CentredPosition(const RECT& display, int width, int height, POINT present) {
  POINT centred{display.left + ((display.right - display.left) - width) / 2,
                display.top + ((display.bottom - display.top) - height) / 2};
  HWND taskbar = WinAPI.FindWindowW(AsWCHAR(u"Shell_TrayWnd"), nullptr);
  RECT bar{};
  if (taskbar == nullptr || !WinAPI.GetWindowRect(taskbar, &bar)) return centred;
  // A taskbar on another display leaves this one whole.
  if (bar.right <= display.left || bar.left >= display.right || bar.bottom <= display.top || bar.top >= display.bottom) {
    return centred;
  }
  const bool fullWidth = bar.left <= display.left && bar.right >= display.right;
  const bool fullHeight = bar.top <= display.top && bar.bottom >= display.bottom;
  if (fullWidth && bar.bottom >= display.bottom && bar.top > display.top) {  // bottom edge
    centred.y = display.top + ((bar.top - display.top) - height) / 2;
  } else if (fullWidth && bar.top <= display.top && bar.bottom < display.bottom) {  // top edge
    centred.y = bar.bottom + ((display.bottom - bar.bottom) - height) / 2;
  } else if (fullHeight && bar.right >= display.right && bar.left > display.left) {  // right edge
    centred.x = display.left + ((bar.left - display.left) - width) / 2;
  } else if (fullHeight && bar.left <= display.left && bar.right < display.right) {  // left edge
    centred.x = bar.right + ((display.right - bar.right) - width) / 2;
  } else {
    return present;  // any other placement keeps where the window is
  }
  return centred;
}

}  // namespace
