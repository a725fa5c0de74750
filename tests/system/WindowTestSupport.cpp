/*
 * Gives the window tests a clean, repeatable window layer and the means to read its log. The
 * fixture points the environment at the headless display and resets the layer around each test,
 * and UseDesktop does the same again for one chosen desktop. The state is global to the process,
 * so a reset must come before new settings, and a desktop must be chosen before the library
 * starts. The search helpers work on log lines already read, and the pump helper drives the real
 * message loop until a condition holds.
 */
#include "WindowTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32_native.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Vantle.h"
#include "core/VnInputString.h"
#include "graphics/VnScreenSettings.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

// The suite runs headless unless a case asks for X11. Set once before any
// test; a death-test child (it finds VN_TEST_DIR set) keeps what its parent chose.
const bool g_headlessByDefault = getenv("VN_TEST_DIR") != nullptr || setenv("VN_DISPLAY", "headless", 1) == 0;

}  // namespace

namespace wintest {

// A negative start counts as 0. The result is an index, or -1 when nothing matches, so callers can
// pass a found index + 1 to go on searching.
int FindLine(const std::vector<std::string>& lines, const std::string& needle, int from) {
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(needle) != std::string::npos) return i;
  }
  return -1;
}

::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles) {
  int at = 0;
  for (const std::string& needle : needles) {
    const int found = FindLine(lines, needle, at);
    if (found < 0) {
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      return ::testing::AssertionFailure() << "missing or out of order: \"" << needle << "\" in\n" << text;
    }
    // Moving past the match keeps one line from serving two needles.
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

void ResetWindowLayer() {
  // A running library has to end while its display still exists, so this comes before the display
  // is shut down.
  if (Library.started) EndLibrary();
  VnWin32ShutdownDisplay();
  WindowSystem.settings = WindowSettings{};
  TypedInput.useIme = 0;
  ScreenSettings.mode = ScreenMode{};
  ScreenSettings.queryWidth = ScreenSettings.queryHeight = 0;
  ScreenSettings.clearColorSet = 0;
  ScreenSettings.requestedFitMode = ScreenSettings.effectiveFitMode = 0;
  ScreenSettings.use32BitFallback = 0;
  ScreenSettings.softwareOnly = 0;
  ScreenSettings.useDisplay = -1;
  ReleaseDisplayList();
}

void SetEnv(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// The condition is tested after each pump and once more at the deadline. With an empty function
// the loop just pumps for the whole time and the result is false.
bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    PumpMessages();
    if (done && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done && done();
}

void WindowLayerTest::SetUp() {
  SetEnv("VN_DISPLAY", "headless");
  SetEnv("VN_HEADLESS_DESKTOP", nullptr);
  SetEnv("VN_HEADLESS_SCRIPT", nullptr);
  ResetWindowLayer();
}

void WindowLayerTest::TearDown() {
  ResetWindowLayer();
  SetEnv("VN_HEADLESS_DESKTOP", nullptr);
  SetEnv("VN_DISPLAY", "headless");
}

// The reset shuts the old display down first, so the next use starts from the new description.
void WindowLayerTest::UseDesktop(const char* desktop) {
  ResetWindowLayer();
  SetEnv("VN_HEADLESS_DESKTOP", desktop);
}

int RunWithDisplay(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  // The shell's exit code is passed on; -1 means it ended another way, such as by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wintest
