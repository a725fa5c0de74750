// Monitors and display settings: EnumDisplayMonitors, GetMonitorInfoW,
// MonitorFrom*, EnumDisplayDevicesW, EnumDisplaySettingsW,
// ChangeDisplaySettings(Ex)W, GetDpiForMonitor, GetSystemMetrics,
// SystemParametersInfoW. The backend describes the monitors; this file
// answers in Win32's terms.
#include "gdi_internal.h"
#include "user_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vn::user {
namespace {

// Cuts the text to N - 1 characters and terminates it, so a 32-character field holds at most 31.
// Characters after the terminator are not cleared.
template <size_t N>
void copyName(WCHAR (&out)[N], std::u16string_view text) {
  const size_t count = std::min(text.size(), N - 1);
  memcpy(out, text.data(), count * sizeof(WCHAR));
  out[count] = 0;
}

// The monitor an adapter name ("\\.\DISPLAY2") names; null means the primary.
int monitorByNameLocked(LPCWSTR deviceName, const std::vector<MonitorDesc>& list) {
  // If no monitor is marked primary, the first one stands in; -1 is left for an empty list.
  // Callers must test for it before indexing.
  if (!deviceName) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].primary) return static_cast<int>(i);
    return list.empty() ? -1 : 0;
  }
  // Both names go through classKey, so they are compared in the same normalized form.
  const std::u16string key = classKey(wideString(deviceName));
  for (size_t i = 0; i < list.size(); ++i)
    if (classKey(list[i].adapterName) == key) return static_cast<int>(i);
  return -1;
}

// Clears the whole structure first, so fields not named in dmFields read as 0. The position is
// given for the current and the registry settings but not for listed modes, which are not tied to
// a place on the desktop.
void fillDevMode(DEVMODEW* dm, const MonitorDesc& monitor, const DisplayMode& mode, bool withPosition) {
  *dm = DEVMODEW{};
  copyName(dm->dmDeviceName, monitor.adapterName);
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS |
                 DM_DISPLAYORIENTATION | DM_DISPLAYFIXEDOUTPUT;
  if (withPosition) {
    dm->dmFields |= DM_POSITION;
    dm->dmPosition = POINTL{monitor.rect.left, monitor.rect.top};
  }
  dm->dmLogPixels = static_cast<WORD>(monitor.dpiX);
  dm->dmBitsPerPel = static_cast<DWORD>(mode.bits);
  dm->dmPelsWidth = static_cast<DWORD>(mode.width);
  dm->dmPelsHeight = static_cast<DWORD>(mode.height);
  dm->dmDisplayFrequency = static_cast<DWORD>(mode.refresh);
}

// Returns a copy, so the result outlives a temporary list, as in SystemParametersInfoW. Without
// any monitor it makes up a 1024x768 screen at 60 Hz, so that the screen metrics never come out as
// 0 for want of one.
MonitorDesc primaryLocked(const std::vector<MonitorDesc>& list) {
  for (const MonitorDesc& m : list)
    if (m.primary) return m;
  if (!list.empty()) return list.front();
  MonitorDesc none;
  none.rect = none.work = RECT{0, 0, 1024, 768};
  none.current = DisplayMode{1024, 768, 32, 60};
  return none;
}

}  // namespace
}  // namespace vn::user

using namespace vn::user;

int VnWin32MonitorRefreshRate(HMONITOR monitor) {
  std::lock_guard<std::mutex> guard(state().lock);
  const int index = monitorIndex(monitor);
  // Both an unknown handle and a mode without a known rate give 60, so the result is always
  // positive and a caller may divide by it.
  if (index < 0) return 60;
  const int refresh = monitorsLocked()[static_cast<size_t>(index)].current.refresh;
  return refresh > 0 ? refresh : 60;
}

