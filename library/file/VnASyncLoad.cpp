// Asynchronous loading. 32 workers and a priority worker share one task
// table under the module lock; at most ActiveLimit workers run at once
// (one core stays with the main thread), the oldest task goes first, and a
// worker that needs the main thread parks until the main thread's share has
// executed its request. Run functions and requests run outside the lock.
// Queuing takes the lock; workers take tasks from the waiting ring without
// it and hand finished ones back in batches, so the lock is not a relay
// every task passes through twice.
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
constexpr int kRingMask = kAsyncRingSize - 1;
constexpr int kSlotBits = 15;
static_assert((1 << kSlotBits) == kAsyncTaskSlots && (kAsyncRingSize & kRingMask) == 0);
// Small tasks get one block size, so that their records can be reused.
constexpr int kPooledBlockBytes = 128;
constexpr int kPooledParamBytes = kPooledBlockBytes - kTaskHeaderBytes;
constexpr uint32_t kSpareMask = kAsyncMainThreadSpare - 1;
static_assert((kAsyncMainThreadSpare & kSpareMask) == 0);
// The main thread moves handed-back records to its ring once it holds fewer
// than this, and fetches the line of the record this far ahead of its use.
constexpr uint32_t kSpareRefillBelow = 128;
constexpr uint32_t kSparePrefetchAhead = 32;
// A worker out of tasks looks again for a few microseconds before it parks:
// a burst of small tasks then costs no wake-up per task. Two of them at a
// time keep up with the thread that queues; more only pull the ring's
// lines away from it.
constexpr int kIdleSpins = 250;
constexpr int kMaxSpinning = 2;
constexpr int kIdlePauses = 8;
constexpr int kLockSpins = 100;
constexpr int kStartedRunning = 1;
constexpr int kStartedFinished = 2;  // Run has returned; the task waits in its worker's batch

