// Pixels as the tests read them back: RGBA, one byte a channel, in memory
// order (so a row of them is what a Map of an R8G8B8A8 texture gives).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr Rgba() = default;
  // From ints, so that computed channels need no casts.
  constexpr Rgba(int red, int green, int blue, int alpha)
      : r(uint8_t(red)), g(uint8_t(green)), b(uint8_t(blue)), a(uint8_t(alpha)) {}
  bool operator==(const Rgba& o) const = default;
};
static_assert(sizeof(Rgba) == 4, "rows of Rgba are copied from and to RGBA8 memory");

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// Channels within `tolerance` of each other (filtering and blending round).
inline ::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, int tolerance = 1) {
  const int d[4] = {actual.r - expected.r, actual.g - expected.g, actual.b - expected.b, actual.a - expected.a};
  for (int v : d)
    if (v > tolerance || v < -tolerance)
      return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
  return ::testing::AssertionSuccess();
}
