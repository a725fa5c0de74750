// DPI awareness and monitor DPI (shcore.dll): kept out of windows.h, as in
// the Windows SDK.
#pragma once

#include <windows.h>

typedef enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0, PROCESS_SYSTEM_DPI_AWARE = 1, PROCESS_PER_MONITOR_DPI_AWARE = 2
} PROCESS_DPI_AWARENESS;

typedef enum MONITOR_DPI_TYPE {
  MDT_EFFECTIVE_DPI = 0,
  MDT_ANGULAR_DPI = 1,
  MDT_RAW_DPI = 2,
  MDT_DEFAULT = MDT_EFFECTIVE_DPI
} MONITOR_DPI_TYPE;

extern "C" {

HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
HRESULT WINAPI GetProcessDpiAwareness(HANDLE hprocess, PROCESS_DPI_AWARENESS* value);
HRESULT WINAPI GetDpiForMonitor(HMONITOR hmonitor, MONITOR_DPI_TYPE dpiType, UINT* dpiX, UINT* dpiY);

}  // extern "C"
