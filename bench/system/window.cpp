// The window layer's per-frame paths: PumpMessages with an idle, active
// main window (calls per second), and typed characters from WM_CHAR through
// the window procedure and the ring to ReadTypedChar (characters per
// second). Headless first, then on a private Xvfb when one can be started.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32_native.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Vantle.h"
#include "window/VnWindow.h"

namespace {

constexpr int kCharsPerBatch = 64;

// A private X server for the X11 rows; stopped at exit.
struct Xvfb {
  pid_t pid = -1;
  std::string display;

  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    for (int attempt = 0; attempt < 40; ++attempt) {
      const int number = 1500 + static_cast<int>((getpid() + attempt * 11) % 500);
      if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
      int ready[2];
      if (pipe(ready) != 0) return false;
      // Appended rather than ":" + string: GCC 12 at -O3 misreads the latter's copy (PR 105329).
      std::string name(1, ':');
      name += std::to_string(number);
      const pid_t child = fork();
      if (child == 0) {
        close(ready[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(ready[1]);
        execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
              "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      close(ready[1]);
      char buffer[32];
      pollfd wait{ready[0], POLLIN, 0};
      const bool up = poll(&wait, 1, 15000) > 0 && read(ready[0], buffer, sizeof buffer) > 0;
      close(ready[0]);
      if (up) {
        pid = child;
        display = name;
        return true;
      }
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    return false;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

Xvfb g_xvfb;
const char* g_running = nullptr;  // the backend the library runs on, null when ended

// Starts the library in window mode on `backend`, once per backend. The
// back buffer is selected so that no front-buffer timer presents: the
// window is idle.
bool RunOn(const char* backend) {
  if (g_running != nullptr && std::string(g_running) == backend) return true;
  if (g_running != nullptr) {
    EndLibrary();
    VnWin32ShutdownDisplay();
    g_running = nullptr;
  }
  if (std::string(backend) == "x11") {
    if (g_xvfb.pid < 0 && !g_xvfb.Start()) return false;
    setenv("DISPLAY", g_xvfb.display.c_str(), 1);
  }
  setenv("VN_DISPLAY", backend, 1);
  SetScreenMode(640, 480, 32, 60);
  ChangeWindowMode(1);
  if (StartLibrary() != 0) return false;
  SelectDrawTarget(VN_DRAWTARGET_BACK);
  // Let the first exposure and activation messages go by.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) PumpMessages();
  g_running = backend;
  return true;
}

void BM_PumpMessagesIdle(benchmark::State& state, const char* backend) {
  if (!RunOn(backend)) {
    state.SkipWithError("the display could not be started");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PumpMessages());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("calls");
}

void BM_TypedCharPath(benchmark::State& state, const char* backend) {
  if (!RunOn(backend)) {
    state.SkipWithError("the display could not be started");
    return;
  }
  HWND hwnd = WindowSystem.mainWindow;
  int64_t characters = 0;
  for (auto _ : state) {
    // Alternating letters: a repeat within 40 ms would be filtered out.
    for (int i = 0; i < kCharsPerBatch; ++i) PostMessageW(hwnd, WM_CHAR, i % 2 ? 'b' : 'a', 1);
    PumpMessages();
    for (int c = ReadTypedChar(); c != 0; c = ReadTypedChar()) {
      ReadTypedChar();  // the character's terminator
      ++characters;
    }
  }
  if (characters != state.iterations() * kCharsPerBatch) state.SkipWithError("characters were lost");
  state.SetItemsProcessed(characters);
  state.SetLabel("characters");
}

BENCHMARK_CAPTURE(BM_PumpMessagesIdle, headless, "headless");
BENCHMARK_CAPTURE(BM_TypedCharPath, headless, "headless");
BENCHMARK_CAPTURE(BM_PumpMessagesIdle, xvfb, "x11");
BENCHMARK_CAPTURE(BM_TypedCharPath, xvfb, "x11");

}  // namespace

int main(int argc, char** argv) {
  // A runtime directory of its own: the second-instance lock lives there.
  char runtime[] = "/tmp/vn-bench-window-XXXXXX";
  if (mkdtemp(runtime) != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);
  char work[] = "/tmp/vn-bench-window-run-XXXXXX";
  if (mkdtemp(work) != nullptr && chdir(work) != 0) return 1;  // Log.txt goes there
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_running != nullptr) EndLibrary();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
  std::filesystem::remove_all(work, ec);
  return 0;
}