DWORD WorkerMain(LPVOID parameter);
void ParkLocked(WorkerRecord* worker);
int ResumeWorkerLocked(WorkerRecord* worker);
void LockModule();
void UnlockModule();
void WakeWorkers(int extra);
int StartSpinning();
void WakeHelperIfBehind();
AsyncTask* TakeOldest();
int ClaimWaiting(int index);
int MakeRingRoomLocked();
void AppendWaitingLocked(AsyncTask* task);
int RingHasEntries();
void DetachFinishedLocked(AsyncTask** finished, int* count);
void ReleaseFinished(AsyncTask** finished, int* count);
AsyncTask* TakeSpareRecord();
void RefillMainThreadSpareLocked();
int HoldsSpareRecords();
void FreeSpareRecords();
AsyncTask* DetachTaskLocked(int index);
int FindWorkerLocked(DWORD threadId);
int TakeFreeSlotLocked();
void StopWorkers(int count);
unsigned char* ParamsOf(AsyncTask* task) { return reinterpret_cast<unsigned char*>(task) + kTaskHeaderBytes; }
int Fits(const AsyncTask* task, int offset, int bytes) {
  return offset >= 0 && bytes >= 0 && offset <= task->ParamSize && bytes <= task->ParamSize - offset;
}
int LoadInt(const int* value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
void AddInt(int* value, int delta) { __atomic_add_fetch(value, delta, __ATOMIC_ACQ_REL); }
int AddLooking(int delta) { return __atomic_add_fetch(&AsyncLoad.lookingCount, delta, __ATOMIC_SEQ_CST); }
// Changed under the lock only; a worker about to wake a helper reads it without.
void AddRunningLocked(int delta) {
  __atomic_store_n(&AsyncLoad.runningCount, AsyncLoad.runningCount + delta, __ATOMIC_RELEASE);
}
void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
// The line comes over in the state a store needs, so the store that
// follows does not wait for the worker that wrote it last.
void PrefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1);
#endif
}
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
  if (AsyncLoad.nextArrival == 0) AsyncLoad.nextArrival = 1;
  AsyncLoad.ringHead = AsyncLoad.ringTail = AsyncLoad.ringHeadSeen = 0;
  AsyncLoad.doneWaiters = 0;
  AsyncLoad.spinningCount = 0;
  AsyncLoad.lookingCount = 0;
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
  LockModule();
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

  LockModule();
  AsyncLoad.ending = 0;
  AsyncLoad.runningCount = 0;
  AsyncLoad.spinningCount = 0;
  AsyncLoad.lookingCount = 0;
  AsyncLoad.priorityFlag = 0;
  AsyncLoad.priorityTask = -1;
  AsyncLoad.requestCount = 0;
  AsyncLoad.waitingForRequestCount = 0;
  AsyncLoad.endedCount = 0;
  AsyncLoad.endedEvent = WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  int limit = AsyncLoad.requestedLimit > 0 ? AsyncLoad.requestedLimit : processorCount - 1;
  if (limit < 1) limit = 1;
  if (limit > AsyncLoad.workerCount) limit = AsyncLoad.workerCount;
  __atomic_store_n(&AsyncLoad.activeLimit, limit, __ATOMIC_RELEASE);

  int now = GetMillisecondClock();
  int created = 0;
  for (; AsyncLoad.endedEvent != nullptr && created < kAsyncWorkerRecords; ++created) {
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
    LockModule();
    if (AsyncLoad.threadsRunning) __atomic_store_n(&AsyncLoad.activeLimit, n, __ATOMIC_RELEASE);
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
  AsyncTask* task = nullptr;
  if (paramBytes <= kPooledParamBytes) {
    task = TakeSpareRecord();
    if (task == nullptr) task = static_cast<AsyncTask*>(VN_ALLOC(kPooledBlockBytes));
  } else {
    task = static_cast<AsyncTask*>(VN_ALLOC(total));
  }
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
  LockModule();
  for (;;) {
    if (AsyncLoad.queuedCount >= kAsyncTaskSlots) {
      UnlockModule();
      LogFormat(u"非同期読み込みデータの数が許容量を越えました終了します");
      return -1;
    }
    if (MakeRingRoomLocked()) break;
    // Only entries of deleted tasks behind a waiting oldest one fill the
    // ring: let the workers take it.
    WakeWorkers(0);
    UnlockModule();
    AsyncRunMainThreadShare();
    WinAPI.Sleep(1);
    LockModule();
  }
  int index = TakeFreeSlotLocked();
  RefillMainThreadSpareLocked();
  task->Index = index;
  task->Started = 0;
  task->DoneFlag = nullptr;
  task->QueueTime = GetMillisecondClock();
  task->Arrival = AsyncLoad.nextArrival++;
  AsyncLoad.tasks[index] = task;
  if (index == AsyncLoad.endIndex) ++AsyncLoad.endIndex;
  __atomic_store_n(&AsyncLoad.queuedCount, AsyncLoad.queuedCount + 1, __ATOMIC_RELEASE);
  AppendWaitingLocked(task);
  // The next task's lines, last written or read by a worker: the likely
  // slot, its ticket and the ring entry a line ahead.
  if (AsyncLoad.endIndex < kAsyncTaskSlots) {
    PrefetchForWrite(&AsyncLoad.tasks[AsyncLoad.endIndex]);
    PrefetchForWrite(&AsyncLoad.slotTicket[AsyncLoad.endIndex]);
  }
  PrefetchForWrite(&AsyncLoad.waitingRing[(AsyncLoad.ringTail + 8) & kRingMask]);
  UnlockModule();
  // A worker between tasks looks into the ring before it parks and takes
  // the task without a wake-up. Read after the entry is out (the fence
  // pairs with the one in WakeHelperIfBehind), so that of the two sides at
  // least one sees the other.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (__atomic_load_n(&AsyncLoad.lookingCount, __ATOMIC_RELAXED) == 0) {
    LockModule();
    WakeWorkers(0);
    UnlockModule();
  }
  return index;
}

