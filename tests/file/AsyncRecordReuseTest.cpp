// Records of finished small tasks are handed back to the main thread and
// reused for its next tasks; workers that look for tasks instead of parking
// are few, and queuing leaves the wake-up to them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "AsyncTestSupport.h"

namespace {

struct Tally {
  std::unique_ptr<std::atomic<int>[]> runs;
  std::atomic<int> damaged{0};
};
Tally* g_tally = nullptr;

unsigned char PatternByte(int id, int i) { return static_cast<unsigned char>(id * 131 + i * 7 + 1); }

// id, then bytes made from it: a record shared by two tasks, or one reused
// while its task still runs, shows as a byte that belongs to another id.
int ParamBytesFor(int id) { return id % 11 == 0 ? 120 : 4 + 2 + (id % 5) * 20; }

void CheckedRun(AsyncTask* task) {
  int offset = 0;
  int id = AsyncGetInt(task, &offset);
  int size = 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(AsyncGetBytes(task, &offset, &size));
  bool good = task->ParamSize == ParamBytesFor(id) && size == ParamBytesFor(id) - 6;
  for (int i = 0; good && i < size; ++i) good = bytes[i] == PatternByte(id, i);
  if (!good) g_tally->damaged.fetch_add(1);
  g_tally->runs[id].fetch_add(1);
}

int QueueChecked(int id) {
  AsyncTask* task = AsyncAllocTask(ParamBytesFor(id));
  if (task == nullptr) return -1;
  unsigned char bytes[128];
  int size = ParamBytesFor(id) - 6;
  for (int i = 0; i < size; ++i) bytes[i] = PatternByte(id, i);
  int offset = 0;
  AsyncPutInt(task, &offset, id);
  AsyncPutBytes(task, &offset, bytes, size);
  task->Run = CheckedRun;
  int index = AsyncAddTask(task);
  if (index < 0) VN_FREE(task);
  return index;
}

class AsyncRecordReuseTest : public LoaderTest {
 protected:
  void TearDown() override {
    LoaderTest::TearDown();
    g_tally = nullptr;
  }
  Tally tally_;
};

// Bursts of small and large tasks, some cancelled before they start, the
// queue running empty between bursts (the kept records are freed then).
TEST_F(AsyncRecordReuseTest, ReusedRecordsUnderChurnWithCancellation) {
  constexpr int kBursts = 6;
  constexpr int kPerBurst = 6000;
  constexpr int kTotal = kBursts * kPerBurst;
  tally_.runs = std::make_unique<std::atomic<int>[]>(kTotal);
  g_tally = &tally_;
  StartPool(4);
  int baseline = TrackedCount();
  std::vector<int> cancelled(kTotal, 0);
  std::vector<int> recent;  // indices of the last tasks queued, some cancelled late
  for (int burst = 0; burst < kBursts; ++burst) {
    recent.clear();
    for (int i = 0; i < kPerBurst; ++i) {
      int id = burst * kPerBurst + i;
      int index = QueueChecked(id);
      ASSERT_GE(index, 0);
      recent.push_back(id);
      recent.push_back(index);
      // Every seventh task is cancelled at once, every thirteenth a few tasks later.
      if (id % 7 == 0 && AsyncDeleteTask(index, 1) == 0) cancelled[id] = 1;
      if (i >= 8 && id % 13 == 0) {
        int old = recent[recent.size() - 18];
        int oldIndex = recent[recent.size() - 17];
        // A slot of a task that already ran may hold a newer task: only one
        // still queued and not started is taken away, and it must be the old one.
        if (!cancelled[old] && tally_.runs[old].load() == 0) {
          VN_LOCK(&AsyncLoad.lock);  // the module's lock is recursive: the deletion takes it again
          AsyncTask* inSlot = AsyncLoad.tasks[oldIndex];
          int heldId = -1;
          if (inSlot != nullptr) {
            int offset = 0;
            heldId = AsyncGetInt(inSlot, &offset);
          }
          if (heldId == old && AsyncDeleteTask(oldIndex, 1) == 0) cancelled[old] = 1;
          VN_UNLOCK(&AsyncLoad.lock);
        }
      }
    }
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    // An idle pool keeps no records.
    EXPECT_TRUE(ShareUntil([baseline] { return TrackedCount() == baseline; }, 5000))
        << TrackedCount() - baseline << " blocks left after burst " << burst;
  }
  int ranAndCancelled = 0, neither = 0, twice = 0;
  for (int id = 0; id < kTotal; ++id) {
    int runs = tally_.runs[id].load();
    if (runs > 1) ++twice;
    if (runs == 1 && cancelled[id]) ++ranAndCancelled;
    if (runs == 0 && !cancelled[id]) ++neither;
  }
  EXPECT_EQ(tally_.damaged.load(), 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(ranAndCancelled, 0);
  EXPECT_EQ(neither, 0);
  int cancelledCount = 0;
  for (int c : cancelled) cancelledCount += c;
  EXPECT_GT(cancelledCount, kTotal / 100);  // the churn did cancel tasks (workers race for most of them)
}

// Long tasks queued while workers look for tasks (just after a burst of
// empty ones) still spread over every running place.
TEST_F(AsyncRecordReuseTest, LongTasksQueuedWhileWorkersLookStillSpread) {
  constexpr int kLimit = 4;
  StartPool(kLimit);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3000; ++i) {
      AsyncTask* task = AsyncAllocTask(0);
      task->Run = [](AsyncTask*) {};
      ASSERT_GE(AsyncAddTask(task), 0);
    }
    RunTogether together;
    for (int i = 0; i < 3 * kLimit; ++i) Queue(together.Task(kLimit, std::chrono::milliseconds(2)));
    // Nothing but waiting here: the wake-ups come from queuing and the workers.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AsyncQueuedCount() > 3 * kLimit - kLimit && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(together.most.load(), kLimit);
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(together.most.load(), kLimit);
  }
}

}  // namespace
