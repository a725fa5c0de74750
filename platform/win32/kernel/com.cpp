// COM start-up (ole32): a per-thread count and apartment model, which is all
// the library asks of CoInitializeEx / CoUninitialize.
#include "kernel_internal.h"

namespace {

struct ComApartment {
  int count = 0;
  DWORD model = 0;
};
thread_local ComApartment tApartment;

}  // namespace

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (tApartment.count > 0) {
    if (tApartment.model != model) return RPC_E_CHANGED_MODE;
    ++tApartment.count;
    return S_FALSE;
  }
  tApartment.model = model;
  tApartment.count = 1;
  return S_OK;
}

void WINAPI CoUninitialize(void) {
  if (tApartment.count > 0) --tApartment.count;
}

}  // extern "C"

// ole32.dll
static const VnWin32Export kOle32Exports[] = {
    {"CoInitializeEx", reinterpret_cast<void*>(&CoInitializeEx)},
    {"CoUninitialize", reinterpret_cast<void*>(&CoUninitialize)},
};
extern const VnWin32Module vnOle32Module = {u"ole32.dll", kOle32Exports, sizeof kOle32Exports / sizeof kOle32Exports[0]};
