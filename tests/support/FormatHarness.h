// The formatter as its table tests call it: UTF-8 output in narrow mode,
// %S arguments in UTF-16LE, each case holding its format, what came out and
// what should have.
#pragma once

#include <gtest/gtest.h>

#include <Vantle.h>

#include <string>
#include <vector>

#include "core/VnFormat.h"

namespace formattest {

// The output of `format`, or a marker when the result or the terminator is
// wrong. The buffer starts as 0x7F so that a missing terminator shows, and
// is large enough for precisions beyond the formatter's stack scratch.
template <typename... Args>
std::string Utf8(const char* format, Args... args) {
  std::vector<char> buffer(8192, 0x7F);
  int units = FormatStringN(VN_CHARCODE_UTF8, 0, VN_CHARCODE_UTF8, VN_CHARCODE_UTF16LE, buffer.data(),
                            buffer.size(), format, args...);
  if (units < 0 || buffer[(size_t)units] != '\0') return "<bad result>";
  return std::string(buffer.data(), (size_t)units);
}

struct Case {
  const char* format;
  std::string got;
  std::string want;
};
#define CASE(want, format, ...) {format, formattest::Utf8(format __VA_OPT__(, ) __VA_ARGS__), want}

inline void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(c->got, c->want) << "format \"" << c->format << "\"";
}

}  // namespace formattest
