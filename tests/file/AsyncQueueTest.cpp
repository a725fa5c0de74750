// The task queue: tasks run oldest first, the table's capacity and slot
// reuse, and how many workers run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestSupport.h"
#include "core/VnLog.h"

namespace {

using AsyncQueueTest = LoaderTest;

bool LogHasLine(const std::string& text) {
  for (const std::string& line : ReadLogLines()) {
    if (StripLogStamp(line, false) == text) return true;
  }
  return false;
}

TEST_F(AsyncQueueTest, TasksRunInArrivalOrder) {
  struct Case {
    const char* name;
    int held;  // the worker is held while everything is queued
  } cases[] = {{"queued while the worker runs", 0}, {"queued behind a held worker", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartPool(1);
    // Without the gate the worker takes tasks while more are being added; with it all 300 pile up
    // first. The order must be the same either way.
    Gate* gate = c.held ? &QueueGate() : nullptr;
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 300; ++i) {
      ASSERT_GE(Queue([i, &m, &order] {
                  std::lock_guard<std::mutex> lock(m);
                  order.push_back(i);
                }),
                0);
    }
    if (gate != nullptr) gate->open = 1;
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    std::vector<int> expected(300);
    for (int i = 0; i < 300; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    AsyncStopThreads();
  }
}

TEST_F(AsyncQueueTest, AFullTableRefusesAndItsSlotsAreReusedOldestFirst) {
  LogClose();
  StartPool(1);
  // The gate's task is the first in an empty table, so it gets slot 0 and the fillers get slots 1
  // up to the last one.
  int gateSlot = -1;
  Gate& gate = QueueGate(&gateSlot);
  ASSERT_EQ(gateSlot, 0);
  ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));

  std::atomic<int> fillerRuns{0};
  std::vector<int> fillers;
  // Gate and fillers together occupy every slot, and with the only worker held none is given back
  // before the refusal is tested.
  for (int i = 1; i < kAsyncTaskSlots; ++i) fillers.push_back(Queue([&fillerRuns] { ++fillerRuns; }));
  ASSERT_EQ(fillers.back(), kAsyncTaskSlots - 1);
  EXPECT_EQ(AsyncQueuedCount(), kAsyncTaskSlots);

  const char* kFull = "非同期読み込みデータの数が許容量を越えました終了します";
  EXPECT_FALSE(LogHasLine(kFull));
  EXPECT_EQ(Queue([] {}), -1);
  EXPECT_TRUE(LogHasLine(kFull));
  // The refused task leaves no trace in the count.
  EXPECT_EQ(AsyncQueuedCount(), kAsyncTaskSlots);

  // With the end slot taken, a new task takes the first empty slot; the
  // slots then say nothing about the order of arrival.
  std::mutex m;
  std::vector<char> order;
  auto note = [&m, &order](char name) {
    return [&m, &order, name] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(name);
    };
  };
  // The slots are freed out of order so that the two possible orders differ: by slot number the
  // tasks would run as YZX, by arrival as XYZ.
  struct Step {
    int freedSlot;
    char name;
  } steps[] = {{100, 'X'}, {10, 'Y'}, {50, 'Z'}};
  for (const Step& s : steps) {
    ASSERT_EQ(AsyncDeleteTask(s.freedSlot, 1), 0);
    // Only one slot is empty at this moment, so the new task has to land in exactly that one.
    EXPECT_EQ(Queue(note(s.name)), s.freedSlot);
  }
  // Drop the other fillers so that the run stays short.
  for (int slot : fillers) {
    // These three slots now hold X, Y and Z instead of fillers, so deleting them would remove the
    // tasks under test.
    if (slot != 100 && slot != 10 && slot != 50) {
      ASSERT_EQ(AsyncDeleteTask(slot, 1), 0);
    }
  }
  // The gate's task plus X, Y and Z.
  EXPECT_EQ(AsyncQueuedCount(), 4);
  gate.open = 1;
  ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
  EXPECT_EQ(std::string(order.begin(), order.end()), "XYZ");
  EXPECT_EQ(fillerRuns, 0);
  // Workers change the table too, so its end is read under the module's lock. With every task gone
  // the end is back at 0.
  VN_LOCK(&AsyncLoad.lock);
  int endIndex = AsyncLoad.endIndex;
  VN_UNLOCK(&AsyncLoad.lock);
  EXPECT_EQ(endIndex, 0);
}

TEST_F(AsyncQueueTest, RunningWorkersFollowTheProcessorCount) {
  // Without a set limit, one processor is left free, with at least 1 and at most 32 workers
  // running: 8 gives 7, 2 gives 1, and 40 would give 39 but is capped at 32. A limit of 3 wins
  // over the 7 that 8 processors would give.
  struct Case {
    const char* name;
    int setLimit;  // AsyncSetActiveLimit before the start, 0 = none
    int processorCount;
    int expected;
  } cases[] = {
      {"1 processor: 1 worker", 0, 1, 1},
      {"2 processors: 1 worker", 0, 2, 1},
      {"8 processors: 7 workers", 0, 8, 7},
      {"40 processors: all 32 workers", 0, 40, 32},
      {"a limit set before the start stays", 3, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncSetActiveLimit(c.setLimit);
    ASSERT_EQ(AsyncStartThreads(c.processorCount), 0);
    EXPECT_EQ(AsyncGetActiveLimit(), c.expected);

    RunTogether together;
    // More tasks than running places (23 for a limit of 7), so one worker too many would show up
    // in the maximum as well as one too few.
    for (int i = 0; i < 3 * c.expected + 2; ++i) Queue(together.Task(c.expected, std::chrono::milliseconds(5)));
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(together.most, c.expected);
    ASSERT_EQ(AsyncStopThreads(), 0);
    // A limit set beforehand is kept by the start, so it is cleared here or the last case would
    // restrict the tests that follow.
    AsyncSetActiveLimit(0);
  }
}

}  // namespace
