// Helpers of the typed-character tests: the library started headless on a
// fresh display, and the bytes ReadTypedChar hands out.
#pragma once

#include <gtest/gtest.h>

#include <vector>

class TypedCharTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the library in window mode on the default headless desktop.
  void StartLibraryHeadless();
};

// Reads until `count` calls returned 0 in a row (at most `limit` calls) and
// answers every result, the zeros included.
std::vector<int> ReadTypedBytes(int trailingZeros = 2, int limit = 4096);
// Clears the ring and the pending bytes without the library.
void ClearTypedInput();
