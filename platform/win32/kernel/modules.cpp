// The module registry behind LoadLibraryW / GetProcAddress: the built-in
// stand-in modules, found by name without regard to case, reference-counted.
//
// This array is the one list of built-in modules. A new module is one entry
// naming an `extern const VnWin32Module` defined beside its functions.
#include "kernel_internal.h"

#include <cstring>
#include <mutex>

// These declarations stand outside the unnamed namespace because the modules are defined in other
// source files. A const object has internal linkage by default, so the extern is needed for both
// sides to mean the same object.
extern const VnWin32Module vnKernel32Module;
extern const VnWin32Module vnWinmmModule;
extern const VnWin32Module vnOle32Module;
extern const VnWin32Module vnNtdllModule;
extern const VnWin32Module vnShcoreModule;
extern const VnWin32Module kUser32Module;
extern const VnWin32Module kGdi32Module;
extern const VnWin32Module kImm32Module;
extern const VnWin32Module kUsp10Module;
extern const VnWin32Module kD3D11Module;
extern const VnWin32Module kDxgiModule;

namespace {

const VnWin32Module* const kBuiltinModules[] = {
    &vnKernel32Module,
    &vnNtdllModule,
    &vnWinmmModule,
    &vnOle32Module,
    &vnShcoreModule,
    &kUser32Module,
    &kGdi32Module,
    &kImm32Module,
    &kUsp10Module,
    &kD3D11Module,
    &kDxgiModule,
};
constexpr size_t kModuleCount = sizeof kBuiltinModules / sizeof kBuiltinModules[0];

// kernel32 and ntdll are in every Windows process from its start.
bool loadedAtStart(const VnWin32Module* module) { return module == &vnKernel32Module || module == &vnNtdllModule; }

// The counts run parallel to kBuiltinModules: references[i] belongs to entry i. They are read and
// written under the lock, while the module table itself is constant and needs none.
struct Registry {
  std::mutex lock;
  long references[kModuleCount] = {};
} gRegistry;

// The executable's own module, which GetModuleHandleW(NULL) answers.
const VnWin32Module kProcessImage = {u"vantle.exe", nullptr, 0};

// Folds only A to Z; every other character, accented letters included, is compared as it stands.
char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// "d3d11", "D3D11.DLL" and "C:\Windows\System32\d3d11.dll" all name d3d11.dll.
int moduleIndex(std::u16string_view name) {
  // Only the part after the last separator counts, and the directory is not checked. Cutting it
  // off first also keeps a dot in a folder name from being taken for an extension below.
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  std::u16string wanted;
  for (char16_t c : name) wanted += lowerAscii(c);
  while (!wanted.empty() && (wanted.back() == u'.' || wanted.back() == u' ')) {
    // "name." asks for a module without extension: nothing built in is.
    if (wanted.back() == u'.') return -1;
    wanted.pop_back();
  }
  // "d3d11" becomes "d3d11.dll", while a name that already has a dot anywhere keeps its own
  // ending.
  if (wanted.find(u'.') == std::u16string::npos) wanted += u".dll";
  for (size_t i = 0; i < kModuleCount; ++i) {
    std::u16string_view candidate = kBuiltinModules[i]->name;
    if (candidate.size() != wanted.size()) continue;
    bool same = true;
    // The sizes are equal here, so both indexes stay in range. The table's name is folded too, so
    // an entry may be written in any case.
    for (size_t k = 0; k < wanted.size() && same; ++k) same = lowerAscii(candidate[k]) == wanted[k];
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// A handle is the address of a table entry. It is compared and never dereferenced, so an arbitrary
// value simply yields -1, as does the handle of kProcessImage.
int indexOfHandle(HMODULE module) {
  for (size_t i = 0; i < kModuleCount; ++i)
    if (module == static_cast<const void*>(kBuiltinModules[i])) return static_cast<int>(i);
  return -1;
}

// The index must be valid, so callers rule out -1 first. Each load of a module returns this same
// handle.
HMODULE handleOf(int index) { return const_cast<VnWin32Module*>(kBuiltinModules[index]); }

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The lookup reads only constant data, so the lock is taken just for the count.
  const int index = moduleIndex(std::u16string_view(fileName, vn::win32::wideLength(fileName)));
  if (index < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gRegistry.lock);
  ++gRegistry.references[index];
  return handleOf(index);
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The first call only measures. Given length -1 it counts the terminator too, so even an empty
  // name gives 1 and a result of 0 means the conversion failed.
  const int units = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
  if (units <= 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, fileName, -1, wide.data(), units);
  return LoadLibraryW(wide.c_str());
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  const int index = indexOfHandle(module);
  std::lock_guard<std::mutex> guard(gRegistry.lock);
  // The index is tested first because -1 must not reach the array. Two loads allow two calls here,
  // and a third is refused instead of taking the count below zero.
  if (index < 0 || gRegistry.references[index] == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --gRegistry.references[index];
  return TRUE;
}

// Looks a module up without adding a reference, so the caller has nothing to free. A built-in
// module that is neither loaded nor present from the start is reported as not found.
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return const_cast<VnWin32Module*>(&kProcessImage);
  const int index = moduleIndex(std::u16string_view(moduleName, vn::win32::wideLength(moduleName)));
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(gRegistry.lock);
    if (gRegistry.references[index] > 0 || loadedAtStart(kBuiltinModules[index])) return handleOf(index);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  const int index = indexOfHandle(module);
  if (index < 0) {
    // The process image is a valid handle without exports, so the name is what is missing; any
    // other unknown value is a bad handle.
    SetLastError(module == &kProcessImage ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookups by ordinal (a value below 65536 in place of the name) find nothing.
  if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const VnWin32Module* entry = kBuiltinModules[index];
  // Export names are matched with regard to case, unlike module names. The reference count plays
  // no part in this lookup.
  for (size_t i = 0; i < entry->exportCount; ++i)
    if (std::strcmp(entry->exports[i].name, procName) == 0) return reinterpret_cast<FARPROC>(entry->exports[i].address);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // extern "C"
