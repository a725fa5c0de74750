// The library lock: exclusion and nesting across threads, the try form,
// and a waiter that sleeps until the holder leaves. (The allocator under
// many threads is in MemoryTest.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/VnDebugCriticalSection.h"

namespace {

// Unsynchronised counters that only stay exact when the lock excludes:
// every thread takes the lock twice (nested) per step, some steps with the
// try form.
TEST(DebugCriticalSection, ExcludesAndNestsAcrossThreads) {
  DebugCriticalSection cs;
  DebugCriticalSectionInit(&cs);
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        if ((i + t) % 5 == 0) {
          while (!VN_TRY_LOCK(&cs)) std::this_thread::yield();
        } else {
          VN_LOCK(&cs);
        }
        VN_LOCK(&cs);
        const long seen = counter;
        counter = seen + 1;
        VN_UNLOCK(&cs);
        VN_UNLOCK(&cs);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long(kThreads) * kSteps);
  DebugCriticalSectionDelete(&cs);
}

TEST(DebugCriticalSection, TryLockFailsOnlyWhileAnotherThreadHolds) {
  DebugCriticalSection cs;
  DebugCriticalSectionInit(&cs);
  ASSERT_EQ(VN_TRY_LOCK(&cs), 1);
  EXPECT_EQ(VN_TRY_LOCK(&cs), 1);  // the holder nests
  EXPECT_EQ(cs.threadId, DebugCriticalSectionThreadId());
  int other = -1;
  std::thread([&] { other = VN_TRY_LOCK(&cs); }).join();
  EXPECT_EQ(other, 0);
  VN_UNLOCK(&cs);
  std::thread([&] { other = VN_TRY_LOCK(&cs); }).join();
  EXPECT_EQ(other, 0);  // still held once
  VN_UNLOCK(&cs);

  // Free now: another thread takes and leaves it; a waiter then gets it.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    VN_LOCK(&cs);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    // Held long enough for the waiter to go to sleep on the event.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VN_UNLOCK(&cs);
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(VN_TRY_LOCK(&cs), 0);
  stage = 2;
  VN_LOCK(&cs);  // waits for the holder
  EXPECT_EQ(cs.threadId, DebugCriticalSectionThreadId());
  EXPECT_STREQ(cs.fileName, "DebugCriticalSectionTest.cpp");
  VN_UNLOCK(&cs);
  holder.join();
  DebugCriticalSectionDelete(&cs);
}

}  // namespace
