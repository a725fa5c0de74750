// System information, RtlGetVersion, COM start-up, DPI awareness and the
// debugger output.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <thread>

#include "KernelTestSupport.h"

namespace {

// Compares what the system calls report with the host's own figures from uname and the standard
// library, and checks COM start-up, DPI awareness, process exit and debugger output. Structures
// carry their own size, which has to be set before the call. Steps that end the process or change
// it for good run in a child through EXPECT_EXIT, and COM runs on fresh threads because its state
// belongs to the thread.
TEST(System, RtlGetVersionDescribesTheHost) {
  struct utsname name;
  ASSERT_EQ(uname(&name), 0);
  unsigned major = 0, minor = 0, build = 0;
  // A release such as 6.5.0-15-generic gives 6, 5 and 0; numbers that are not found stay 0.
  sscanf(name.release, "%u.%u.%u", &major, &minor, &build);

  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwPlatformId, (DWORD)VER_PLATFORM_VANTLE_HOST);
  EXPECT_EQ(info.dwMajorVersion, major);
  EXPECT_EQ(info.dwMinorVersion, minor);
  EXPECT_EQ(info.dwBuildNumber, build);
  EXPECT_EQ(vn_test::narrow(info.szCSDVersion), std::string(name.sysname) + " " + name.release);

  // Too small for the structure, so the call has to refuse it.
  info.dwOSVersionInfoSize = 4;
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
}

TEST(System, SystemInfoAndMemoryStatus) {
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(si.dwNumberOfProcessors, std::thread::hardware_concurrency());
  EXPECT_EQ(si.dwAllocationGranularity, 65536u);
  EXPECT_GE(si.dwPageSize, 4096u);

  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  EXPECT_LE(status.ullAvailVirtual, status.ullTotalVirtual);
  status.dwLength = 8;
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(System, ComCountsPerThread) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // A refused change of mode adds nothing to the count, so two calls of CoUninitialize balance
    // the S_OK and the S_FALSE above.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // all undone: a new start
    CoUninitialize();
  }).join();
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // another thread, its own count
    CoUninitialize();
  }).join();
}

// Reports through the exit code because it runs in a child process, and does not return.
void setDpiAwarenessTwiceAndExit() {
  // Both start with a value other than the one expected, so a call that returns S_OK without
  // writing is caught.
  PROCESS_DPI_AWARENESS before = PROCESS_PER_MONITOR_DPI_AWARE, after = PROCESS_DPI_UNAWARE;
  // The order matters: the default is read before the first set, and && stops at the first step
  // that fails.
  const bool ok = GetProcessDpiAwareness(nullptr, &before) == S_OK && before == PROCESS_DPI_UNAWARE &&
                  SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE) == S_OK &&
                  SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE) == E_ACCESSDENIED &&
                  SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE) == E_ACCESSDENIED &&
                  GetProcessDpiAwareness(nullptr, &after) == S_OK && after == PROCESS_SYSTEM_DPI_AWARE;
  std::exit(ok ? 0 : 1);
}

// The setting is process-wide and final, so it is tried in a child process.
TEST(System, DpiAwarenessIsSetOnce) {
  EXPECT_EXIT(setDpiAwarenessTwiceAndExit(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(E_ACCESSDENIED, (HRESULT)0x80070005L);
}

TEST(System, ExitProcessEndsWithTheCode) {
  EXPECT_EXIT(ExitProcess(3), testing::ExitedWithCode(3), "");
}

TEST(System, DebugOutputGoesWhereTheSettingSays) {
  vn_test::ScratchDir dir;
  const std::string log = dir.at("debug.txt");
  setenv("VN_DEBUG_OUTPUT", log.c_str(), 1);
  // The text has no line end, and the next call has to continue the same line: nothing is put
  // between two outputs.
  OutputDebugStringW(u"ＣＯＭの初期化... ");
  OutputDebugStringW(u"成功\n");
  OutputDebugStringA("\x82\xA0 ascii\n");  // the ANSI page: Shift-JIS
  unsetenv("VN_DEBUG_OUTPUT");
  // The variable is gone by now, so this text must be missing from the log read below.
  OutputDebugStringW(u"discarded\n");
  EXPECT_EQ(vn_test::readAll(log), "ＣＯＭの初期化... 成功\nあ ascii\n");
}

}  // namespace
