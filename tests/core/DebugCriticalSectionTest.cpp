// The library lock: exclusion and nesting across threads, the try form,
// and the tracked allocator under many threads while the report and the
// consistency check walk the heaps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/VnDebugCriticalSection.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"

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

// Threads allocate, resize and free on both heaps while this thread writes
// the report and runs the consistency check again and again: the walks must
// never see a half-linked block, and the totals come back.
TEST(DebugCriticalSection, AllocatorUnderThreadsWhileTheReportWalks) {
  LogClose();
  LogText(u"DebugCriticalSectionTest\n");
  const int count = TrackedCount();
  const int64_t total = TrackedTotalSize();
  constexpr int kThreads = 8;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      std::vector<void*> blocks;
      unsigned state = 99u + 7u * t;
      for (int i = 0; i < 6000; ++i) {
        state = state * 1103515245u + 12345u;
        if (blocks.size() < 64 && (state >> 16) % 3 != 0) {
          blocks.push_back(VN_ALLOC((state >> 8) % 700 + ((state & 0x300) == 0x300 ? 70000 : 0)));
        } else if (!blocks.empty()) {
          const size_t at = (state >> 4) % blocks.size();
          if ((state & 7) == 1) {
            blocks[at] = VN_REALLOC(blocks[at], (state >> 12) % 900 + 1);
          } else {
            VN_FREE(blocks[at]);
            blocks[at] = blocks.back();
            blocks.pop_back();
          }
        }
      }
      for (void* p : blocks) VN_FREE(p);
      --running;
    });
  }
  int walks = 0;
  while (running.load() > 0 || walks == 0) {
    EXPECT_EQ(CheckTrackedMemory(), 0);
    if (walks % 8 == 0 && walks < 160) DumpTrackedMemory();
    ++walks;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CheckTrackedMemory(), 0);
  EXPECT_EQ(TrackedCount(), count);
  EXPECT_EQ(TrackedTotalSize(), total);
}

}  // namespace
