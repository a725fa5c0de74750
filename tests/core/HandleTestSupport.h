// Shared by the handle tests: a scratch handle type per test, unregistered
// in TearDown, on a main thread known to the loader.
#pragma once

#include <gtest/gtest.h>

#include "core/VnHandle.h"
#include "file/VnASyncLoad.h"
#include "base/VnWinAPI.h"

// The thread that runs the tests is the library's main thread.
inline void MakeTestThreadMain() {
  EnsureSystemApi();
  if (!AsyncLoad.initialised) AsyncInit(WinAPI.GetCurrentThreadId());
}

struct TestRecord {
  HandleHeader header;
  int payload[4];
};

constexpr int kScratchType = 27;  // not one of the library's types

class ScratchTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeTestThreadMain(); }
  void TearDown() override {
    if (HandleManager.types[kScratchType].registered) UnregisterHandleType(kScratchType);
  }
  int Use(int maxCount, HandleCreateCallback onCreate = nullptr, HandleDeleteCallback onDelete = nullptr,
          HandleDumpCallback onDump = nullptr, int recordSize = sizeof(TestRecord)) {
    return RegisterHandleType(kScratchType, recordSize, maxCount, onCreate, onDelete, onDump, "Scratch");
  }
  HandleTypeTable& Table() { return HandleManager.types[kScratchType]; }
};
