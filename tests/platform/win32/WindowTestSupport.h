// Helpers of the window stand-in tests: a recording window procedure, a
// fixture that gives every test a fresh display, child processes of this
// test binary (helper programs selected by VN_PLATFORM_HELPER) and a
// private Xvfb server.
#pragma once

#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <windows.h>
#include <win32_native.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace windowtest {

struct Recorded {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message the recording procedure saw, in order.
std::vector<Recorded>& recorded();
// Names of the messages in the log (WM_ prefix dropped), restricted to
// `only` when it is not empty.
std::vector<std::string> recordedNames(const std::vector<UINT>& only = {});
std::string messageName(UINT message);
// The recording procedure: records, then calls the hook (if any) and
// DefWindowProcW unless the hook answered.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Per-message reactions of RecordingProc: return true and set *result to
// answer instead of DefWindowProcW.
using Hook = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
void setHook(Hook hook);

// Pumps the thread's queue as a game loop does (translate, dispatch) until
// it is empty; answers the number of messages dispatched.
int pumpMessages();
// Pumps for `milliseconds`, or until `done` answers true.
bool pumpUntil(const std::function<bool()>& done, int milliseconds);

// Each test starts on a fresh headless display (or the one its
// environment asks for) and leaves no window or class behind.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Registers a class with RecordingProc; remembered for TearDown.
  void registerClass(const char16_t* name, UINT style = CS_HREDRAW | CS_VREDRAW);
  HWND createWindow(const char16_t* className, DWORD style, DWORD exStyle, int x, int y, int width, int height,
                    HWND parent = nullptr);
  // Sets an environment variable for this test (restored in TearDown);
  // call before the first window operation.
  void setEnv(const char* name, const char* value);

  std::vector<HWND> windows_;
  std::vector<std::u16string> classes_;
  std::map<std::string, std::string> savedEnv_;
  std::vector<std::string> unsetEnv_;
};

// A child process of this test binary running helper program `helper`
// (see WindowTestSupport.cpp) with extra environment variables.
class ChildProcess {
 public:
  ChildProcess(const std::string& helper, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  // Reads stdout until a line equals `line`; false after the timeout or at exit.
  bool waitForLine(const std::string& line, int milliseconds);
  // Waits for the exit; answers the exit status, -2 for a signal, -1 after
  // the timeout (the child is then killed).
  int wait(int milliseconds);
  void kill(int signal);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  void drain(int milliseconds);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  size_t lineScan_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

// A private X server: Xvfb on a free display number, stopped by the destructor.
using ::XvfbServer;

// Runs a command line (through /bin/sh) with DISPLAY set; answers its exit status.
int runWithDisplay(const std::string& display, const std::string& command, std::string* output = nullptr);

// Inputs a headless parser must accept or reject with a position inside
// them: every prefix of `seed` from `shortest` characters on, and every
// change of one of its characters to one of `replacements`.
std::vector<std::string> parserVariants(const std::string& seed, const std::string& replacements, size_t shortest);
// A rejection's message says "position N" with N from 1 to one past the text.
void expectPositionInside(const std::string& text, const char* message);

}  // namespace windowtest
