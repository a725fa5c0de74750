// Cancelling tasks: one not started yet is removed without running; one
// that has started stays with its worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"

namespace {

using AsyncCancelTest = LoaderTest;

// Each case builds a fresh pool of one worker and stops it at the end, so slots and counts from
// one case can't leak into the next.
TEST_F(AsyncCancelTest, DeleteTask) {
  struct Case {
    const char* name;
    int state;  // 0 queued behind a held worker, 1 running, 2 no task
    int onlyIfNotStarted;
    int expected;
    int expectRun;
  } cases[] = {
      {"not started", 0, 1, 0, 0},
      {"not started, without the flag", 0, 0, 0, 0},
      {"running", 1, 1, -2, 1},
      {"running, without the flag: still refused", 1, 0, -2, 1},
      {"no such task", 2, 1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPool(1);
    Gate& gate = QueueGate();
    // Once the only worker is inside the gate, nothing queued after it can start, which makes "not
    // started" certain rather than a matter of timing.
    ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));
    std::atomic<int> ran{0}, started{0};
    int index = -1;
    if (c.state == 0) {
      index = Queue([&ran] { ran = 1; });
    } else if (c.state == 1) {
      // The gate has to open first here, or the single worker would never reach the task. The wait
      // for started, together with the 30 ms sleep inside the task, places the deletion in the
      // middle of its run.
      gate.open = 1;
      index = Queue([&ran, &started] {
        started = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ran = 1;
      });
      ASSERT_TRUE(ShareUntil([&started] { return started.load() == 1; }));
    } else {
      index = 777;
    }
    // Taken right before the deletion, so a difference of one afterwards is the deleted task
    // leaving the queue and its record being freed.
    int queued = AsyncQueuedCount();
    int blocks = TrackedCount();

    EXPECT_EQ(AsyncDeleteTask(index, c.onlyIfNotStarted), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(AsyncQueuedCount(), queued - 1);
      EXPECT_EQ(TrackedCount(), blocks - 1);
      EXPECT_EQ(AsyncLoad.tasks[index], nullptr);
    } else {
      EXPECT_EQ(AsyncQueuedCount(), queued);
    }
    gate.open = 1;
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    // For a running task the refusal must also leave the run undisturbed: the deletion returned
    // -2, yet ran still becomes 1.
    EXPECT_EQ(ran, c.expectRun);
    AsyncStopThreads();
  }
}

TEST_F(AsyncCancelTest, CancelledTasksLeaveTheOthersInOrder) {
  StartPool(1);
  Gate& gate = QueueGate();
  std::vector<int> order;
  int indices[6];
  for (int i = 0; i < 6; ++i) indices[i] = Queue([i, &order] { order.push_back(i); });
  // First, middle and last of the six are removed while the gate blocks the worker, leaving 1, 2,
  // 4 in their arrival order.
  for (int i : {0, 3, 5}) ASSERT_EQ(AsyncDeleteTask(indices[i], 1), 0);
  gate.open = 1;
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
}

}  // namespace
