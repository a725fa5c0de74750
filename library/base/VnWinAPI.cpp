// The system-API table: the OS libraries are loaded by name and every slot
// is looked up by name, so a missing optional function just stays empty.
#include "VnWinAPI.h"

// Expands one macro list into an array of libraries and an array of slots, then walks both to load
// each library and fill its pointers in WinAPI. EnsureSystemApi loads through LoadSystemApi, and
// the loaded flag makes repeat calls return at once until ReleaseSystemApi clears it. The status
// is 0 even when a library or function is absent, so a null slot is the sign to test for.
SystemApiTable WinAPI;

namespace {

struct SlotName {
  int library;       // index into the library list
  const char* name;  // exported function name
  void** slot;       // where the address goes
};

// Expands the same list in the same order as kLibraries, so kLib##id is also that library's row
// there.
enum LibraryIndex {
#define VN_API_LIBRARY(id, file, count) kLib##id,
#define VN_API(id, name)
#define VN_API_TYPED(id, name, type)
#define VN_API_UNTYPED(id, name)
#include "VnWinAPIList.h"
#undef VN_API_LIBRARY
#undef VN_API
#undef VN_API_TYPED
#undef VN_API_UNTYPED
  kLibraryCount
};

const SystemApiLibraryInfo kLibraries[kLibraryCount] = {
#define VN_API_LIBRARY(id, file, count) {file, count, &WinAPI.id##Module},
#define VN_API(id, name)
#define VN_API_TYPED(id, name, type)
#define VN_API_UNTYPED(id, name)
#include "VnWinAPIList.h"
#undef VN_API_LIBRARY
#undef VN_API
#undef VN_API_TYPED
#undef VN_API_UNTYPED
};

const SlotName kSlots[] = {
#define VN_API_LIBRARY(id, file, count)
#define VN_API(id, name) {kLib##id, #name, reinterpret_cast<void**>(&WinAPI.name)},
#define VN_API_TYPED(id, name, type) VN_API(id, name)
#define VN_API_UNTYPED(id, name) {kLib##id, #name, &WinAPI.name},
#include "VnWinAPIList.h"
#undef VN_API_LIBRARY
#undef VN_API
#undef VN_API_TYPED
#undef VN_API_UNTYPED
};

}  // namespace

int EnsureSystemApi() {
  if (WinAPI.loaded) return 0;
  LoadSystemApi();
  // Reached only when this call did the loading; after a direct LoadSystemApi the check above
  // returns first.
  if (WinAPI.SetProcessDpiAwareness != nullptr) WinAPI.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
  return 0;
}

int LoadSystemApi() {
  if (WinAPI.loaded) return 0;

  for (int lib = 0; lib < kLibraryCount; ++lib) {
    HMODULE* module = kLibraries[lib].module;
    if (*module != nullptr) continue;
    *module = LoadLibraryW(AsWCHAR(kLibraries[lib].fileName));
    // A library that failed to load gets null in all its slots, and loading goes on with the next
    // one.
    for (const SlotName& s : kSlots) {
      if (s.library != lib) continue;
      *s.slot = *module != nullptr ? reinterpret_cast<void*>(GetProcAddress(*module, s.name)) : nullptr;
    }
  }

  // Wide probe: a working wide current-directory query overwrites the marker.
  WinAPI.wideApiWorks = 0;
  if (WinAPI.GetCurrentDirectoryW != nullptr) {
    WCHAR probe[1024];
    // 0xFFFF is a Unicode noncharacter that starts no real path; if the query writes nothing, it
    // stays and the flag remains 0.
    probe[0] = 0xFFFF;
    WinAPI.GetCurrentDirectoryW(1024, probe);
    WinAPI.wideApiWorks = probe[0] != 0xFFFF ? 1 : 0;
  }

  // Set even when libraries are missing, so they are not tried again before a release.
  WinAPI.loaded = 1;
  return 0;
}

int ReleaseSystemApi() {
  for (int lib = 0; lib < kLibraryCount; ++lib) {
    HMODULE* module = kLibraries[lib].module;
    if (*module == nullptr) continue;
    FreeLibrary(*module);
    *module = nullptr;
    // Addresses into a freed library are no longer valid, so null checks on its slots must fail
    // from here on.
    for (const SlotName& s : kSlots) {
      if (s.library == lib) *s.slot = nullptr;
    }
  }
  WinAPI.loaded = 0;
  return 0;
}

int GetSystemApiLibraryCount() { return kLibraryCount; }

const SystemApiLibraryInfo* GetSystemApiLibrary(int index) {
  if (index < 0 || index >= kLibraryCount) return nullptr;
  return &kLibraries[index];
}
