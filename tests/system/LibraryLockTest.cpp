/*
 * Runs the library lock with real threads: arrival order among waiters, nested acquisition by one
 * owner, and a waiter queue that is already full. In each test one thread holds the lock while
 * others block on it, and the waiter count tells when they are queued, so the release comes at a
 * known moment. Results are checked once the threads have been joined or have reached an agreed
 * phase.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/VnLibraryLock.h"
#include "base/VnWinAPI.h"

namespace {

// The count is changed by other threads, so it is copied while the guard is held.
int WaiterCount() {
  VN_LOCK(&LibraryLock.guard);
  int n = LibraryLock.waiterCount;
  VN_UNLOCK(&LibraryLock.guard);
  return n;
}

// There is no timeout. The lock must stay held during the wait, or waiters could leave the queue
// before the count reaches n.
void WaitForWaiters(int n) {
  while (WaiterCount() < n) std::this_thread::yield();
}

TEST(LibraryLockTest, WaitersGetTheLockInArrivalOrder) {
  LibraryLockAcquire();
  std::mutex orderMutex;
  std::string order;
  std::vector<std::thread> threads;
  for (char name : {'A', 'B', 'C'}) {
    threads.emplace_back([&, name] {
      LibraryLockAcquire();
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        order += name;
      }
      LibraryLockRelease();
    });
    // Each thread must be queued before the next one starts; otherwise the scheduler, not the
    // loop, would decide the arrival order.
    WaitForWaiters(static_cast<int>(threads.size()));
  }
  LibraryLockRelease();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, "ABC");
  EXPECT_EQ(WaiterCount(), 0);
}

TEST(LibraryLockTest, RecursiveOwnerMustReleaseEveryLevel) {
  // The phases go 1 (both levels taken), 2 (waiter queued), 3 (one level released), 4 (release the
  // last).
  std::atomic<int> phase{0};
  std::atomic<bool> waiterRan{false};
  std::thread owner([&] {
    LibraryLockAcquire();
    LibraryLockAcquire();
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    LibraryLockRelease();
    phase = 3;
    while (phase != 4) std::this_thread::yield();
    LibraryLockRelease();
  });
  while (phase != 1) std::this_thread::yield();
  std::thread waiter([&] {
    LibraryLockAcquire();
    waiterRan = true;
    LibraryLockRelease();
  });
  WaitForWaiters(1);
  phase = 2;
  while (phase != 3) std::this_thread::yield();
  // One level is still held: the waiter stays queued.
  EXPECT_EQ(WaiterCount(), 1);
  EXPECT_FALSE(waiterRan);
  phase = 4;
  owner.join();
  waiter.join();
  EXPECT_TRUE(waiterRan);
}

TEST(LibraryLockTest, ThreadBeyondAFullQueuePollsAndStillGetsTheLock) {
  LibraryLockAcquire();
  std::atomic<int> acquired{0};
  std::vector<pthread_t> threads;
  auto body = [](void* arg) -> void* {
    auto* counter = static_cast<std::atomic<int>*>(arg);
    LibraryLockAcquire();
    counter->fetch_add(1);
    LibraryLockRelease();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  for (int i = 0; i < kLibraryLockQueueLength + 1; ++i) {
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, body, &acquired), 0);
    threads.push_back(t);
    // Filling every place before the last thread is created makes that thread the one left without
    // a place.
    if (i == kLibraryLockQueueLength - 1) WaitForWaiters(kLibraryLockQueueLength);
  }
  pthread_attr_destroy(&attr);
  // The last thread has no queue place; it polls while the queue stays full.
  WinAPI.Sleep(20);
  EXPECT_EQ(WaiterCount(), kLibraryLockQueueLength);
  LibraryLockRelease();
  for (pthread_t t : threads) pthread_join(t, nullptr);
  EXPECT_EQ(acquired.load(), kLibraryLockQueueLength + 1);
  EXPECT_EQ(WaiterCount(), 0);
}

}  // namespace
