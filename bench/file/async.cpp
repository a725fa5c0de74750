// Task throughput of the loader pool against the ideal for processor
// count - 1 workers: a team of as many plain threads taking task numbers
// from one atomic counter, with no queue, no lock and no allocation.
//   100,000 empty tasks: the cost of queuing, dispatching and freeing a task.
//   1,000 tasks of 1 ms work: how close the pool comes to 1000 / workers ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "base/VnWinAPI.h"

namespace {

int WorkerCount() {
  EnsureSystemApi();
  SYSTEM_INFO info{};
  WinAPI.GetSystemInfo(&info);
  int n = static_cast<int>(info.dwNumberOfProcessors) - 1;
  return n < 1 ? 1 : n;
}

void SpinFor(std::chrono::microseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void EmptyWork(AsyncTask*) {}
void OneMillisecondWork(AsyncTask*) { SpinFor(std::chrono::microseconds(1000)); }

// The pool, started once on the benchmark's main thread. One block stays
// allocated for the run, as an application always has some: a heap whose
// last block goes gives its chunk back to the OS, and the benchmark would
// time that round trip instead of the pool.
void EnsurePool() {
  static bool started = false;
  if (started) return;
  static void* resident = VN_ALLOC(64);
  (void)resident;
  EnsureSystemApi();
  AsyncInit(WinAPI.GetCurrentThreadId());
  AsyncStartThreads(WorkerCount() + 1);
  started = true;
}

void RunOnPool(int count, void (*work)(AsyncTask*)) {
  for (int queued = 0; queued < count;) {
    AsyncTask* task = AsyncAllocTask(0);
    task->Run = work;
    if (AsyncQueuedCount() >= kAsyncTaskSlots - 1 || AsyncAddTask(task) < 0) {
      VN_FREE(task);
      AsyncRunMainThreadShare();
      WinAPI.Sleep(0);
      continue;
    }
    ++queued;
  }
  while (AsyncQueuedCount() > 0) {
    AsyncRunMainThreadShare();
    WinAPI.Sleep(0);
  }
}

// The ideal: persistent threads, one shared task counter.
class Team {
 public:
  explicit Team(int size) {
    for (int i = 0; i < size; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Team() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
      ++generation_;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Run(int count, void (*work)()) {
    next_ = 0;
    done_ = 0;
    finished_ = 0;
    count_ = count;
    work_ = work;
    {
      std::lock_guard<std::mutex> lock(m_);
      ++generation_;
    }
    cv_.notify_all();
    // Every thread has left the round before the next one resets the counters.
    while (done_.load() < count || finished_.load() < static_cast<int>(threads_.size())) std::this_thread::yield();
  }

 private:
  void Loop() {
    long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (quit_) return;
      }
      for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        work_();
        done_.fetch_add(1);
      }
      finished_.fetch_add(1);
    }
  }
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  long generation_ = 0;
  bool quit_ = false;
  std::atomic<int> next_{0}, done_{0}, finished_{0};
  std::atomic<int> count_{0};
  void (*work_)() = nullptr;
};

Team& IdealTeam() {
  static Team team(WorkerCount());
  return team;
}

void Nothing() {}
void OneMillisecond() { SpinFor(std::chrono::microseconds(1000)); }

void Report(benchmark::State& state, int count, double taskMs) {
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["workers"] = WorkerCount();
  if (taskMs > 0) {
    int rounds = (count + WorkerCount() - 1) / WorkerCount();
    state.counters["ideal_ms"] = rounds * taskMs;
  }
}

void BM_Pool_EmptyTasks(benchmark::State& state) {
  EnsurePool();
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) RunOnPool(count, EmptyWork);
  Report(state, count, 0);
}

void BM_Ideal_EmptyTasks(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) IdealTeam().Run(count, Nothing);
  Report(state, count, 0);
}

void BM_Pool_1msTasks(benchmark::State& state) {
  EnsurePool();
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) RunOnPool(count, OneMillisecondWork);
  Report(state, count, 1.0);
}

void BM_Ideal_1msTasks(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) IdealTeam().Run(count, OneMillisecond);
  Report(state, count, 1.0);
}

}  // namespace

BENCHMARK(BM_Pool_EmptyTasks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ideal_EmptyTasks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_1msTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Ideal_1msTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
