// LibraryLock: recursive and strictly first-come-first-served; serialises
// StartLibrary, EndLibrary and PumpMessages between threads.
#pragma once

#include <cstdint>

#include "VnDebugCriticalSection.h"

constexpr int kLibraryLockQueueLength = 4096;

struct LibraryLockQueueEntry {
  uint64_t threadId;
  HANDLE event;  // manual reset; every entry owns one, also when free
};

struct LibraryLockState {
  int initialised;
  DebugCriticalSection guard;
  int held;
  int owner;
  int depth;
  int waiterCount;
  LibraryLockQueueEntry queue[kLibraryLockQueueLength];
};

extern LibraryLockState LibraryLock;

void LibraryLockAcquire();
void LibraryLockRelease();
// Closes the queue events and the guard (the end of EndLibrary).
void LibraryLockDestroy();
