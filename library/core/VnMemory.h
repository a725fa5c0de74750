// Tracked memory: every library allocation, with its file and line, on two
// TLSF heaps (small blocks up to 64 KiB, large blocks above).
#pragma once

#include <cstddef>
#include <cstdint>

void* TrackedAlloc(size_t size, const char* file, int line);
void* TrackedAllocZero(size_t size, const char* file, int line);
void* TrackedRealloc(void* block, size_t size, const char* file, int line);
void TrackedFree(void* block);
size_t TrackedBlockSize(void* block);
int64_t TrackedTotalSize();
int TrackedCount();
int DumpTrackedMemory();
int CheckTrackedMemory();
int TrackedMemoryTick();
int TrackedMemoryEnd();

// Fault injection for tests of failure paths: the Nth tracked allocation
// from now (1 = the next one) fails as if the heap were exhausted; 0 turns
// it off. Counts TrackedAlloc, TrackedAllocZero and TrackedRealloc (a
// realloc to size 0 allocates nothing and is not counted; the log's own
// scratch blocks are counted). The failure takes the exhausted-heap path:
// the report and the consistency check are written, null is returned.
void TrackedFailNthAlloc(int n);

// For tests and diagnostics: the small (0) and the large (1) heap, null
// before the first allocation; and the next serial number of both heaps.
struct Heap;
Heap* TrackedMemoryHeap(int which);

// 1 in address-sanitizer builds: the heaps hand every block to the system
// allocator (tags, front guards and the report stay; the sanitizer guards
// the end of each block).
#if defined(__SANITIZE_ADDRESS__)
#define VN_TRACKED_SYSTEM_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_TRACKED_SYSTEM_BLOCKS 1
#endif
#endif
#ifndef VN_TRACKED_SYSTEM_BLOCKS
#define VN_TRACKED_SYSTEM_BLOCKS 0
#endif
constexpr bool TrackedBlocksAreSystemBlocks() { return VN_TRACKED_SYSTEM_BLOCKS != 0; }
void TrackedSetSerial(unsigned int serial);

#define VN_ALLOC(size) TrackedAlloc((size), __FILE_NAME__, __LINE__)
#define VN_ALLOC_ZERO(size) TrackedAllocZero((size), __FILE_NAME__, __LINE__)
#define VN_REALLOC(block, size) TrackedRealloc((block), (size), __FILE_NAME__, __LINE__)
#define VN_FREE(block) TrackedFree(block)
