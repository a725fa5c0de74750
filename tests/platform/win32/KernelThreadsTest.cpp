// Threads: exit codes, waits on thread handles, suspended start, ids,
// priorities.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <set>

namespace {

DWORD returnParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

DWORD waitForEvent(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 7;
}

DWORD reportId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 0;
}

TEST(Threads, ExitCodesAndWaits) {
  const DWORD codes[] = {0, 1, 42, 0xFFFFFFFEu};
  for (DWORD code : codes) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, returnParameter, reinterpret_cast<LPVOID>(uintptr_t(code)), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, code);
    EXPECT_TRUE(CloseHandle(thread));
  }
}

TEST(Threads, StillActiveWhileRunning) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 65536, waitForEvent, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 7u);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(Threads, SuspendedUntilResumed) {
  DWORD seen = 0, id = 0;
  HANDLE thread = CreateThread(nullptr, 0, reportId, &seen, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);  // the id CreateThread reported is the thread's own
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(Threads, IdsAreStableUniqueAndNonZero) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::set<DWORD> ids{mine};
  for (int i = 0; i < 4; ++i) {
    DWORD seen = 0;
    HANDLE thread = CreateThread(nullptr, 0, reportId, &seen, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_NE(seen, 0u);
    ids.insert(seen);
  }
  EXPECT_GE(ids.size(), 2u);  // finished threads' ids may be reused
}

TEST(Threads, PrioritiesAreAcceptedWithoutPrivileges) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);
  const int priorities[] = {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_LOWEST,
                            THREAD_PRIORITY_NORMAL};
  for (int priority : priorities) EXPECT_TRUE(SetThreadPriority(thread, priority)) << priority;
  EXPECT_FALSE(SetThreadPriority(thread, 99));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetEvent(release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(Threads, HandleMayCloseBeforeTheThreadEnds) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(release);
  Sleep(20);
  CloseHandle(release);
}

}  // namespace
