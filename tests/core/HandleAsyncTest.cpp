// Handles and the loader: the async counters, waiting for a handle, and
// deleting a handle whose load is queued or running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../file/AsyncTestSupport.h"
#include "HandleTestSupport.h"

namespace {

// Runs handle loads on real worker threads and checks when a handle counts as loading, who may
// wait for it and what deletion does to its task. LoadingHandle creates a handle and queues a task
// that ends the load after its body has run. Tests that need a fixed order start one worker and
// block it with a gate, so later tasks stay queued until the gate opens. The delete callback
// stores the async count it sees in this variable, which SetUp sets back to -1.
int g_asyncCountSeenByDelete = -1;
int NoteAsyncCount(HandleHeader* record) {
  g_asyncCountSeenByDelete = record->asyncCount;
  return 0;
}

class HandleAsyncTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    // WaitHandleLoaded returns -1 on other threads, so the test thread has to count as the main
    // one.
    MakeTestThreadMain();
    g_asyncCountSeenByDelete = -1;
    // The 4,096 records leave room for the 2,000 handles that one test holds at once.
    ASSERT_EQ(RegisterHandleType(kScratchType, sizeof(TestRecord), 4096, nullptr, NoteAsyncCount, nullptr, "Scratch"),
              0);
  }
  void TearDown() override {
    // The loader goes first, while the type its tasks refer to is still registered.
    LoaderTest::TearDown();
    UnregisterHandleType(kScratchType);
  }
  // A loading handle whose task runs body, then ends the load.
  int LoadingHandle(std::function<void()> body, int* taskIndex = nullptr) {
    // Created as ready, so the load added by queuing is the only one and the task's single
    // EndHandleAsyncLoad completes it.
    int h = CreateHandle(kScratchType, 0, -1);
    // The function runs on a worker after this call has returned, so it captures h and body by
    // value and is held by Keep.
    std::function<void()>* run = Keep([h, body] {
      body();
      EndHandleAsyncLoad(h);
    });
    AsyncTask* task = MakeFunctionTask(run);
    int index = QueueHandleAsyncTask(h, task);
    EXPECT_GE(index, 0);
    // A task that was not queued still belongs to this function and is freed here.
    if (index < 0) VN_FREE(task);
    if (taskIndex != nullptr) *taskIndex = index;
    return h;
  }
};

TEST_F(HandleAsyncTest, CountersStepByStep) {
  int h = CreateHandle(kScratchType, 1, -1);
  HandleHeader* record = GetHandleRecord(h);
  struct Step {
    const char* name;
    int (*op)(int handle);
    int result, asyncCount, asyncTask, loading;
  } steps[] = {
      {"created loading", [](int) { return 0; }, 0, 1, -1, 1},
      {"a task is added", [](int x) { return AddHandleAsyncLoad(x, 5); }, 0, 2, 5, 1},
      {"one load ends", EndHandleAsyncLoad, 0, 1, 5, 1},
      {"the last load ends", EndHandleAsyncLoad, 0, 0, -1, 0},
      {"nothing left to end", EndHandleAsyncLoad, -1, 0, -1, 0},
  };
  // The steps share one handle, so their order matters. The task index 5 outlasts the first ended
  // load and goes back to -1 only when the count reaches 0.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.op(h), s.result);
    EXPECT_EQ(record->asyncCount, s.asyncCount);
    EXPECT_EQ(record->asyncTask, s.asyncTask);
    EXPECT_EQ(IsHandleLoading(h), s.loading);
  }
}

TEST_F(HandleAsyncTest, AQueuedLoadIsNeverLostToAFastTask) {
  StartPool(14);
  // Tasks end their load at once, often before the queuing call returns.
  std::vector<int> handles;
  for (int i = 0; i < 2000; ++i) handles.push_back(LoadingHandle([] {}));
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  for (int h : handles) {
    // If a task could end its load before queuing had counted it, the handle would stay loading
    // for good or keep an old task index.
    ASSERT_EQ(IsHandleLoading(h), 0) << h;
    EXPECT_EQ(GetHandleRecord(h)->asyncTask, -1);
  }
}

TEST_F(HandleAsyncTest, WaitingForAHandleRunsItsTaskOnThePriorityWorker) {
  StartPool(1);
  Gate& gate = QueueGate();
  std::atomic<int> olderRan{0};
  Queue([&olderRan] { olderRan = 1; });
  DWORD ranOn = 0;
  int h = LoadingHandle([&ranOn] { ranOn = CurrentThreadId(); });
  // From here the only ordinary worker is held in the gate, so just the priority worker can run
  // the handle's task.
  ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));

  EXPECT_EQ(IsHandleLoading(h), 1);
  ASSERT_EQ(WaitHandleLoaded(h), 0);
  EXPECT_EQ(IsHandleLoading(h), 0);
  EXPECT_EQ(ranOn, AsyncLoad.workers[kAsyncPriorityWorker].ThreadId);
  EXPECT_EQ(olderRan, 0);  // the older task still waits behind the gate
  gate.open = 1;
  EXPECT_TRUE(ShareUntil([&olderRan] { return olderRan.load() == 1; }));
}

TEST_F(HandleAsyncTest, WaitingIsForTheMainThreadOnly) {
  StartPool(1);
  Gate& gate = QueueGate();
  int h = LoadingHandle([] {});
  int result = 0;
  // The gate keeps the load pending, so the refusal comes from the calling thread and not from a
  // finished load.
  std::thread other([&result, h] { result = WaitHandleLoaded(h); });
  other.join();
  EXPECT_EQ(result, -1);
  gate.open = 1;
  EXPECT_EQ(WaitHandleLoaded(h), 0);
}

TEST_F(HandleAsyncTest, DeletingALoadingHandle) {
  struct Case {
    const char* name;
    int taskStarted;
  } cases[] = {{"task not started yet: it is dropped", 0}, {"task running: it is waited for", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPool(1);
    // Without a gate the worker is free to start the task at once.
    Gate* gate = c.taskStarted ? nullptr : &QueueGate();
    std::atomic<int> started{0}, finished{0};
    int h = LoadingHandle([&started, &finished] {
      started = 1;
      // The pause keeps the task running while DeleteHandle is called, so returning early would
      // leave finished at 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = 1;
    });
    if (c.taskStarted) {
      ASSERT_TRUE(ShareUntil([&started] { return started.load() == 1; }));
    }
    // Both counts are taken before the deletion, as the checks below compare against them.
    int queued = AsyncQueuedCount();
    int blocks = TrackedCount();

    ASSERT_EQ(DeleteHandle(h, 0, 0), 0);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
    if (c.taskStarted) {
      EXPECT_EQ(finished, 1);                  // DeleteHandle returned only after the task
      EXPECT_EQ(g_asyncCountSeenByDelete, 0);  // and the record was ready when it went
    } else {
      EXPECT_EQ(AsyncQueuedCount(), queued - 1);
      EXPECT_EQ(TrackedCount(), blocks - 2);  // the task and the record
      gate->open = 1;
      // With the gate open, a task left in the queue would now run and set started.
      ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
      EXPECT_EQ(started, 0);  // never run
    }
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    // The pool is stopped before started and finished, which the task captures by reference, go
    // out of scope, and the next round starts its own.
    AsyncStopThreads();
  }
}

}  // namespace
