// Helpers of the window-layer tests: a fresh headless desktop per case,
// log-line searches, a pump loop, and a private Xvfb server for the X11
// cases.
#pragma once

#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace wintest {

// Index of the first line at or after `from` containing `needle`, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& needle, int from = 0);
// Every needle in order, each after the previous one; the first one
// missing is named in the failure message.
::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles);

// Ends the library if it runs, closes the display backend and forgets the
// settings of the window and screen layers, so that the next start sees
// VN_DISPLAY and VN_HEADLESS_* afresh.
void ResetWindowLayer();
// Sets (or with null unsets) an environment variable.
void SetEnv(const char* name, const char* value);
// Calls PumpMessages for `milliseconds` or until `done` answers true;
// answers whether done did.
bool PumpUntil(const std::function<bool()>& done, int milliseconds);

// Each case starts headless on the given desktop with the library's
// settings at their defaults, and ends with the library shut down.
class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void UseDesktop(const char* desktop);
};

// A private X server on a free display number, stopped (by its PID) by
// the destructor.
using ::XvfbServer;

// Runs a shell command with DISPLAY set; answers its exit status.
int RunWithDisplay(const std::string& display, const std::string& command);

}  // namespace wintest
