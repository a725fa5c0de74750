// AsyncWaitTask: a task that has not started jumps the queue on the
// priority worker; a started one is waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AsyncTestSupport.h"
#include "system/VnSystem.h"

namespace {

using AsyncPriorityTest = LoaderTest;

TEST_F(AsyncPriorityTest, ANotStartedTaskRunsAtOnceOnThePriorityWorker) {
  struct Case {
    const char* name;
    int endRequested;  // the message pump reports the end while waiting
  } cases[] = {{"pump goes on", 0}, {"pump reports the end", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPool(1);
    Gate& gate = QueueGate();
    std::atomic<int> olderRan{0}, done{0};
    Queue([&olderRan] { olderRan = 1; });
    Queue([&olderRan] { olderRan = 1; });
    DWORD ranOn = 0;
    int index = Queue([&ranOn, &done] {
      ranOn = CurrentThreadId();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = 1;
    });
    ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));

    Library.endRequested = c.endRequested;
    EXPECT_EQ(AsyncWaitTask(index), 0);
    Library.endRequested = 0;
    EXPECT_EQ(done, 1);  // finished, even when the pump gave up
    EXPECT_EQ(ranOn, AsyncLoad.workers[kAsyncPriorityWorker].ThreadId);
    EXPECT_EQ(olderRan, 0);
    EXPECT_EQ(gate.open, 0);
    EXPECT_EQ(AsyncLoad.workers[kAsyncPriorityWorker].Idle, 1);
    EXPECT_EQ(AsyncLoad.priorityFlag, 0);
    EXPECT_EQ(AsyncLoad.tasks[index], nullptr);

    gate.open = 1;
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(olderRan, 1);
    AsyncStopThreads();
  }
}

TEST_F(AsyncPriorityTest, AStartedTaskIsWaitedFor) {
  StartPool(2);
  std::atomic<int> started{0}, done{0};
  int index = Queue([&started, &done] {
    started = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    done = 1;
  });
  ASSERT_TRUE(ShareUntil([&started] { return started.load() == 1; }));
  EXPECT_EQ(AsyncWaitTask(index), 0);
  EXPECT_EQ(done, 1);
  // The worker owns the table: its slot is read under the module's lock.
  VN_LOCK(&AsyncLoad.lock);
  const AsyncTask* slot = AsyncLoad.tasks[index];
  VN_UNLOCK(&AsyncLoad.lock);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(AsyncPriorityTest, PriorityWaitsOneAfterAnother) {
  StartPool(1);
  Gate& gate = QueueGate();
  ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));
  std::atomic<int> ran{0};
  int indices[5];
  for (int& i : indices) i = Queue([&ran] { ++ran; });
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(AsyncWaitTask(indices[k]), 0);
    EXPECT_EQ(ran, k + 1);
  }
  EXPECT_EQ(gate.open, 0);
}

TEST_F(AsyncPriorityTest, Refusals) {
  StartPool(1);
  Gate& gate = QueueGate();
  int index = Queue([] {});
  struct Case {
    const char* name;
    int index;
    int fromOtherThread;
  } cases[] = {
      {"no task in the slot", 1234, 0},
      {"slot outside the table", kAsyncTaskSlots, 0},
      {"negative slot", -1, 0},
      {"not the main thread", index, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = 0;
    if (c.fromOtherThread) {
      std::thread other([&result, &c] { result = AsyncWaitTask(c.index); });
      other.join();
    } else {
      result = AsyncWaitTask(c.index);
    }
    EXPECT_EQ(result, -1);
  }
  EXPECT_NE(AsyncLoad.tasks[index], nullptr);  // still queued, not run
  EXPECT_EQ(AsyncLoad.tasks[index]->Started, 0);
  gate.open = 1;
}

// Workers hand finished tasks back in batches: a task that is done while its
// worker has gone on to a long one is not waited for behind that one.
TEST_F(AsyncPriorityTest, ADoneTaskIsNotWaitedForBehindItsWorkersNextTask) {
  StartPool(1);
  // Both tasks are queued while the only worker is held: had it run out of
  // tasks in between, it would have handed the done one back already and
  // its slot could hold the next task by the time of the wait.
  Gate& first = QueueGate();
  ASSERT_TRUE(ShareUntil([&first] { return first.entered.load() == 1; }));
  std::atomic<int> ran{0};
  int index = Queue([&ran] { ran = 1; });
  ASSERT_GE(index, 0);
  Gate gate;
  std::atomic<int> heldTaskLeft{0};
  Queue([&gate, &heldTaskLeft] {
    gate.Wait();
    heldTaskLeft = 1;
  });
  first.open = 1;
  ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(AsyncWaitTask(index), 0);
  EXPECT_EQ(heldTaskLeft, 0);  // returned while the worker is still held
  EXPECT_EQ(AsyncLoad.tasks[index], nullptr);
  EXPECT_EQ(AsyncQueuedCount(), 2);  // the held task and the first gate's, not handed back yet
  EXPECT_EQ(AsyncWaitTask(index), -1);  // gone from the table
  gate.open = 1;
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
}

}  // namespace
