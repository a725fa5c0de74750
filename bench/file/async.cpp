// Task throughput of the loader pool against the ideal for processor
// count - 1 workers: a team of as many plain threads taking task numbers
// from one atomic counter, with no queue, no lock and no allocation.
//   100,000 empty tasks: the cost of queuing, dispatching and freeing a task.
//   1,000 tasks of 1 ms work: how close the pool comes to 1000 / workers ms,
//   with the main thread waiting in a Sleep(0) loop and in 1 ms sleeps.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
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

// How the benchmark's main thread waits for the round: in a Sleep(0) loop
// (always runnable, at normal priority, against workers below it), or in
// 1 ms sleeps as the handle manager's wait does.
enum class MainWait { Yielding, Sleeping };

void RunOnPool(int count, void (*work)(AsyncTask*), MainWait wait = MainWait::Yielding) {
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
    WinAPI.Sleep(wait == MainWait::Sleeping ? 1 : 0);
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

// The scheduler's account of every thread of the process (run time, time
// spent runnable but waiting for a processor, slices), summed: the waiting
// time shows threads that share processors, which the wall time alone hides.
struct SchedTotals {
  double runMs = 0, waitMs = 0, slices = 0;
  double mainRunMs = 0;  // the benchmark's own thread, which waits for the round
};

SchedTotals ReadSchedTotals() {
  SchedTotals totals;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return totals;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char path[320];
    std::snprintf(path, sizeof(path), "/proc/self/task/%s/schedstat", entry->d_name);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) continue;
    unsigned long long run = 0, wait = 0, slices = 0;
    if (std::fscanf(file, "%llu %llu %llu", &run, &wait, &slices) == 3) {
      totals.runMs += run / 1e6;
      totals.waitMs += wait / 1e6;
      totals.slices += static_cast<double>(slices);
      if (std::atol(entry->d_name) == static_cast<long>(getpid())) totals.mainRunMs += run / 1e6;
    }
    std::fclose(file);
  }
  closedir(dir);
  return totals;
}

void ReportSched(benchmark::State& state, const SchedTotals& before) {
  SchedTotals after = ReadSchedTotals();
  double rounds = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (after.runMs - before.runMs) / rounds;
  state.counters["main_cpu_ms"] = (after.mainRunMs - before.mainRunMs) / rounds;
  state.counters["runq_wait_ms"] = (after.waitMs - before.waitMs) / rounds;
  state.counters["slices"] = (after.slices - before.slices) / rounds;
}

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
  SchedTotals before = ReadSchedTotals();
  for (auto _ : state) RunOnPool(count, OneMillisecondWork);
  ReportSched(state, before);
  Report(state, count, 1.0);
}

void BM_Pool_1msTasks_SleepingMain(benchmark::State& state) {
  EnsurePool();
  int count = static_cast<int>(state.range(0));
  SchedTotals before = ReadSchedTotals();
  for (auto _ : state) RunOnPool(count, OneMillisecondWork, MainWait::Sleeping);
  ReportSched(state, before);
  Report(state, count, 1.0);
}

void BM_Ideal_1msTasks(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  IdealTeam();
  SchedTotals before = ReadSchedTotals();
  for (auto _ : state) IdealTeam().Run(count, OneMillisecond);
  ReportSched(state, before);
  Report(state, count, 1.0);
}

}  // namespace

BENCHMARK(BM_Pool_EmptyTasks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ideal_EmptyTasks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool_1msTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Pool_1msTasks_SleepingMain)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Ideal_1msTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
