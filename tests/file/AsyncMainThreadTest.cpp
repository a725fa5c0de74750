// Requests from workers to the main thread: executed by the main thread's
// share in 2 ms slices, the result handed back, refused from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestSupport.h"
#include "core/VnLog.h"

namespace {

using AsyncMainThreadTest = LoaderTest;

// The counters are atomic because the test thread may read them while another thread could be
// running the request.
struct Request {
  MainThreadRequest base;  // first, so that Run can find the rest
  int value;
  int busyMicroseconds;
  std::atomic<DWORD> ranOn{0};
  std::atomic<int> ran{0};
};

// Spins instead of sleeping, so the executing thread is really occupied for the requested time;
// with 0 microseconds the loop ends at its first check. The cast back to Request is valid only
// while base stays the first member. The return value is what the waiting worker receives from
// AsyncRequestMainThread.
int RunRequest(MainThreadRequest* r) {
  Request* request = reinterpret_cast<Request*>(r);
  request->ranOn = CurrentThreadId();
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(request->busyMicroseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
  ++request->ran;
  return request->value;
}

// Compares the whole line once its stamp is stripped, so a line that merely contains the text
// doesn't count.
bool LogHasLine(const std::string& text) {
  for (const std::string& line : ReadLogLines()) {
    if (StripLogStamp(line, false) == text) return true;
  }
  return false;
}

TEST_F(AsyncMainThreadTest, TheWorkerGetsTheResultAfterTheNextShare) {
  StartPool(2);
  Request request;
  request.base.Run = RunRequest;
  request.value = 42;
  request.busyMicroseconds = 0;
  // -100 means "no answer yet"; it differs from both the expected 42 and the -1 of a refusal.
  std::atomic<int> result{-100};
  Queue([&request, &result] { result = AsyncRequestMainThread(&request.base); });
  // Nothing happens until the main thread takes its share.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Workers change this plain counter while the test polls it, hence the atomic load. The 5 second
  // limit turns a request that never arrives into a failed assertion instead of a hang.
  while (__atomic_load_n(&AsyncLoad.requestCount, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(__atomic_load_n(&AsyncLoad.requestCount, __ATOMIC_ACQUIRE), 1);
  // Gives a request that wrongly runs without the main thread time to show itself before the two
  // checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(request.ran, 0);
  EXPECT_EQ(result, -100);

  // The request runs inside this call, so ran and ranOn can be checked at once. The result is
  // stored by the worker after it wakes, so that one has to be waited for.
  ASSERT_EQ(AsyncRunMainThreadShare(), 0);
  EXPECT_EQ(request.ran, 1);
  EXPECT_EQ(request.ranOn, CurrentThreadId());
  ASSERT_TRUE(ShareUntil([&result] { return result.load() != -100; }));
  EXPECT_EQ(result, 42);
  // Checked again after the further shares taken by ShareUntil: a request that has been executed
  // must not be run a second time.
  EXPECT_EQ(request.ran, 1);
}

TEST_F(AsyncMainThreadTest, ARequestFromAnotherThreadIsRefused) {
  LogClose();
  StartPool(1);
  const char* kLine = "非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました";
  struct Case {
    const char* name;
    int fromPlainThread;
  } cases[] = {{"the main thread", 0}, {"a thread outside the pool", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogClose();
    Request request;
    request.base.Run = RunRequest;
    request.value = 5;
    request.busyMicroseconds = 0;
    int result = 0;
    // Being the main thread is no exception: only the pool's own workers may wait for a request,
    // and both callers here get -1 at once instead of blocking.
    if (c.fromPlainThread) {
      std::thread other([&result, &request] { result = AsyncRequestMainThread(&request.base); });
      other.join();
    } else {
      result = AsyncRequestMainThread(&request.base);
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(LogHasLine(kLine));
    EXPECT_EQ(AsyncLoad.requestCount, 0);
    // If a refused request had been queued all the same, this share would execute it and raise
    // ran.
    AsyncRunMainThreadShare();
    EXPECT_EQ(request.ran, 0);  // never queued, so never run
  }
}

TEST_F(AsyncMainThreadTest, AWorkerWaitingForTheMainThreadDoesNotCountAsRunning) {
  StartPool(1);
  Request request;
  request.base.Run = RunRequest;
  request.value = 9;
  request.busyMicroseconds = 0;
  std::atomic<int> result{-100}, laterRan{0};
  Queue([&request, &result] { result = AsyncRequestMainThread(&request.base); });
  // Queued second on purpose: it can run only if the first worker gives up the single running
  // place while it waits. No share is taken in the loop below, so the request can't finish early
  // and free the place that way.
  Queue([&laterRan] { laterRan = 1; });
  // With one running place, the later task still runs while the first
  // worker waits for its request.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!laterRan && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(laterRan, 1);
  // Still 0 here, which proves that the later task overtook a request that was pending and not one
  // already answered.
  EXPECT_EQ(request.ran, 0);
  ASSERT_TRUE(ShareUntil([&result] { return result.load() != -100; }));
  EXPECT_EQ(result, 9);
}

TEST_F(AsyncMainThreadTest, EachShareIsASliceOfAbout2ms) {
  constexpr int kRequests = 20;
  // One running place per request, so that all 20 can be made and left waiting at the same time.
  StartPool(kRequests);
  // Sized once and never grown: the tasks keep references into both vectors, and their atomic
  // members can't be copied or moved.
  std::vector<Request> requests(kRequests);
  std::vector<std::atomic<int>> results(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    requests[i].base.Run = RunRequest;
    requests[i].value = 1000 + i;
    // 20 requests of 1 ms each make at least 20 ms of work, far more than one 2 ms slice can take.
    requests[i].busyMicroseconds = 1000;
    results[i] = -100;
    Queue([&requests, &results, i] { results[i] = AsyncRequestMainThread(&requests[i].base); });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (__atomic_load_n(&AsyncLoad.requestCount, __ATOMIC_ACQUIRE) < kRequests &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(__atomic_load_n(&AsyncLoad.requestCount, __ATOMIC_ACQUIRE), kRequests);

  auto executed = [&requests] {
    int n = 0;
    for (const Request& r : requests) n += r.ran;
    return n;
  };
  ASSERT_EQ(AsyncRunMainThreadShare(), 0);
  // The exact number depends on timing, so only the bounds are fixed: a share makes progress with
  // at least one request, but doesn't drain all 20.
  int firstSlice = executed();
  EXPECT_GE(firstSlice, 1);
  EXPECT_LT(firstSlice, kRequests);
  // Executed requests have left the count and the others are still in it. With 2 executed, for
  // example, 18 remain.
  EXPECT_EQ(AsyncLoad.requestCount, kRequests - firstSlice);

  int shares = 1;
  // The limit of 1000 shares ends the loop even if the requests stop advancing.
  while (executed() < kRequests && shares < 1000) {
    AsyncRunMainThreadShare();
    ++shares;
  }
  EXPECT_GT(shares, 1);
  // All requests having been executed doesn't mean that each worker has woken and stored its
  // result yet.
  ASSERT_TRUE(ShareUntil([&results] {
    for (const auto& r : results) {
      if (r.load() == -100) return false;
    }
    return true;
  }));
  for (int i = 0; i < kRequests; ++i) {
    // The values 1000 to 1019 are distinct, so an answer handed to the wrong worker would show.
    EXPECT_EQ(results[i], 1000 + i);
    EXPECT_EQ(requests[i].ran, 1);
  }
}

TEST_F(AsyncMainThreadTest, TheShareIsForTheMainThreadOnly) {
  int result = 0;
  std::thread other([&result] { result = AsyncRunMainThreadShare(); });
  other.join();
  EXPECT_EQ(result, -1);
  // The same call from the main thread succeeds even with no pool started and nothing to execute.
  EXPECT_EQ(AsyncRunMainThreadShare(), 0);
}

}  // namespace
