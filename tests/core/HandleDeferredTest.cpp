// Deferred deletion: the queue, its 1 ms budget per pass, records that are
// still loading, and deletion once a load ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "HandleTestSupport.h"

namespace {

// The tests queue records of the scratch type with DeleteHandle, run ProcessDeferredDeletes, and
// compare the handles the delete callbacks append to g_deleted with the order expected. Some
// records start out loading and stay queued until EndHandleAsyncLoad ends their load, on the
// test's own thread or on another. g_deleted and g_keep are shared by the callbacks and tests, so
// SetUp resets them before each test. A test registers the type through Use before it creates
// handles, and the base class unregisters it in TearDown.
std::vector<int> g_deleted;
int g_keep = 0;

// Each deletion costs about a quarter of a millisecond.
int SlowDelete(HandleHeader* record) {
  // Spinning on the monotonic clock holds the cost near 250 microseconds, where a sleep could be
  // stretched by the scheduler. 200 such records need at least 50 ms, far beyond one pass's
  // budget, so a pass has to leave work behind.
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
  while (std::chrono::steady_clock::now() < until) {
  }
  g_deleted.push_back(record->handle);
  return 0;
}

int RecordingDelete(HandleHeader* record) {
  // A nonzero return keeps the record, and its handle is not noted, so g_deleted lists only
  // records that were allowed to go.
  if (g_keep) return 1;
  g_deleted.push_back(record->handle);
  return 0;
}

class HandleDeferredTest : public ScratchTypeTest {
 protected:
  void SetUp() override {
    ScratchTypeTest::SetUp();
    g_deleted.clear();
    g_keep = 0;
  }
  // Handles queued in an order unlike their index order.
  std::vector<int> QueueShuffled(int n) {
    std::vector<int> handles;
    for (int i = 0; i < n; ++i) handles.push_back(CreateHandle(kScratchType, 0, -1));
    // The fixed seed repeats the same order from run to run. Because that order differs from the
    // index order, comparing g_deleted with the returned list tells queue order from a walk over
    // the slots.
    std::shuffle(handles.begin(), handles.end(), std::mt19937(12345));
    // EXPECT is used because the fatal ASSERT macros of gtest work only in functions returning
    // void.
    for (int h : handles) EXPECT_EQ(DeleteHandle(h, 1, 0), 0);
    return handles;
  }
};

TEST_F(HandleDeferredTest, OnePassStopsAfterItsBudgetInQueueOrder) {
  ASSERT_EQ(Use(512, nullptr, SlowDelete), 0);
  std::vector<int> queued = QueueShuffled(200);
  EXPECT_EQ(Table().deferredCount, 200);
  for (int h : queued) EXPECT_NE(GetHandleRecord(h), nullptr);  // queued, not gone

  ASSERT_EQ(ProcessDeferredDeletes(0), 0);
  size_t firstPass = g_deleted.size();
  EXPECT_GE(firstPass, 1u);
  EXPECT_LT(firstPass, queued.size());
  // A deleted record leaves the queue in the same pass: if 4 of 200 went, 196 must still be
  // counted.
  EXPECT_EQ(Table().deferredCount, static_cast<int>(queued.size() - firstPass));

  int passes = 1;
  // With at least one deletion per pass, 200 passes are enough. The cap of 1000 turns a queue that
  // never drains into a failed test, not a hang.
  while (Table().deferredCount > 0 && passes < 1000) {
    size_t before = g_deleted.size();
    ASSERT_EQ(ProcessDeferredDeletes(0), 0);
    EXPECT_GT(g_deleted.size(), before);  // every pass makes progress
    ++passes;
  }
  EXPECT_GT(passes, 1);
  EXPECT_EQ(g_deleted, queued);
  for (int h : queued) EXPECT_EQ(GetHandleRecord(h), nullptr);
  EXPECT_EQ(Table().count, 0);
}

TEST_F(HandleDeferredTest, WaitingModeFinishesEverythingInOneCall) {
  ASSERT_EQ(Use(512, nullptr, SlowDelete), 0);
  std::vector<int> queued = QueueShuffled(200);
  // The argument 1 selects waiting mode, which carries on past the budget for the 50 ms or more
  // that these callbacks take.
  ASSERT_EQ(ProcessDeferredDeletes(1), 0);
  EXPECT_EQ(g_deleted, queued);
  EXPECT_EQ(Table().deferredCount, 0);
  EXPECT_EQ(Table().count, 0);
}

TEST_F(HandleDeferredTest, QueuedRecordsWaitForTheirLoad) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  struct Case {
    const char* name;
    int defer, deferWhenLoaded;
  } cases[] = {{"defer", 1, 0}, {"defer when loaded", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_deleted.clear();
    // The second argument 1 creates the record in the loading state; 0 makes it ready at once.
    int loading = CreateHandle(kScratchType, 1, -1);
    int ready = CreateHandle(kScratchType, 0, -1);
    ASSERT_EQ(DeleteHandle(loading, c.defer, c.deferWhenLoaded), 0);
    ASSERT_EQ(DeleteHandle(ready, c.defer, c.deferWhenLoaded), 0);

    ASSERT_EQ(ProcessDeferredDeletes(0), 0);
    // The loading record was handed over first, yet the ready one goes: a record that cannot be
    // deleted yet does not block those behind it.
    EXPECT_EQ(g_deleted, std::vector<int>{ready});
    EXPECT_NE(GetHandleRecord(loading), nullptr);
    EXPECT_EQ(Table().deferredCount, 1);

    ASSERT_EQ(EndHandleAsyncLoad(loading), 0);
    ASSERT_EQ(ProcessDeferredDeletes(0), 0);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(g_deleted, (std::vector<int>{ready, loading}));
    EXPECT_EQ(GetHandleRecord(loading), nullptr);
    EXPECT_EQ(Table().deferredCount, 0);
  }
}

TEST_F(HandleDeferredTest, WaitingModeWaitsForALoadEndedElsewhere) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  int loading = CreateHandle(kScratchType, 1, -1);
  ASSERT_EQ(DeleteHandle(loading, 1, 0), 0);
  std::thread loader([loading] {
    // The 30 ms delay is well over the budget of an ordinary pass, so the main thread's call has
    // to outlast that budget to see the load end.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EndHandleAsyncLoad(loading);
  });
  ASSERT_EQ(ProcessDeferredDeletes(1), 0);
  loader.join();
  EXPECT_EQ(g_deleted, std::vector<int>{loading});
  EXPECT_EQ(GetHandleRecord(loading), nullptr);
}

