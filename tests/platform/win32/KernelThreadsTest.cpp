// Threads: exit codes, waits on thread handles, suspended start, ids,
// priorities.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <windows.h>

#include <atomic>
#include <set>

namespace {

// Starts threads with small routines and checks what their handles, ids, exit codes and priorities
// report. A routine gets one pointer, which carries a number, an event handle or the address of a
// local variable of the test. In the last case the test has to wait on the thread before it reads
// the variable or lets it go out of scope. Events keep a thread alive for as long as a check needs
// it running.
DWORD returnParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

// Keeps its thread running until the test sets the event, then ends with a code the test can
// recognise.
DWORD waitForEvent(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 7;
}

// Writes into the caller's variable, so the caller waits for the thread before reading it.
DWORD reportId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 0;
}

TEST(Threads, ExitCodesAndWaits) {
  // The last code uses the high bits, so a routine result that was cut short on its way to
  // GetExitCodeThread would show.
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
  // The event is not set yet, so the thread cannot have ended and the answer does not depend on
  // timing.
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
  // A suspended thread never reaches its routine, so the wait runs out and seen keeps its 0.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(seen, 0u);
  // ResumeThread returns the suspend count from before the call: 1 here, and 0 below, where
  // nothing is suspended any more.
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
    // The thread writes into seen, a local of this round, so it has to end before the round does.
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
  // The thread is still waiting for the event, so it is alive for each of these calls.
  for (int priority : priorities) EXPECT_TRUE(SetThreadPriority(thread, priority)) << priority;
  EXPECT_FALSE(SetThreadPriority(thread, 99));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetEvent(release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(release);
}

// On Linux the nice value belongs to the thread, and 0 names the calling one, so this reads the
// value of the new thread and not that of the test.
DWORD reportNice(LPVOID parameter) {
  *static_cast<int*>(parameter) = getpriority(PRIO_PROCESS, 0);
  return 0;
}

// A priority set right after CreateThread (the new thread may not have run
// yet) is in force when the routine runs, suspended or not; lowering needs
// no privilege, so the nice value is really there to read.
TEST(Threads, PrioritySetBeforeTheThreadRunsIsInForce) {
  // Without CREATE_SUSPENDED the new thread races with SetThreadPriority, and twenty rounds give
  // that race several chances to fall either way.
  for (DWORD flags : {DWORD(CREATE_SUSPENDED), DWORD(0)}) {
    for (int round = 0; round < 20; ++round) {
      // Outside the nice range of -20 to 19, so a routine that never wrote its result is noticed.
      int nice = -100;
      DWORD id = 0;
      HANDLE thread = CreateThread(nullptr, 0, reportNice, &nice, flags, &id);
      ASSERT_NE(thread, nullptr);
      EXPECT_NE(id, 0u);
      EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
      if (flags) {
        EXPECT_EQ(ResumeThread(thread), 1u);
      }
      ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
      CloseHandle(thread);
      // A running thread may have read its value before the call; suspended it cannot.
      if (flags) {
        // Below normal is expected as five steps of nice above the test's own thread: 5 when that
        // one runs at 0.
        EXPECT_EQ(nice, getpriority(PRIO_PROCESS, 0) + 5) << round;
      } else {
        EXPECT_TRUE(nice == getpriority(PRIO_PROCESS, 0) + 5 || nice == getpriority(PRIO_PROCESS, 0)) << round;
      }
    }
  }
}

// Ids handed out by CreateThread are the threads' own, also for many threads
// made at once before any has run.
TEST(Threads, ManySuspendedThreadsKnowTheirIds) {
  constexpr int kCount = 33;
  HANDLE threads[kCount];
  // Each thread has a slot of its own in seen, so the threads need no lock among themselves.
  DWORD ids[kCount], seen[kCount] = {};
  for (int i = 0; i < kCount; ++i) {
    threads[i] = CreateThread(nullptr, 0, reportId, &seen[i], CREATE_SUSPENDED, &ids[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  // Resumed only once all of them exist: no id can be freed and handed out again in between, so
  // all 33 must differ.
  for (HANDLE thread : threads) ResumeThread(thread);
  std::set<DWORD> distinct;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(WaitForSingleObject(threads[i], 5000), WAIT_OBJECT_0);
    CloseHandle(threads[i]);
    EXPECT_EQ(seen[i], ids[i]);
    EXPECT_NE(ids[i], GetCurrentThreadId());
    distinct.insert(ids[i]);
  }
  EXPECT_EQ(distinct.size(), size_t(kCount));
}

TEST(Threads, HandleMayCloseBeforeTheThreadEnds) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);
  // Closing gives up the handle but does not end the thread, which goes on waiting for the event.
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(release);
  // No handle is left to wait on, so a pause gives the thread time to leave its wait before the
  // event is closed.
  Sleep(20);
  CloseHandle(release);
}

}  // namespace
