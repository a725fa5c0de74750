// An outside program with names of its own that the library uses inside:
// the Win32 calls its stand-ins answer and an internal formatter. It must
// link against the static and the shared library alike, and the library must
// keep calling its own ones (any call that lands here aborts).
#include <Vantle.h>

#include <cstdio>
#include <cstdlib>

namespace {
int ownCalls = 0;
void mine(const char* name) {
  if (ownCalls == 0) {
    std::fprintf(stderr, "the library called the program's %s\n", name);
    std::abort();
  }
}
}  // namespace

extern "C" {
void Sleep(unsigned int) { mine("Sleep"); }
unsigned int GetTickCount() {
  mine("GetTickCount");
  return 7;
}
void* CreateFileW(const char16_t*, unsigned int, unsigned int, void*, unsigned int, unsigned int, void*) {
  mine("CreateFileW");
  return nullptr;
}
}
// The library's own formatter has this signature inside.
int FormatString(int, int, int, int, void*, const void*, ...) {
  mine("FormatString");
  return 11;
}

int main() {
  ownCalls = 1;
  Sleep(0);
  if (GetTickCount() != 7 || CreateFileW(u"x", 0, 0, nullptr, 0, 0, nullptr) != nullptr ||
      FormatString(0, 0, 0, 0, nullptr, nullptr) != 11)
    return 3;
  ownCalls = 0;
  SetMainWindowTitle("clash");
  if (StartLibrary() != 0) return 1;
  const int32_t start = GetMillisecondClock();
  PumpMessages();
  if (ClearDrawTarget() != 0 || DrawTextFormat(0, 0, PackColor(255, 255, 255), "%d", 42) < 0 || PresentFrame() != 0)
    return 4;
  if (GetMillisecondClock() < start) return 5;
  if (EndLibrary() != 0) return 2;
  std::puts("clash: the program's own names and the library's stayed apart");
  return 0;
}
