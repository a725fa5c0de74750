// Screen settings and the display list. Before start-up the settings are
// only recorded; the window layer sizes and places the main window from
// them, and full screen takes its mode from the display list.
#include "graphics/VnScreenSettings.h"

#include <climits>
#include <cstdint>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsRestore.h"
#include "base/VnLibraryPhase.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

// Keeps the requested screen mode, the clear colour and the list of displays with their modes, and
// works out which mode and which picture rectangle full screen uses. Setters store into this one
// shared state. The display list is built on the first query and kept until it is released, so
// pointers into it are good only until then. Choosing a full-screen mode reads the requested fit
// and writes back the effective one, the mode and the letterbox. The window layer reaches all this
// through a hook table filled at load time. The negative display number stands for the primary
// display.
ScreenSettingsState ScreenSettings = [] {
  ScreenSettingsState s{};
  s.useDisplay = -1;
  return s;
}();

namespace {

int ScreenWidthOrDefault();
int ScreenHeightOrDefault();
int IsNt5OrLater();
int BuildSingleDisplay();
int EnumerateMonitors();
int FillDisplayModes(DisplayInfo* display);
int CountDisplayDevices();
DisplayMode DesktopModeOf(const DisplayInfo* display);
DisplayMode ChooseExactMultiple(const DisplayInfo* display, const DisplayMode& desktop, int* effective);
DisplayMode ChooseLargest(const DisplayInfo* display, const DisplayMode& desktop);
void CopyName(char16_t* dest, int destUnits, const char16_t* src);

}  // namespace

// ---- Public operations

int32_t SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate) {
  ScreenMode& mode = ScreenSettings.mode;
  // Under emulation the caller's size is ignored, even an invalid one, and the screen stays 320 x
  // 240.
  if (mode.emulate320x240) {
    width = 320;
    height = 240;
  } else if (width < 1 || height < 1) {
    return -1;
  }
  if (colorBits == 0) colorBits = 16;
  if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;

  if (!LibraryStarted()) {
    mode.width = width;
    mode.height = height;
    mode.colorBits = colorBits;
    mode.refreshRate = refreshRate;
    // The query size is what GetScreenSize and the full-screen choice read, so before start-up it
    // has to follow the recorded mode.
    ScreenSettings.queryWidth = width;
    ScreenSettings.queryHeight = height;
    return 0;
  }

  // A copy is needed here, because mode refers to the live settings that the change below may
  // rewrite.
  const ScreenMode before = mode;
  RunScreenModeChange(width, height, colorBits, refreshRate, 0);
  // In full screen with a fit other than 0 the display mode is chosen by fit, so colour bits and
  // refresh rate need not match the request for success.
  const bool exclusive = !GetWindowModeFlag() && ScreenSettings.effectiveFitMode != 0;
  if (mode.width == width && mode.height == height &&
      (exclusive || (mode.colorBits == colorBits && mode.refreshRate == refreshRate))) {
    return 0;
  }
  const bool unchanged = mode.width == before.width && mode.height == before.height &&
                         mode.colorBits == before.colorBits && mode.refreshRate == before.refreshRate;
  // A mode that did not move means the change was refused. Even a failed request made from 640 x
  // 480 therefore gives -1, while -2 is kept for a switch into the safe mode.
  if (unchanged || mode.width != 640 || mode.height != 480) return -1;
  // The library fell back to its safe mode.
  return (exclusive || (mode.colorBits == 16 && mode.refreshRate == 0)) ? -2 : -1;
}

int32_t GetScreenSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = ScreenWidthOrDefault();
  if (height != nullptr) *height = ScreenHeightOrDefault();
  return 0;
}

// Gives 16 while nothing is configured; GetConfiguredColorBits returns the raw 0 instead.
int32_t GetScreenColorBits() { return ScreenSettings.mode.colorBits != 0 ? ScreenSettings.mode.colorBits : 16; }

