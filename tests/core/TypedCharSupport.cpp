/*
 * Gives each test an empty typed-character ring on a headless display, starts the library when
 * asked, and takes down whatever was started. The byte reader drains ReadTypedChar until a run of
 * zeros marks the end.
 */
#include "TypedCharSupport.h"

#include <stdlib.h>
#include <win32_native.h>

#include <cstring>
#include <string>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnInputString.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

void TypedCharTest::SetUp() {
  setenv("VN_DISPLAY", "headless", 1);
  unsetenv("VN_HEADLESS_DESKTOP");
  unsetenv("VN_HEADLESS_SCRIPT");
  InitCharCodeModule();
  DetectNarrowCharCode();
  ClearTypedInput();
}

void TypedCharTest::TearDown() {
  if (Library.started) EndLibrary();
  VnWin32ShutdownDisplay();
  WindowSystem.settings = WindowSettings{};
  ClearTypedInput();
}

void TypedCharTest::StartLibraryHeadless() {
  SetScreenMode(640, 480, 32, 60);
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  PumpMessages();
}

std::vector<int> ReadTypedBytes(int trailingZeros, int limit) {
  std::vector<int> bytes;
  int zeros = 0;
  for (int i = 0; i < limit && zeros < trailingZeros; ++i) {
    const int b = ReadTypedChar();
    bytes.push_back(b);
    // A nonzero byte restarts the run. For a and b the count goes 0, 1, 0, 1, 2, so the terminator
    // after a does not end the loop.
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return bytes;
}

void ClearTypedInput() {
  TypedInput.readIndex = TypedInput.writeIndex = 0;
  TypedInput.pendingCount = 0;
  TypedInput.composing = 0;
}
