// Shared by the loader tests: tasks that run a C++ function, gates that hold
// a worker, and a pool started and stopped per test on the test thread as
// the library's main thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "base/VnWinAPI.h"

inline void MakeLoaderMainThread() {
  EnsureSystemApi();
  if (!AsyncLoad.initialised) AsyncInit(WinAPI.GetCurrentThreadId());
}

inline void RunFunctionTask(AsyncTask* task) {
  int offset = 0;
  auto* body = static_cast<std::function<void()>*>(AsyncGetPointer(task, &offset));
  (*body)();
}

// The task only points at the function; the caller keeps it alive.
inline AsyncTask* MakeFunctionTask(std::function<void()>* body) {
  int size = 0;
  AsyncPutPointer(nullptr, &size, body);
  AsyncTask* task = AsyncAllocTask(size);
  int offset = 0;
  AsyncPutPointer(task, &offset, body);
  task->Run = RunFunctionTask;
  return task;
}

// Runs the main thread's share until the condition holds; false on time-out.
template <class Condition>
bool ShareUntil(Condition done, int timeoutMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    AsyncRunMainThreadShare();
    WinAPI.Sleep(1);
  }
  return true;
}

inline int CountProcessThreads() {
  // A sanitizer runtime starts its own helper thread at the first thread
  // creation; one thread made and joined first keeps it out of the deltas.
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The stand-in signals a thread's handle as its routine returns; the OS
// thread itself is gone a moment later.
// Threads that ended may stay listed for a while under load, and a listing
// taken while threads leave can miss one; so a count is believed only when it
// reads the same several times in a row.
inline int ThreadCountSettlesAt(int expected, int timeoutMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int n = CountProcessThreads();
  for (int same = n == expected ? 1 : 0; same < 3 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = CountProcessThreads();
    same = n == expected ? same + 1 : 0;
  }
  return n;
}

// The count once threads that just ended have gone: the same for 50 ms.
inline int SettledThreadCount() {
  int n = CountProcessThreads();
  for (int i = 0, same = 0; i < 400 && same < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int again = CountProcessThreads();
    same = again == n ? same + 1 : 0;
    n = again;
  }
  return n;
}

inline DWORD CurrentThreadId() { return WinAPI.GetCurrentThreadId(); }

// Holds the worker that runs it until opened (or 10 s, so a failing test
// cannot hang the suite).
struct Gate {
  std::atomic<int> entered{0};
  std::atomic<int> open{0};
  void Wait() {
    entered = 1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!open && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

// Counts the tasks running at once. Each task holds its worker until
// `expected` run together (or 3 s), then `hold` longer, so that one worker
// too many would show.
struct RunTogether {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::function<void()> Task(int expected, std::chrono::milliseconds hold) {
    return [this, expected, hold] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (most.load() < expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::this_thread::sleep_for(hold);
      --running;
    };
  }
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeLoaderMainThread();
    if (AsyncLoad.threadsRunning) AsyncStopThreads();
    AsyncSetActiveLimit(0);
  }
  void TearDown() override {
    for (Gate& g : gates_) g.open = 1;
    ShareUntil([] { return AsyncQueuedCount() == 0; });
    if (AsyncLoad.threadsRunning) AsyncStopThreads();
    AsyncSetActiveLimit(0);
  }
  // Starts the pool with the given number of running workers at most.
  void StartPool(int activeLimit) {
    AsyncSetActiveLimit(activeLimit);
    ASSERT_EQ(AsyncStartThreads(activeLimit + 1), 0);
    ASSERT_EQ(AsyncGetActiveLimit(), activeLimit);
  }
  std::function<void()>* Keep(std::function<void()> body) {
    bodies_.push_back(std::move(body));
    return &bodies_.back();
  }
  int Queue(std::function<void()> body) {
    AsyncTask* task = MakeFunctionTask(Keep(std::move(body)));
    int index = AsyncAddTask(task);
    if (index < 0) VN_FREE(task);
    return index;
  }
  // A task that holds its worker until the gate opens.
  Gate& QueueGate(int* index = nullptr) {
    gates_.emplace_back();
    Gate* g = &gates_.back();
    int i = Queue([g] { g->Wait(); });
    if (index != nullptr) *index = i;
    return *g;
  }
  std::deque<std::function<void()>> bodies_;
  std::deque<Gate> gates_;
};
