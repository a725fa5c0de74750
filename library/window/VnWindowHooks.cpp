// The window layer's questions to the screen layer above it, with the
// answers of a library without graphics when no hook is registered, and
// the queries the floors above ask of the window.
#include "window/VnWindow.h"

WindowHooksState WindowHooks;

void SetWindowScreenHooks(const WindowScreenHooks& hooks) { WindowHooks.screen = hooks; }

// ---- Queries for the floors above

HWND GetMainWindow() { return WindowSystem.mainWindow; }

int GetWindowModeFlag() { return WindowSystem.settings.windowMode; }

void GetWindowScale(double* scaleX, double* scaleY) {
  if (scaleX != nullptr) *scaleX = WindowSystem.windowScaleX > 0 ? WindowSystem.windowScaleX : 1.0;
  if (scaleY != nullptr) *scaleY = WindowSystem.windowScaleY > 0 ? WindowSystem.windowScaleY : 1.0;
}

RECT GetMainWindowRect() { return WindowSystem.windowRect; }

RECT GetClientScreenRect() { return WindowSystem.clientScreenRect; }

// ---- The screen hooks

int WindowFitMode() { return WindowHooks.screen.fitMode != nullptr ? WindowHooks.screen.fitMode() : 0; }

int WindowGraphicsRunning() {
  return WindowHooks.screen.graphicsRunning != nullptr ? WindowHooks.screen.graphicsRunning() : 0;
}

int WindowUsedDisplay(RECT* monitor, int* dpiX, int* dpiY) {
  if (WindowHooks.screen.usedDisplay == nullptr) return -1;
  return WindowHooks.screen.usedDisplay(monitor, dpiX, dpiY);
}

void WindowFullScreenModeSize(int* width, int* height) {
  if (WindowHooks.screen.fullScreenModeSize != nullptr) {
    WindowHooks.screen.fullScreenModeSize(width, height);
    return;
  }
  GetWindowScreenSize(width, height);
}

int WindowModeChangeInProgress() {
  return WindowHooks.screen.modeChangeInProgress != nullptr ? WindowHooks.screen.modeChangeInProgress() : 0;
}
