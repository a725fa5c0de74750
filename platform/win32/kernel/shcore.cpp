// DPI awareness (shcore): the process-wide setting can be made once, as on
// Windows, where a second attempt is refused with E_ACCESSDENIED.
#include "kernel_internal.h"

namespace {

std::atomic<int> gDpiAwareness{-1};  // -1: never set

}  // namespace

extern "C" {

HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  int unset = -1;
  return gDpiAwareness.compare_exchange_strong(unset, static_cast<int>(value)) ? S_OK : E_ACCESSDENIED;
}

HRESULT WINAPI GetProcessDpiAwareness(HANDLE, PROCESS_DPI_AWARENESS* value) {
  if (!value) return E_INVALIDARG;
  const int current = gDpiAwareness.load();
  *value = current < 0 ? PROCESS_DPI_UNAWARE : static_cast<PROCESS_DPI_AWARENESS>(current);
  return S_OK;
}

}  // extern "C"

// shcore.dll
static const VnWin32Export kShcoreExports[] = {
    {"GetDpiForMonitor", reinterpret_cast<void*>(&GetDpiForMonitor)},
    {"GetProcessDpiAwareness", reinterpret_cast<void*>(&GetProcessDpiAwareness)},
    {"SetProcessDpiAwareness", reinterpret_cast<void*>(&SetProcessDpiAwareness)},
};
extern const VnWin32Module vnShcoreModule = {u"shcore.dll", kShcoreExports, sizeof kShcoreExports / sizeof kShcoreExports[0]};
