// Library strings are char16_t; Windows takes WCHAR. Both are UTF-16 code
// units, but on Windows WCHAR is wchar_t, a distinct type, so every Win32
// call site converts through these (the stand-in's WCHAR is char16_t and
// they are the identity there).
#pragma once

#include <windows.h>

static_assert(sizeof(WCHAR) == sizeof(char16_t), "WCHAR must be a UTF-16 code unit");

inline const WCHAR* AsWCHAR(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }
inline WCHAR* AsWCHAR(char16_t* text) { return reinterpret_cast<WCHAR*>(text); }
inline const char16_t* AsChar16(const WCHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsChar16(WCHAR* text) { return reinterpret_cast<char16_t*>(text); }
