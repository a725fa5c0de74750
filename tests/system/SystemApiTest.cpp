/*
 * Checks the table of system libraries and the function pointers loaded from it into WinAPI. One
 * test walks the table without loading anything itself; the other releases, loads, releases and
 * loads again, looking at sample modules and functions after each change.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/VnWinAPI.h"

namespace {

// The order and the spelling both count: "ole32.dll" and "Ole32.dll" are separate entries, and the
// comparison is case-sensitive.
TEST(SystemApiTest, NineteenLibrariesInLoadOrderWith363Slots) {
  const char16_t* expected[] = {u"ws2_32.dll",  u"Imm32.dll",    u"winmm.dll",       u"kernel32.dll", u"ole32.dll",
                                u"oleaut32.dll", u"comctl32.dll", u"Ole32.dll",       u"User32.dll",   u"gdi32.dll",
                                u"advapi32.dll", u"shell32.dll",  u"ntdll.dll",       u"Mfplat.dll",   u"Mfreadwrite.dll",
                                u"Propsys.dll",  u"usp10.dll",    u"shcore.dll",      u"dwmapi.dll"};
  // A wrong count stops the test here, before the loop dereferences an entry for each index.
  ASSERT_EQ(GetSystemApiLibraryCount(), 19);
  int slots = 0;
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(std::u16string(GetSystemApiLibrary(i)->fileName), std::u16string(expected[i]));
    slots += GetSystemApiLibrary(i)->slotCount;
  }
  EXPECT_EQ(slots, 363);
  // Valid indices run from 0 to 18; the first one past the end gives null.
  EXPECT_EQ(GetSystemApiLibrary(19), nullptr);
}

TEST(SystemApiTest, LoadFillsWhatExistsAndReleaseClearsIt) {
  // An earlier test may have loaded the functions already, so releasing first gives a known empty
  // state.
  ReleaseSystemApi();
  EXPECT_EQ(WinAPI.loaded, 0);
  EnsureSystemApi();
  EXPECT_EQ(WinAPI.loaded, 1);
  EXPECT_EQ(WinAPI.wideApiWorks, 1);

  EXPECT_NE(WinAPI.Kernel32Module, nullptr);
  EXPECT_NE(WinAPI.CreateFileW, nullptr);
  EXPECT_NE(WinAPI.MultiByteToWideChar, nullptr);
  EXPECT_NE(WinAPI.WinmmModule, nullptr);
  EXPECT_NE(WinAPI.timeGetTime, nullptr);
  EXPECT_NE(WinAPI.RtlGetVersion, nullptr);
  // No socket library on this platform: its slots stay empty.
  EXPECT_EQ(WinAPI.Ws2_32Module, nullptr);
  EXPECT_EQ(WinAPI.WSAStartup, nullptr);
  // A library that exists can still lack an optional function.
  EXPECT_EQ(WinAPI.GetDpiForMonitor == nullptr, WinAPI.ShcoreModule == nullptr || WinAPI.GetDpiForMonitor == nullptr);

  // The guard made the process system-DPI aware.
  PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
  // The pointer is called on the next line, so a null one must end the test here.
  ASSERT_NE(WinAPI.GetProcessDpiAwareness, nullptr);
  EXPECT_EQ(WinAPI.GetProcessDpiAwareness(nullptr, &awareness), S_OK);
  EXPECT_EQ(awareness, PROCESS_SYSTEM_DPI_AWARE);

  ReleaseSystemApi();
  EXPECT_EQ(WinAPI.loaded, 0);
  EXPECT_EQ(WinAPI.Kernel32Module, nullptr);
  EXPECT_EQ(WinAPI.CreateFileW, nullptr);
  // Loading must work again after a release, which shows that the cleared state is not final.
  EnsureSystemApi();
  EXPECT_NE(WinAPI.CreateFileW, nullptr);
}

}  // namespace
