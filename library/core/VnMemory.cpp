// The tracked allocator: every library block with its file, line, time and
// serial, on two TLSF heaps so that small blocks never fragment the chunks
// of large ones.
#include "VnMemory.h"

#include <cstring>

#include "Vantle.h"
#include "core/VnFormat.h"
#include "core/VnHeap.h"
#include "core/VnLog.h"
#include "base/VnClock.h"
#include "base/VnDebugCriticalSection.h"

namespace {

constexpr size_t kSmallBlockLimit = 65536;
constexpr size_t kSmallChunkSize = 0x400000;   // 4 MiB
constexpr size_t kLargeChunkSize = 0x2000000;  // 32 MiB

struct TrackedMemoryState {
  int initialised;  // the heaps exist
  DebugCriticalSection guard;
  int64_t totalSize;  // user bytes of all live blocks
  int count;          // live blocks
  Heap smallHeap;
  Heap largeHeap;
  int failCountdown;  // fault injection: the allocation that reaches 0 fails

  // Tracing; nothing in this system turns it on.
  int traceAll;         // log every operation
  size_t traceSize;     // log operations on blocks of this user size (0: none)
  int tracePrintTotals; // the totals line after every operation
  int traceCheck;       // TlsfCheck after every operation
};

TrackedMemoryState Tracked;

// The guard is created on the first use of any entry; a function-local
// static makes that first use safe from any thread.
void Lock() {
  static const int ready = [] {
    DebugCriticalSectionInit(&Tracked.guard);
    return 1;
  }();
  (void)ready;
  VN_LOCK(&Tracked.guard);
}

void Unlock() { VN_UNLOCK(&Tracked.guard); }

void EnsureHeaps() {
  if (Tracked.initialised) return;
  TlsfInit(&Tracked.smallHeap, kSmallChunkSize);
  TlsfInit(&Tracked.largeHeap, kLargeChunkSize);
  // Every call on the two heaps is made under the tracked guard.
  TlsfSetGuardedByOwner(&Tracked.smallHeap, 1);
  TlsfSetGuardedByOwner(&Tracked.largeHeap, 1);
  if (TrackedBlocksAreSystemBlocks()) {
    // Under an address sanitizer every block is its own allocation, so an
    // overrun of a library buffer hits a red zone instead of a neighbour.
    TlsfUseSystemBlocks(&Tracked.smallHeap);
    TlsfUseSystemBlocks(&Tracked.largeHeap);
  }
  Tracked.initialised = 1;
}

bool InjectedFailure() {
  return Tracked.failCountdown > 0 && --Tracked.failCountdown == 0;
}

// The heap a user pointer claims to belong to. A pointer that is not ours
// goes to the small heap, whose validation then reports it.
Heap* HeapOf(void* block) {
  const MemTag* tag = TlsfFindTag(block);
  if (tag->MagicID == VN_MEMTAG_MAGIC && tag->Owner == &Tracked.largeHeap) return &Tracked.largeHeap;
  return &Tracked.smallHeap;
}

bool ValidTag(const MemTag* tag, const Heap* heap) {
  return tag->MagicID == VN_MEMTAG_MAGIC && tag->Owner == heap && (tag->Flag & VN_MEMTAG_FLAG_USE);
}

int LogTotals() {
  char line[512 + 2];
  int length = FormatStringN(VN_CHARCODE_ASCII, 0, VN_CHARCODE_ASCII, VN_CHARCODE_UTF16LE, line, 512,
                             "\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(Tracked.totalSize),
                             static_cast<double>(Tracked.totalSize) / 1024.0, Tracked.count);
  if (length < 0) length = 0;
  line[length++] = '\n';
  line[length] = '\0';
  return LogSjisText(line);
}

void Trace(const char* what, const void* block) {
  const MemTag* tag = TlsfFindTag(block);
  if (Tracked.traceAll || (Tracked.traceSize != 0 && tag->UserSize == Tracked.traceSize)) {
    LogSjisText(what);
    TlsfLogTagLine(tag);
  }
  if (Tracked.tracePrintTotals) LogTotals();
  if (Tracked.traceCheck) CheckTrackedMemory();
}

bool Tracing() {
  // One branch on the common path: all four switches are off.
  return (Tracked.traceAll | Tracked.tracePrintTotals | Tracked.traceCheck | (Tracked.traceSize != 0)) != 0;
}

// Caller holds the guard.
void* AllocLocked(size_t size, const char* file, int line) {
  EnsureHeaps();
  if (size == 0) size = 1;
  void* block = nullptr;
  if (!InjectedFailure()) {
    Heap* heap = size <= kSmallBlockLimit ? &Tracked.smallHeap : &Tracked.largeHeap;
    block = TlsfAlloc(heap, size, 0, file, line);
  }
  if (block == nullptr) {
    DumpTrackedMemory();
    CheckTrackedMemory();
    return nullptr;
  }
  Tracked.totalSize += static_cast<int64_t>(size);
  Tracked.count++;
  if (Tracing()) Trace("mem alloc  ", block);
  return block;
}

}  // namespace

