// RtlGetVersion (ntdll.dll). Only the driver kit declares it; an application
// types it itself and looks it up by name. The stand-in's own code and tests
// include this header.
#pragma once

#include <windows.h>

typedef LONG NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

extern "C" {

NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

}  // extern "C"