int32_t EnableEmulated320x240() {
  // Emulation has to be chosen before start-up, since the call below is meant only to record the
  // size.
  if (LibraryStarted()) return -1;
  ScreenSettings.mode.emulate320x240 = 1;
  SetScreenMode(320, 240, ScreenSettings.mode.colorBits, ScreenSettings.mode.refreshRate);
  ScreenSettings.nearestPointStretch = 1;
  return 0;
}

int32_t SetClearColor(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  ScreenSettings.clearRed = red;
  ScreenSettings.clearGreen = green;
  ScreenSettings.clearBlue = blue;
  ScreenSettings.clearAlpha = alpha;
  // Tells a clear colour of black set by the program from one never set; the window hook returns
  // this flag with the colour.
  ScreenSettings.clearColorSet = 1;
  return 0;
}

int32_t QueryDisplayCount() {
  if (BuildDisplayList() < 0) return -1;
  return ScreenSettings.displayCount;
}

int32_t QueryDisplayModeCount(int32_t display) {
  if (BuildDisplayList() < 0) return -1;
  // An empty list refuses every index, so the lookup below never touches a null array.
  if (display < 0 || display >= ScreenSettings.displayCount) return -1;
  return ScreenSettings.displays[display].modeCount;
}

DisplayMode QueryDisplayMode(int32_t display, int32_t modeIndex) {
  const DisplayMode none{-1, -1, -1, -1};
  if (BuildDisplayList() < 0) return none;
  if (display < 0 || display >= ScreenSettings.displayCount) return none;
  const DisplayInfo& info = ScreenSettings.displays[display];
  if (modeIndex < 0 || modeIndex >= info.modeCount) return none;
  return info.modes[modeIndex];
}

// ---- Queries of the library

int GetScreenRefreshRate() { return ScreenSettings.mode.refreshRate; }

const DisplayInfo* GetUsedDisplay() {
  // A list can be built and still be empty when no monitor was reported, so callers have to expect
  // null.
  if (BuildDisplayList() < 0 || ScreenSettings.displayCount == 0) return nullptr;
  int index = ScreenSettings.useDisplay;
  // A display number that is negative or no longer exists falls back to the primary display
  // instead of failing.
  if (index < 0 || index >= ScreenSettings.displayCount) index = ScreenSettings.primaryDisplay;
  return &ScreenSettings.displays[index];
}

int BuildDisplayList() {
  if (ScreenSettings.displayListBuilt) return 0;
  // The system functions are called through the WinAPI table, so it has to be set up before the
  // enumeration.
  EnsureSystemApi();
  LogText(u"ディスプレイ情報のセットアップ開始\n");
  LogIndent();
  // Systems before the NT 5 family know a single display only.
  int result = IsNt5OrLater() ? EnumerateMonitors() : BuildSingleDisplay();
  // Unindents before the result is examined, so the log indentation is balanced on failure too.
  LogUnindent();
  if (result < 0) {
    // A failure can leave some displays with their modes already allocated; releasing them here
    // lets a later call start afresh.
    ReleaseDisplayList();
    return -1;
  }
  ScreenSettings.displayListBuilt = 1;
  LogText(u"ディスプレイ情報のセットアップ完了\n");
  return 0;
}

int ReleaseDisplayList() {
  for (int i = 0; i < ScreenSettings.displayCount; ++i) {
    // The mode lists belong to the entries and have to go before the array that holds their
    // pointers. With everything reset afterwards, a second call does nothing.
    if (ScreenSettings.displays[i].modes != nullptr) VN_FREE(ScreenSettings.displays[i].modes);
  }
  if (ScreenSettings.displays != nullptr) VN_FREE(ScreenSettings.displays);
  ScreenSettings.displays = nullptr;
  ScreenSettings.displayCount = 0;
  ScreenSettings.primaryDisplay = 0;
  ScreenSettings.displayListBuilt = 0;
  return 0;
}