void* TrackedAlloc(size_t size, const char* file, int line) {
  Lock();
  void* block = AllocLocked(size, file, line);
  Unlock();
  return block;
}

void* TrackedAllocZero(size_t size, const char* file, int line) {
  Lock();
  void* block = AllocLocked(size, file, line);
  if (block != nullptr) std::memset(block, 0, size == 0 ? 1 : size);
  Unlock();
  return block;
}

void* TrackedRealloc(void* block, size_t size, const char* file, int line) {
  Lock();
  void* result;
  if (block == nullptr) {
    result = AllocLocked(size, file, line);
  } else if (size == 0 || !Tracked.initialised) {
    // Nothing to resize to: reported as a failure; the block stays.
    DumpTrackedMemory();
    result = nullptr;
  } else {
    Heap* heap = HeapOf(block);
    const MemTag* tag = TlsfFindTag(block);
    const size_t oldSize = ValidTag(tag, heap) ? tag->UserSize : 0;
    result = InjectedFailure() ? nullptr : TlsfRealloc(heap, block, size, 0, file, line);
    if (result == nullptr) {
      DumpTrackedMemory();
    } else {
      Tracked.totalSize += static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
      if (Tracing()) Trace("mem realloc  ", result);
    }
  }
  Unlock();
  return result;
}

void TrackedFree(void* block) {
  if (block == nullptr) return;
  Lock();
  if (Tracked.initialised) {
    Heap* heap = HeapOf(block);
    if (Tracing() && ValidTag(TlsfFindTag(block), heap)) Trace("mem free  ", block);
    // The heap validates the block (and ends the process on a bad one).
    size_t userSize = 0;
    if (TlsfFree(heap, block, &userSize) == 0) {
      Tracked.totalSize -= static_cast<int64_t>(userSize);
      Tracked.count--;
    }
  }
  Unlock();
}

size_t TrackedBlockSize(void* block) {
  if (block == nullptr) return 0;
  Lock();
  const size_t size = Tracked.initialised ? TlsfBlockSize(HeapOf(block), block) : 0;
  Unlock();
  return size;
}

int64_t TrackedTotalSize() {
  Lock();
  const int64_t total = Tracked.totalSize;
  Unlock();
  return total;
}

int TrackedCount() {
  Lock();
  const int count = Tracked.count;
  Unlock();
  return count;
}

int DumpTrackedMemory() {
  Lock();
  LogText(u"\n");
  LogText(u"Alloc memory dump\n");
  if (Tracked.initialised) {
    TlsfDump(&Tracked.smallHeap);
    TlsfDump(&Tracked.largeHeap);
  }
  LogTotals();
  LogText(u"\n");
  Unlock();
  return 0;
}

int CheckTrackedMemory() {
  Lock();
  int result = 0;
  if (Tracked.initialised) {
    if (TlsfCheck(&Tracked.smallHeap) < 0 || TlsfCheck(&Tracked.largeHeap) < 0) result = -1;
  }
  Unlock();
  return result;
}

int TrackedMemoryTick() {
  Lock();
  if (Tracked.initialised) {
    // The clock is -1 without the multimedia timer; the stamp is then 0.
    const int clock = GetMillisecondClock();
    const uint16_t seconds = static_cast<uint16_t>(clock < 0 ? 0 : clock / 1000);
    Tracked.smallHeap.Time = seconds;
    Tracked.largeHeap.Time = seconds;
  }
  Unlock();
  return 0;
}

int TrackedMemoryEnd() {
  Lock();
  if (Tracked.initialised) {
    TlsfEnd(&Tracked.smallHeap);
    TlsfEnd(&Tracked.largeHeap);
    Tracked.initialised = 0;
    Tracked.totalSize = 0;
    Tracked.count = 0;
  }
  Unlock();
  return 0;
}

void TrackedFailNthAlloc(int n) {
  Lock();
  Tracked.failCountdown = n > 0 ? n : 0;
  Unlock();
}

Heap* TrackedMemoryHeap(int which) {
  if (!Tracked.initialised) return nullptr;
  return which == 0 ? &Tracked.smallHeap : &Tracked.largeHeap;
}

void TrackedSetSerial(unsigned int serial) {
  Lock();
  EnsureHeaps();
  TlsfSetSerial(&Tracked.smallHeap, serial);
  TlsfSetSerial(&Tracked.largeHeap, serial);
  Unlock();
}