int AsyncDeleteTask(int index, int onlyIfNotStarted) {
  if (!LoadInt(&AsyncLoad.initialised) || index < 0 || index >= kAsyncTaskSlots) return -1;
  LockModule();
  AsyncTask* task = AsyncLoad.tasks[index];
  if (task == nullptr) {
    UnlockModule();
    return -1;
  }
  // A started task belongs to the worker running it, which deletes it when
  // Run returns; freeing it here would pull it away from under that worker,
  // so it is refused also without onlyIfNotStarted.
  if (!ClaimWaiting(index)) {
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
  LockModule();
  AsyncTask* task = AsyncLoad.tasks[index];
  if (task == nullptr) {
    UnlockModule();
    return -1;
  }
  WorkerRecord* priority = &AsyncLoad.workers[kAsyncPriorityWorker];
  if (AsyncLoad.threadsRunning && priority->Idle && !AsyncLoad.priorityFlag && ClaimWaiting(index)) {
    __atomic_store_n(&task->Started, kStartedRunning, __ATOMIC_RELEASE);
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
  if (!AsyncLoad.threadsRunning && LoadInt(&task->Started) == 0) {
    // Nobody could ever run it.
    UnlockModule();
    return -1;
  }

  if (LoadInt(&task->Started) == kStartedFinished) {
    // Done, only not handed back yet (its worker may be in a long task now):
    // out of the table here; the worker still frees the record.
    DetachTaskLocked(index);
    UnlockModule();
    return 0;
  }
  int done = 0;
  task->DoneFlag = &done;
  AddInt(&AsyncLoad.doneWaiters, 1);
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
  LockModule();
  int executed = 0;
  while (AsyncLoad.requestCount > 0) {
    if (executed > 0 && GetMillisecondClock() - start > 2) break;
    // Taken off the queue first, so that a pump inside Run does not run it again.
    MainThreadRequest* request = AsyncLoad.requests[0];
    __atomic_store_n(&AsyncLoad.requestCount, AsyncLoad.requestCount - 1, __ATOMIC_RELEASE);
    std::memmove(&AsyncLoad.requests[0], &AsyncLoad.requests[1], sizeof(AsyncLoad.requests[0]) * AsyncLoad.requestCount);
    UnlockModule();
    int result = request->Run(request);
    LockModule();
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
  int idle = AsyncLoad.queuedCount == 0;
  UnlockModule();
  // Records are kept for a burst of tasks only: an idle pool holds none.
  if (idle && HoldsSpareRecords()) FreeSpareRecords();
  return 0;
}

int AsyncRequestMainThread(MainThreadRequest* request) {
  if (request == nullptr || !LoadInt(&AsyncLoad.initialised)) return -1;
  LockModule();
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
  const int counted = self != kAsyncPriorityWorker;  // among the looking workers
  if (counted) AddLooking(1);
  AsyncTask* finished[kAsyncFinishBatch];
  int finishedCount = 0;
  for (;;) {
    AsyncTask* task = nullptr;
    if (self != kAsyncPriorityWorker) {
      task = TakeOldest();
      if (task == nullptr && !LoadInt(&AsyncLoad.ending) && StartSpinning()) {
        for (int spin = 0; task == nullptr && spin < kIdleSpins && !LoadInt(&AsyncLoad.ending); ++spin) {
          // Looking less often leaves the ring's lines with the thread that queues.
          for (int i = 0; i < kIdlePauses; ++i) CpuPause();
          task = TakeOldest();
        }
        // The place is given up before the lock, so that another worker may take it.
        __atomic_sub_fetch(&AsyncLoad.spinningCount, 1, __ATOMIC_SEQ_CST);
      }
    }
    if (task == nullptr) {
      LockModule();
      // Not looking from here on: whoever queues now sees that, or its entry
      // is seen below.
      if (counted) AddLooking(-1);
      DetachFinishedLocked(finished, &finishedCount);
      if (AsyncLoad.ending) {
        __atomic_store_n(&w->Ended, 1, __ATOMIC_RELEASE);
        AddRunningLocked(-1);
        AddInt(&AsyncLoad.endedCount, 1);
        HANDLE ended = AsyncLoad.endedEvent;
        UnlockModule();
        ReleaseFinished(finished, &finishedCount);
        WinAPI.SetEvent(ended);
        return 0;
      }
      if (finishedCount > 0) {
        // Freed outside the lock, which stays short; then look again.
        if (counted) AddLooking(1);
        UnlockModule();
        ReleaseFinished(finished, &finishedCount);
        continue;
      }
      if (self == kAsyncPriorityWorker) {
        if (AsyncLoad.priorityFlag) task = AsyncLoad.tasks[AsyncLoad.priorityTask];
      } else if (RingHasEntries()) {
        AddLooking(1);
        UnlockModule();
        continue;
      } else if (AsyncLoad.queuedCount > 0) {
        WakeWorkers(1);
      }
      if (task == nullptr) {
        ParkLocked(w);
        if (counted) AddLooking(1);
        UnlockModule();
        continue;
      }
      UnlockModule();
    } else if (counted && AddLooking(-1) == 0) {
      WakeHelperIfBehind();
    }
    __atomic_store_n(&task->Started, kStartedRunning, __ATOMIC_RELEASE);
    __atomic_store_n(&w->Current, task, __ATOMIC_RELEASE);
    __atomic_store_n(&w->Busy, 1, __ATOMIC_RELEASE);
    if (task->Run != nullptr) task->Run(task);
    __atomic_store_n(&w->Busy, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&w->Current, static_cast<AsyncTask*>(nullptr), __ATOMIC_RELEASE);
    __atomic_store_n(&task->Started, kStartedFinished, __ATOMIC_RELEASE);
    if (counted) AddLooking(1);
    finished[finishedCount++] = task;
    // A waiter or the priority flag must not sit behind a batch.
    if (self == kAsyncPriorityWorker || finishedCount == kAsyncFinishBatch || LoadInt(&AsyncLoad.doneWaiters) > 0) {
      LockModule();
      DetachFinishedLocked(finished, &finishedCount);
      if (self == kAsyncPriorityWorker) __atomic_store_n(&AsyncLoad.priorityFlag, 0, __ATOMIC_RELEASE);
      UnlockModule();
      ReleaseFinished(finished, &finishedCount);
    }
  }
}

// The idle state is published under the lock before the worker waits, so a
// wake can never fall between the two; the lock is held again on return.
void ParkLocked(WorkerRecord* worker) {
  worker->IdleSince = GetMillisecondClock();
  __atomic_store_n(&worker->Idle, 1, __ATOMIC_RELEASE);
  AddRunningLocked(-1);
  UnlockModule();
  WinAPI.WaitForSingleObject(worker->WakeEvent, INFINITE);
  LockModule();
}

// The worker is marked running now; its event is set as the lock is
// released, so that the lock is not held through the OS call.
int ResumeWorkerLocked(WorkerRecord* worker) {
  __atomic_store_n(&worker->Idle, 0, __ATOMIC_RELEASE);
  AddRunningLocked(1);
  AsyncLoad.pendingWakes[AsyncLoad.pendingWakeCount++] = worker;
  return 0;
}

// Held for a few instructions at a time by up to 34 threads: a short spin
// costs less than sleeping in the kernel and being woken late.
void LockModule() {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (VN_TRY_LOCK(&AsyncLoad.lock)) return;
    CpuPause();
  }
  VN_LOCK(&AsyncLoad.lock);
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
      LockModule();
      __atomic_store_n(&wakes[i]->Idle, 1, __ATOMIC_RELEASE);
      AddRunningLocked(-1);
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
  if (!RingHasEntries() && !AsyncLoad.ending) return;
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

// A place among the workers that look for tasks instead of parking; 0 when
// enough of them look already.
int StartSpinning() {
  int n = __atomic_load_n(&AsyncLoad.spinningCount, __ATOMIC_RELAXED);
  while (n < kMaxSpinning) {
    if (__atomic_compare_exchange_n(&AsyncLoad.spinningCount, &n, n + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
      return 1;
    }
  }
  return 0;
}

// The last looking worker starts a task with more waiting: queuing saw it
// looking and left the wake-up to it, so another worker is woken here.
void WakeHelperIfBehind() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (!RingHasEntries() || LoadInt(&AsyncLoad.runningCount) >= LoadInt(&AsyncLoad.activeLimit)) return;
  LockModule();
  // As many as there are tasks waiting: woken one by one, each waking the
  // next, a burst of long tasks would reach full strength one wake-up
  // latency per worker later.
  int64_t waiting = __atomic_load_n(&AsyncLoad.ringTail, __ATOMIC_ACQUIRE) -
                    __atomic_load_n(&AsyncLoad.ringHead, __ATOMIC_ACQUIRE);
  for (int64_t i = 0; i < waiting; ++i) {
    int before = AsyncLoad.runningCount;
    WakeWorkers(0);
    if (AsyncLoad.runningCount == before) break;
  }
  UnlockModule();
}

// The oldest waiting task, taken without the lock; entries whose ticket
// has gone (deleted, or run early on the priority worker) are skipped.
AsyncTask* TakeOldest() {
  for (;;) {
    int64_t head = __atomic_load_n(&AsyncLoad.ringHead, __ATOMIC_ACQUIRE);
    int64_t tail = __atomic_load_n(&AsyncLoad.ringTail, __ATOMIC_ACQUIRE);
    if (head >= tail) return nullptr;
    uint64_t entry = __atomic_load_n(&AsyncLoad.waitingRing[head & kRingMask], __ATOMIC_RELAXED);
    if (!__atomic_compare_exchange_n(&AsyncLoad.ringHead, &head, head + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      continue;
    }
    int index = static_cast<int>(entry & (kAsyncTaskSlots - 1));
    int64_t ticket = static_cast<int64_t>(entry >> kSlotBits);
    if (__atomic_compare_exchange_n(&AsyncLoad.slotTicket[index], &ticket, 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
      return __atomic_load_n(&AsyncLoad.tasks[index], __ATOMIC_ACQUIRE);
    }
  }
}

// Under the lock: 1 when the task in the slot had not started and now
// belongs to the caller, 0 when a worker has it.
int ClaimWaiting(int index) {
  int64_t ticket = AsyncLoad.tasks[index]->Arrival;
  if (!__atomic_compare_exchange_n(&AsyncLoad.slotTicket[index], &ticket, 0, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_RELAXED)) {
    return 0;
  }
  return 1;
}

// Only the lock holder writes the ring, so the room it finds stays; 0 when
// the oldest entry still waits and the ring is full.
int MakeRingRoomLocked() {
  if (AsyncLoad.ringTail - AsyncLoad.ringHeadSeen < kAsyncRingSize) return 1;
  for (;;) {
    int64_t head = __atomic_load_n(&AsyncLoad.ringHead, __ATOMIC_ACQUIRE);
    AsyncLoad.ringHeadSeen = head;
    if (AsyncLoad.ringTail - head < kAsyncRingSize) return 1;
    uint64_t entry = __atomic_load_n(&AsyncLoad.waitingRing[head & kRingMask], __ATOMIC_RELAXED);
    int index = static_cast<int>(entry & (kAsyncTaskSlots - 1));
    if (__atomic_load_n(&AsyncLoad.slotTicket[index], __ATOMIC_ACQUIRE) == static_cast<int64_t>(entry >> kSlotBits)) {
      return 0;
    }
    __atomic_compare_exchange_n(&AsyncLoad.ringHead, &head, head + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
}

// The ticket and the entry are in place before the tail publishes them.
void AppendWaitingLocked(AsyncTask* task) {
  __atomic_store_n(&AsyncLoad.slotTicket[task->Index], task->Arrival, __ATOMIC_RELEASE);
  uint64_t entry = (static_cast<uint64_t>(task->Arrival) << kSlotBits) | static_cast<uint64_t>(task->Index);
  __atomic_store_n(&AsyncLoad.waitingRing[AsyncLoad.ringTail & kRingMask], entry, __ATOMIC_RELAXED);
  __atomic_store_n(&AsyncLoad.ringTail, AsyncLoad.ringTail + 1, __ATOMIC_RELEASE);
}

int RingHasEntries() {
  return __atomic_load_n(&AsyncLoad.ringHead, __ATOMIC_ACQUIRE) < __atomic_load_n(&AsyncLoad.ringTail, __ATOMIC_ACQUIRE);
}

// A task a waiter has taken out of the table already is skipped; its slot
// may hold another task by now. Small records stay for the main thread's
// next tasks while more are queued; what is left in the batch is freed by
// the caller once the lock is released.
void DetachFinishedLocked(AsyncTask** finished, int* count) {
  for (int i = 0; i < *count; ++i) {
    if (AsyncLoad.tasks[finished[i]->Index] == finished[i]) DetachTaskLocked(finished[i]->Index);
  }
  if (AsyncLoad.queuedCount == 0 || !AsyncLoad.threadsRunning) return;
  int left = 0;
  int spare = AsyncLoad.spareCount;  // read without the lock by the main thread's idle check
  for (int i = 0; i < *count; ++i) {
    if (finished[i]->ParamSize <= kPooledParamBytes && spare < kAsyncSpareRecords) {
      AsyncLoad.spareRecords[spare++] = finished[i];
    } else {
      finished[left++] = finished[i];
    }
  }
  __atomic_store_n(&AsyncLoad.spareCount, spare, __ATOMIC_RELEASE);
  *count = left;
}

void ReleaseFinished(AsyncTask** finished, int* count) {
  for (int i = 0; i < *count; ++i) VN_FREE(finished[i]);
  *count = 0;
}

// Main thread with the workers running only: its ring is its own, and it
// is emptied when they stop or the queue runs empty.
AsyncTask* TakeSpareRecord() {
  if (!IsMainThread()) return nullptr;
  uint32_t head = AsyncLoad.mainThreadSpareHead;
  if (head == AsyncLoad.mainThreadSpareTail || !LoadInt(&AsyncLoad.threadsRunning)) return nullptr;
  AsyncTask* task = AsyncLoad.mainThreadSpare[head & kSpareMask];
  AsyncLoad.mainThreadSpareHead = head + 1;
  if (AsyncLoad.mainThreadSpareTail - head > kSparePrefetchAhead) {
    PrefetchForWrite(AsyncLoad.mainThreadSpare[(head + kSparePrefetchAhead) & kSpareMask]);
  }
  return task;
}

// Main thread, queuing under the lock: the records handed back move to its
// ring while it runs low.
void RefillMainThreadSpareLocked() {
  uint32_t held = AsyncLoad.mainThreadSpareTail - AsyncLoad.mainThreadSpareHead;
  if (held >= kSpareRefillBelow || AsyncLoad.spareCount == 0 || !IsMainThread()) return;
  uint32_t room = kAsyncMainThreadSpare - held;
  int moved = AsyncLoad.spareCount < static_cast<int>(room) ? AsyncLoad.spareCount : static_cast<int>(room);
  uint32_t tail = AsyncLoad.mainThreadSpareTail;
  int from = AsyncLoad.spareCount - moved;
  for (int i = 0; i < moved; ++i) AsyncLoad.mainThreadSpare[(tail + i) & kSpareMask] = AsyncLoad.spareRecords[from + i];
  // The first ones are taken before TakeSpareRecord's look-ahead reaches them.
  for (uint32_t i = 0; i < kSparePrefetchAhead && i < static_cast<uint32_t>(moved); ++i) {
    PrefetchForWrite(AsyncLoad.mainThreadSpare[(tail + i) & kSpareMask]);
  }
  AsyncLoad.mainThreadSpareTail = tail + static_cast<uint32_t>(moved);
  __atomic_store_n(&AsyncLoad.spareCount, from, __ATOMIC_RELEASE);
}

int HoldsSpareRecords() {
  return AsyncLoad.mainThreadSpareHead != AsyncLoad.mainThreadSpareTail || LoadInt(&AsyncLoad.spareCount) > 0;
}

void FreeSpareRecords() {
  while (AsyncLoad.mainThreadSpareHead != AsyncLoad.mainThreadSpareTail) {
    VN_FREE(AsyncLoad.mainThreadSpare[AsyncLoad.mainThreadSpareHead++ & kSpareMask]);
  }
  LockModule();
  for (int i = 0; i < AsyncLoad.spareCount; ++i) VN_FREE(AsyncLoad.spareRecords[i]);
  __atomic_store_n(&AsyncLoad.spareCount, 0, __ATOMIC_RELEASE);
  UnlockModule();
}

// Takes the task out of the table (its waiter's flag is set); the caller
// frees it once the lock is released.
AsyncTask* DetachTaskLocked(int index) {
  AsyncTask* task = AsyncLoad.tasks[index];
  ClaimWaiting(index);  // a task that never started leaves its ring entry behind
  if (task->DoneFlag != nullptr) {
    __atomic_store_n(task->DoneFlag, 1, __ATOMIC_RELEASE);
    AddInt(&AsyncLoad.doneWaiters, -1);
  }
  __atomic_store_n(&AsyncLoad.tasks[index], static_cast<AsyncTask*>(nullptr), __ATOMIC_RELEASE);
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

// Ends the first count workers: all idle ones are woken at once and leave
// their loops together; those busy finish their task first, and those
// waiting for the main thread are served here on the way out. Every thread
// is waited for until it has really exited, so nothing of it runs once this
// returns.
void StopWorkers(int count) {
  LockModule();
  __atomic_store_n(&AsyncLoad.ending, 1, __ATOMIC_RELEASE);
  int existing = 0;
  for (int i = 0; i < count; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread == nullptr) continue;
    ++existing;
    if (w->Idle && !w->WaitingForRequest && !w->Ended) ResumeWorkerLocked(w);
  }
  UnlockModule();
  while (LoadInt(&AsyncLoad.endedCount) < existing) {
    AsyncRunMainThreadShare();
    WinAPI.WaitForSingleObject(AsyncLoad.endedEvent, 1);
  }
  for (int i = 0; i < count; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread == nullptr) continue;
    WinAPI.WaitForSingleObject(w->Thread, INFINITE);
    w->ExitCode = STILL_ACTIVE;
    WinAPI.GetExitCodeThread(w->Thread, &w->ExitCode);
  }
  LockModule();
  for (int i = 0; i < count; ++i) {
    WorkerRecord* w = &AsyncLoad.workers[i];
    if (w->Thread != nullptr) WinAPI.CloseHandle(w->Thread);
    if (w->WakeEvent != nullptr) WinAPI.CloseHandle(w->WakeEvent);
    w->Thread = nullptr;
    w->WakeEvent = nullptr;
  }
  if (AsyncLoad.endedEvent != nullptr) WinAPI.CloseHandle(AsyncLoad.endedEvent);
  AsyncLoad.endedEvent = nullptr;
  AsyncLoad.ending = 0;
  AsyncLoad.threadsRunning = 0;
  AsyncLoad.runningCount = 0;
  AsyncLoad.priorityFlag = 0;
  UnlockModule();
  FreeSpareRecords();
}

}  // namespace