int SetFullScreenFitMode(int mode) {
  if (mode < 0 || mode > 3) return -1;
  ScreenSettings.requestedFitMode = mode;
  // ChooseFullScreenMode may replace the effective mode by a fallback but leaves the requested
  // one, so each new choice starts again from the wish.
  ScreenSettings.effectiveFitMode = mode;
  return 0;
}

int GetEffectiveFitMode() { return ScreenSettings.effectiveFitMode; }

DisplayMode ChooseFullScreenMode() {
  const DisplayInfo* display = GetUsedDisplay();
  const DisplayMode desktop = DesktopModeOf(display);
  const int screenWidth = ScreenWidthOrDefault();
  const int screenHeight = ScreenHeightOrDefault();
  int fit = ScreenSettings.requestedFitMode;
  DisplayMode chosen = desktop;
  int effective = fit;

  // The steps below are separate ifs in this order on purpose: fit 2 can fall to 1, and 1 to 3,
  // within one call. A successful exact multiple leaves fit at 2 and skips the rest.
  if (fit == 2) {
    int exactEffective = 0;
    chosen = ChooseExactMultiple(display, desktop, &exactEffective);
    if (exactEffective != 0) {
      effective = exactEffective;
    } else {
      fit = 1;  // no mode is a multiple of the screen
    }
  }
  if (fit == 1) {
    // The desktop mode serves only if the whole screen fits into it without shrinking; an 800 x
    // 600 screen on a 1024 x 576 desktop goes on to fit 3.
    if (desktop.width >= screenWidth && desktop.height >= screenHeight) {
      chosen = desktop;
      effective = 1;
    } else {
      fit = 3;
    }
  }
  if (fit == 3) {
    chosen = ChooseLargest(display, desktop);
    effective = 3;
  }
  if (fit == 0) {
    chosen = desktop;
    effective = 0;
  }

  ScreenSettings.fullScreenMode = chosen;
  ScreenSettings.effectiveFitMode = effective;
  // Effective 2 means a mode of exactly the screen's size, so the picture covers it all. A larger
  // multiple arrives as 3 and gets its rectangle computed from the chosen mode.
  if (effective == 2) {
    ScreenSettings.letterbox = RECT{0, 0, chosen.width, chosen.height};
  } else {
    const DisplayMode& area = effective == 3 ? chosen : desktop;
    ScreenSettings.letterbox = ComputeLetterboxRect(area.width, area.height, screenWidth, screenHeight);
  }
  return chosen;
}

RECT ComputeLetterboxRect(int displayWidth, int displayHeight, int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) {
    screenWidth = 640;
    screenHeight = 480;
  }
  // Tries the full height first and turns to the full width if that is too wide. For 640 x 480 on
  // 1920 x 1080 the width is 1080 * 640 / 480 = 1440, which leaves 240 pixels on each side. The
  // 64-bit product keeps large sizes from overflowing.
  int width = static_cast<int>(int64_t{displayHeight} * screenWidth / screenHeight);
  int height = displayHeight;
  if (width >= displayWidth) {
    width = displayWidth;
    // For 640 x 480 on 1280 x 1024 the first try gives 1365, too wide, so the height becomes 1280
    // * 480 / 640 = 960 with 32 pixels above and below.
    height = static_cast<int>(int64_t{displayWidth} * screenHeight / screenWidth);
  }
  // A display too small for the shape still shows one pixel: an empty
  // rectangle would stop every present.
  if (displayWidth > 0 && width < 1) width = 1;
  if (displayHeight > 0 && height < 1) height = 1;
  const int left = (displayWidth - width) / 2;
  const int top = (displayHeight - height) / 2;
  return RECT{left, top, left + width, top + height};
}

