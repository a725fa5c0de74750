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
#include "system/VnWindow.h"

namespace {

// A runtime directory of this process's own, made before any test runs;
// child processes of death tests inherit it.
struct OwnRuntimeDirectory {
  std::string path;
  pid_t owner = getpid();  // a forked death-test child must not remove it
  OwnRuntimeDirectory() {
    if (getenv("VN_TEST_OWN_RUNTIME_DIR") != nullptr) return;
    char pattern[] = "/tmp/vn-winrt-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    setenv("VN_TEST_OWN_RUNTIME_DIR", "1", 1);
    // The suite runs headless unless a case asks for X11.
    setenv("VN_DISPLAY", "headless", 1);
  }
  ~OwnRuntimeDirectory() {
    if (path.empty() || getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
OwnRuntimeDirectory g_runtimeDirectory;

}  // namespace

namespace wintest {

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
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

void ResetWindowLayer() {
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

void WindowLayerTest::UseDesktop(const char* desktop) {
  ResetWindowLayer();
  SetEnv("VN_HEADLESS_DESKTOP", desktop);
}

XvfbServer::~XvfbServer() { Stop(); }

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool XvfbServer::Start(bool* absent, std::string* why) {
  *absent = false;
  const char* binary = nullptr;
  for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    if (access(candidate, X_OK) == 0) binary = candidate;
  }
  if (binary == nullptr) {
    *absent = true;
    *why = "Xvfb is not installed";
    return false;
  }
  // A display number nobody holds; Xvfb names it on the pipe once it
  // accepts connections and ends at once when another server took it.
  // Without -noreset the server resets when its last client goes, and a
  // case that reconnects right then finds no display.
  const int base = 300 + static_cast<int>(getpid() % 600);
  for (int attempt = 0; attempt < 40; ++attempt) {
    const int number = base + (attempt * 13) % 600;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string displayArg = ":" + std::to_string(number);
      const std::string fdArg = std::to_string(ready[1]);
      execl(binary, binary, displayArg.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-displayfd",
            fdArg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    std::string answer;
    pollfd fd{ready[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&fd, 1, 100) > 0) {
        char buffer[32];
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
    close(ready[0]);
    if (answer.find('\n') != std::string::npos) {
      pid_ = pid;
      display_ = ":" + std::to_string(number);
      return true;
    }
    ::kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  *why = "Xvfb did not start on any free display number";
  return false;
}

int RunWithDisplay(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wintest
