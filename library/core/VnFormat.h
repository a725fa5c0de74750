// The library printf: one engine for every character code. The format is in
// the output code; %s/%c arguments may be in other codes and are converted on
// the way. Capacities count code units of the output code.
#pragma once

#include <cstdarg>
#include <cstddef>

// Returns the units written without the terminator; 0 when the capacity
// cannot hold a terminator (nothing is written); -1 when the decoded format
// does not fit the stack and its allocation fails.
int FormatStringV(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, size_t destUnits,
                  const void* format, va_list args);
int FormatString(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, const void* format, ...);
int FormatStringN(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, size_t destUnits,
                  const void* format, ...);

// ---- Conveniences in the current narrow and wide codes
int NarrowFormatN(char* dest, size_t units, const char* format, ...);
int WideFormat(char16_t* dest, const char16_t* format, ...);
int WideFormatN(char16_t* dest, size_t units, const char16_t* format, ...);
int WideFormatV2048(char16_t* dest, const char16_t* format, va_list args);
