// The old IME switch of User32: kept out of windows.h, as in the Windows SDK.
#pragma once

#include <windows.h>

extern "C" {

BOOL WINAPI WINNLSEnableIME(HWND hwnd, BOOL bFlag);

}  // extern "C"
