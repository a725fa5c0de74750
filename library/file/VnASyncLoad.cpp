// Asynchronous loading. 32 workers and a priority worker share one task
// table under the module lock; at most ActiveLimit workers run at once
// (one core stays with the main thread), the oldest task goes first, and a
// worker that needs the main thread parks until the main thread's share has
// executed its request. Run functions and requests run outside the lock.
#include "VnASyncLoad.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "base/VnClock.h"
#include "base/VnWinAPI.h"
#include "core/VnHandle.h"

AsyncLoadState AsyncLoad;

namespace {

constexpr int kTaskHeaderBytes = static_cast<int>(sizeof(AsyncTask));
constexpr int kMaxPackedLength = 0xFFFF;  // the 2-byte length field
constexpr int kResumeAttempts = 3;

DWORD WorkerMain(LPVOID parameter);
void ParkLocked(WorkerRecord* worker);
int ResumeWorkerLocked(WorkerRecord* worker);
void UnlockModule();
void WakeWorkers(int extra);
AsyncTask* TakeOldestLocked();
void AppendWaiting(int index);
void UnlinkWaiting(int index);
AsyncTask* DetachTaskLocked(int index);
int FindWorkerLocked(DWORD threadId);
int TakeFreeSlotLocked();
void StopWorkers(int count);
unsigned char* ParamsOf(AsyncTask* task) { return reinterpret_cast<unsigned char*>(task) + kTaskHeaderBytes; }
int Fits(const AsyncTask* task, int offset, int bytes) {
  return offset >= 0 && bytes >= 0 && offset <= task->ParamSize && bytes <= task->ParamSize - offset;
}
int LoadInt(const int* value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
int PumpMessagesOnce() { return AsyncLoad.messagePump != nullptr ? AsyncLoad.messagePump() : 0; }

}  // namespace

// ---- Module and threads

void SetAsyncMessagePump(int (*pump)()) { AsyncLoad.messagePump = pump; }

int AsyncInit(DWORD mainThreadId) {
  if (AsyncLoad.initialised) return -1;
  SetHandleLoaderPool(
      HandleLoaderPool{AsyncAddTask, AsyncDeleteTask, AsyncWaitTask, AsyncRunMainThreadShare, IsMainThread});
  EnsureSystemApi();
  LogText(u"非同期読み込み処理の初期化...");
  AsyncLoad.mainThreadId = mainThreadId;
  DebugCriticalSectionInit(&AsyncLoad.lock);
  AsyncLoad.workerCount = kAsyncWorkerCount;
  AsyncLoad.threadsRunning = 0;
  AsyncLoad.runningCount = 0;
  AsyncLoad.ending = 0;
  AsyncLoad.priorityTask = -1;
  AsyncLoad.priorityFlag = 0;
  AsyncLoad.queuedCount = 0;
  AsyncLoad.endIndex = 0;
  AsyncLoad.freeHint = 0;
  AsyncLoad.waitingHead = AsyncLoad.waitingTail = -1;
  AsyncLoad.waitingCount = 0;
  AsyncLoad.requestCount = 0;
  AsyncLoad.waitingForRequestCount = 0;
  LogText(u"成功\n");
  __atomic_store_n(&AsyncLoad.initialised, 1, __ATOMIC_RELEASE);
  return 0;
}

int AsyncTerm() {
  if (!AsyncLoad.initialised) return -1;
  // Deleting the lock under running workers would pull it away from them.
  if (AsyncLoad.threadsRunning) AsyncStopThreads();
  VN_LOCK(&AsyncLoad.lock);
  for (int i = 0; i < AsyncLoad.endIndex; ++i) {
    if (AsyncLoad.tasks[i] != nullptr) VN_FREE(DetachTaskLocked(i));
  }
  UnlockModule();
  __atomic_store_n(&AsyncLoad.initialised, 0, __ATOMIC_RELEASE);
  DebugCriticalSectionDelete(&AsyncLoad.lock);
  return 0;
}

int AsyncStartThreads(int processorCount) {
  if (!AsyncLoad.initialised || AsyncLoad.threadsRunning) return -1;
  if (processorCount <= 0) {
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    WinAPI.GetSystemInfo(&info);
    processorCount = static_cast<int>(info.dwNumberOfProcessors);
  }

  VN_LOCK(&AsyncLoad.lock);
  AsyncLoad.ending = 0;
  AsyncLoad.runningCount = 0;
  AsyncLoad.priorityFlag = 0;
  AsyncLoad.priorityTask = -1;
  AsyncLoad.requestCount = 0;
  AsyncLoad.waitingForRequestCount = 0;
  int limit = AsyncLoad.requestedLimit > 0 ? AsyncLoad.requestedLimit : processorCount - 1;
  if (limit < 1) limit = 1;
  if (limit > AsyncLoad.workerCount) limit = AsyncLoad.workerCount;
  AsyncLoad.activeLimit = limit;

  int now = GetMillisecondClock();
  int created = 0;
  for (; created < kAsyncWorkerRecords; ++created) {
    WorkerRecord* w = &AsyncLoad.workers[created];
    std::memset(w, 0, sizeof(*w));
    w->WakeEvent = WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w->WakeEvent == nullptr) break;
    // Suspended at first so that the priority is in place before it runs.
    w->Thread = WinAPI.CreateThread(nullptr, 0, WorkerMain, reinterpret_cast<LPVOID>(static_cast<intptr_t>(created)),
                                    CREATE_SUSPENDED, &w->ThreadId);
    if (w->Thread == nullptr) {
      WinAPI.CloseHandle(w->WakeEvent);
      w->WakeEvent = nullptr;
      break;
    }
    WinAPI.SetThreadPriority(w->Thread,
                             created == kAsyncPriorityWorker ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
    w->Idle = 1;
    w->IdleSince = now;
  }
  AsyncLoad.threadsRunning = 1;
  UnlockModule();

  // Each thread parks on its event as soon as it runs.
  for (int i = 0; i < created; ++i) WinAPI.ResumeThread(AsyncLoad.workers[i].Thread);
  if (created < kAsyncWorkerRecords) {
    StopWorkers(created);
    return -1;
  }
  WinAPI.Sleep(16);
  return 0;
}

int AsyncStopThreads() {
  if (!AsyncLoad.initialised || !AsyncLoad.threadsRunning) return -1;
  StopWorkers(kAsyncWorkerRecords);
  return 0;
}

int AsyncSetActiveLimit(int n) {
  if (n <= 0) {
    AsyncLoad.requestedLimit = 0;
    return 0;
  }
  if (n > kAsyncWorkerCount) n = kAsyncWorkerCount;
  AsyncLoad.requestedLimit = n;
  if (AsyncLoad.initialised) {
    VN_LOCK(&AsyncLoad.lock);
    if (AsyncLoad.threadsRunning) AsyncLoad.activeLimit = n;
    UnlockModule();
  }
  return 0;
}

int AsyncGetActiveLimit() { return LoadInt(&AsyncLoad.activeLimit); }

int IsMainThread() {
  if (!LoadInt(&AsyncLoad.initialised)) return 0;
  EnsureSystemApi();
  return WinAPI.GetCurrentThreadId() == AsyncLoad.mainThreadId ? 1 : 0;
}

int AsyncThreadsRunning() { return LoadInt(&AsyncLoad.threadsRunning); }

// ---- The asynchronous-load setting

int SetUseAsyncLoad(int flag) {
  __atomic_store_n(&AsyncLoad.useAsyncLoad, flag ? 1 : 0, __ATOMIC_RELEASE);
  return 0;
}

int GetUseAsyncLoad() { return LoadInt(&AsyncLoad.useAsyncLoad); }

// ---- Tasks

AsyncTask* AsyncAllocTask(int paramBytes) {
  if (paramBytes < 0 || paramBytes > 0x7FFFFFFF - kTaskHeaderBytes) return nullptr;
  int total = kTaskHeaderBytes + paramBytes;
  AsyncTask* task = static_cast<AsyncTask*>(VN_ALLOC(total));
  if (task == nullptr) {
    LogFormat(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", total);
    return nullptr;
  }
  std::memset(task, 0, sizeof(*task));
  task->Index = -1;
  task->ParamSize = paramBytes;
  return task;
}

// A byte block: 2-byte length (block length + 2), then the bytes.
int AsyncPutBytes(AsyncTask* task, int* offset, const void* data, int size) {
  if (offset == nullptr || size < 0 || size > kMaxPackedLength - 2 || (size > 0 && data == nullptr)) return -1;
  if (task != nullptr) {
    if (!Fits(task, *offset, 2 + size)) return -1;
    uint16_t length = static_cast<uint16_t>(size + 2);
    std::memcpy(ParamsOf(task) + *offset, &length, 2);
    if (size > 0) std::memcpy(ParamsOf(task) + *offset + 2, data, size);
  }
  *offset += 2 + size;
  return 0;
}

// A string: 2-byte length (bytes with the terminator + 2, or 2 for null),
// then the text with its terminator.
int AsyncPutString(AsyncTask* task, int* offset, const char16_t* text) {
  if (offset == nullptr) return -1;
  int bytes = 0;
  if (text != nullptr) {
    int units = 0;
    while (text[units] != 0) {
      if (++units > kMaxPackedLength) return -1;
    }
    bytes = (units + 1) * 2;
    if (bytes > kMaxPackedLength - 2) return -1;
  }
  if (task != nullptr) {
    if (!Fits(task, *offset, 2 + bytes)) return -1;
    uint16_t length = static_cast<uint16_t>(bytes + 2);
    std::memcpy(ParamsOf(task) + *offset, &length, 2);
    if (bytes > 0) std::memcpy(ParamsOf(task) + *offset + 2, text, bytes);
  }
  *offset += 2 + bytes;
  return 0;
}

int AsyncPutPointer(AsyncTask* task, int* offset, const void* pointer) {
  if (offset == nullptr) return -1;
  if (task != nullptr) {
    if (!Fits(task, *offset, 8)) return -1;
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    std::memcpy(ParamsOf(task) + *offset, &value, 8);
  }
  *offset += 8;
  return 0;
}

int AsyncPutInt(AsyncTask* task, int* offset, int value) {
  if (offset == nullptr) return -1;
  if (task != nullptr) {
    if (!Fits(task, *offset, 4)) return -1;
    std::memcpy(ParamsOf(task) + *offset, &value, 4);
  }
  *offset += 4;
  return 0;
}

const void* AsyncGetBytes(AsyncTask* task, int* offset, int* size) {
  if (size != nullptr) *size = 0;
  if (task == nullptr || offset == nullptr || !Fits(task, *offset, 2)) return nullptr;
  uint16_t length;
  std::memcpy(&length, ParamsOf(task) + *offset, 2);
  if (length < 2 || !Fits(task, *offset, length)) return nullptr;
  const unsigned char* bytes = ParamsOf(task) + *offset + 2;
  *offset += length;
  if (size != nullptr) *size = length - 2;
  return length > 2 ? bytes : nullptr;
}

const char16_t* AsyncGetString(AsyncTask* task, int* offset) {
  if (task == nullptr || offset == nullptr || !Fits(task, *offset, 2)) return nullptr;
  uint16_t length;
  std::memcpy(&length, ParamsOf(task) + *offset, 2);
  if (length < 2 || !Fits(task, *offset, length)) return nullptr;
  if (length == 2) {
    *offset += 2;
    return nullptr;
  }
  // A text must be whole units and end with its terminator.
  const unsigned char* text = ParamsOf(task) + *offset + 2;
  int bytes = length - 2;
  if (bytes % 2 != 0 || text[bytes - 1] != 0 || text[bytes - 2] != 0) return nullptr;
  *offset += length;
  return reinterpret_cast<const char16_t*>(text);
}

void* AsyncGetPointer(AsyncTask* task, int* offset) {
  if (task == nullptr || offset == nullptr || !Fits(task, *offset, 8)) return nullptr;
  uint64_t value;
  std::memcpy(&value, ParamsOf(task) + *offset, 8);
  *offset += 8;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

int AsyncGetInt(AsyncTask* task, int* offset) {
  if (task == nullptr || offset == nullptr || !Fits(task, *offset, 4)) return 0;
  int value;
  std::memcpy(&value, ParamsOf(task) + *offset, 4);
  *offset += 4;
  return value;
}

int AsyncAddTask(AsyncTask* task) {
  if (task == nullptr || !LoadInt(&AsyncLoad.initialised)) return -1;
  VN_LOCK(&AsyncLoad.lock);
  if (AsyncLoad.queuedCount >= kAsyncTaskSlots) {
    UnlockModule();
    LogFormat(u"非同期読み込みデータの数が許容量を越えました終了します");
    return -1;
  }
  int index = TakeFreeSlotLocked();
  task->Index = index;
  task->Started = 0;
  task->DoneFlag = nullptr;
  task->QueueTime = GetMillisecondClock();
  task->Arrival = AsyncLoad.nextArrival++;
  AsyncLoad.tasks[index] = task;
  if (index == AsyncLoad.endIndex) ++AsyncLoad.endIndex;
  __atomic_store_n(&AsyncLoad.queuedCount, AsyncLoad.queuedCount + 1, __ATOMIC_RELEASE);
  AppendWaiting(index);
  WakeWorkers(0);
  UnlockModule();
  return index;
}

int AsyncDeleteTask(int index, int onlyIfNotStarted) {
  if (!LoadInt(&AsyncLoad.initialised) || index < 0 || index >= kAsyncTaskSlots) return -1;
  VN_LOCK(&AsyncLoad.lock);
  AsyncTask* task = AsyncLoad.tasks[index];
  if (task == nullptr) {
    UnlockModule();
    return -1;
  }
  // A started task belongs to the worker running it, which deletes it when
  // Run returns; freeing it here would pull it away from under that worker,
  // so it is refused also without onlyIfNotStarted.
  if (task->Started) {
    UnlockModule();
    return -2;
  }
  AsyncTask* detached = DetachTaskLocked(index);
  UnlockModule();
  VN_FREE(detached);
  return 0;
}

int AsyncWaitTask(int index) {
  if (!IsMainThread() || index < 0 || index >= kAsyncTaskSlots) return -1;
  VN_LOCK(&AsyncLoad.lock);
  AsyncTask* task = AsyncLoad.tasks[index];
  if (task == nullptr) {
    UnlockModule();
    return -1;
  }
  WorkerRecord* priority = &AsyncLoad.workers[kAsyncPriorityWorker];
  if (!task->Started && AsyncLoad.threadsRunning && priority->Idle && !AsyncLoad.priorityFlag) {
    UnlinkWaiting(index);
    task->Started = 1;
    AsyncLoad.priorityTask = index;
    AsyncLoad.priorityFlag = 1;
    ResumeWorkerLocked(priority);
    UnlockModule();

    // Once the pump reports the end it is not asked again, but the wait
    // goes on: the caller is about to use what the task produces.
    int pumping = 1;
    while (LoadInt(&AsyncLoad.priorityFlag)) {
      if (pumping && PumpMessagesOnce() != 0) pumping = 0;
      AsyncRunMainThreadShare();
      WinAPI.Sleep(1);
    }
    while (!LoadInt(&priority->Idle)) {
      if (pumping && PumpMessagesOnce() != 0) pumping = 0;
      AsyncRunMainThreadShare();
      WinAPI.Sleep(1);
    }
    return 0;
  }
  if (!task->Started && !AsyncLoad.threadsRunning) {
    // Nobody could ever run it.
    UnlockModule();
    return -1;
  }

  int done = 0;
  task->DoneFlag = &done;
  UnlockModule();
  while (!LoadInt(&done)) {
    AsyncRunMainThreadShare();
    WinAPI.Sleep(0);
  }
  return 0;
}

int AsyncQueuedCount() { return LoadInt(&AsyncLoad.queuedCount); }

// ---- The main thread's share

int AsyncRunMainThreadShare() {
  if (!IsMainThread()) return -1;
  int start = GetMillisecondClock();
  VN_LOCK(&AsyncLoad.lock);
  int executed = 0;
  while (AsyncLoad.requestCount > 0) {
    if (executed > 0 && GetMillisecondClock() - start > 2) break;
    // Taken off the queue first, so that a pump inside Run does not run it again.
    MainThreadRequest* request = AsyncLoad.requests[0];
    __atomic_store_n(&AsyncLoad.requestCount, AsyncLoad.requestCount - 1, __ATOMIC_RELEASE);
    std::memmove(&AsyncLoad.requests[0], &AsyncLoad.requests[1], sizeof(AsyncLoad.requests[0]) * AsyncLoad.requestCount);
    UnlockModule();
    int result = request->Run(request);
    VN_LOCK(&AsyncLoad.lock);
    request->Result = result;
    AsyncLoad.workers[request->WorkerIndex].RequestPending = 0;
    WakeWorkers(0);
    ++executed;
  }

  if (AsyncLoad.queuedCount > 0) {
    int target = AsyncLoad.activeLimit - 1;
    if (target < 1) target = 1;
    if (target > AsyncLoad.queuedCount) target = AsyncLoad.queuedCount;
    while (AsyncLoad.runningCount < target) {
      int before = AsyncLoad.runningCount;
      WakeWorkers(0);
      if (AsyncLoad.runningCount == before) break;
    }
  }
  UnlockModule();
  return 0;
}

int AsyncRequestMainThread(MainThreadRequest* request) {
  if (request == nullptr || !LoadInt(&AsyncLoad.initialised)) return -1;
  VN_LOCK(&AsyncLoad.lock);
  // Checked before the request is queued: a queued request of a thread
  // that does not wait for it would be run after its memory is gone.
  int self = FindWorkerLocked(WinAPI.GetCurrentThreadId());
  if (self < 0) {
    UnlockModule();
    LogFormat(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    return -1;
  }
  if (AsyncLoad.requestCount >= kAsyncRequestSlots) {
    UnlockModule();
    LogFormat(u"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    return -1;
  }
  request->WorkerIndex = self;
  request->Result = 0;
  AsyncLoad.requests[AsyncLoad.requestCount] = request;
  __atomic_store_n(&AsyncLoad.requestCount, AsyncLoad.requestCount + 1, __ATOMIC_RELEASE);

  WorkerRecord* w = &AsyncLoad.workers[self];
  w->RequestPending = 1;
  WakeWorkers(1);  // another worker may use the running place this one frees
  w->WaitingForRequest = 1;
  ++AsyncLoad.waitingForRequestCount;
  ParkLocked(w);
  int result = request->Result;
  UnlockModule();
  return result;
}

// ---- Internal helpers

namespace {

DWORD WorkerMain(LPVOID parameter) {
  int self = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  WorkerRecord* w = &AsyncLoad.workers[self];
  // Every worker starts idle.
  WinAPI.WaitForSingleObject(w->WakeEvent, INFINITE);
  VN_LOCK(&AsyncLoad.lock);
  AsyncTask* finished = nullptr;  // freed outside the lock, which stays short
  for (;;) {
    if (AsyncLoad.ending) {
      __atomic_store_n(&w->Ended, 1, __ATOMIC_RELEASE);
      --AsyncLoad.runningCount;
      UnlockModule();
      VN_FREE(finished);
      return 0;
    }
    AsyncTask* task = nullptr;
    if (self == kAsyncPriorityWorker) {
      if (AsyncLoad.priorityFlag) task = AsyncLoad.tasks[AsyncLoad.priorityTask];
    } else if (AsyncLoad.queuedCount > 0) {
      task = TakeOldestLocked();
      if (task == nullptr) WakeWorkers(1);
    }
    if (task == nullptr) {
      if (finished != nullptr) {
        UnlockModule();
        VN_FREE(finished);
        finished = nullptr;
        VN_LOCK(&AsyncLoad.lock);
        continue;
      }
      ParkLocked(w);
      continue;
    }
    task->Started = 1;
    w->Busy = 1;
    w->Current = task;
    UnlockModule();
    VN_FREE(finished);
    if (task->Run != nullptr) task->Run(task);
    VN_LOCK(&AsyncLoad.lock);
    finished = DetachTaskLocked(task->Index);
    w->Busy = 0;
    w->Current = nullptr;
    if (self == kAsyncPriorityWorker) __atomic_store_n(&AsyncLoad.priorityFlag, 0, __ATOMIC_RELEASE);
  }
}

// The idle state is published under the lock before the worker waits, so a
// wake can never fall between the two; the lock is held again on return.
void ParkLocked(WorkerRecord* worker) {
  worker->IdleSince = GetMillisecondClock();
  __atomic_store_n(&worker->Idle, 1, __ATOMIC_RELEASE);
  --AsyncLoad.runningCount;
  UnlockModule();
  WinAPI.WaitForSingleObject(worker->WakeEvent, INFINITE);
  VN_LOCK(&AsyncLoad.lock);
}

// The worker is marked running now; its event is set as the lock is
// released, so that the lock is not held through the OS call.
int ResumeWorkerLocked(WorkerRecord* worker) {
  __atomic_store_n(&worker->Idle, 0, __ATOMIC_RELEASE);
  ++AsyncLoad.runningCount;
  AsyncLoad.pendingWakes[AsyncLoad.pendingWakeCount++] = worker;
  return 0;
}

void UnlockModule() {
  WorkerRecord* wakes[kAsyncWorkerRecords];
  int count = AsyncLoad.pendingWakeCount;
  std::memcpy(wakes, AsyncLoad.pendingWakes, sizeof(wakes[0]) * count);
  AsyncLoad.pendingWakeCount = 0;
  VN_UNLOCK(&AsyncLoad.lock);
  for (int i = 0; i < count; ++i) {
    int attempt = 0;
    while (attempt < kResumeAttempts && !WinAPI.SetEvent(wakes[i]->WakeEvent)) ++attempt;
    if (attempt == kResumeAttempts) {
      // Never woken: it is idle again and may be chosen another time.
      VN_LOCK(&AsyncLoad.lock);
      __atomic_store_n(&wakes[i]->Idle, 1, __ATOMIC_RELEASE);
      --AsyncLoad.runningCount;
      VN_UNLOCK(&AsyncLoad.lock);
    }
  }
}

void WakeWorkers(int extra) {
  if (!AsyncLoad.threadsRunning) return;
  for (int i = 0; AsyncLoad.waitingForRequestCount > 0 && i < kAsyncWorkerRecords; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread != nullptr && w->Idle && w->WaitingForRequest && !w->RequestPending) {
      w->WaitingForRequest = 0;
      --AsyncLoad.waitingForRequestCount;
      ResumeWorkerLocked(w);
      break;
    }
  }

  // A worker woken with no task left to start would only park again and wake
  // the next one, round and round while long tasks run.
  if (AsyncLoad.runningCount >= extra + AsyncLoad.activeLimit) return;
  if (AsyncLoad.waitingCount == 0 && !AsyncLoad.ending) return;
  WorkerRecord* chosen = nullptr;
  for (int i = 0; i < kAsyncWorkerCount; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread == nullptr || !w->Idle || w->WaitingForRequest || w->Ended) continue;
    if (chosen == nullptr) {
      chosen = w;
    } else if (w->Busy != chosen->Busy) {
      if (w->Busy) chosen = w;
    } else if (w->Busy) {
      if (w->Current->Arrival < chosen->Current->Arrival) chosen = w;
    } else if (w->IdleSince - chosen->IdleSince < 0) {
      chosen = w;
    }
  }
  if (chosen == nullptr && AsyncLoad.ending) {
    WorkerRecord* p = &AsyncLoad.workers[kAsyncPriorityWorker];
    if (p->Thread != nullptr && p->Idle && !p->WaitingForRequest && !p->Ended) chosen = p;
  }
  if (chosen != nullptr) ResumeWorkerLocked(chosen);
}

AsyncTask* TakeOldestLocked() {
  int index = AsyncLoad.waitingHead;
  if (index < 0) return nullptr;
  UnlinkWaiting(index);
  AsyncTask* task = AsyncLoad.tasks[index];
  task->Started = 1;
  return task;
}

// Tasks wait in arrival order, so the oldest is the head; the order holds
// also for tasks queued within the same millisecond.
void AppendWaiting(int index) {
  AsyncLoad.waitingPrev[index] = AsyncLoad.waitingTail;
  AsyncLoad.waitingNext[index] = -1;
  if (AsyncLoad.waitingTail >= 0) {
    AsyncLoad.waitingNext[AsyncLoad.waitingTail] = index;
  } else {
    AsyncLoad.waitingHead = index;
  }
  AsyncLoad.waitingTail = index;
  __atomic_store_n(&AsyncLoad.waitingCount, AsyncLoad.waitingCount + 1, __ATOMIC_RELEASE);
}

void UnlinkWaiting(int index) {
  int prev = AsyncLoad.waitingPrev[index];
  int next = AsyncLoad.waitingNext[index];
  if (prev >= 0) {
    AsyncLoad.waitingNext[prev] = next;
  } else {
    AsyncLoad.waitingHead = next;
  }
  if (next >= 0) {
    AsyncLoad.waitingPrev[next] = prev;
  } else {
    AsyncLoad.waitingTail = prev;
  }
  __atomic_store_n(&AsyncLoad.waitingCount, AsyncLoad.waitingCount - 1, __ATOMIC_RELEASE);
}

// Takes the task out of the table (its waiter's flag is set); the caller
// frees it once the lock is released.
AsyncTask* DetachTaskLocked(int index) {
  AsyncTask* task = AsyncLoad.tasks[index];
  if (!task->Started) UnlinkWaiting(index);
  if (task->DoneFlag != nullptr) __atomic_store_n(task->DoneFlag, 1, __ATOMIC_RELEASE);
  AsyncLoad.tasks[index] = nullptr;
  __atomic_store_n(&AsyncLoad.queuedCount, AsyncLoad.queuedCount - 1, __ATOMIC_RELEASE);
  if (index < AsyncLoad.freeHint) AsyncLoad.freeHint = index;
  while (AsyncLoad.endIndex > 0 && AsyncLoad.tasks[AsyncLoad.endIndex - 1] == nullptr) --AsyncLoad.endIndex;
  return task;
}

int FindWorkerLocked(DWORD threadId) {
  if (!AsyncLoad.threadsRunning) return -1;
  for (int i = 0; i < kAsyncWorkerRecords; ++i) {
    if (AsyncLoad.workers[i].Thread != nullptr && AsyncLoad.workers[i].ThreadId == threadId) return i;
  }
  return -1;
}

// The end slot while there is room, else the first empty one; every slot
// below freeHint is in use.
int TakeFreeSlotLocked() {
  int index;
  if (AsyncLoad.endIndex < kAsyncTaskSlots) {
    index = AsyncLoad.endIndex;
  } else {
    index = AsyncLoad.freeHint;
    while (AsyncLoad.tasks[index] != nullptr) ++index;
  }
  if (index == AsyncLoad.freeHint) {
    ++AsyncLoad.freeHint;
    while (AsyncLoad.freeHint < AsyncLoad.endIndex && AsyncLoad.tasks[AsyncLoad.freeHint] != nullptr) {
      ++AsyncLoad.freeHint;
    }
  }
  return index;
}

// Ends the first count workers: each one is woken in turn and leaves its
// loop; a thread is waited for until it has really exited, so nothing of it
// runs once this returns.
void StopWorkers(int count) {
  VN_LOCK(&AsyncLoad.lock);
  __atomic_store_n(&AsyncLoad.ending, 1, __ATOMIC_RELEASE);
  UnlockModule();
  for (int i = 0; i < count; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread == nullptr) continue;
    while (!LoadInt(&w->Ended)) {
      AsyncRunMainThreadShare();
      VN_LOCK(&AsyncLoad.lock);
      if (AsyncLoad.runningCount == 0) WakeWorkers(0);
      UnlockModule();
      WinAPI.Sleep(1);
    }
    WinAPI.WaitForSingleObject(w->Thread, INFINITE);
    w->ExitCode = STILL_ACTIVE;
    WinAPI.GetExitCodeThread(w->Thread, &w->ExitCode);
  }
  VN_LOCK(&AsyncLoad.lock);
  for (int i = 0; i < count; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread != nullptr) WinAPI.CloseHandle(w->Thread);
    if (w->WakeEvent != nullptr) WinAPI.CloseHandle(w->WakeEvent);
    w->Thread = nullptr;
    w->WakeEvent = nullptr;
  }
  AsyncLoad.ending = 0;
  AsyncLoad.threadsRunning = 0;
  AsyncLoad.runningCount = 0;
  AsyncLoad.priorityFlag = 0;
  UnlockModule();
}

}  // namespace
