// Pieces shared by the format engine's files: VnFormat.cpp (main loop,
// directives, integers and text) and VnFormatFloat.cpp (floating point).
#pragma once

#include <cstddef>
#include <cstdint>

// The destination as the conversions see it. Every write keeps
// terminatorBytes back; once something does not fit, `full` is set and the
// output ends there.
struct FormatSink {
  uint8_t* cursor;
  size_t remaining;        // bytes left, the terminator's included
  size_t terminatorBytes;  // 0 is never used: such calls return early
  int code;
  int unitSize;
  int bigEndian;
  int full;
};

enum FormatLengthClass {
  VN_FORMAT_LENGTH_NONE,
  VN_FORMAT_LENGTH_H,
  VN_FORMAT_LENGTH_L,
  VN_FORMAT_LENGTH_LL,
  VN_FORMAT_LENGTH_I,
  VN_FORMAT_LENGTH_I32,
  VN_FORMAT_LENGTH_I64,
  VN_FORMAT_LENGTH_W,
};

// One parsed directive.
struct Directive {
  int left;
  int plus;
  int space;
  int alternate;
  int zero;
  int width;      // -1: none
  int precision;  // -1: none (a negative `*` precision counts as none)
  int lengthClass;
  uint32_t letter;
};

// ASCII output, which is one unit of the same value in every code.
void SinkPutAscii(FormatSink* sink, char ch);
void SinkPutAsciiRun(FormatSink* sink, const char* text, size_t length);
void SinkPutRepeated(FormatSink* sink, char ch, int64_t count);

// Lays out sign, prefix, leading zeros and digits within the width: left
// justified, '0' filled (zeroFill) or right justified with spaces.
void SinkPutPadded(FormatSink* sink, const Directive& directive, int zeroFill, char sign, const char* prefix,
                   int prefixLength, int64_t leadingZeros, const char* digits, size_t digitCount);

// %e %E %f %g %G %a %A of one double.
void FormatFloatArgument(FormatSink* sink, const Directive& directive, double value);
