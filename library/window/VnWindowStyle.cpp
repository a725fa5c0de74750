// The main window's style and placement for the two modes: the window-mode
// frame around the scaled client area, centred in the part of the display
// the taskbar leaves free, or the borderless top-most full-screen window.
// The switch between the modes (ChangeWindowMode) is the entry layer's.
#include "window/VnWindow.h"

#include "core/VnLog.h"
#include "base/VnWinAPI.h"

namespace {

void ApplyWindowModeStyle(HWND hwnd, int centre);
void ApplyFullScreenStyle(HWND hwnd);
POINT CentredPosition(const RECT& display, int width, int height, POINT present);

}  // namespace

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

// The frame margins go to the window record, so that the size fitting can
// turn a client size into a window size.
void MeasureWindowModeFrame(DWORD style, int* width, int* height) {
  int clientWidth, clientHeight;
  GetScaledClientSize(&clientWidth, &clientHeight);
  RECT outer{0, 0, clientWidth, clientHeight};
  WinAPI.AdjustWindowRectEx(&outer, style, FALSE, kWindowModeExStyle);
  WindowSystem.frameLeft = -outer.left;
  WindowSystem.frameTop = -outer.top;
  WindowSystem.frameRight = outer.right - clientWidth;
  WindowSystem.frameBottom = outer.bottom - clientHeight;
  *width = outer.right - outer.left;
  *height = outer.bottom - outer.top;
}

void RecordWindowModeChange(int windowMode) {
  WindowSystem.settings.visibleStyle = 1;
  WindowSystem.displayChanged = 0;
  WindowSystem.settings.windowMode = windowMode;
}

void SetWindowModeSwitching(int switching) { WindowSystem.modeSwitching = switching; }

// ---- Internal helpers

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

  int width = 0, height = 0;
  MeasureWindowModeFrame(style, &width, &height);
  if (!WindowSystem.modeSwitching && !WindowModeChangeInProgress()) {
    width = present.right - present.left;
    height = present.bottom - present.top;
  }

  POINT position{present.left, present.top};
  if (centre) {
    RECT area{};
    int dpiX = 0, dpiY = 0;
    if (WindowUsedDisplay(&area, &dpiX, &dpiY) < 0)
      area = RECT{0, 0, WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN)};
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

  int modeWidth = 0, modeHeight = 0;
  WindowFullScreenModeSize(&modeWidth, &modeHeight);
  RECT area{};
  int dpiX = 0, dpiY = 0;
  if (WindowUsedDisplay(&area, &dpiX, &dpiY) < 0) area = RECT{0, 0, modeWidth, modeHeight};
  const int fit = WindowFitMode();
  if (fit == 2 || fit == 3) {
    area.right = area.left + modeWidth;
    area.bottom = area.top + modeHeight;
  }
  WindowSystem.clientScreenRect = area;

  WinAPI.ShowWindow(hwnd, SW_SHOW);
  WinAPI.UpdateWindow(hwnd);
  WinAPI.SetWindowPos(hwnd, HWND_TOPMOST, area.left, area.top, modeWidth, modeHeight, SWP_NOREDRAW);
  ApplyCursorVisibility(1);
}

// Centred in the part of the display that the taskbar leaves free; the
// taskbar is the top-level window "Shell_TrayWnd".
POINT CentredPosition(const RECT& display, int width, int height, POINT present) {
  POINT centred{display.left + ((display.right - display.left) - width) / 2,
                display.top + ((display.bottom - display.top) - height) / 2};
  HWND taskbar = WinAPI.FindWindowW(u"Shell_TrayWnd", nullptr);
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