int CheckConfiguredScreenMode() {
  // In a window, or with fit 0, the display mode is not switched to the configured one, so there
  // is nothing to check.
  if (GetWindowModeFlag() || ScreenSettings.effectiveFitMode == 0) return 0;
  for (;;) {
    const int width = ScreenWidthOrDefault();
    const int height = ScreenHeightOrDefault();
    const int bits = GetScreenColorBits();
    LogFormat(u"設定されている画面設定 %dx%d %dbit color", width, height, bits);
    const DisplayInfo* display = GetUsedDisplay();
    if (display == nullptr) return 0;
    for (int i = 0; i < display->modeCount; ++i) {
      const DisplayMode& m = display->modes[i];
      if (m.width != width || m.height != height) continue;
      // A 32-bit mode of the same size is accepted in place of the configured depth once the
      // fallback is active.
      if (m.colorBits == bits || (ScreenSettings.use32BitFallback && m.colorBits == 32)) return 0;
    }
    LogText(u"対応している画面モードなし\n");
    // Only the safe mode of 640 x 480 in 16 bits has a further fallback; any other unsupported
    // setting is logged and left as it is. This test also ends the loop once the depth has become
    // 32.
    if (width != 640 || height != 480 || bits != 16) return 0;
    if (ScreenSettings.softwareOnly) {
      // With the fallback already active there is nothing left to try.
      if (ScreenSettings.use32BitFallback) return 0;
      // The settings stay as they are; the next pass merely accepts 32-bit modes as well.
      ScreenSettings.use32BitFallback = 1;
    } else {
      SetScreenMode(640, 480, 32, ScreenSettings.mode.refreshRate);
    }
  }
}

int QueryDesktopBitsPerPixel() {
  EnsureSystemApi();
  HDC dc = WinAPI.GetDC(nullptr);
  if (dc == nullptr) return 32;
  // Bits per plane times planes gives the full depth: 32 bits in 1 plane is 32. Without a device
  // context the function assumes 32.
  const int bits = WinAPI.GetDeviceCaps(dc, BITSPIXEL) * WinAPI.GetDeviceCaps(dc, PLANES);
  WinAPI.ReleaseDC(nullptr, dc);
  return bits;
}

int GetConfiguredColorBits() { return ScreenSettings.mode.colorBits; }

// ---- Filled in by the graphics backend

int RunScreenModeChange(int width, int height, int colorBits, int refreshRate, int force) {
  return ChangeScreenMode(width, height, colorBits, refreshRate, force);
}

int GraphicsRunning() { return GraphicsStarted(); }

int GraphicsPresenting() { return Graphics.inPresent; }

// Before graphics has started slot 0 is not consulted and the answer is 0.
int BackBufferIsDrawTarget() { return Graphics.started && Graphics.slots[0].target == VN_DRAWTARGET_BACK; }

int PresentLastFrameAgain() { return PresentLastFrame(); }

int GraphicsRestoreRoutineExists() { return GraphicsRestoreRoutineInstalled(); }

int EnterExclusiveFullScreen() { return 0; }

int LeaveExclusiveFullScreen() { return 0; }

// ---- What the window layer asks of the screen (registered at load, so
// that the window sees the screen settings before anything starts)

namespace {

// The initializer runs for its side effect, and the constant itself is never read. ScreenSettings
// is defined further up in this file, so it is initialized before the hooks can refer to it.
[[maybe_unused]] const int kWindowScreenHooksRegistered = [] {
  WindowScreenHooks hooks{};
  hooks.fitMode = [] { return ScreenSettings.effectiveFitMode; };
  hooks.emulate320x240 = [] { return ScreenSettings.mode.emulate320x240; };
  hooks.clearColor = [](int* red, int* green, int* blue) {
    *red = ScreenSettings.clearRed;
    *green = ScreenSettings.clearGreen;
    *blue = ScreenSettings.clearBlue;
    return ScreenSettings.clearColorSet;
  };
  hooks.usedDisplay = [](RECT* monitor, int* dpiX, int* dpiY) {
    const DisplayInfo* display = GetUsedDisplay();
    // On failure the three outputs are left untouched, so the caller has to look at the result
    // first.
    if (display == nullptr) return -1;
    *monitor = display->monitorRect;
    *dpiX = display->dpiX;
    *dpiY = display->dpiY;
    return 0;
  };
  hooks.fullScreenModeSize = [](int* width, int* height) {
    // More than a query: each call chooses again and updates the stored full-screen mode,
    // effective fit and letterbox.
    const DisplayMode mode = ChooseFullScreenMode();
    *width = mode.width;
    *height = mode.height;
  };
  hooks.modeChangeInProgress = [] { return ScreenSettings.modeChangeInProgress; };
  hooks.releaseDisplayList = [] { ReleaseDisplayList(); };
  hooks.graphicsRunning = GraphicsRunning;
  hooks.graphicsPresenting = GraphicsPresenting;
  hooks.backBufferIsDrawTarget = BackBufferIsDrawTarget;
  hooks.presentLastFrame = PresentLastFrameAgain;
  hooks.restoreRoutineExists = GraphicsRestoreRoutineExists;
  hooks.enterExclusiveFullScreen = EnterExclusiveFullScreen;
  hooks.leaveExclusiveFullScreen = LeaveExclusiveFullScreen;
  SetWindowScreenHooks(hooks);
  return 1;
}();

}  // namespace

