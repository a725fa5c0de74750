// Events (manual and automatic reset, with timeouts) and recursive critical
// sections shared by threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks which waits an event lets through and which threads a critical section keeps out. Waits
// of 0 ms read an event's state without blocking, though a successful one also uses up an
// automatic-reset signal. Where several threads take part, their results go through atomics or the
// lock, and the threads are joined before the handles are closed or the section is deleted.
TEST(Events, WaitResultsForManualAndAutoReset) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;  // two waits of 0 ms in a row
  };
  // An automatic-reset event that starts set satisfies one wait and is cleared by it, so the
  // second times out; a manual one stays set for both.
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    HANDLE event = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST(Events, TimeoutsAndWakeUps) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD start = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
  // The bound is one below the 40 ms asked for, which leaves room for the rounding of a
  // millisecond clock.
  EXPECT_GE(timeGetTime() - start, 39u);

  std::thread setter([event] {
    Sleep(20);
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);

  // An automatic-reset event releases exactly one waiter per SetEvent.
  HANDLE gate = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // The time limit turns a lost wake-up into a count that is too low instead of a test that
      // hangs.
      if (WaitForSingleObject(gate, 2000) == WAIT_OBJECT_0) ++passed;
    });
  Sleep(20);
  SetEvent(gate);
  Sleep(50);
  EXPECT_EQ(passed.load(), 1);
  SetEvent(gate);
  // An automatic-reset event stores one signal at most, so two calls of SetEvent with no waiter
  // released in between would count as one. The pause lets a waiter take the first.
  Sleep(50);
  SetEvent(gate);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 3);
  CloseHandle(gate);
}

TEST(Events, BadHandlesFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CriticalSections, RecursiveAndExclusiveAcrossThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner enters again
  EXPECT_TRUE(TryEnterCriticalSection(&section));

  // Neither TRUE nor FALSE, so a thread that never stored its result would be noticed.
  std::atomic<int> otherGot{-1};
  // The attempt needs another thread, because the owner would simply enter again.
  std::thread other([&] { otherGot = TryEnterCriticalSection(&section); });
  other.join();
  EXPECT_EQ(otherGot.load(), FALSE);

  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  std::thread stillHeld([&] { otherGot = TryEnterCriticalSection(&section); });
  stillHeld.join();
  EXPECT_EQ(otherGot.load(), FALSE);  // entered three times, left twice
  // The third leave matches the third entry and frees the section for the workers below.
  LeaveCriticalSection(&section);

  // Counting under the lock from several threads loses nothing.
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);
        // A plain long, protected by the section alone; the inner leave must not release it yet.
        // Four threads of 10000 rounds give 40000.
        ++counter;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

}  // namespace
