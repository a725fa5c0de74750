// Asynchronous loading: a queue of loading tasks run by a pool of worker
// threads, a priority worker for the task the main thread needs now, and
// requests from workers that must run on the main thread.
#pragma once

#include <cstdint>

#include <windows.h>

#include "base/VnDebugCriticalSection.h"

constexpr int kAsyncTaskSlots = 32768;
constexpr int kAsyncWorkerCount = 32;
constexpr int kAsyncPriorityWorker = kAsyncWorkerCount;  // record index of the priority worker
constexpr int kAsyncWorkerRecords = kAsyncWorkerCount + 1;
constexpr int kAsyncRequestSlots = kAsyncWorkerRecords;  // one request per worker at most
// Room for every slot's task plus the entries left behind by tasks deleted
// or run early while they waited.
constexpr int kAsyncRingSize = kAsyncTaskSlots * 4;
constexpr int kAsyncFinishBatch = 64;  // finished tasks a worker hands back in one go
constexpr int kAsyncSpareRecords = 4096;     // small records handed back, waiting for the main thread
constexpr int kAsyncMainThreadSpare = 1024;  // the main thread's own ring of them (a power of two)

// A queued loading job: this 40-byte header, then the packed parameters.
struct AsyncTask {
  int Index;       // slot number
  int Started;     // taken by a worker or the priority worker (2 once Run has returned)
  int* DoneFlag;   // set to 1 as the task is deleted
  int QueueTime;   // milliseconds, 31 bits
  int ParamSize;   // bytes of parameters after the header
  void (*Run)(AsyncTask* task);
  int64_t Arrival; // queue order; ties of QueueTime go by it
};
static_assert(sizeof(AsyncTask) == 40, "the task header is 40 bytes");

// Built by a worker, usually as the first member of a larger record that
// carries the arguments; executed on the main thread.
struct MainThreadRequest {
  int (*Run)(MainThreadRequest* request);
  int WorkerIndex;
  int Result;
};

struct alignas(64) WorkerRecord {  // a line each: running workers write theirs
  HANDLE Thread;
  int Ended;
  int Busy;               // running a task
  int RequestPending;     // its main-thread request is not executed yet
  int WaitingForRequest;  // parked until the request is executed
  int Idle;               // parked
  int IdleSince;          // milliseconds
  AsyncTask* Current;
  // Parking: the worker publishes Idle under the module lock, then waits
  // here; whoever clears Idle sets the event (auto-reset, so a wake that
  // arrives before the wait is kept).
  HANDLE WakeEvent;
  DWORD ThreadId;
  DWORD ExitCode;         // what the thread returned, read when it was stopped
};

struct AsyncLoadState {
  int initialised;
  // The message pump a main-thread wait keeps running (the window layer,
  // above file, registers it); null: the wait only sleeps.
  int (*messagePump)();
  DWORD mainThreadId;
  DebugCriticalSection lock;
  int workerCount;
  int threadsRunning;     // the 33 threads exist
  int activeLimit;        // workers that may run at once
  int requestedLimit;     // set with AsyncSetActiveLimit before the start, 0 = none
  int runningCount;       // workers not parked
  int ending;
  int priorityTask;
  int priorityFlag;
  int useAsyncLoad;       // the asynchronous-load setting

  AsyncTask* tasks[kAsyncTaskSlots];
  int queuedCount;
  int endIndex;           // one past the highest used slot
  int freeHint;           // no empty slot below it
  int64_t nextArrival;   // the first task's is 1: a ticket of 0 means none
  // Tasks not started yet, oldest first: a ring written under the lock and
  // taken from by the workers without it. An entry (arrival << 15 | slot)
  // counts only while its slot's ticket still holds that arrival; whoever
  // clears the ticket (a worker, the priority path, a deletion) owns the start.
  // The ends sit on lines of their own: the workers contend for the head,
  // and queuing should not pay for that.
  alignas(64) int64_t ringHead;  // next entry to take
  alignas(64) int64_t ringTail;  // next entry to write
  int64_t ringHeadSeen;          // a head read earlier by the lock holder; the head only grows
  // Workers out of tasks that keep looking into the ring instead of parking.
  // Few of them are allowed: every one of them reads the ring's lines that
  // queuing writes, and a crowd makes each task's entry cost the main thread
  // a round of invalidations.
  alignas(64) int spinningCount;
  // Running workers outside a task's Run (the priority worker not counted):
  // each of them looks into the ring before it parks, so a task queued while
  // one exists needs no wake-up.
  alignas(64) int lookingCount;
  alignas(64) int doneWaiters;   // DoneFlags set: workers hand their finished tasks back at once
  alignas(64) uint64_t waitingRing[kAsyncRingSize];
  int64_t slotTicket[kAsyncTaskSlots];

