// The system-API table: every OS function the library uses, loaded by name
// from the system libraries the first time the library needs the OS.
#pragma once

#include <windows.h>
#include <shellscalingapi.h>
#include <usp10.h>
#include <winnls32.h>

// Every caller of the table passes library strings to it.
#include "base/VnWinChar.h"

// No SDK header declares RtlGetVersion (only the driver kit does), so its
// slot carries the library's own type.
using RtlGetVersionProc = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

struct SystemApiTable {
  int loaded;        // 1 after a complete load
  int wideApiWorks;  // 1 when the wide-character OS functions work
#define VN_API_LIBRARY(id, file, count) HMODULE id##Module;
#define VN_API(id, name) decltype(&::name) name;
#define VN_API_TYPED(id, name, type) type name;
#define VN_API_UNTYPED(id, name) void* name;
#include "VnWinAPIList.h"
#undef VN_API_LIBRARY
#undef VN_API
#undef VN_API_TYPED
#undef VN_API_UNTYPED
};

extern SystemApiTable WinAPI;

// Loads the table when it is not loaded, then makes the process DPI aware.
int EnsureSystemApi();
int LoadSystemApi();
int ReleaseSystemApi();

// For tests: the libraries in load order with their slot counts.
struct SystemApiLibraryInfo { const char16_t* fileName; int slotCount; HMODULE* module; };
int GetSystemApiLibraryCount();
const SystemApiLibraryInfo* GetSystemApiLibrary(int index);