extern "C" {

BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct Entry { HMONITOR monitor; RECT rect; };
  // The monitors are collected under the lock and reported after its release, because the callback
  // may well call GetMonitorInfoW, which takes the same lock.
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    std::vector<MonitorDesc> list = monitorsLocked();
    // A window DC limits the enumeration to the window's client area and
    // answers in its coordinates.
    RECT area{-0x7FFFFFF, -0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF};
    POINT origin{0, 0};
    if (hdc) {
      vn::gdi::DeviceContext* dc = vn::gdi::findDC(hdc);
      // A DC that belongs to no known window leaves the area practically unbounded, and the answer
      // stays in screen coordinates.
      if (auto w = dc ? findWindowLocked(dc->hwnd) : nullptr) {
        area = clientScreenRectLocked(*w);
        origin = POINT{area.left, area.top};
      }
    }
    for (size_t i = 0; i < list.size(); ++i) {
      // With a client area from x = 1900 to 2100 and monitors at 0-1920 and 1920-3840, the parts
      // are 1900-1920 and 1920-2100. Less the origin of 1900 they are reported as 0-20 and 20-200.
      RECT r = intersectRect(list[i].rect, area);
      if (rectEmpty(r)) continue;
      r.left -= origin.x;
      r.right -= origin.x;
      r.top -= origin.y;
      r.bottom -= origin.y;
      // Applied after the shift, since the clip rectangle is given in the DC's coordinates.
      if (clip) {
        r = intersectRect(r, *clip);
        if (rectEmpty(r)) continue;
      }
      entries.push_back(Entry{monitorHandle(static_cast<int>(i)), r});
    }
  }
  // The rectangle passed on lives in this local list, so the callback must copy it if it needs it
  // later. A zero return stops the enumeration.
  for (Entry& entry : entries)
    if (!proc(entry.monitor, hdc, &entry.rect, data)) break;
  return TRUE;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  // The size tells which of the two structures the caller has, so it must be set beforehand. The
  // device name is written only for the larger one; in the smaller it would land past the end.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(state().lock);
  const int index = monitorIndex(monitor);
  if (index < 0) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  // Index and list are read under one hold of the lock, so the index still fits the list.
  const MonitorDesc m = monitorsLocked()[static_cast<size_t>(index)];
  info->rcMonitor = m.rect;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) copyName(static_cast<MONITORINFOEXW*>(info)->szDevice, m.adapterName);
  return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return nullptr;
  std::lock_guard<std::mutex> guard(state().lock);
  return monitorHandle(monitorIndexFromRectLocked(*rect, flags));
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
  // Right and bottom edges are exclusive, so a point needs a rectangle of one pixel to have an
  // area: (5, 5) becomes 5, 5, 6, 6. The lock is left to MonitorFromRect.
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  return MonitorFromRect(&r, flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  // An unknown window yields the primary monitor unless the caller asked for null. This holds for
  // MONITOR_DEFAULTTONEAREST too, as there is no position to be near to.
  if (!w) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    return monitorHandle(monitorIndexFromRectLocked(RECT{0, 0, 1, 1}, MONITOR_DEFAULTTOPRIMARY));
  }
  const RECT r = w->foreign ? w->rect : windowScreenRectLocked(*w);
  return monitorHandle(monitorIndexFromRectLocked(r, flags));
}

BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW out, DWORD) {
  // Callers with the older, shorter structure that ends before DeviceID are accepted. The answer
  // is built in a full local structure, and the copy at the end writes no more than the size the
  // caller gave.
  if (!out || out->cb < offsetof(DISPLAY_DEVICEW, DeviceID)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(state().lock);
  std::vector<MonitorDesc> list = monitorsLocked();
  const DWORD size = out->cb;
  DISPLAY_DEVICEW result{};
  result.cb = size;
  if (!device) {
    // Adapters: one per monitor, as a desktop with one monitor per output.
    if (index >= list.size()) return FALSE;
    const MonitorDesc& m = list[index];
    copyName(result.DeviceName, m.adapterName);
    copyName(result.DeviceString, m.adapterString);
    result.StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    copyName(result.DeviceID, u"VANTLE\\DISPLAY_ADAPTER");
  } else {
    // With an adapter name the question is for its monitors, and each adapter has just one, at
    // index 0. "\\.\DISPLAY2" answers "\\.\DISPLAY2\Monitor0".
    const int adapter = monitorByNameLocked(device, list);
    if (adapter < 0 || index != 0) return FALSE;
    const MonitorDesc& m = list[static_cast<size_t>(adapter)];
    copyName(result.DeviceName, m.adapterName + u"\\Monitor0");
    copyName(result.DeviceString, m.monitorString);
    result.StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    copyName(result.DeviceID, u"MONITOR\\VNT0000");
  }
  memcpy(out, &result, std::min<size_t>(size, sizeof result));
  return TRUE;
}

BOOL WINAPI EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* dm) {
  if (!dm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(state().lock);
  std::vector<MonitorDesc> list = monitorsLocked();
  const int index = monitorByNameLocked(deviceName, list);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const MonitorDesc& m = list[static_cast<size_t>(index)];
  // The two special numbers come first; other values index the mode list. Callers count up from 0
  // until FALSE: with three modes, 0 to 2 succeed and 3 ends the enumeration.
  if (modeNumber == ENUM_CURRENT_SETTINGS) {
    fillDevMode(dm, m, m.current, true);
  } else if (modeNumber == ENUM_REGISTRY_SETTINGS) {
    fillDevMode(dm, m, m.registry, true);
  } else if (modeNumber < m.modes.size()) {
    fillDevMode(dm, m, m.modes[modeNumber], false);
  } else {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

LONG WINAPI ChangeDisplaySettingsExW(LPCWSTR deviceName, DEVMODEW* dm, HWND, DWORD flags, LPVOID) {
  LONG result;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    DisplayBackend& display = backendLocked();
    std::vector<MonitorDesc> list = monitorsLocked();
    const int index = monitorByNameLocked(deviceName, list);
    if (index < 0) return DISP_CHANGE_BADPARAM;
    const MonitorDesc& m = list[static_cast<size_t>(index)];
    // No mode means going back to the registry settings. If they are already in force, nothing is
    // switched and no change is announced.
    if (!dm) {
      if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
      if (m.current == m.registry) return DISP_CHANGE_SUCCESSFUL;
      result = display.changeMode(static_cast<size_t>(index), nullptr);
    } else {
      // Fields not flagged in dmFields keep their current value, so a request with only width and
      // height keeps the colour depth.
      DisplayMode wanted = m.current;
      if (dm->dmFields & DM_PELSWIDTH) wanted.width = static_cast<int>(dm->dmPelsWidth);
      if (dm->dmFields & DM_PELSHEIGHT) wanted.height = static_cast<int>(dm->dmPelsHeight);
      if (dm->dmFields & DM_BITSPERPEL) wanted.bits = static_cast<int>(dm->dmBitsPerPel);
      // A frequency of 0 or 1 asks for the hardware default.
      const bool anyRefresh = !(dm->dmFields & DM_DISPLAYFREQUENCY) || dm->dmDisplayFrequency <= 1;
      if (!anyRefresh) wanted.refresh = static_cast<int>(dm->dmDisplayFrequency);
      const DisplayMode* chosen = nullptr;
      // Size and depth must match exactly. Take rates of 60, 75 and 144 with none requested: at a
      // current rate of 60 the first match is kept, while at a current rate of 100 the choice
      // climbs from 60 over 75 to 144.
      for (const DisplayMode& mode : m.modes) {
        if (mode.width != wanted.width || mode.height != wanted.height || mode.bits != wanted.bits) continue;
        if (!anyRefresh && mode.refresh != wanted.refresh) continue;
        // Without a frequency, the current one if the mode has it, else the highest.
        if (!chosen || (anyRefresh && mode.refresh == m.current.refresh) ||
            (anyRefresh && chosen->refresh != m.current.refresh && mode.refresh > chosen->refresh))
          chosen = &mode;
      }
      if (!chosen) return DISP_CHANGE_BADMODE;
      // The test comes after the search, so CDS_TEST still reports an impossible mode as
      // DISP_CHANGE_BADMODE, but returns before anything is switched.
      if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
      if (*chosen == m.current) return DISP_CHANGE_SUCCESSFUL;
      const DisplayMode mode = *chosen;
      result = display.changeMode(static_cast<size_t>(index), &mode);
    }
  }
  // Announced only after a real switch, since the paths without one have returned above. The lock
  // is released by then.
  if (result == DISP_CHANGE_SUCCESSFUL) systemDisplayChanged();
  return result;
}

LONG WINAPI ChangeDisplaySettingsW(DEVMODEW* dm, DWORD flags) {
  return ChangeDisplaySettingsExW(nullptr, dm, nullptr, flags, nullptr);
}

HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY) {
  // The type is only checked for its range; all accepted types get the same values.
  if (!dpiX || !dpiY || type < MDT_EFFECTIVE_DPI || type > MDT_RAW_DPI) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(state().lock);
  const int index = monitorIndex(monitor);
  if (index < 0) return E_INVALIDARG;
  const MonitorDesc m = monitorsLocked()[static_cast<size_t>(index)];
  *dpiX = static_cast<UINT>(m.dpiX);
  *dpiY = static_cast<UINT>(m.dpiY);
  return S_OK;
}

int WINAPI GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> guard(state().lock);
  DisplayBackend& display = backendLocked();
  std::vector<MonitorDesc> list = monitorsLocked();
  const MonitorDesc primary = primaryLocked(list);
  // The union starts from a real monitor. With monitors at 0 to 1920 and -1280 to 0, the virtual
  // screen starts at x = -1280 and is 3200 wide.
  RECT virtualScreen = list.empty() ? primary.rect : list.front().rect;
  for (const MonitorDesc& m : list) virtualScreen = unionRect(virtualScreen, m.rect);
  // The caption frame splits into Windows' parts: border 1, padded border 4,
  // fixed frame the rest; the caption is the top less the bottom.
  const FrameMargins caption = display.captionFrame();
  // A caption frame of left 8, top 31 and bottom 8 gives padding 4, border 1, fixed frame 8 - 4 -
  // 1 = 3, size frame 4 and caption height 23. With left 3 the padding takes all of it, and border
  // and fixed frame are 0.
  const int padded = std::min(4, caption.left);
  const int border = caption.left > padded ? 1 : 0;
  switch (index) {
    case SM_CXSCREEN: return primary.rect.right - primary.rect.left;
    case SM_CYSCREEN: return primary.rect.bottom - primary.rect.top;
    case SM_CXFULLSCREEN: return primary.work.right - primary.work.left;
    // The client height of a maximized window: a work area 1040 high less a caption of 23 leaves
    // 1017.
    case SM_CYFULLSCREEN: return primary.work.bottom - primary.work.top - std::max(0, caption.top - caption.bottom);
    case SM_CXMAXIMIZED: return primary.work.right - primary.work.left + caption.left + caption.right;
    case SM_CYMAXIMIZED: return primary.work.bottom - primary.work.top + caption.left + caption.right;
    case SM_XVIRTUALSCREEN: return virtualScreen.left;
    case SM_YVIRTUALSCREEN: return virtualScreen.top;
    case SM_CXVIRTUALSCREEN: return virtualScreen.right - virtualScreen.left;
    case SM_CYVIRTUALSCREEN: return virtualScreen.bottom - virtualScreen.top;
    case SM_CMONITORS: return static_cast<int>(list.size());
    case SM_SAMEDISPLAYFORMAT: {
      for (const MonitorDesc& m : list)
        if (m.current.bits != primary.current.bits) return 0;
      return 1;
    }
    case SM_CYCAPTION: return std::max(0, caption.top - caption.bottom);
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXPADDEDBORDER: return padded;
    case SM_CXFIXEDFRAME: case SM_CYFIXEDFRAME: return std::max(0, caption.left - padded - border);
    case SM_CXSIZEFRAME: case SM_CYSIZEFRAME: return std::max(0, caption.left - padded);
    case SM_CYMENU: return 20;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_MOUSEPRESENT: case SM_MOUSEWHEELPRESENT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_REMOTESESSION: case SM_DIGITIZER: case SM_MAXIMUMTOUCHES: return 0;
    default: return 0;
  }
}

BOOL WINAPI SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  DisplayBackend& display = backendLocked();
  switch (action) {
    // Reports the value kept in this process, not the desktop's own setting. Here and for the work
    // area, a null pointer leaves the switch and ends in the common failure below.
    case SPI_GETSCREENSAVEACTIVE:
      if (!pvParam) break;
      *static_cast<BOOL*>(pvParam) = s.screenSaverActive ? TRUE : FALSE;
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      // The process's own wish: nothing is written into the desktop's
      // settings, so it ends with the process.
      s.screenSaverActive = uiParam != 0;
      display.setScreenSaverActive(s.screenSaverActive);
      return TRUE;
    case SPI_GETWORKAREA:
      if (!pvParam) break;
      *static_cast<RECT*>(pvParam) = primaryLocked(monitorsLocked()).work;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
