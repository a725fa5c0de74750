// The library's own heap: a two-level segregated fit (TLSF) allocator that
// takes large chunks from the OS and carves them into tagged blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/VnDebugCriticalSection.h"

struct Heap;
struct HeapMemInfo;

#define VN_HEAP_TYPE_FIRSTFIT 0  // plain first-fit free list (not used in this system)
#define VN_HEAP_TYPE_TLSF 1

#define VN_HEAP_DEFAULT_ALIGN 16
#define VN_HEAP_TAG_NAME_LENGTH 17  // characters of the file name kept in a tag

// MemTag flags.
#define VN_MEMTAG_FLAG_LINE_HIGH 0x03  // bits 16-17 of the line number
#define VN_MEMTAG_FLAG_USE 0x04
#define VN_MEMTAG_FLAG_NEXT 0x08  // Next is the neighbour in the same chunk
#define VN_MEMTAG_FLAG_PREV 0x10  // Prev is the neighbour in the same chunk
#define VN_MEMTAG_FLAG_HIDE 0x20  // left out of the report

#define VN_TLSF_FLI_COUNT 64
#define VN_TLSF_SLI_BITS 5
#define VN_TLSF_SLI_COUNT 32

// The tag in front of every block, used or free. The layout is fixed at
// 128 bytes so that user memory behind it keeps a 16-byte alignment.
struct alignas(16) MemTag {
  uint32_t MagicID;
  char Name[VN_HEAP_TAG_NAME_LENGTH + 1];
  uint8_t Flag;
  uint8_t IDHigh;   // serial bits 16-23
  uint16_t IDLow;   // serial bits 0-15
  uint16_t Time;
  uint16_t Line;    // line bits 0-15
  uint8_t FLI;      // TLSF category of a free block
  uint8_t SLI;
  size_t Size;      // whole block: tag, alignment gap, user memory, end guard
  void* AllocAddress;  // separate-info mode only
  void* UserAddress;
  size_t UserSize;
  MemTag* Prev;     // address order over the whole heap
  MemTag* Next;
  MemTag* ListPrev;  // TLSF free list (free) or used list (used)
  MemTag* ListNext;
  Heap* Owner;
  HeapMemInfo* UseHeapMem;
  uint8_t FrontGuard[16];
};
static_assert(sizeof(MemTag) == 128, "MemTag must be 128 bytes");
static_assert(offsetof(MemTag, FrontGuard) == 112, "the front guard ends the tag");

// One chunk of system memory, recorded at the chunk's start.
struct HeapMemInfo {
  void* SystemHandle;   // what the obtain callback returned
  void* Address;        // the chunk as the system memory functions gave it
  size_t Size;
  uintptr_t UseAddress;  // usable range: 16-byte aligned start and length
  size_t UseSize;
  int UseMemTagCount;   // used tags in this chunk
  int AutoAlloc;        // 1: the heap obtained it itself (only such chunks go back to the OS)
  HeapMemInfo* Prev;    // chunk list, newest first
  HeapMemInfo* Next;
  MemTag* FirstTag;     // the tag at UseAddress
};

// The heap's source of chunks: obtain n bytes (a handle, null on failure),
// the address and size of an obtained chunk, give it back.
struct HeapSystemMemory {
  void* (*Obtain)(size_t size, void* param);
  void* (*Address)(void* handle, void* param);
  size_t (*Size)(void* handle, void* param);
  int (*GiveBack)(void* handle, void* param);
  void* Param;
};

struct Heap {
  int InitializeFlag;
  size_t AutoAllocSize;
  HeapSystemMemory SystemMemory;
  int AllocType;
  int Aligned;
  int UseSeparateInfo;
  int SepTagArrayLength;
  int SepTagArrayUseNum;
  MemTag* SepTagArray;
  int SepHeapMemArrayLength;
  int SepHeapMemArrayUseNum;
  HeapMemInfo* SepHeapMemArray;

  uint32_t Serial;  // next block serial, 24 bits
  uint16_t Time;    // seconds stamp copied into every block

  HeapMemInfo* FirstHeapMem;  // newest first
  int HeapMemNum;
  size_t TotalHeapMemSize;    // sum of the chunks' usable sizes

  MemTag* FirstTag;  // every tag in address order
  MemTag* LastTag;
  MemTag* UseFirstTag;  // used tags, oldest first
  MemTag* UseLastTag;

  int UseTagNum;
  size_t TotalUseSize;
  int FreeTagNum;
  size_t TotalFreeSize;

  uint64_t TlsfFLBitmap;
  uint32_t TlsfSLBitmap[VN_TLSF_FLI_COUNT];
  MemTag* TlsfFreeList[VN_TLSF_FLI_COUNT][VN_TLSF_SLI_COUNT];

  // 1: every block is its own system allocation (tag, distance word, user
  // memory, nothing behind), so that an address sanitizer's red zones sit
  // right at the user bytes; there are no chunks and no free lists.
  int SystemBlocks;

  // 1: the owner serialises every call on this heap under its own guard,
  // so the heap's guard is not taken a second time.
  int GuardedByOwner;

  DebugCriticalSection Guard;
};

// Marks a heap whose every call its owner makes under its own guard.
void TlsfSetGuardedByOwner(Heap* heap, int flag);

// The magic value of a valid tag.
#define VN_MEMTAG_MAGIC 0x4D6E5654u  // "TVnM"

// sys = null: the OS's virtual memory (VirtualAlloc / VirtualQuery / VirtualFree).
int TlsfInit(Heap* heap, size_t autoAllocSize, const HeapSystemMemory* sys = nullptr);
void* TlsfAlloc(Heap* heap, size_t size, size_t alignment, const char* file, int line);
void* TlsfRealloc(Heap* heap, void* block, size_t size, size_t alignment, const char* file, int line);
// A bad block is logged and ends the process; freedUserSize (may be null)
// gets the user size of the freed block.
int TlsfFree(Heap* heap, void* block, size_t* freedUserSize = nullptr);
size_t TlsfBlockSize(Heap* heap, void* block);
int TlsfDump(Heap* heap);
int TlsfCheck(Heap* heap);
int TlsfEnd(Heap* heap);
// Switches a heap without blocks to one system allocation per block.
int TlsfUseSystemBlocks(Heap* heap);

// The tag of a user pointer, found through the distance word in front of it
// (not validated).
MemTag* TlsfFindTag(const void* block);
unsigned int MemTagSerial(const MemTag* tag);
int MemTagLine(const MemTag* tag);
// Writes the tag's report line (with the data bytes and a line feed) to the log.
int TlsfLogTagLine(const MemTag* tag);

// For tests: 1 when the n bytes at p are all guard bytes (0xAA), the
// comparison every free makes of a block's guards.
int TlsfGuardBytesIntact(const void* p, size_t n);

// For tests: sets the next serial number.
void TlsfSetSerial(Heap* heap, unsigned int serial);
