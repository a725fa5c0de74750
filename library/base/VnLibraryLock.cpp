/*
 * Builds a recursive lock from a queue of thread ids, each paired with its own event. After
 * set-up, the queue and holder fields change only under the guard, and threads wait outside it. A
 * release frees the lock and wakes the head of the queue, which then takes the lock itself while
 * newcomers line up behind it.
 */
#include "VnLibraryLock.h"

#include "VnWinAPI.h"

LibraryLockState LibraryLock;

void LibraryLockAcquire() {
  EnsureSystemApi();
  if (!LibraryLock.initialised) {
    LibraryLock.initialised = 1;
    for (LibraryLockQueueEntry& entry : LibraryLock.queue) {
      entry.threadId = 0;
      entry.event = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    DebugCriticalSectionInit(&LibraryLock.guard);
    LibraryLock.held = 0;
    LibraryLock.owner = -1;
    LibraryLock.depth = 0;
    LibraryLock.waiterCount = 0;
  }

  const int me = static_cast<int>(WinAPI.GetCurrentThreadId());
  for (;;) {
    VN_LOCK(&LibraryLock.guard);
    if (!LibraryLock.held) {
      // A free lock with waiters is reserved for the head, so a newcomer queues instead of
      // overtaking it.
      if (LibraryLock.waiterCount == 0 || me == LibraryLock.owner) break;
      if (LibraryLock.queue[0].threadId == static_cast<uint64_t>(me)) {
        // The head takes the lock and leaves the queue; its event moves to
        // the freed last entry so every entry keeps owning one.
        if (LibraryLock.waiterCount > 1) {
          // With A/e1, B/e2, C/e3 queued, A's exit leaves B/e2, C/e3 and a free entry holding e1.
          HANDLE headEvent = LibraryLock.queue[0].event;
          for (int i = 0; i < LibraryLock.waiterCount - 1; ++i) LibraryLock.queue[i] = LibraryLock.queue[i + 1];
          LibraryLock.queue[LibraryLock.waiterCount - 1].event = headEvent;
          LibraryLock.queue[LibraryLock.waiterCount - 1].threadId = 0;
        } else {
          LibraryLock.queue[0].threadId = 0;
        }
        --LibraryLock.waiterCount;
        break;
      }
    } else if (me == LibraryLock.owner) {
      break;
    }

    if (LibraryLock.waiterCount == kLibraryLockQueueLength) {
      // Queue full: poll without a place in it.
      VN_UNLOCK(&LibraryLock.guard);
      WinAPI.Sleep(1);
      continue;
    }

    LibraryLockQueueEntry& entry = LibraryLock.queue[LibraryLock.waiterCount];
    entry.threadId = static_cast<uint64_t>(me);
    // Copied under the guard, because entries shift down as heads leave.
    HANDLE event = entry.event;
    ++LibraryLock.waiterCount;
    VN_UNLOCK(&LibraryLock.guard);
    // A release between the unlock and this wait is not lost: the event stays set until the reset.
    WinAPI.WaitForSingleObject(event, INFINITE);
    WinAPI.ResetEvent(event);
  }

  ++LibraryLock.depth;
  LibraryLock.held = 1;
  LibraryLock.owner = me;
  VN_UNLOCK(&LibraryLock.guard);
}

void LibraryLockRelease() {
  EnsureSystemApi();
  VN_LOCK(&LibraryLock.guard);
  if (LibraryLock.depth == 1) {
    LibraryLock.held = 0;
    LibraryLock.owner = -1;
    if (LibraryLock.waiterCount > 0) {
      // The woken head increments depth, so it must start from 0.
      LibraryLock.depth = 0;
      HANDLE headEvent = LibraryLock.queue[0].event;
      VN_UNLOCK(&LibraryLock.guard);
      WinAPI.SetEvent(headEvent);
      WinAPI.Sleep(0);
      return;
    }
  }
  --LibraryLock.depth;
  VN_UNLOCK(&LibraryLock.guard);
}

void LibraryLockDestroy() {
  EnsureSystemApi();
  if (!LibraryLock.initialised) return;
  // Cleared so that the next acquire builds the events and guard anew.
  LibraryLock.initialised = 0;
  for (LibraryLockQueueEntry& entry : LibraryLock.queue) {
    if (entry.event != nullptr) WinAPI.CloseHandle(entry.event);
    entry.event = nullptr;
  }
  DebugCriticalSectionDelete(&LibraryLock.guard);
}