// ---- Internal helpers

namespace {

// Until a size is recorded the screen counts as 640 x 480, which also keeps the divisions by width
// and height below from dividing by zero.
int ScreenWidthOrDefault() { return ScreenSettings.queryWidth > 0 ? ScreenSettings.queryWidth : 640; }

int ScreenHeightOrDefault() { return ScreenSettings.queryHeight > 0 ? ScreenSettings.queryHeight : 480; }

// Asked of the OS itself: the list may be built before start-up's report.
int IsNt5OrLater() {
  RTL_OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // If the version can't be asked, a newer system is assumed and the monitors are enumerated.
  if (WinAPI.RtlGetVersion == nullptr || WinAPI.RtlGetVersion(&version) != 0) return 1;
  return version.dwPlatformId >= VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
}

void CopyName(char16_t* dest, int destUnits, const char16_t* src) {
  int n = 0;
  // Stops one unit early to leave room for the terminator: with 4 units, "ABCDE" becomes "ABC".
  // destUnits has to be at least 1.
  while (n + 1 < destUnits && src[n] != 0) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
}

// One display from the desktop device context.
int BuildSingleDisplay() {
  DisplayInfo* display = static_cast<DisplayInfo*>(VN_ALLOC_ZERO(sizeof(DisplayInfo)));
  if (display == nullptr) {
    LogText(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました\n");
    return -1;
  }
  // The entry is hooked into the state before its modes are read, so that BuildDisplayList can
  // release it if that step fails.
  ScreenSettings.displays = display;
  ScreenSettings.displayCount = 1;
  ScreenSettings.primaryDisplay = 0;
  display->isPrimary = 1;
  display->width = display->physicalWidth = WinAPI.GetSystemMetrics(SM_CXSCREEN);
  display->height = display->physicalHeight = WinAPI.GetSystemMetrics(SM_CYSCREEN);
  display->monitorRect = RECT{0, 0, display->width, display->height};
  display->colorBits = QueryDesktopBitsPerPixel();
  HDC dc = WinAPI.GetDC(nullptr);
  // Without a device context the refresh rate stays 0 from the zeroed allocation, as do the dpi
  // values, which are not asked for here.
  if (dc != nullptr) {
    display->refreshRate = WinAPI.GetDeviceCaps(dc, VREFRESH);
    WinAPI.ReleaseDC(nullptr, dc);
  }
  CopyName(display->deviceName, 128, u"DISPLAY");
  return FillDisplayModes(display);
}

// Carries the state of one monitor enumeration through the callback's LPARAM; the same callback
// serves the counting and the filling walk.
struct MonitorWalk {
  int count;      // monitors seen
  int capacity;   // entries of ScreenSettings.displays to fill; 0 = count only
};

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MonitorWalk* walk = reinterpret_cast<MonitorWalk*>(data);
  const int index = walk->count++;
  // The counting walk goes on to the last monitor. The filling walk stops at the first one beyond
  // the array, which can happen if a monitor was added in between.
  if (index >= walk->capacity) return walk->capacity == 0 ? TRUE : FALSE;

  DisplayInfo& d = ScreenSettings.displays[index];
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  // The entry stays zeroed but keeps its index, and the walk goes on to the other monitors.
  if (!WinAPI.GetMonitorInfoW(monitor, &info)) return TRUE;
  d.monitor = monitor;
  d.isPrimary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0 ? 1 : 0;
  d.monitorRect = info.rcMonitor;
  d.width = info.rcMonitor.right - info.rcMonitor.left;
  d.height = info.rcMonitor.bottom - info.rcMonitor.top;
  CopyName(d.deviceName, 128, AsChar16(info.szDevice));

  DEVMODEW current{};
  current.dmSize = sizeof(current);
  // The monitor rectangle can be scaled for a process that is not DPI aware, whereas the current
  // settings report real pixels; hence the separate physical size.
  if (WinAPI.EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &current)) {
    d.physicalWidth = static_cast<int>(current.dmPelsWidth);
    d.physicalHeight = static_cast<int>(current.dmPelsHeight);
    d.colorBits = static_cast<int>(current.dmBitsPerPel);
    d.refreshRate = static_cast<int>(current.dmDisplayFrequency);
  } else {
    d.colorBits = QueryDesktopBitsPerPixel();
  }
  // If the settings could not be read, the physical size falls back to that of the monitor
  // rectangle.
  if (d.physicalWidth < 1) d.physicalWidth = d.width;
  if (d.physicalHeight < 1) d.physicalHeight = d.height;

