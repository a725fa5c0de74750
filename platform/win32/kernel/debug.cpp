// OutputDebugStringW / A. There is no debugger: VN_DEBUG_OUTPUT=stderr writes
// the text to stderr, any other value names a file the text is appended to,
// and without the setting the text is discarded. The text goes out as UTF-8.
#include "kernel_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex gDebugOutputLock;

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void emit(const std::string& text) {
  const char* target = std::getenv("VN_DEBUG_OUTPUT");
  if (!target || !*target || text.empty()) return;
  std::lock_guard<std::mutex> guard(gDebugOutputLock);
  if (std::strcmp(target, "stderr") == 0) {
    writeAll(STDERR_FILENO, text);
    return;
  }
  const int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  writeAll(fd, text);
  close(fd);
}

}  // namespace

extern "C" {

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  emit(vn::win32::utf16ToUtf8(std::u16string_view(text, vn::win32::wideLength(text))));
}

// Narrow text is in the ANSI code page, as on Windows.
void WINAPI OutputDebugStringA(LPCSTR text) {
  if (!text || !*text) return;
  const DWORD saved = GetLastError();
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units > 0) {
    std::vector<WCHAR> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
    emit(vn::win32::utf16ToUtf8(std::u16string_view(wide.data(), static_cast<size_t>(units - 1))));
  } else {
    emit(text);
  }
  SetLastError(saved);
}

}  // extern "C"
