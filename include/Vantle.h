// Vantle: a procedural game library with a flat API of functions and
// integer handles. This is the only header an application includes.
#pragma once

#include <cstdint>

// ---- Character codes: identifiers equal to code-page numbers
#define VN_CHARCODE_SHIFT_JIS 932
#define VN_CHARCODE_GB2312 936
#define VN_CHARCODE_UHC 949
#define VN_CHARCODE_BIG5 950
#define VN_CHARCODE_UTF16LE 1200
#define VN_CHARCODE_UTF16BE 1201
#define VN_CHARCODE_WINDOWS_1252 1252
#define VN_CHARCODE_ISO_8859_15 32764
#define VN_CHARCODE_ASCII 32765
#define VN_CHARCODE_UTF32LE 32766
#define VN_CHARCODE_UTF32BE 32767
#define VN_CHARCODE_UTF8 65001

// ---- Character sets kept beside the narrow character code
#define VN_CHARSET_SHIFT_JIS 1
#define VN_CHARSET_UHC 2
#define VN_CHARSET_BIG5 3
#define VN_CHARSET_GB2312 4
#define VN_CHARSET_WINDOWS_1252 5
#define VN_CHARSET_ISO_8859_15 6
#define VN_CHARSET_UTF8 7

// ---- Life cycle: start, pump, end
int32_t StartLibrary();
int32_t EndLibrary();
int32_t PumpMessages();