  UINT dpiX = 0, dpiY = 0;
  // The function pointer can be null, so it is tested before the call. Without an answer the dpi
  // values stay 0 from the zeroed allocation, which usedDisplay hands on as they are.
  const bool hasDpi = WinAPI.GetDpiForMonitor != nullptr &&
                      SUCCEEDED(WinAPI.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY));
  if (hasDpi) {
    d.dpiX = static_cast<int>(dpiX);
    d.dpiY = static_cast<int>(dpiY);
    LogFormat(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz  %dx%ddpi", index, d.deviceName, d.width, d.height,
              d.colorBits, d.refreshRate, d.dpiX, d.dpiY);
  } else {
    LogFormat(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", index, d.deviceName, d.width, d.height, d.colorBits,
              d.refreshRate);
  }
  return TRUE;
}

int EnumerateMonitors() {
  // Capacity 0 makes the first walk count only. If it finds no monitor, the list stays empty and
  // the build still succeeds.
  MonitorWalk counting{0, 0};
  WinAPI.EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&counting));
  if (counting.count > 0) {
    ScreenSettings.displays = static_cast<DisplayInfo*>(VN_ALLOC_ZERO(sizeof(DisplayInfo) * counting.count));
    if (ScreenSettings.displays == nullptr) {
      LogText(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました\n");
      return -1;
    }
    MonitorWalk filling{0, counting.count};
    WinAPI.EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&filling));
    // A monitor that went away between the two walks leaves its entry unused.
    ScreenSettings.displayCount = filling.count < counting.count ? filling.count : counting.count;
  }
  const int devices = CountDisplayDevices();
  LogFormat(u"モニターの数：%d  ディスプレイデバイスの数：%d", ScreenSettings.displayCount, devices);

  ScreenSettings.primaryDisplay = 0;
  for (int i = 0; i < ScreenSettings.displayCount; ++i) {
    // If no entry is marked as primary, the first one keeps that role.
    if (ScreenSettings.displays[i].isPrimary) ScreenSettings.primaryDisplay = i;
  }
  // Modes are read only for monitors whose name matches a display device; the others keep a null
  // list and a mode count of 0.
  for (DWORD device = 0;; ++device) {
    DISPLAY_DEVICEW info{};
    info.cb = sizeof(info);
    if (!WinAPI.EnumDisplayDevicesW(nullptr, device, &info, 0)) break;
    for (int i = 0; i < ScreenSettings.displayCount; ++i) {
      DisplayInfo* d = &ScreenSettings.displays[i];
      int same = 1;
      for (int k = 0; k < 32 && same; ++k) {
        // The terminator is compared before the loop ends on it, so a name that is only the
        // beginning of the other, such as DISPLAY1 and DISPLAY10, does not match.
        if (d->deviceName[k] != info.DeviceName[k]) same = 0;
        if (info.DeviceName[k] == 0) break;
      }
      // The null test keeps a second device of the same name from replacing, and so leaking, a
      // list already allocated.
      if (same && d->modes == nullptr && FillDisplayModes(d) < 0) return -1;
    }
  }
  return 0;
}

