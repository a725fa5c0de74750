/*
 * Collects the messages that window procedures receive, pumps the thread's queue and runs child
 * processes for the window tests. RecordingProc writes to one process-wide log and consults one
 * global hook, and the fixture resets both before a test. SetUp shuts the old display down before
 * it changes the environment, so the next display opens under the new settings, and TearDown
 * undoes this in a fixed order. A child process is this same binary run again, with its output
 * gathered through two pipes whenever a waiting method drains them.
 */
#include "WindowTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "TestSupport.h"

// POSIX leaves this declaration to the program; at global scope it names the C library's own
// variable.
extern char** environ;

namespace windowtest {

namespace {

// Shared by all windows of RecordingProc, and emptied around each test because a hook may capture
// locals of the test body.
Hook gHook;

// For failure texts: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two.
std::string utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

// Callers get the log itself, not a copy: an iterator into it may dangle once another message is
// recorded.
std::vector<Recorded>& recorded() {
  static std::vector<Recorded> log;
  return log;
}

std::string messageName(UINT message) {
  static const std::map<UINT, const char*> kNames = {
      {WM_CREATE, "CREATE"}, {WM_DESTROY, "DESTROY"}, {WM_MOVE, "MOVE"}, {WM_SIZE, "SIZE"},
      {WM_ACTIVATE, "ACTIVATE"}, {WM_SETFOCUS, "SETFOCUS"}, {WM_KILLFOCUS, "KILLFOCUS"}, {WM_SETTEXT, "SETTEXT"},
      {WM_PAINT, "PAINT"}, {WM_CLOSE, "CLOSE"}, {WM_QUIT, "QUIT"}, {WM_ERASEBKGND, "ERASEBKGND"},
      {WM_SHOWWINDOW, "SHOWWINDOW"}, {WM_ACTIVATEAPP, "ACTIVATEAPP"}, {WM_SETCURSOR, "SETCURSOR"},
      {WM_WINDOWPOSCHANGING, "WINDOWPOSCHANGING"}, {WM_WINDOWPOSCHANGED, "WINDOWPOSCHANGED"},
      {WM_STYLECHANGING, "STYLECHANGING"}, {WM_STYLECHANGED, "STYLECHANGED"}, {WM_DISPLAYCHANGE, "DISPLAYCHANGE"},
      {WM_NCCREATE, "NCCREATE"}, {WM_NCDESTROY, "NCDESTROY"}, {WM_KEYDOWN, "KEYDOWN"}, {WM_KEYUP, "KEYUP"},
      {WM_CHAR, "CHAR"}, {WM_SYSKEYDOWN, "SYSKEYDOWN"}, {WM_SYSKEYUP, "SYSKEYUP"}, {WM_SYSCHAR, "SYSCHAR"},
      {WM_SYSCOMMAND, "SYSCOMMAND"}, {WM_TIMER, "TIMER"}, {WM_MOUSEMOVE, "MOUSEMOVE"},
      {WM_LBUTTONDOWN, "LBUTTONDOWN"}, {WM_LBUTTONUP, "LBUTTONUP"}, {WM_MOUSEWHEEL, "MOUSEWHEEL"},
      {WM_USER, "USER"}, {WM_USER + 1, "USER+1"}, {WM_USER + 2, "USER+2"},
  };
  auto it = kNames.find(message);
  if (it != kNames.end()) return it->second;
  // Unlisted messages come out in hexadecimal, WM_USER + 3 as "0x0403"; even eight digits fit the
  // buffer.
  char text[16];
  snprintf(text, sizeof text, "0x%04X", message);
  return text;
}

std::vector<std::string> recordedNames(const std::vector<UINT>& only) {
  std::vector<std::string> names;
  for (const Recorded& r : recorded()) {
    if (!only.empty() && std::find(only.begin(), only.end(), r.message) == only.end()) continue;
    names.push_back(messageName(r.message));
  }
  return names;
}

void setHook(Hook hook) { gHook = std::move(hook); }

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Recorded before anything reacts, so messages sent from inside the hook or DefWindowProcW stand
  // after the one that caused them.
  recorded().push_back(Recorded{hwnd, message, wParam, lParam});
  LRESULT result = 0;
  // A hook that returns true without setting the result answers 0; one that returns false has its
  // result ignored.
  if (gHook && gHook(hwnd, message, wParam, lParam, &result)) return result;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int pumpMessages() {
  int count = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Posts WM_CHAR for key presses, which a later turn of this same loop then fetches.
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++count;
    // Ends the loop when handlers keep posting new messages, which would otherwise never let the
    // queue run empty.
    if (count > 100000) break;
  }
  return count;
}

// Pumps before it looks at the clock, so `done` is tested at least once even with 0 milliseconds.
// An empty `done` pumps for the whole time and then answers false.
bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pumpMessages();
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---- fixture --------------------------------------------------------------------------

void WindowTest::setEnv(const char* name, const char* value) {
  const char* old = getenv(name);
  // Only the first change of a name is remembered. When SetUp sets VN_DISPLAY to "headless" and a
  // test then to "x11", TearDown still restores the value from before SetUp.
  if (!savedEnv_.count(name) && std::find(unsetEnv_.begin(), unsetEnv_.end(), name) == unsetEnv_.end()) {
    if (old) {
      savedEnv_[name] = old;
    } else {
      unsetEnv_.push_back(name);
    }
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

void WindowTest::SetUp() {
  recorded().clear();
  setHook(nullptr);
  ASSERT_EQ(VnWin32ShutdownDisplay(), 0) << "a window of an earlier test is still open";
  setEnv("VN_DISPLAY", "headless");
  setEnv("VN_HEADLESS_SCRIPT", nullptr);
  setEnv("VN_HEADLESS_DESKTOP", nullptr);
  // Second-instance locks of this test process only, also when a case before set another folder.
  setEnv("XDG_RUNTIME_DIR", TestRuntimeDirectory().c_str());
}

void WindowTest::TearDown() {
  // The settings first: a display opened while cleaning up must be a sound one.
  for (auto& [name, value] : savedEnv_) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : unsetEnv_) unsetenv(name.c_str());
  // Destroying the windows below sends messages, and the test locals a hook may have captured are
  // already gone.
  setHook(nullptr);
  // Newest first, so children go before their parents; windows the test has destroyed itself are
  // skipped.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (IsWindow(*it)) DestroyWindow(*it);
  pumpMessages();
  // Only after the windows are gone, since a class with open windows cannot be unregistered.
  for (const std::u16string& name : classes_) UnregisterClassW(name.c_str(), nullptr);
  EXPECT_EQ(VnWin32ShutdownDisplay(), 0);
}

void WindowTest::registerClass(const char16_t* name, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = RecordingProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  wc.lpszClassName = name;
  // A failure returns from this helper only, not from the test, and leaves the name out of the
  // list for TearDown.
  ASSERT_NE(RegisterClassExW(&wc), 0) << "class " << utf8(name);
  classes_.push_back(name);
}

HWND WindowTest::createWindow(const char16_t* className, DWORD style, DWORD exStyle, int x, int y, int width, int height,
                              HWND parent) {
  HWND hwnd = CreateWindowExW(exStyle, className, u"Vantle test", style, x, y, width, height, parent, nullptr, nullptr, nullptr);
  if (hwnd) windows_.push_back(hwnd);
  return hwnd;
}

// ---- child processes ------------------------------------------------------------------

ChildProcess::ChildProcess(const std::string& helper, const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const char* eq = strchr(*e, '=');
    if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Later assignments win: the caller's variables replace inherited ones, and the helper name
  // replaces both.
  for (auto& [name, value] : env) vars[name] = value;
  vars["VN_PLATFORM_HELPER"] = helper;
  std::vector<std::string> strings;
  for (auto& [name, value] : vars) strings.push_back(name + "=" + value);
  // Holds pointers into `strings`, which must not change from here on. All of it is built before
  // the fork, so the child has only simple system calls left to make.
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execve("/proc/self/exe", argv, envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a write end open, the pipes would never report the child's end of
  // output.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  // A reaped child is left alone because its pid may by then belong to another process.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Polls once and reads at most 4096 bytes from each pipe, so callers repeat it. A hang-up counts
// as readable, since data may still be waiting behind it.
void ChildProcess::drain(int milliseconds) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, milliseconds) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
  }
}

bool ChildProcess::waitForLine(const std::string& line, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Accepts whole lines only. In "NOT READY\nREADY\n" the match at 4 fails because a space
    // precedes it, and the one at 10 succeeds.
    for (size_t at = 0; (at = out_.find(line, at)) != std::string::npos; ++at) {
      const bool startOk = at == 0 || out_[at - 1] == '\n';
      const bool endOk = at + line.size() < out_.size() && out_[at + line.size()] == '\n';
      if (startOk && endOk) return true;
    }
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Output written just before the exit can still be in the pipes, so they are read before
    // giving up.
    if (exited_) {
      drain(0);
      drain(0);
      if (out_.find(line) == std::string::npos) return false;
      continue;
    }
    drain(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
  }
}

int ChildProcess::wait(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!exited_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      return -1;
    }
    // Reading while waiting keeps a talkative child from blocking on a full pipe and never
    // exiting.
    drain(5);
  }
  for (int i = 0; i < 50; ++i) drain(1);
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return -2;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

