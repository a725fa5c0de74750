// Bodies of the backend's questions: the window record (VnWindow.h), the
// screen settings (VnScreenSettings.h), the screen layer (VnGraphics.h) and
// its hook for the pending draws (VnGraphicsHooks.h).
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

#include <dxgiformat.h>

#include "Vantle.h"
#include "graphics/VnColor.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnScreenSettings.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

// Answers the backend by forwarding to the window and screen layers, keeping no state of its own.
// Most functions are a single call; the others combine two answers, skip null outputs or turn a
// missing window or display into -1.
HWND D3D11LinkMainWindow() { return MainWindowExists() ? GetMainWindow() : nullptr; }

int D3D11LinkWindowMode() { return GetWindowModeFlag(); }

int D3D11LinkFitMode() { return GetEffectiveFitMode(); }

int D3D11LinkExclusiveFullScreen() { return !D3D11LinkWindowMode() && D3D11LinkFitMode() != 0; }

void D3D11LinkScreenSize(int* width, int* height) {
  // GetScreenSize writes int32_t values, so they pass through locals, which also lets either
  // output be null.
  int32_t w = 0, h = 0;
  GetScreenSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int D3D11LinkScreenColorBits() { return GetScreenColorBits(); }

int D3D11LinkRefreshRate() { return GetScreenRefreshRate(); }

void D3D11LinkFullScreenMode(int* width, int* height, int* refreshRate) {
  const DisplayMode mode = ChooseFullScreenMode();
  if (width) *width = mode.width;
  if (height) *height = mode.height;
  if (refreshRate) *refreshRate = mode.refreshRate;
}

// Without a display the rectangle is emptied and the result is -1; rect itself must not be null.
int D3D11LinkUsedDisplayRect(RECT* rect) {
  const DisplayInfo* display = GetUsedDisplay();
  *rect = display ? display->monitorRect : RECT{};
  return display ? 0 : -1;
}

// The rectangle is written even when there is no main window; only the result tells the two cases
// apart.
int D3D11LinkMainWindowRect(RECT* rect) {
  *rect = GetMainWindowRect();
  return D3D11LinkMainWindow() ? 0 : -1;
}

int D3D11LinkClientRect(HWND window, RECT* rect) {
  *rect = {};
  if (!window) return -1;
  if (window == D3D11LinkMainWindow()) {
    *rect = GetClientScreenRect();
    return 0;
  }
  // The function table has to be loaded before GetClientRect is called through it.
  EnsureSystemApi();
  return WinAPI.GetClientRect(window, rect) ? 0 : -1;
}

void D3D11LinkApplyWindowStyle() { ApplyWindowStyle(0); }

void D3D11LinkRecordMonitorRect(const RECT& rect) { RecordFullScreenMonitorRect(rect); }

void D3D11LinkPublishDeviceName(const char16_t* name) { PublishGraphicsDeviceName(name); }

void D3D11LinkCountDrawCall() { CountGraphicsDrawCall(); }

void D3D11LinkFlushPendingDraws() { FlushPendingDraws(); }

// Called for its effect on the table; the returned data is dropped.
void D3D11LinkBuildTextureColorTable() { GetTextureColorData(DXGI_FORMAT_R8G8B8A8_UNORM); }