int CountDisplayDevices() {
  int count = 0;
  for (;;) {
    DISPLAY_DEVICEW info{};
    info.cb = sizeof(info);
    // The count doubles as the index of the next device to ask for, so the first failing index is
    // the number of devices.
    if (!WinAPI.EnumDisplayDevicesW(nullptr, static_cast<DWORD>(count), &info, 0)) return count;
    ++count;
  }
}

// Every mode of more than 15 bits, each once: counted first, then filled.
int FillDisplayModes(DisplayInfo* display) {
  const char16_t* name = display->deviceName;
  // Counts repeated modes too, so it is an upper bound for the array and not the final mode count.
  int candidates = 0;
  for (DWORD i = 0;; ++i) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    if (!WinAPI.EnumDisplaySettingsW(AsWCHAR(name), i, &dm)) break;
    if (dm.dmBitsPerPel > 15) ++candidates;
  }
  display->modeCount = 0;
  // No usable mode is not an error: the list stays null with count 0, and the choosers then keep
  // the desktop mode.
  if (candidates == 0) return 0;
  display->modes = static_cast<DisplayMode*>(VN_ALLOC(sizeof(DisplayMode) * candidates));
  if (display->modes == nullptr) {
    LogText(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました\n");
    return -1;
  }
  // The bound protects the array if the system reports more modes on this walk than it did while
  // counting.
  for (DWORD i = 0; display->modeCount < candidates; ++i) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    if (!WinAPI.EnumDisplaySettingsW(AsWCHAR(name), i, &dm)) break;
    if (dm.dmBitsPerPel <= 15) continue;
    const DisplayMode mode{static_cast<int32_t>(dm.dmPelsWidth), static_cast<int32_t>(dm.dmPelsHeight),
                           static_cast<int32_t>(dm.dmBitsPerPel), static_cast<int32_t>(dm.dmDisplayFrequency)};
    int seen = 0;
    for (int k = 0; k < display->modeCount && !seen; ++k) {
      const DisplayMode& m = display->modes[k];
      // The system can list modes that differ only in fields not kept here, such as the
      // orientation; these would show up as duplicates.
      seen = m.width == mode.width && m.height == mode.height && m.colorBits == mode.colorBits &&
             m.refreshRate == mode.refreshRate;
    }
    if (!seen) display->modes[display->modeCount++] = mode;
  }
  return 0;
}

DisplayMode DesktopModeOf(const DisplayInfo* display) {
  // Uses the size of the monitor rectangle, not the physical one. Without a display entry the
  // system metrics of the primary screen take its place.
  if (display != nullptr) return DisplayMode{display->width, display->height, display->colorBits, display->refreshRate};
  DisplayMode mode{WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN), QueryDesktopBitsPerPixel(), 0};
  HDC dc = WinAPI.GetDC(nullptr);
  if (dc != nullptr) {
    mode.refreshRate = WinAPI.GetDeviceCaps(dc, VREFRESH);
    WinAPI.ReleaseDC(nullptr, dc);
  }
  return mode;
}