TEST_F(HandleDeferredTest, AQueuedHandleCannotBeDeletedAgain) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  int h = CreateHandle(kScratchType, 0, -1);
  ASSERT_EQ(DeleteHandle(h, 1, 0), 0);
  struct Case {
    const char* name;
    int defer, deferWhenLoaded;
  } cases[] = {{"defer again", 1, 0}, {"defer when loaded", 0, 1}, {"delete now", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every form of the call is refused with -1, the immediate delete included. The count stays at
    // 1, so the record is not queued twice and its callback later runs once.
    EXPECT_EQ(DeleteHandle(h, c.defer, c.deferWhenLoaded), -1);
    EXPECT_EQ(Table().deferredCount, 1);
    EXPECT_TRUE(g_deleted.empty());
  }
  ASSERT_EQ(ProcessDeferredDeletes(0), 0);
  EXPECT_EQ(g_deleted, std::vector<int>{h});
}

TEST_F(HandleDeferredTest, OnlyTheMainThreadDeletes) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  int h = CreateHandle(kScratchType, 0, -1);
  ASSERT_EQ(DeleteHandle(h, 1, 0), 0);
  int result = 0;
  std::thread other([&result] { result = ProcessDeferredDeletes(1); });
  // Joining before result is read makes the other thread's write visible here. As result starts at
  // 0, the -1 can only come from the refused call.
  other.join();
  EXPECT_EQ(result, -1);
  EXPECT_NE(GetHandleRecord(h), nullptr);
  EXPECT_EQ(ProcessDeferredDeletes(0), 0);
  EXPECT_EQ(GetHandleRecord(h), nullptr);
}

int g_loadedHandle = -1;
void* g_loadedParameter = nullptr;
void OnLoaded(int handle, void* parameter) {
  g_loadedHandle = handle;
  g_loadedParameter = parameter;
}

TEST_F(HandleDeferredTest, DeleteWhenLoadedQueuesTheRecordAsItsLoadEnds) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  int h = CreateHandle(kScratchType, 1, -1);
  HandleHeader* record = GetHandleRecord(h);
  int parameter = 0;
  record->onLoaded = OnLoaded;
  record->onLoadedParameter = &parameter;
  record->deleteWhenLoaded = 1;
  // SetUp does not touch this global, so it is cleared here to keep a value from an earlier run
  // from satisfying the check below.
  g_loadedHandle = -1;

  ASSERT_EQ(EndHandleAsyncLoad(h), 0);
  EXPECT_EQ(g_loadedHandle, h);
  EXPECT_EQ(g_loadedParameter, &parameter);
  // The pointer may still be read here because the ended load only queued the record. After the
  // next pass it dangles, so the later check goes through the handle.
  EXPECT_EQ(record->deferred, 1);
  EXPECT_EQ(Table().deferredCount, 1);
  ASSERT_EQ(ProcessDeferredDeletes(0), 0);
  EXPECT_EQ(GetHandleRecord(h), nullptr);
  EXPECT_EQ(g_deleted, std::vector<int>{h});
}

TEST_F(HandleDeferredTest, ARecordKeptByItsDeleteCallbackLeavesTheQueue) {
  ASSERT_EQ(Use(16, nullptr, RecordingDelete), 0);
  int h = CreateHandle(kScratchType, 0, -1);
  ASSERT_EQ(DeleteHandle(h, 1, 0), 0);
  g_keep = 1;
  ASSERT_EQ(ProcessDeferredDeletes(1), 0);  // returns: the kept record is not waited for
  EXPECT_NE(GetHandleRecord(h), nullptr);
  EXPECT_EQ(Table().deferredCount, 0);
  // The cleared flag matters for the second attempt: a handle still marked as queued would be
  // refused with -1, but this one is accepted and deleted at once.
  EXPECT_EQ(GetHandleRecord(h)->deferred, 0);
  g_keep = 0;
  EXPECT_EQ(DeleteHandle(h, 0, 0), 0);
  EXPECT_EQ(GetHandleRecord(h), nullptr);
}

}  // namespace
