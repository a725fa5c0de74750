// Starting and stopping the pool: 33 real threads while it runs, none left
// once AsyncStopThreads returns, whatever the workers were doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AsyncTestSupport.h"
#include "TestSupport.h"
#include "core/VnLog.h"

namespace {

using AsyncStopTest = LoaderTest;

struct Request {
  MainThreadRequest base;
  int value;
};
int ReturnValue(MainThreadRequest* r) { return reinterpret_cast<Request*>(r)->value; }

TEST_F(AsyncStopTest, NoThreadIsLeftRunning) {
  struct Case {
    const char* name;
    int scenario;  // 0 idle, 1 a task running, 2 a worker waiting for the main thread, 3 tasks queued
  } cases[] = {
      {"idle pool", 0},
      {"a task still running", 1},
      {"a worker waiting for its main-thread request", 2},
      {"many short tasks in flight", 3},
  };
  // Each case starts from the count before the first: the threads of the case
  // before may still be leaving under load.
  const int baseline = SettledThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = ThreadCountSettlesAt(baseline);
    ASSERT_EQ(AsyncStartThreads(8), 0);
    EXPECT_EQ(CountProcessThreads(), before + kAsyncWorkerRecords);
    for (const WorkerRecord& w : AsyncLoad.workers) {
      ASSERT_NE(w.Thread, nullptr);
      EXPECT_EQ(WinAPI.WaitForSingleObject(w.Thread, 0), WAIT_TIMEOUT);
      DWORD code = 0;
      EXPECT_TRUE(WinAPI.GetExitCodeThread(w.Thread, &code));
      EXPECT_EQ(code, STILL_ACTIVE);
    }

    std::atomic<int> started{0}, finished{0}, result{-100};
    Request request{{ReturnValue, 0, 0}, 77};
    if (c.scenario == 1) {
      Queue([&started, &finished] {
        started = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        finished = 1;
      });
      ASSERT_TRUE(ShareUntil([&started] { return started.load() == 1; }));
    } else if (c.scenario == 2) {
      Queue([&request, &result] { result = AsyncRequestMainThread(&request.base); });
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (__atomic_load_n(&AsyncLoad.requestCount, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (c.scenario == 3) {
      for (int i = 0; i < 2000; ++i) Queue([&finished] { ++finished; });
    }

    ASSERT_EQ(AsyncStopThreads(), 0);
    EXPECT_EQ(ThreadCountSettlesAt(before), before);
    for (const WorkerRecord& w : AsyncLoad.workers) {
      EXPECT_EQ(w.Ended, 1);
      EXPECT_EQ(w.ExitCode, 0u);  // read from the ended thread before its handle was closed
      EXPECT_EQ(w.Thread, nullptr);
    }
    EXPECT_EQ(AsyncLoad.threadsRunning, 0);
    if (c.scenario == 1) {
      EXPECT_EQ(finished, 1);
    }
    if (c.scenario == 2) {
      EXPECT_EQ(result, 77);  // the request was served on the way out
    }
    EXPECT_EQ(AsyncStopThreads(), -1);

    // Whatever was left queued runs after a new start.
    ASSERT_EQ(AsyncStartThreads(8), 0);
    ASSERT_TRUE(ShareUntil([] { return AsyncQueuedCount() == 0; }));
    if (c.scenario == 3) {
      EXPECT_EQ(finished, 2000);
    }
    ASSERT_EQ(AsyncStopThreads(), 0);
  }
}

TEST_F(AsyncStopTest, StartingTwiceIsRefused) {
  int before = SettledThreadCount();
  ASSERT_EQ(AsyncStartThreads(4), 0);
  EXPECT_EQ(AsyncStartThreads(4), -1);
  EXPECT_EQ(CountProcessThreads(), before + kAsyncWorkerRecords);
  ASSERT_EQ(AsyncStopThreads(), 0);
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
}

TEST_F(AsyncStopTest, InitialisingAndTerminating) {
  LogClose();
  ASSERT_EQ(AsyncTerm(), 0);
  EXPECT_EQ(AsyncTerm(), -1);
  EXPECT_EQ(AsyncStartThreads(4), -1);
  EXPECT_EQ(AsyncRunMainThreadShare(), -1);
  EXPECT_EQ(IsMainThread(), 0);

  ASSERT_EQ(AsyncInit(CurrentThreadId()), 0);
  EXPECT_EQ(AsyncInit(CurrentThreadId()), -1);
  EXPECT_EQ(IsMainThread(), 1);
  int found = 0;
  for (const std::string& line : ReadLogLines()) {
    if (StripLogStamp(line, false) == "非同期読み込み処理の初期化...成功") ++found;
  }
  EXPECT_EQ(found, 1);

  // Terminating with the pool running ends the threads first; tasks still
  // queued are freed with the table.
  int before = SettledThreadCount();
  int blocks = TrackedCount();
  StartPool(1);
  Gate& gate = QueueGate();
  ASSERT_TRUE(ShareUntil([&gate] { return gate.entered.load() == 1; }));
  Queue([] {});
  Queue([] {});
  gate.open = 1;
  ASSERT_EQ(AsyncTerm(), 0);
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
  EXPECT_EQ(TrackedCount(), blocks);
  ASSERT_EQ(AsyncInit(CurrentThreadId()), 0);
}

}  // namespace