// Fit 2: the smallest integer multiple of the screen, preferring the
// configured colour bits and refresh rate. *effective stays 0 when no
// mode is a multiple.
DisplayMode ChooseExactMultiple(const DisplayInfo* display, const DisplayMode& desktop, int* effective) {
  *effective = 0;
  if (display == nullptr) return desktop;
  const int screenWidth = ScreenWidthOrDefault();
  const int screenHeight = ScreenHeightOrDefault();
  const int bits = GetScreenColorBits();
  const int refresh = ScreenSettings.mode.refreshRate;
  // The three candidates range from loose to strict: any multiple, one with the configured bits,
  // and one with the refresh rate as well. INT_MAX lets the first match win against the empty
  // start.
  struct Best {
    int index = -1;
    int factor = INT_MAX;
  } all, sameBits, sameBitsAndRefresh;
  for (int i = 0; i < display->modeCount; ++i) {
    const DisplayMode& m = display->modes[i];
    // Both sides need the same whole factor. For a 640 x 480 screen, 1280 x 960 has factor 2,
    // while 1280 x 1440 has 2 and 3 and is dropped below.
    if (m.width % screenWidth != 0 || m.height % screenHeight != 0) continue;
    const int factor = m.width / screenWidth;
    if (factor == 0 || factor != m.height / screenHeight) continue;
    if (factor < all.factor) all = Best{i, factor};
    if (m.colorBits != bits) continue;
    if (factor < sameBits.factor) sameBits = Best{i, factor};
    // A configured refresh rate of 0 accepts any rate.
    if (refresh != 0 && m.refreshRate != refresh) continue;
    if (factor < sameBitsAndRefresh.factor) sameBitsAndRefresh = Best{i, factor};
    // At this point bits and refresh match too, so no later mode could be better.
    if (factor == 1) break;
  }
  if (sameBitsAndRefresh.index >= 0) {
    *effective = sameBitsAndRefresh.factor == 1 ? 2 : 3;
    return display->modes[sameBitsAndRefresh.index];
  }
  // Matching colour bits count for more than a smaller factor here. Even a factor of 1 is reported
  // as 3 from this branch, because bits or refresh differ from the configuration.
  const Best& fallback = sameBits.index >= 0 ? sameBits : all;
  if (fallback.index < 0) return desktop;
  *effective = 3;
  return display->modes[fallback.index];
}

// Fit 3: the mode of the largest area; among equally large ones the
// configured bits (and refresh) win. An empty mode list keeps the desktop.
DisplayMode ChooseLargest(const DisplayInfo* display, const DisplayMode& desktop) {
  if (display == nullptr || display->modeCount == 0) return desktop;
  const int bits = GetScreenColorBits();
  const int refresh = ScreenSettings.mode.refreshRate;
  int largest = -1, sameBits = -1, sameBitsAndRefresh = -1;
  int64_t largestArea = -1, sameBitsArea = -1, sameBitsAndRefreshArea = -1;
  for (int i = 0; i < display->modeCount; ++i) {
    const DisplayMode& m = display->modes[i];
    const int64_t area = int64_t{m.width} * m.height;
    // The strict comparison keeps the first of several equally large modes.
    if (area > largestArea) largest = i, largestArea = area;
    if (m.colorBits != bits) continue;
    if (area > sameBitsArea) sameBits = i, sameBitsArea = area;
    if (refresh != 0 && m.refreshRate != refresh) continue;
    if (area > sameBitsAndRefreshArea) sameBitsAndRefresh = i, sameBitsAndRefreshArea = area;
  }
  // Preferences decide only among modes of the largest area. With 16 bits configured, a 1920 x
  // 1080 mode in 32 bits still wins over a 1280 x 1024 one in 16 bits.
  if (sameBitsAndRefresh >= 0 && sameBitsAndRefreshArea == largestArea) return display->modes[sameBitsAndRefresh];
  if (sameBits >= 0 && sameBitsArea == largestArea) return display->modes[sameBits];
  // The list is not empty here and the areas start from -1, so an index has been set.
  return display->modes[largest];
}

}  // namespace
