// Tasks queued from several threads at once, a stop while a batch is still
// queued, and a waiting queue that wraps around past deleted tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"

namespace {

std::atomic<int>* g_runs = nullptr;

void CountRun(AsyncTask* task) {
  int offset = 0;
  int id = AsyncGetInt(task, &offset);
  g_runs[id].fetch_add(1);
}

AsyncTask* CountingTask(int id) {
  AsyncTask* task = AsyncAllocTask(4);
  int offset = 0;
  AsyncPutInt(task, &offset, id);
  task->Run = CountRun;
  return task;
}

int QueueCounting(int id) {
  AsyncTask* task = CountingTask(id);
  int index = AsyncAddTask(task);
  if (index < 0) VN_FREE(task);
  return index;
}

class AsyncProducersTest : public LoaderTest {
 protected:
  void TearDown() override {
    LoaderTest::TearDown();  // lets what is left run, still counted
    g_runs = nullptr;
  }
  std::atomic<int>* Counters(int count) {
    runs_ = std::make_unique<std::atomic<int>[]>(count);
    g_runs = runs_.get();
    return g_runs;
  }
  // One running worker, held by a gate until the test opens it.
  Gate& HoldTheOnlyWorker() {
    StartPool(1);
    Gate& gate = QueueGate();
    EXPECT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));
    return gate;
  }
  std::unique_ptr<std::atomic<int>[]> runs_;
};

TEST_F(AsyncProducersTest, ManyProducersAndAStopWhileTasksAreQueued) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  constexpr int kTotal = kProducers * kPerProducer;
  std::atomic<int>* runs = Counters(kTotal);
  int before = SettledThreadCount();
  int blocks = TrackedCount();
  StartPool(3);

  std::atomic<int> refused{0}, producing{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, &refused, &producing] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (QueueCounting(p * kPerProducer + i) < 0) ++refused;
      }
      --producing;
    });
  }
  // The main thread keeps its share going while the others queue.
  ASSERT_TRUE(ShareUntil([&producing] { return producing.load() == 0; }));
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(refused, 0);

  // Stopped at once: whatever is still queued stays queued, nothing runs twice.
  ASSERT_EQ(AsyncStopThreads(), 0);
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
  int ran = 0;
  for (int i = 0; i < kTotal; ++i) {
    ASSERT_LE(runs[i].load(), 1) << i;
    ran += runs[i].load();
  }
  EXPECT_EQ(AsyncQueuedCount(), kTotal - ran);

  StartPool(3);
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  ASSERT_EQ(AsyncStopThreads(), 0);
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(TrackedCount(), blocks);  // records kept for reuse go with the threads
}

TEST_F(AsyncProducersTest, TheQueueWrapsAroundPastDeletedTasks) {
  std::atomic<int>* runs = Counters(1);
  Gate& gate = HoldTheOnlyWorker();

  // More queued-and-deleted tasks than the waiting queue has entries.
  for (int i = 0; i < 2 * kAsyncRingSize + 5; ++i) {
    int index = QueueCounting(0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(AsyncDeleteTask(index, 1), 0);
  }
  std::vector<int> order;
  Queue([&order] { order.push_back(1); });
  Queue([&order] { order.push_back(2); });
  gate.open = 1;
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  EXPECT_EQ(runs[0].load(), 0);  // none of the deleted ones ran
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(AsyncProducersTest, AFullQueueWaitsForTheOldestTask) {
  std::atomic<int>* runs = Counters(2);
  Gate& gate = HoldTheOnlyWorker();
  ASSERT_GE(QueueCounting(1), 0);  // waits behind the gate at the queue's head

  // Deleted tasks behind it fill the queue; the producer then waits until a
  // worker has taken the head, instead of writing over it.
  std::atomic<int> queued{0}, deleted{0}, done{0};
  std::thread producer([&queued, &deleted, &done] {
    for (int i = 0; i < kAsyncRingSize + 10; ++i) {
      int index = QueueCounting(0);
      if (index < 0) break;
      // Once the gate is open the worker may take one first.
      if (AsyncDeleteTask(index, 1) == 0) ++deleted;
      ++queued;
    }
    done = 1;
  });
  ASSERT_TRUE(ShareUntil([&queued] { return queued.load() >= kAsyncRingSize - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(runs[1].load(), 0);
  gate.open = 1;
  ASSERT_TRUE(ShareUntil([&done] { return done.load() == 1; }));
  producer.join();
  EXPECT_EQ(queued, kAsyncRingSize + 10);
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  EXPECT_EQ(runs[1].load(), 1);
  EXPECT_EQ(runs[0].load(), queued - deleted);
  EXPECT_GE(deleted, kAsyncRingSize - 1);  // all those queued while the gate was shut
}

}  // namespace
