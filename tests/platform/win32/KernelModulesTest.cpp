// Module registry: lookups by name without regard to case, exports by exact
// name, reference counts.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Loads modules under several spellings of their names, looks up exports and follows the reference
// count through loads and frees. An export is compared with the address of the function linked
// into the test, so a lookup that returns some other pointer fails. The count is shared by the
// whole process, which is why the tests free what they load: the last one expects ole32.dll to be
// absent when it starts.
struct ExportCase {
  const char16_t* module;
  const char* function;
  void* expected;
};

TEST(ModuleRegistry, ExportsBelongToTheirWindowsModules) {
  const ExportCase cases[] = {
      {u"kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&CreateFileW)},
      {u"KERNEL32.DLL", "MultiByteToWideChar", reinterpret_cast<void*>(&MultiByteToWideChar)},
      {u"Kernel32", "VirtualAlloc", reinterpret_cast<void*>(&VirtualAlloc)},
      {u"winmm.dll", "timeGetTime", reinterpret_cast<void*>(&timeGetTime)},
      {u"WinMM.dll", "timeBeginPeriod", reinterpret_cast<void*>(&timeBeginPeriod)},
      {u"ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&CoInitializeEx)},
      {u"ntdll.dll", "RtlGetVersion", reinterpret_cast<void*>(&RtlGetVersion)},
      {u"shcore.dll", "SetProcessDpiAwareness", reinterpret_cast<void*>(&SetProcessDpiAwareness)},
      {u"C:\\Windows\\System32\\shcore.dll", "GetProcessDpiAwareness", reinterpret_cast<void*>(&GetProcessDpiAwareness)},
  };
  for (const ExportCase& c : cases) {
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(c.module));
    ASSERT_NE(module, nullptr) << c.function;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, c.function)), c.expected) << c.function;
    // Balances the load above; a reference to ole32.dll left here would break the first check of
    // ReferenceCountsDecideWhatIsLoaded when both run in one process.
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(ModuleRegistry, MissingNamesFailWithTheWin32Codes) {
  // Cleared so that an old error code cannot satisfy the check below.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA("d3d9x_missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE kernel = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  // Lookup is exact: one name differs in case, one lacks the W suffix, and timeGetTime is listed
  // above as an export of winmm.dll.
  const char* wrong[] = {"createfilew", "CreateFile", "timeGetTime", ""};
  for (const char* name : wrong) {
    // Without this reset, the code left by the previous name would pass for this one.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  FreeLibrary(kernel);
}

TEST(ModuleRegistry, ReferenceCountsDecideWhatIsLoaded) {
  EXPECT_EQ(GetModuleHandleW(u"ole32.dll"), nullptr);
  HMODULE first = LoadLibraryW(u"ole32.dll");
  // The other spelling finds the same module and raises its count to two, so two calls of
  // FreeLibrary are needed.
  HMODULE second = LoadLibraryW(u"OLE32.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(GetModuleHandleW(u"Ole32.dll"), first);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleW(u"ole32.dll"), first);  // one reference left
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(GetModuleHandleW(u"ole32.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(first));  // nothing left to free

  // kernel32 and ntdll are part of every process; NULL names the executable.
  EXPECT_NE(GetModuleHandleW(u"kernel32.dll"), nullptr);
  EXPECT_NE(GetModuleHandleW(u"ntdll.dll"), nullptr);
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

}  // namespace
