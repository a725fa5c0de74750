// The lock of every library table: an OS critical section that remembers
// where it was last taken, for diagnosis.
//
// The lock word is taken and released in user space; only a thread that
// finds the lock held goes to the OS: it queues on the critical section,
// and the first thread in the queue sleeps on an event that the release
// sets. An uncontended Lock is one atomic exchange and the owner compare,
// Unlock a plain store: the allocator takes this lock twice per block.
#pragma once

#include <windows.h>

#include <atomic>

struct DebugCriticalSection {
  CRITICAL_SECTION section;  // the queue of threads that found the lock held
  int state;                 // 1 while held (atomic)
  int owner;                 // the holder's thread id, 0 when free (atomic)
  int depth;                 // how often the holder has taken it
  int waiting;               // 1 while the first queued thread sleeps on wakeEvent (atomic)
  HANDLE wakeEvent;          // auto-reset, made by the first thread that ever waits
  char fileName[512];
  int lineNo;
  int threadId;
  const char* lastFile;  // the text fileName was copied from (file names are literals)
};

void DebugCriticalSectionInit(DebugCriticalSection* cs);
void DebugCriticalSectionDelete(DebugCriticalSection* cs);
void DebugCriticalSectionLock(DebugCriticalSection* cs, const char* file, int line);
// 1 when taken at once, 0 (nothing recorded) when another thread holds it.
int DebugCriticalSectionTryLock(DebugCriticalSection* cs, const char* file, int line);
void DebugCriticalSectionUnlock(DebugCriticalSection* cs);

// The calling thread's id, asked of the OS once per thread.
int DebugCriticalSectionThreadId();

namespace debug_lock_detail {

void WaitAndTake(DebugCriticalSection* cs);
void WakeWaiter(DebugCriticalSection* cs);
void RecordFile(DebugCriticalSection* cs, const char* file);

inline bool TryTake(DebugCriticalSection* cs) {
  std::atomic_ref<int> state(cs->state);
  return state.load(std::memory_order_relaxed) == 0 && state.exchange(1, std::memory_order_acquire) == 0;
}

inline void Record(DebugCriticalSection* cs, const char* file, int line, int thread) {
  // The same literal as last time leaves the same text.
  if (file != cs->lastFile || file == nullptr) RecordFile(cs, file);
  cs->lineNo = line;
  cs->threadId = thread;
}

}  // namespace debug_lock_detail

inline void DebugCriticalSectionLock(DebugCriticalSection* cs, const char* file, int line) {
  const int me = DebugCriticalSectionThreadId();
  std::atomic_ref<int> owner(cs->owner);
  // Only this thread ever stores its own id, so a relaxed read that sees it
  // means this thread holds the lock.
  if (owner.load(std::memory_order_relaxed) == me) {
    ++cs->depth;
  } else {
    if (!debug_lock_detail::TryTake(cs)) debug_lock_detail::WaitAndTake(cs);
    owner.store(me, std::memory_order_relaxed);
    cs->depth = 1;
  }
  debug_lock_detail::Record(cs, file, line, me);
}

inline void DebugCriticalSectionUnlock(DebugCriticalSection* cs) {
  if (--cs->depth > 0) return;
  std::atomic_ref<int>(cs->owner).store(0, std::memory_order_relaxed);
  std::atomic_ref<int>(cs->state).store(0, std::memory_order_release);
  // A waiter that registers just now may be missed; it sleeps with a
  // timeout and looks again.
  if (std::atomic_ref<int>(cs->waiting).load(std::memory_order_relaxed) != 0) debug_lock_detail::WakeWaiter(cs);
}

#define VN_LOCK(cs) DebugCriticalSectionLock((cs), __FILE_NAME__, __LINE__)
#define VN_TRY_LOCK(cs) DebugCriticalSectionTryLock((cs), __FILE_NAME__, __LINE__)
#define VN_UNLOCK(cs) DebugCriticalSectionUnlock(cs)
