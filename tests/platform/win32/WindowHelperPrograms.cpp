// Helper programs that the window tests run as child processes of this
// test binary: VN_PLATFORM_HELPER names one, and it runs instead of the
// tests. "window" shows a window and reports its messages on stdout,
// "find" answers whether FindWindowW sees a class, "hold" keeps a window
// of a class open until it is killed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>
#include <win32_native.h>
#include <windowsx.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Both the helper that opens a window and the one that looks for it take the class name from here,
// so they agree by default. Each byte becomes one UTF-16 unit without decoding, so the name has to
// be ASCII.
std::u16string helperClass() {
  const char* name = getenv("VN_HELPER_CLASS");
  std::u16string out;
  for (const char* c = name ? name : "VnHelperWindow"; *c; ++c) out += static_cast<char16_t>(*c);
  return out;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  // Stdout is fully buffered when it is a pipe. Without the flush a waiting parent would not see
  // the line, and a helper that gets killed would lose it.
  fflush(stdout);
}

int gFrames = 0;

// Hands out an 8 x 4 picture with 4 bytes per pixel. The buffer comes from malloc and is not
// released here; it passes to the caller through pixels.
int readFrame(void*, int* width, int* height, unsigned char** pixels) {
  *width = 8;
  *height = 4;
  *pixels = static_cast<unsigned char*>(malloc(8 * 4 * 4));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Rows follow each other without padding: pixel (3, 2) starts at byte (2 * 8 + 3) * 4 = 76.
      // The largest values, 7 * 30 = 210 and 3 * 60 = 180, fit in a byte.
      unsigned char* p = *pixels + (y * 8 + x) * 4;
      p[0] = static_cast<unsigned char>(x * 30);
      p[1] = static_cast<unsigned char>(y * 60);
      // The cast keeps the low 8 bits, so frame 256 is marked 0 again.
      p[2] = static_cast<unsigned char>(gFrames);  // which frame this is
      p[3] = 255;
    }
  }
  return 0;
}

// Reports a message and still passes it to DefWindowProcW. For WM_CLOSE that destroys the window,
// so a close prints CLOSE, then DESTROY, and the loop in runWindow then prints QUIT.
LRESULT CALLBACK ReportingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN: say("KEYDOWN %u", static_cast<unsigned>(wParam)); break;
    case WM_KEYUP: say("KEYUP %u", static_cast<unsigned>(wParam)); break;
    case WM_CHAR: say("CHAR %u", static_cast<unsigned>(wParam)); break;
    case WM_ACTIVATE: say("ACTIVATE %u %u", LOWORD(wParam), HIWORD(wParam)); break;
    case WM_ACTIVATEAPP: say("ACTIVATEAPP %u", static_cast<unsigned>(wParam)); break;
    case WM_SIZE: say("SIZE %u %u %u", static_cast<unsigned>(wParam), LOWORD(lParam), HIWORD(lParam)); break;
    case WM_MOVE: say("MOVE %d %d", GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); break;
    case WM_MOUSEWHEEL: say("MOUSEWHEEL %d", GET_WHEEL_DELTA_WPARAM(wParam)); break;
    case WM_CLOSE: say("CLOSE"); break;
    case WM_DESTROY:
      say("DESTROY");
      PostQuitMessage(0);
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND openWindow() {
  const std::u16string name = helperClass();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ReportingProc;
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc)) return nullptr;
  // The size is that of the outer window. With a frame of 16 columns and 39 rows the client area
  // is 320 x 240.
  HWND hwnd = CreateWindowExW(WS_EX_WINDOWEDGE, name.c_str(), u"Vantle helper", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              100, 100, 336, 279, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return nullptr;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  return hwnd;
}

int runWindow() {
  HWND hwnd = openWindow();
  if (!hwnd) {
    say("NO WINDOW");
    return 4;
  }
  // Printed after the window is shown, so a parent can wait for it before sending input. The
  // messages sent while showing are reported before this line.
  say("READY");
  const char* ms = getenv("VN_HELPER_MS");
  const bool present = getenv("VN_HELPER_PRESENT") != nullptr;
  // The deadline ends the helper even if nobody closes its window.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms ? atoi(ms) : 5000);
  const VnWin32FrameSource source{nullptr, readFrame};
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        say("QUIT");
        return 0;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The queue has been emptied by now, and those messages may have destroyed or minimised the
    // window; in either case nothing is presented.
    if (present && IsWindow(hwnd) && !IsIconic(hwnd)) {
      // Raised before the notification, so the first frame is marked 1.
      ++gFrames;
      VnWin32NotifyPresent(hwnd, &source);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say("TIMEOUT");
  // Exit codes tell the parent what happened: 0 after WM_QUIT, 3 at the deadline, 4 without a
  // window.
  return 3;
}

int runFind() {
  const std::u16string name = helperClass();
  if (FindWindowW(name.c_str(), nullptr)) {
    say("FOUND");
    return 0;
  }
  say("NONE");
  return 1;
}

// Takes the named mutex of VN_HELPER_CLASS: 0 first, 1 already there, 2 failed.
int runMutex() {
  const std::u16string name = helperClass();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) {
    say("FAILED");
    return 2;
  }
  // Opening an existing mutex also gives a valid handle, so only the error code tells the two
  // cases apart. It is read before say, whose output calls could change it.
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  say(exists ? "EXISTS" : "FIRST");
  // A named mutex lives as long as some process has a handle to it, so this helper leaves no mutex
  // behind when it was the first.
  CloseHandle(mutex);
  return exists ? 1 : 0;
}

int runHold() {
  HWND hwnd = openWindow();
  if (!hwnd) return 4;
  say("READY");
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      // There is no TranslateMessage here, so this loop makes no WM_CHAR from key presses.
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class HelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* helper = getenv("VN_PLATFORM_HELPER");
    if (!helper) return;
    // Stays the exit code when the helper's name matches none below.
    int code = 125;
    if (strcmp(helper, "window") == 0) code = runWindow();
    else if (strcmp(helper, "find") == 0) code = runFind();
    else if (strcmp(helper, "hold") == 0) code = runHold();
    else if (strcmp(helper, "mutex") == 0) code = runMutex();
    fflush(stdout);
    fflush(stderr);
    // Leaves before any test runs. _exit skips exit handlers and stream flushing, which is why
    // both streams are flushed first.
    _exit(code);
  }
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object.
[[maybe_unused]] const auto* const kHelperEnvironment = ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

}  // namespace
