// DebugCriticalSection: the recorded file, line and thread exist for a
// debugger's eyes only; nothing reads them. The fast paths are inline in
// the header; this file has what reaches the OS.
#include "VnDebugCriticalSection.h"

#include <cstring>

#include "VnWinAPI.h"

namespace {

// The calling thread's id, asked of the OS on the thread's first lock.
thread_local int CurrentThreadId = 0;

}  // namespace

void DebugCriticalSectionInit(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.InitializeCriticalSection(&cs->section);
  cs->state = 0;
  cs->owner = 0;
  cs->depth = 0;
  cs->waiting = 0;
  cs->wakeEvent = nullptr;
  std::memset(cs->fileName, 0, sizeof(cs->fileName));
  cs->lastFile = nullptr;
  cs->lineNo = 0;
  cs->threadId = 0;
}

void DebugCriticalSectionDelete(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.DeleteCriticalSection(&cs->section);
  if (cs->wakeEvent != nullptr) WinAPI.CloseHandle(cs->wakeEvent);
  cs->wakeEvent = nullptr;
}

int DebugCriticalSectionThreadId() {
  if (CurrentThreadId == 0) {
    EnsureSystemApi();
    CurrentThreadId = static_cast<int>(WinAPI.GetCurrentThreadId());
  }
  return CurrentThreadId;
}

int DebugCriticalSectionTryLock(DebugCriticalSection* cs, const char* file, int line) {
  const int me = DebugCriticalSectionThreadId();
  std::atomic_ref<int> owner(cs->owner);
  if (owner.load(std::memory_order_relaxed) == me) {
    ++cs->depth;
  } else {
    if (!debug_lock_detail::TryTake(cs)) return 0;
    owner.store(me, std::memory_order_relaxed);
    cs->depth = 1;
  }
  debug_lock_detail::Record(cs, file, line, me);
  return 1;
}

namespace debug_lock_detail {

void RecordFile(DebugCriticalSection* cs, const char* file) {
  size_t n = file != nullptr ? strnlen(file, sizeof(cs->fileName) - 1) : 0;
  if (n > 0) std::memcpy(cs->fileName, file, n);
  cs->fileName[n] = '\0';
  cs->lastFile = file;
}

// The lock is held: queue on the critical section; the thread at the head
// of the queue polls a little (a holder usually leaves within a few hundred
// cycles), then sleeps until a release sets the event. The timeout covers a
// release that did not yet see the waiting flag.
void WaitAndTake(DebugCriticalSection* cs) {
  EnsureSystemApi();
  WinAPI.EnterCriticalSection(&cs->section);
  bool taken = false;
  for (int spin = 0; spin < 200 && !taken; ++spin) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    __builtin_ia32_pause();
#endif
    taken = TryTake(cs);
  }
  if (!taken) {
    // Only the head of the queue writes the event; a release reads it.
    std::atomic_ref<HANDLE> wakeEvent(cs->wakeEvent);
    HANDLE event = wakeEvent.load(std::memory_order_relaxed);
    if (event == nullptr) {
      event = WinAPI.CreateEventW(nullptr, FALSE, FALSE, nullptr);
      wakeEvent.store(event, std::memory_order_release);
    }
    std::atomic_ref<int> waiting(cs->waiting);
    // Published before the state is looked at again (a full barrier), so a
    // release from now on sees it.
    waiting.store(1, std::memory_order_seq_cst);
    while (!TryTake(cs)) {
      if (event != nullptr) WinAPI.WaitForSingleObject(event, 1);
      else WinAPI.Sleep(1);
    }
    waiting.store(0, std::memory_order_relaxed);
  }
  WinAPI.LeaveCriticalSection(&cs->section);
}

void WakeWaiter(DebugCriticalSection* cs) {
  EnsureSystemApi();
  // The waiter made the event before it raised the flag.
  HANDLE event = std::atomic_ref<HANDLE>(cs->wakeEvent).load(std::memory_order_acquire);
  if (event != nullptr) WinAPI.SetEvent(event);
}

}  // namespace debug_lock_detail