// ---- Xvfb -------------------------------------------------------------------------------

int runWithDisplay(const std::string& display, const std::string& command, std::string* output) {
  // The DISPLAY prefix applies to one simple command, and the shell interprets the text unquoted.
  const std::string line = "DISPLAY=" + display + " " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  std::string text;
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For seed "abc", replacements "xy" and shortest 1 this gives 3 prefixes, the whole seed among
// them, and 3 x 2 changes: 9 texts.
std::vector<std::string> parserVariants(const std::string& seed, const std::string& replacements, size_t shortest) {
  std::vector<std::string> variants;
  for (size_t n = shortest; n <= seed.size(); ++n) variants.push_back(seed.substr(0, n));
  for (size_t i = 0; i < seed.size(); ++i) {
    for (char r : replacements) {
      std::string changed = seed;
      changed[i] = r;
      variants.push_back(changed);
    }
  }
  return variants;
}

void expectPositionInside(const std::string& text, const char* message) {
  size_t position = 0;
  // The message must begin with "position"; whatever follows the number is ignored.
  ASSERT_EQ(sscanf(message, "position %zu", &position), 1) << text << " -> " << message;
  EXPECT_GE(position, 1u) << text;
  EXPECT_LE(position, text.size() + 1) << text << " -> " << message;
}

}  // namespace windowtest