  WorkerRecord workers[kAsyncWorkerRecords];
  // Workers marked running whose events are set once the lock is released.
  WorkerRecord* pendingWakes[kAsyncWorkerRecords];
  int pendingWakeCount;

  MainThreadRequest* requests[kAsyncRequestSlots];
  int requestCount;
  int waitingForRequestCount;

  int endedCount;         // workers that have left their loop while stopping
  HANDLE endedEvent;      // set by each of them
  // Records of small finished tasks, kept for the main thread's next tasks
  // while more are queued. A worker adds its batch's records here under the
  // lock as it hands the batch back; the main thread moves them to its own
  // ring while it queues under the lock, and takes from there without it.
  // Going through a batch, a record is reused only well after its worker
  // wrote it, and the ring lets the main thread fetch a record's line ahead
  // of its use instead of following links through lines the workers own.
  AsyncTask* spareRecords[kAsyncSpareRecords];
  int spareCount;
  alignas(64) AsyncTask* mainThreadSpare[kAsyncMainThreadSpare];
  uint32_t mainThreadSpareHead;  // next record to take
  uint32_t mainThreadSpareTail;  // next place to fill
};

extern AsyncLoadState AsyncLoad;

// ---- Module and threads
int AsyncInit(DWORD mainThreadId);
void SetAsyncMessagePump(int (*pump)());
int AsyncTerm();
int AsyncStartThreads(int processorCount);
int AsyncStopThreads();
// n is clamped to [1, worker count]; 0 forgets a limit set before the start,
// so that the next start takes processor count - 1 again.
int AsyncSetActiveLimit(int n);
int AsyncGetActiveLimit();
int IsMainThread();
int AsyncThreadsRunning();  // 1 while the workers exist: only then can a task be queued

// ---- The asynchronous-load setting
int SetUseAsyncLoad(int flag);
int GetUseAsyncLoad();

// ---- Tasks
// A task with room for paramBytes of parameters; free an unqueued task with VN_FREE.
AsyncTask* AsyncAllocTask(int paramBytes);
// Packing: with a null task only the offset advances (to measure); 0 or -1.
int AsyncPutBytes(AsyncTask* task, int* offset, const void* data, int size);
int AsyncPutString(AsyncTask* task, int* offset, const char16_t* text);
int AsyncPutPointer(AsyncTask* task, int* offset, const void* pointer);
int AsyncPutInt(AsyncTask* task, int* offset, int value);
// Reading back in the same order; a read past the parameters gives null / 0.
const void* AsyncGetBytes(AsyncTask* task, int* offset, int* size);
const char16_t* AsyncGetString(AsyncTask* task, int* offset);  // null for an empty entry
void* AsyncGetPointer(AsyncTask* task, int* offset);
int AsyncGetInt(AsyncTask* task, int* offset);

// The task's slot index, or -1. Once queued the task belongs to the pool (a
// worker may already have run and freed it), so the index is handed back
// here rather than read from the task afterwards.
int AsyncAddTask(AsyncTask* task);
// 0, -1 (no such task) or -2 (started: it stays with its worker, with or
// without onlyIfNotStarted).
int AsyncDeleteTask(int index, int onlyIfNotStarted);
// Main thread: a task not started yet runs now on the priority worker; a
// started one is waited for. Returns once the task is done.
int AsyncWaitTask(int index);
int AsyncQueuedCount();

// ---- The main thread's share
int AsyncRunMainThreadShare();
int AsyncRequestMainThread(MainThreadRequest* request);
