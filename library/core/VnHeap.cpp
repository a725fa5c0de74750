// The TLSF heap. Free blocks sit in 64 x 32 size lists found by two bit
// scans, so allocation and free are O(1) in the number of blocks; a free
// block merges only with its direct neighbours in the same chunk.
#include "VnHeap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Vantle.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "base/VnWinAPI.h"

namespace {

constexpr size_t kTagSize = sizeof(MemTag);
constexpr size_t kGuardSize = 16;
constexpr uint8_t kGuardByte = 0xAA;
constexpr size_t kMinSplitRest = 192;  // a rest of 191 bytes or less stays with the used block
constexpr size_t kMiB = 0x100000;
constexpr size_t kMaxRequest = size_t(1) << 48;  // beyond any address space; keeps the size arithmetic exact
constexpr uint8_t kNeighbourFlags = VN_MEMTAG_FLAG_PREV | VN_MEMTAG_FLAG_NEXT;
constexpr size_t kInfoSize = (sizeof(HeapMemInfo) + 15) & ~size_t(15);

// Validation messages of one entry point, in check order.
struct ValidateMessages {
  const char16_t* badMagic;
  const char16_t* brokenGuard;  // null: guards are not checked
  const char16_t* notUsed;
};

const ValidateMessages kFreeMessages = {
    u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
    u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます\n",
    u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\n",
};
const ValidateMessages kReallocMessages = {
    u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
    u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます\n",
    u"ReallocMemory Error : 解放済みのメモリに対して再確保を行おうとしました\n",
};
const ValidateMessages kSizeMessages = {
    u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n",
    nullptr,
    u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました\n",
};

inline uintptr_t AlignUp(uintptr_t value, uintptr_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline MemTag* TagAt(uintptr_t address) { return reinterpret_cast<MemTag*>(address); }
inline uintptr_t TagEnd(const MemTag* tag) { return Addr(tag) + tag->Size; }

// Damage is not survivable: the message (and the block's line) go to the
// log, which is on disk when the call returns, then the process ends.
[[noreturn]] void AbortWithMessage(const char16_t* message, const MemTag* tag) {
  LogText(message);
  if (tag != nullptr) TlsfLogTagLine(tag);
  std::abort();
}

// ---- TLSF index ----
// The list operations are forced inline: each runs twice per alloc + free
// pair, and a call costs about as much as the operation.

inline void MapCategory(size_t size, int* fl, int* sl) {
  const int f = 63 - __builtin_clzll(static_cast<unsigned long long>(size));
  *fl = f;
  *sl = f < VN_TLSF_SLI_BITS ? 0 : static_cast<int>((size >> (f - VN_TLSF_SLI_BITS)) & (VN_TLSF_SLI_COUNT - 1));
}

inline int CategoryIndex(size_t size) {
  int fl, sl;
  MapCategory(size, &fl, &sl);
  return fl * VN_TLSF_SLI_COUNT + sl;
}

[[gnu::always_inline]] inline void InsertFree(Heap* heap, MemTag* tag) {
  int fl, sl;
  MapCategory(tag->Size, &fl, &sl);
  tag->FLI = static_cast<uint8_t>(fl);
  tag->SLI = static_cast<uint8_t>(sl);
  MemTag*& head = heap->TlsfFreeList[fl][sl];
  tag->ListPrev = nullptr;
  tag->ListNext = head;
  if (head != nullptr) head->ListPrev = tag;
  head = tag;
  heap->TlsfSLBitmap[fl] |= 1u << sl;
  heap->TlsfFLBitmap |= uint64_t(1) << fl;
  heap->FreeTagNum++;
  heap->TotalFreeSize += tag->Size;
}

[[gnu::always_inline]] inline void RemoveFree(Heap* heap, MemTag* tag) {
  const int fl = tag->FLI, sl = tag->SLI;
  if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
  else heap->TlsfFreeList[fl][sl] = tag->ListNext;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
  if (heap->TlsfFreeList[fl][sl] == nullptr) {
    heap->TlsfSLBitmap[fl] &= ~(1u << sl);
    if (heap->TlsfSLBitmap[fl] == 0) heap->TlsfFLBitmap &= ~(uint64_t(1) << fl);
  }
  tag->ListPrev = tag->ListNext = nullptr;
  heap->FreeTagNum--;
  heap->TotalFreeSize -= tag->Size;
}

// The first free block of the lowest list above size's own list: every
// block there is larger than size. Reports the list searched from.
[[gnu::always_inline]] inline MemTag* FindFree(Heap* heap, size_t size, int* searchIndex) {
  int fl, sl;
  MapCategory(size, &fl, &sl);
  if (++sl == VN_TLSF_SLI_COUNT) {
    sl = 0;
    ++fl;
  }
  *searchIndex = fl * VN_TLSF_SLI_COUNT + sl;
  if (fl >= VN_TLSF_FLI_COUNT) return nullptr;
  uint32_t slMap = heap->TlsfSLBitmap[fl] & (~0u << sl);
  if (slMap == 0) {
    if (fl + 1 >= VN_TLSF_FLI_COUNT) return nullptr;
    const uint64_t flMap = heap->TlsfFLBitmap & (~uint64_t(0) << (fl + 1));
    if (flMap == 0) return nullptr;
    fl = __builtin_ctzll(flMap);
    slMap = heap->TlsfSLBitmap[fl];
  }
  return heap->TlsfFreeList[fl][__builtin_ctz(slMap)];
}

// ---- address-order tag list and used list ----

void InsertTagAfter(Heap* heap, MemTag* prev, MemTag* tag) {
  tag->Prev = prev;
  tag->Next = prev != nullptr ? prev->Next : heap->FirstTag;
  if (tag->Next != nullptr) tag->Next->Prev = tag;
  else heap->LastTag = tag;
  if (prev != nullptr) prev->Next = tag;
  else heap->FirstTag = tag;
}

void RemoveTag(Heap* heap, MemTag* tag) {
  if (tag->Prev != nullptr) tag->Prev->Next = tag->Next;
  else heap->FirstTag = tag->Next;
  if (tag->Next != nullptr) tag->Next->Prev = tag->Prev;
  else heap->LastTag = tag->Prev;
}

// Used tags are appended, so the report lists the oldest first and blocks
// allocated while the report is written (the log's scratch) come after it.
[[gnu::always_inline]] inline void InsertUsed(Heap* heap, MemTag* tag) {
  tag->ListNext = nullptr;
  tag->ListPrev = heap->UseLastTag;
  if (heap->UseLastTag != nullptr) heap->UseLastTag->ListNext = tag;
  else heap->UseFirstTag = tag;
  heap->UseLastTag = tag;
  heap->UseTagNum++;
  heap->TotalUseSize += tag->Size;
}

[[gnu::always_inline]] inline void RemoveUsed(Heap* heap, MemTag* tag) {
  if (tag->ListPrev != nullptr) tag->ListPrev->ListNext = tag->ListNext;
  else heap->UseFirstTag = tag->ListNext;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
  else heap->UseLastTag = tag->ListPrev;
  tag->ListPrev = tag->ListNext = nullptr;
  heap->UseTagNum--;
  heap->TotalUseSize -= tag->Size;
}

// ---- tags ----

// The last 17 characters and the terminator; the rest of the field is
// zero. A long name (most source paths) is two fixed-size copies.
void SetTagName(MemTag* tag, const char* name) {
  constexpr size_t kKept = VN_HEAP_TAG_NAME_LENGTH;
  static_assert(kKept == 17 && sizeof(tag->Name) == 18, "the copies below assume a 17-character name");
  const size_t length = std::strlen(name);
  if (length >= kKept) {
    const char* last = name + length - kKept;
    std::memcpy(tag->Name, last, 16);
    tag->Name[16] = last[16];
    tag->Name[17] = '\0';
    return;
  }
  // Shorter: two overlapping fixed-size copies of the name's ends.
  std::memset(tag->Name, 0, sizeof(tag->Name));
  if (length >= 8) {
    std::memcpy(tag->Name, name, 8);
    std::memcpy(tag->Name + length - 8, name + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(tag->Name, name, 4);
    std::memcpy(tag->Name + length - 4, name + length - 4, 4);
  } else {
    for (size_t i = 0; i < length; ++i) tag->Name[i] = name[i];
  }
}

void SetFreeName(MemTag* tag) {
  static constexpr char kFree[sizeof(tag->Name)] = "Free";
  std::memcpy(tag->Name, kFree, sizeof(kFree));
}

void SetTagOrigin(MemTag* tag, const char* file, int line) {
  SetTagName(tag, file != nullptr ? file : "NoName");
  if (line < 0) line = 0;
  tag->Line = static_cast<uint16_t>(line & 0xFFFF);
  tag->Flag = static_cast<uint8_t>((tag->Flag & ~VN_MEMTAG_FLAG_LINE_HIGH) | ((line >> 16) & VN_MEMTAG_FLAG_LINE_HIGH));
}

void WriteFreeTag(Heap* heap, MemTag* tag, size_t size, uint8_t neighbourFlags, HeapMemInfo* mem) {
  tag->MagicID = VN_MEMTAG_MAGIC;
  SetFreeName(tag);
  tag->Flag = neighbourFlags;
  tag->IDHigh = 0;
  tag->IDLow = 0;
  tag->Time = 0;
  tag->Line = 0;
  tag->Size = size;
  tag->AllocAddress = nullptr;
  tag->UserAddress = nullptr;
  tag->UserSize = 0;
  tag->Prev = tag->Next = nullptr;
  tag->ListPrev = tag->ListNext = nullptr;
  tag->Owner = heap;
  tag->UseHeapMem = mem;
  std::memset(tag->FrontGuard, kGuardByte, sizeof(tag->FrontGuard));
}

// Everything from the user end to the block end is debug area: the last 16
// bytes are the end guard proper, the rounding gap before them is filled
// too, so that even a one-byte overrun is seen.
void WriteTail(MemTag* tag) {
  const uintptr_t userEnd = Addr(tag->UserAddress) + tag->UserSize;
  std::memset(reinterpret_cast<void*>(userEnd), kGuardByte, TagEnd(tag) - userEnd);
}

// Compared 16 bytes at a time, the differences ORed together and tested
// once at the end: the debug area of a small block is up to about 220
// bytes, and every free and realloc checks it. The last 16 bytes are
// compared as a group of their own (overlapping the one before).
bool AllGuard(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(kGuardByte));
    const auto at = [p](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
    __m128i diff = _mm_xor_si128(at(n - 16), pattern);
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
      diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(at(i), pattern), _mm_xor_si128(at(i + 16), pattern)));
    if (i + 16 <= n) diff = _mm_or_si128(diff, _mm_xor_si128(at(i), pattern));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(p[i] ^ kGuardByte);
  return diff == 0;
}

bool GuardsIntact(const MemTag* tag) {
  if (!AllGuard(tag->FrontGuard, sizeof(tag->FrontGuard))) return false;
  const uintptr_t user = Addr(tag->UserAddress);
  if (user < Addr(tag) + kTagSize + 4 || tag->UserSize > tag->Size) return false;
  // A system block ends at its user bytes: the sanitizer guards what follows.
  if (tag->UseHeapMem == nullptr) return user + tag->UserSize == TagEnd(tag);
  if (user + tag->UserSize + kGuardSize > TagEnd(tag)) return false;
  const uintptr_t userEnd = user + tag->UserSize;
  return AllGuard(reinterpret_cast<const uint8_t*>(userEnd), TagEnd(tag) - userEnd);
}

void Validate(Heap* heap, const MemTag* tag, const ValidateMessages& messages) {
  if (tag->MagicID != VN_MEMTAG_MAGIC || tag->Owner != heap) AbortWithMessage(messages.badMagic, nullptr);
  const bool used = (tag->Flag & VN_MEMTAG_FLAG_USE) != 0;
  // A free tag's user fields no longer describe a block, so only used
  // blocks have guards to check.
  if (messages.brokenGuard != nullptr && used && !GuardsIntact(tag)) AbortWithMessage(messages.brokenGuard, tag);
  if (!used) AbortWithMessage(messages.notUsed, tag);
}

// Turns (part of) a free block at tag into a used block of user size n.
// The tag must already be out of its free list.
void CarveUsed(Heap* heap, MemTag* tag, size_t n, size_t alignment, const char* file, int line) {
  const uintptr_t user = AlignUp(Addr(tag) + kTagSize + sizeof(uint32_t), alignment);
  const uintptr_t usedEnd = AlignUp(user + n + kGuardSize, 16);
  const size_t rest = TagEnd(tag) - usedEnd;
  uint8_t neighbours = tag->Flag & kNeighbourFlags;
  if (rest >= kMinSplitRest) {
    MemTag* restTag = TagAt(usedEnd);
    WriteFreeTag(heap, restTag, rest, VN_MEMTAG_FLAG_PREV | (neighbours & VN_MEMTAG_FLAG_NEXT), tag->UseHeapMem);
    InsertTagAfter(heap, tag, restTag);
    InsertFree(heap, restTag);
    tag->Size -= rest;
    neighbours |= VN_MEMTAG_FLAG_NEXT;
  }

  const uint32_t serial = heap->Serial;
  heap->Serial = (heap->Serial + 1) & 0xFFFFFF;
  tag->MagicID = VN_MEMTAG_MAGIC;
  tag->Flag = neighbours | VN_MEMTAG_FLAG_USE;
  SetTagOrigin(tag, file, line);
  tag->IDHigh = static_cast<uint8_t>(serial >> 16);
  tag->IDLow = static_cast<uint16_t>(serial & 0xFFFF);
  tag->Time = heap->Time;
  tag->AllocAddress = nullptr;
  tag->UserAddress = reinterpret_cast<void*>(user);
  tag->UserSize = n;
  tag->Owner = heap;
  *reinterpret_cast<uint32_t*>(user - sizeof(uint32_t)) = static_cast<uint32_t>(user - Addr(tag));
  std::memset(tag->FrontGuard, kGuardByte, sizeof(tag->FrontGuard));
  WriteTail(tag);

  tag->UseHeapMem->UseMemTagCount++;
  InsertUsed(heap, tag);
}

// ---- chunks ----

struct DefaultChunk {
  void* base;
  size_t size;
};

// The default system memory: one reserved and committed region per chunk;
// the region's first 16 bytes remember it for the address, size and
// give-back callbacks.
void* DefaultObtain(size_t size, void*) {
  EnsureSystemApi();
  if (WinAPI.VirtualAlloc == nullptr || WinAPI.VirtualQuery == nullptr) return nullptr;
  void* base = WinAPI.VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return nullptr;
  MEMORY_BASIC_INFORMATION info;
  size_t regionSize = size;
  if (WinAPI.VirtualQuery(base, &info, sizeof(info)) != 0) regionSize = info.RegionSize;
  DefaultChunk* chunk = static_cast<DefaultChunk*>(base);
  chunk->base = base;
  chunk->size = regionSize;
  return chunk;
}

void* DefaultAddress(void* handle, void*) { return static_cast<char*>(handle) + 16; }

size_t DefaultSize(void* handle, void*) { return static_cast<DefaultChunk*>(handle)->size - 16; }

int DefaultGiveBack(void* handle, void*) {
  EnsureSystemApi();
  if (WinAPI.VirtualFree == nullptr) return -1;
  return WinAPI.VirtualFree(static_cast<DefaultChunk*>(handle)->base, 0, MEM_RELEASE) ? 0 : -1;
}

const HeapSystemMemory kDefaultSystemMemory = {DefaultObtain, DefaultAddress, DefaultSize, DefaultGiveBack, nullptr};

// Obtains a chunk of at least request bytes and makes it one free block.
int AddChunk(Heap* heap, size_t request) {
  request = request < kMiB ? kMiB + 16 : AlignUp(request + 16, 16);
  const HeapSystemMemory& sys = heap->SystemMemory;
  void* handle = sys.Obtain(request, sys.Param);
  if (handle == nullptr) return -1;
  const uintptr_t address = Addr(sys.Address(handle, sys.Param));
  const size_t size = sys.Size(handle, sys.Param);
  const uintptr_t infoAddress = AlignUp(address, 16);
  const uintptr_t useStart = infoAddress + kInfoSize;
  const uintptr_t useEnd = (address + size) & ~uintptr_t(15);
  if (useEnd < useStart + kTagSize + kMinSplitRest) {
    sys.GiveBack(handle, sys.Param);
    return -1;
  }

  HeapMemInfo* mem = reinterpret_cast<HeapMemInfo*>(infoAddress);
  mem->SystemHandle = handle;
  mem->Address = reinterpret_cast<void*>(address);
  mem->Size = size;
  mem->UseAddress = useStart;
  mem->UseSize = useEnd - useStart;
  mem->UseMemTagCount = 0;
  mem->AutoAlloc = 1;
  mem->Prev = nullptr;
  mem->Next = heap->FirstHeapMem;
  if (heap->FirstHeapMem != nullptr) heap->FirstHeapMem->Prev = mem;
  heap->FirstHeapMem = mem;
  heap->HeapMemNum++;
  heap->TotalHeapMemSize += mem->UseSize;

  MemTag* tag = TagAt(useStart);
  WriteFreeTag(heap, tag, mem->UseSize, 0, mem);
  mem->FirstTag = tag;

  // Keep the tag list in address order: the new chunk's tag goes in front
  // of the first tag of the nearest chunk above it.
  HeapMemInfo* above = nullptr;
  for (HeapMemInfo* m = mem->Next; m != nullptr; m = m->Next)
    if (m->UseAddress > useStart && (above == nullptr || m->UseAddress < above->UseAddress)) above = m;
  InsertTagAfter(heap, above != nullptr ? above->FirstTag->Prev : heap->LastTag, tag);
  InsertFree(heap, tag);
  return 0;
}

// Growth for a request of search size size that found no list from
// searchIndex up: the new chunk's block must land in a list above it.
int Grow(Heap* heap, size_t size, int searchIndex) {
  while (CategoryIndex(size) <= searchIndex) size += size / 100 > kMiB ? size / 100 : kMiB;
  for (size_t extra = heap->AutoAllocSize;;) {
    if (AddChunk(heap, size + extra) == 0) return 0;
    extra /= 2;
    if (extra < 2 * kMiB) break;
  }
  LogText(u"ヒープ用メモリの確保に失敗しました\n");
  return -1;
}

void SubHeapMemory(Heap* heap, HeapMemInfo* mem) {
  int usedTags = 0, freeTags = 0;
  for (MemTag* tag = mem->FirstTag; tag != nullptr; tag = tag->Next) {
    if (tag->MagicID != VN_MEMTAG_MAGIC || tag->UseHeapMem != mem)
      AbortWithMessage(u"SubHeapMemory Error : ヒープメモリ内のメモリタグが破壊されています\n", nullptr);
    if (tag->Flag & VN_MEMTAG_FLAG_USE) ++usedTags;
    else ++freeTags;
    if (!(tag->Flag & VN_MEMTAG_FLAG_NEXT)) break;
  }
  if (usedTags >= 2) AbortWithMessage(u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります\n", nullptr);
  if (usedTags == 1) AbortWithMessage(u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグがあります\n", nullptr);
  MemTag* tag = mem->FirstTag;
  if (freeTags != 1 || tag->Size != mem->UseSize || (tag->Flag & kNeighbourFlags) != 0)
    AbortWithMessage(u"SubHeapMemory Error : ヒープメモリ全体を覆う空きメモリタグがありません\n", nullptr);

  RemoveFree(heap, tag);
  RemoveTag(heap, tag);
  if (mem->Prev != nullptr) mem->Prev->Next = mem->Next;
  else heap->FirstHeapMem = mem->Next;
  if (mem->Next != nullptr) mem->Next->Prev = mem->Prev;
  heap->HeapMemNum--;
  heap->TotalHeapMemSize -= mem->UseSize;
  heap->SystemMemory.GiveBack(mem->SystemHandle, heap->SystemMemory.Param);
}

size_t EffectiveAlignment(const Heap* heap, size_t alignment) {
  if (alignment == 0) return static_cast<size_t>(heap->Aligned);
  if (alignment < 16) return 16;
  if (alignment & (alignment - 1)) alignment = size_t(1) << (64 - __builtin_clzll(alignment));
  return alignment;
}

// ---- system blocks ----

void* SystemAllocLocked(Heap* heap, size_t n, size_t alignment, const char* file, int line) {
  const size_t a = alignment > 16 ? alignment : 16;
  const size_t offset = AlignUp(kTagSize + sizeof(uint32_t), a);
  MemTag* tag = static_cast<MemTag*>(::operator new(offset + n, std::align_val_t(a), std::nothrow));
  if (tag == nullptr) return nullptr;
  const uint32_t serial = heap->Serial;
  heap->Serial = (heap->Serial + 1) & 0xFFFFFF;
  std::memset(tag, 0, kTagSize);
  tag->MagicID = VN_MEMTAG_MAGIC;
  tag->Flag = VN_MEMTAG_FLAG_USE;
  SetTagOrigin(tag, file, line);
  tag->IDHigh = static_cast<uint8_t>(serial >> 16);
  tag->IDLow = static_cast<uint16_t>(serial & 0xFFFF);
  tag->Time = heap->Time;
  tag->Size = offset + n;
  tag->AllocAddress = reinterpret_cast<void*>(a);  // the alignment the block was obtained with
  tag->UserAddress = reinterpret_cast<char*>(tag) + offset;
  tag->UserSize = n;
  tag->Owner = heap;
  *reinterpret_cast<uint32_t*>(Addr(tag->UserAddress) - sizeof(uint32_t)) = static_cast<uint32_t>(offset);
  std::memset(tag->FrontGuard, kGuardByte, sizeof(tag->FrontGuard));
  InsertUsed(heap, tag);
  return tag->UserAddress;
}

void SystemFreeLocked(Heap* heap, MemTag* tag) {
  RemoveUsed(heap, tag);
  const std::align_val_t a{reinterpret_cast<size_t>(tag->AllocAddress)};
  tag->MagicID = 0;
  ::operator delete(tag, a);
}

void* SystemReallocLocked(Heap* heap, MemTag* tag, size_t n, size_t alignment, const char* file, int line) {
  void* moved = SystemAllocLocked(heap, n, alignment, file, line);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, tag->UserAddress, n < tag->UserSize ? n : tag->UserSize);
  SystemFreeLocked(heap, tag);
  return moved;
}

// ---- blocks ----

void* AllocLocked(Heap* heap, size_t n, size_t alignment, const char* file, int line) {
  if (n == 0 || n > kMaxRequest) return nullptr;
  if (heap->SystemBlocks) return SystemAllocLocked(heap, n, alignment, file, line);
  const size_t a = EffectiveAlignment(heap, alignment);
  // The tag, the distance word, the end guard and the worst alignment gap.
  size_t search = n + 192 + 3 * a - 2 - ((n + a - 1) & (a - 1));  // a is a power of two
  search &= ~(a - 1);

  int searchIndex;
  MemTag* tag = FindFree(heap, search, &searchIndex);
  if (tag == nullptr) {
    // One growth suffices; a second miss means the system memory gave less
    // than asked, and growing again would not end.
    if (Grow(heap, search, searchIndex) < 0) return nullptr;
    tag = FindFree(heap, search, &searchIndex);
    if (tag == nullptr) return nullptr;
  }
  if (tag->Size < search) {
    LogFormat(u"TLSF カテゴリ構造エラー 2  MemTag->Size %d", static_cast<int>(tag->Size));
    std::abort();
  }
  RemoveFree(heap, tag);
  CarveUsed(heap, tag, n, a, file, line);
  return tag->UserAddress;
}

void FreeLocked(Heap* heap, MemTag* tag) {
  if (heap->SystemBlocks) return SystemFreeLocked(heap, tag);
  HeapMemInfo* mem = tag->UseHeapMem;
  RemoveUsed(heap, tag);
  mem->UseMemTagCount--;
  // The tag keeps its magic, so a second free of this address is told
  // from a wild pointer.
  tag->Flag &= kNeighbourFlags;
  SetFreeName(tag);

  if ((tag->Flag & VN_MEMTAG_FLAG_PREV) && !(tag->Prev->Flag & VN_MEMTAG_FLAG_USE)) {
    MemTag* prev = tag->Prev;
    RemoveFree(heap, prev);
    prev->Size += tag->Size;
    prev->Flag = (prev->Flag & VN_MEMTAG_FLAG_PREV) | (tag->Flag & VN_MEMTAG_FLAG_NEXT);
    RemoveTag(heap, tag);
    tag = prev;
  }
  if ((tag->Flag & VN_MEMTAG_FLAG_NEXT) && !(tag->Next->Flag & VN_MEMTAG_FLAG_USE)) {
    MemTag* next = tag->Next;
    RemoveFree(heap, next);
    tag->Size += next->Size;
    tag->Flag = (tag->Flag & VN_MEMTAG_FLAG_PREV) | (next->Flag & VN_MEMTAG_FLAG_NEXT);
    RemoveTag(heap, next);
  }
  InsertFree(heap, tag);

  if (mem->UseMemTagCount == 0 && mem->AutoAlloc) SubHeapMemory(heap, mem);
}

// Gives the part of a used block from newEnd on back to the free space:
// to a free next neighbour, or as a block of its own when large enough.
void ReleaseTail(Heap* heap, MemTag* tag, uintptr_t newEnd) {
  const size_t rest = TagEnd(tag) - newEnd;
  if (rest == 0) return;
  MemTag* next = (tag->Flag & VN_MEMTAG_FLAG_NEXT) ? tag->Next : nullptr;
  if (next != nullptr && !(next->Flag & VN_MEMTAG_FLAG_USE)) {
    // The moved tag may overlap the old one: read it out first.
    const size_t size = rest + next->Size;
    const uint8_t flags = VN_MEMTAG_FLAG_PREV | (next->Flag & VN_MEMTAG_FLAG_NEXT);
    RemoveFree(heap, next);
    RemoveTag(heap, next);
    MemTag* moved = TagAt(newEnd);
    WriteFreeTag(heap, moved, size, flags, tag->UseHeapMem);
    InsertTagAfter(heap, tag, moved);
    InsertFree(heap, moved);
  } else if (rest >= kMinSplitRest) {
    MemTag* restTag = TagAt(newEnd);
    WriteFreeTag(heap, restTag, rest, VN_MEMTAG_FLAG_PREV | (tag->Flag & VN_MEMTAG_FLAG_NEXT), tag->UseHeapMem);
    InsertTagAfter(heap, tag, restTag);
    InsertFree(heap, restTag);
    tag->Flag |= VN_MEMTAG_FLAG_NEXT;
  } else {
    return;
  }
  heap->TotalUseSize -= rest;
  tag->Size -= rest;
}

void* ReallocLocked(Heap* heap, void* block, size_t n, size_t alignment, const char* file, int line) {
  MemTag* tag = TlsfFindTag(block);
  Validate(heap, tag, kReallocMessages);
  if (n == 0 || n > kMaxRequest) return nullptr;
  if (n == tag->UserSize) {
    SetTagOrigin(tag, file, line);
    return block;
  }
  if (heap->SystemBlocks) return SystemReallocLocked(heap, tag, n, alignment, file, line);

  const uintptr_t user = Addr(tag->UserAddress);
  const uintptr_t newEnd = AlignUp(user + n + kGuardSize, 16);
  if (newEnd <= TagEnd(tag)) {  // shrink in place
    ReleaseTail(heap, tag, newEnd);
  } else {
    MemTag* next = (tag->Flag & VN_MEMTAG_FLAG_NEXT) ? tag->Next : nullptr;
    if (next == nullptr || (next->Flag & VN_MEMTAG_FLAG_USE) || newEnd > TagEnd(next)) {
      // Moved: the old block's whole usable area (up to its end guard) goes along.
      void* moved = AllocLocked(heap, n, alignment, file, line);
      if (moved == nullptr) return nullptr;
      std::memcpy(moved, block, TagEnd(tag) - kGuardSize - user);
      FreeLocked(heap, tag);
      return moved;
    }
    // Grow in place over the free next neighbour, then hand back what is left.
    const size_t gained = next->Size;
    const uint8_t nextNeighbour = next->Flag & VN_MEMTAG_FLAG_NEXT;
    RemoveFree(heap, next);
    RemoveTag(heap, next);
    tag->Size += gained;
    tag->Flag = (tag->Flag & ~VN_MEMTAG_FLAG_NEXT) | nextNeighbour;
    heap->TotalUseSize += gained;
    ReleaseTail(heap, tag, newEnd);
  }
  tag->UserSize = n;
  SetTagOrigin(tag, file, line);
  WriteTail(tag);
  return block;
}

int CheckFail(const char16_t* message, const MemTag* tag) { AbortWithMessage(message, tag); }

struct HeapCheckSums {
  size_t allSize, usedSize, freeSize;
  int usedCount, freeCount;
};

int CheckTagPlacement(const Heap* heap, const MemTag* tag, const MemTag* prev);

// Every tag in address order, chunk by chunk: each tag's own checks and the
// sums the counters are compared with afterwards.
int CheckTagWalk(Heap* heap, HeapCheckSums* sums) {
  size_t& allSize = sums->allSize;
  size_t& usedSize = sums->usedSize;
  size_t& freeSize = sums->freeSize;
  int& usedCount = sums->usedCount;
  int& freeCount = sums->freeCount;
  int tagCount = 0;
  const int tagLimit = heap->UseTagNum + heap->FreeTagNum;
  const MemTag* prev = nullptr;
  HeapMemInfo* runMem = nullptr;
  int runUsed = 0;
  for (const MemTag* tag = heap->FirstTag; tag != nullptr; prev = tag, tag = tag->Next) {
    if (++tagCount > tagLimit)
      return CheckFail(u"HeapErrorCheck Error : メモリタグの数が使用メモリタグと空きメモリタグの数の合計を超えています\n", nullptr);
    if (CheckTagPlacement(heap, tag, prev) != 0) return -1;
    if (tag->Flag & VN_MEMTAG_FLAG_USE) {
      const uintptr_t user = Addr(tag->UserAddress);
      if ((user & (VN_HEAP_DEFAULT_ALIGN - 1)) || user < Addr(tag) + kTagSize + 4 || tag->UserSize == 0 ||
          user + tag->UserSize + kGuardSize > TagEnd(tag) ||
          *reinterpret_cast<const uint32_t*>(user - 4) != user - Addr(tag))
        return CheckFail(u"HeapErrorCheck Error : ユーザーメモリのアドレスが不正です\n", tag);
      if (!GuardsIntact(tag)) return CheckFail(u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました\n", tag);
      ++usedCount;
      usedSize += tag->Size;
    } else {
      if ((tag->Flag & VN_MEMTAG_FLAG_NEXT) && !(tag->Next->Flag & VN_MEMTAG_FLAG_USE))
        return CheckFail(u"HeapErrorCheck Error : 空きメモリタグが隣接しています\n", tag);
      int fl, sl;
      MapCategory(tag->Size, &fl, &sl);
      if (tag->FLI != fl || tag->SLI != sl)
        return CheckFail(u"HeapErrorCheck Error : 空きメモリタグの FLI と SLI がサイズと一致しません\n", tag);
      ++freeCount;
      freeSize += tag->Size;
    }
    allSize += tag->Size;

    // Per chunk: the used count recorded in HeapMemInfo.
    if (tag->UseHeapMem != runMem) {
      if (runMem != nullptr && runMem->UseMemTagCount != runUsed)
        return CheckFail(u"HeapErrorCheck Error : ヒープメモリの UseMemTagCount が不正です\n", nullptr);
      runMem = tag->UseHeapMem;
      runUsed = 0;
    }
    if (tag->Flag & VN_MEMTAG_FLAG_USE) ++runUsed;
  }
  if (runMem != nullptr && runMem->UseMemTagCount != runUsed)
    return CheckFail(u"HeapErrorCheck Error : ヒープメモリの UseMemTagCount が不正です\n", nullptr);
  if (heap->LastTag != prev) return CheckFail(u"HeapErrorCheck Error : 最後のメモリタグが不正です\n", nullptr);
  return 0;
}

// One tag's header, place in its chunk, neighbour links and front guard.
int CheckTagPlacement(const Heap* heap, const MemTag* tag, const MemTag* prev) {
  if (tag->MagicID != VN_MEMTAG_MAGIC || tag->Owner != heap)
    return CheckFail(u"HeapErrorCheck Error : メモリタグの MagicID が不正です\n", nullptr);
  if (Addr(tag) & 15) return CheckFail(u"HeapErrorCheck Error : メモリタグのアドレスが１６バイト境界にありません\n", tag);
  const HeapMemInfo* mem = tag->UseHeapMem;
  if (mem == nullptr || Addr(tag) < mem->UseAddress || tag->Size < kTagSize ||
      TagEnd(tag) > mem->UseAddress + mem->UseSize)
    return CheckFail(u"HeapErrorCheck Error : メモリタグがヒープメモリの範囲外にあります\n", tag);
  if (tag->Prev != prev) return CheckFail(u"HeapErrorCheck Error : メモリタグの Prev が不正です\n", tag);
  if (prev != nullptr && Addr(prev) >= Addr(tag))
    return CheckFail(u"HeapErrorCheck Error : メモリタグがアドレス順に並んでいません\n", tag);

  // Neighbour links within the chunk.
  if (tag->Flag & VN_MEMTAG_FLAG_PREV) {
    if (prev == nullptr || TagEnd(prev) != Addr(tag) || !(prev->Flag & VN_MEMTAG_FLAG_NEXT))
      return CheckFail(u"HeapErrorCheck Error : 前のメモリタグのサイズとアドレスが一致しません\n", tag);
  } else if (Addr(tag) != mem->UseAddress) {
    return CheckFail(u"HeapErrorCheck Error : 前のメモリタグが無いのにヒープメモリの先頭にありません\n", tag);
  }
  if (tag->Flag & VN_MEMTAG_FLAG_NEXT) {
    if (tag->Next == nullptr || TagEnd(tag) != Addr(tag->Next))
      return CheckFail(u"HeapErrorCheck Error : 次のメモリタグのサイズとアドレスが一致しません\n", tag);
  } else if (TagEnd(tag) != mem->UseAddress + mem->UseSize) {
    return CheckFail(u"HeapErrorCheck Error : 次のメモリタグが無いのにヒープメモリの末尾にありません\n", tag);
  }

  if (!AllGuard(tag->FrontGuard, sizeof(tag->FrontGuard)))
    return CheckFail(u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました\n", tag);
  return 0;
}

// The walk's sums against the heap's counters and its chunks.
int CheckSums(const Heap* heap, const HeapCheckSums& sums) {
  const size_t allSize = sums.allSize, usedSize = sums.usedSize, freeSize = sums.freeSize;
  const int usedCount = sums.usedCount, freeCount = sums.freeCount;
  size_t chunkSize = 0;
  int chunkCount = 0;
  for (const HeapMemInfo* mem = heap->FirstHeapMem; mem != nullptr; mem = mem->Next) {
    if (++chunkCount > heap->HeapMemNum) break;
    chunkSize += mem->UseSize;
  }
  if (chunkCount != heap->HeapMemNum || chunkSize != heap->TotalHeapMemSize)
    return CheckFail(u"HeapErrorCheck Error : ヒープメモリの数かサイズの合計が不正です\n", nullptr);
  if (allSize != heap->TotalUseSize + heap->TotalFreeSize)
    return CheckFail(u"HeapErrorCheck Error : メモリタグのサイズの合計が TotalUseSize と TotalFreeSize の合計と一致しません\n", nullptr);
  if (allSize != chunkSize)
    return CheckFail(u"HeapErrorCheck Error : メモリタグのサイズの合計がヒープメモリのサイズの合計と一致しません\n", nullptr);
  if (usedCount != heap->UseTagNum || usedSize != heap->TotalUseSize)
    return CheckFail(u"HeapErrorCheck Error : 使用メモリタグの数かサイズの合計が UseTagNum か TotalUseSize と一致しません\n", nullptr);
  if (freeCount != heap->FreeTagNum || freeSize != heap->TotalFreeSize)
    return CheckFail(u"HeapErrorCheck Error : 空きメモリタグの数かサイズの合計が FreeTagNum か TotalFreeSize と一致しません\n", nullptr);
  return 0;
}

// The list of used tags.
int CheckUsedList(const Heap* heap) {
  int listCount = 0;
  size_t listSize = 0;
  for (const MemTag* tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) {
    if (++listCount > heap->UseTagNum) break;
    if (tag->MagicID != VN_MEMTAG_MAGIC || !(tag->Flag & VN_MEMTAG_FLAG_USE))
      return CheckFail(u"HeapErrorCheck Error : 使用メモリタグリストに使用中ではないメモリタグがあります\n", tag);
    listSize += tag->Size;
  }
  if (listCount != heap->UseTagNum || listSize != heap->TotalUseSize)
    return CheckFail(u"HeapErrorCheck Error : 使用メモリタグリストの数かサイズの合計が UseTagNum か TotalUseSize と一致しません\n", nullptr);
  return 0;
}

// The TLSF index: both bitmaps and every free list.
int CheckTlsfIndex(const Heap* heap) {
  int listCount = 0;
  size_t listSize = 0;
  for (int fl = 0; fl < VN_TLSF_FLI_COUNT; ++fl) {
    if (((heap->TlsfFLBitmap >> fl) & 1) != (heap->TlsfSLBitmap[fl] != 0 ? 1u : 0u))
      return CheckFail(u"HeapErrorCheck Error : TLSF の第一カテゴリのビットマップが第二カテゴリのビットマップと一致しません\n", nullptr);
    for (int sl = 0; sl < VN_TLSF_SLI_COUNT; ++sl) {
      const MemTag* head = heap->TlsfFreeList[fl][sl];
      if (((heap->TlsfSLBitmap[fl] >> sl) & 1) != (head != nullptr ? 1u : 0u))
        return CheckFail(u"HeapErrorCheck Error : TLSF の第二カテゴリのビットマップが空きメモリタグリストと一致しません\n", nullptr);
      const MemTag* listPrev = nullptr;
      for (const MemTag* tag = head; tag != nullptr; listPrev = tag, tag = tag->ListNext) {
        if (++listCount > heap->FreeTagNum)
          return CheckFail(u"HeapErrorCheck Error : 空きメモリタグリストの数が FreeTagNum を超えています\n", nullptr);
        if (tag->MagicID != VN_MEMTAG_MAGIC || (tag->Flag & VN_MEMTAG_FLAG_USE) || tag->ListPrev != listPrev)
          return CheckFail(u"HeapErrorCheck Error : 空きメモリタグリストに不正なメモリタグがあります\n", tag);
        int tagFl, tagSl;
        MapCategory(tag->Size, &tagFl, &tagSl);
        if (tag->FLI != fl || tag->SLI != sl || tagFl != fl || tagSl != sl)
          return CheckFail(u"HeapErrorCheck Error : 空きメモリタグが FLI と SLI の示すリストにありません\n", tag);
        listSize += tag->Size;
      }
    }
  }
  if (listCount != heap->FreeTagNum || listSize != heap->TotalFreeSize)
    return CheckFail(u"HeapErrorCheck Error : 空きメモリタグリストの数かサイズの合計が FreeTagNum か TotalFreeSize と一致しません\n", nullptr);
  return 0;
}

// System blocks have no chunks to walk: their guards and the used list.
int CheckSystemBlocks(const Heap* heap) {
  int count = 0;
  for (const MemTag* tag = heap->UseFirstTag; tag != nullptr && ++count <= heap->UseTagNum; tag = tag->ListNext) {
    if (tag->MagicID != VN_MEMTAG_MAGIC || tag->Owner != heap)
      return CheckFail(u"HeapErrorCheck Error : メモリタグの MagicID が不正です\n", nullptr);
    if (!GuardsIntact(tag)) return CheckFail(u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました\n", tag);
  }
  return CheckUsedList(heap);
}

int CheckLocked(Heap* heap) {
  if (heap->SystemBlocks) return CheckSystemBlocks(heap);
  HeapCheckSums sums{};
  if (CheckTagWalk(heap, &sums) != 0) return -1;
  if (CheckSums(heap, sums) != 0) return -1;
  if (CheckUsedList(heap) != 0) return -1;
  return CheckTlsfIndex(heap);
}

}  // namespace

namespace {

void LockHeap(Heap* heap) {
  if (!heap->GuardedByOwner) VN_LOCK(&heap->Guard);
}

void UnlockHeap(Heap* heap) {
  if (!heap->GuardedByOwner) VN_UNLOCK(&heap->Guard);
}

}  // namespace

void TlsfSetGuardedByOwner(Heap* heap, int flag) {
  if (heap != nullptr) heap->GuardedByOwner = flag ? 1 : 0;
}

int TlsfInit(Heap* heap, size_t autoAllocSize, const HeapSystemMemory* sys) {
  std::memset(heap, 0, sizeof(*heap));
  heap->AutoAllocSize = autoAllocSize;
  heap->SystemMemory = sys != nullptr ? *sys : kDefaultSystemMemory;
  heap->AllocType = VN_HEAP_TYPE_TLSF;
  heap->Aligned = VN_HEAP_DEFAULT_ALIGN;
  heap->UseSeparateInfo = 0;
  DebugCriticalSectionInit(&heap->Guard);
  heap->InitializeFlag = 1;
  return 0;
}

void* TlsfAlloc(Heap* heap, size_t size, size_t alignment, const char* file, int line) {
  if (heap == nullptr || !heap->InitializeFlag) return nullptr;
  LockHeap(heap);
  void* block = AllocLocked(heap, size, alignment, file, line);
  UnlockHeap(heap);
  return block;
}

void* TlsfRealloc(Heap* heap, void* block, size_t size, size_t alignment, const char* file, int line) {
  if (block == nullptr) return TlsfAlloc(heap, size, alignment, file, line);
  if (heap == nullptr || !heap->InitializeFlag) return nullptr;
  LockHeap(heap);
  void* result = ReallocLocked(heap, block, size, alignment, file, line);
  UnlockHeap(heap);
  return result;
}

int TlsfFree(Heap* heap, void* block, size_t* freedUserSize) {
  if (block == nullptr) return 0;
  if (heap == nullptr || !heap->InitializeFlag) return -1;
  LockHeap(heap);
  MemTag* tag = TlsfFindTag(block);
  Validate(heap, tag, kFreeMessages);
  if (freedUserSize != nullptr) *freedUserSize = tag->UserSize;
  FreeLocked(heap, tag);
  UnlockHeap(heap);
  return 0;
}

size_t TlsfBlockSize(Heap* heap, void* block) {
  if (block == nullptr || heap == nullptr || !heap->InitializeFlag) return 0;
  LockHeap(heap);
  const MemTag* tag = TlsfFindTag(block);
  Validate(heap, tag, kSizeMessages);
  const size_t size = tag->UserSize;
  UnlockHeap(heap);
  return size;
}

int TlsfDump(Heap* heap) {
  if (heap == nullptr || !heap->InitializeFlag) return -1;
  LockHeap(heap);
  // Blocks that logging itself allocates join the list behind last.
  const MemTag* last = heap->UseLastTag;
  for (const MemTag* tag = heap->UseFirstTag; tag != nullptr; tag = tag->ListNext) {
    if (!(tag->Flag & VN_MEMTAG_FLAG_HIDE)) TlsfLogTagLine(tag);
    if (tag == last) break;
  }
  UnlockHeap(heap);
  return 0;
}

int TlsfCheck(Heap* heap) {
  if (heap == nullptr || !heap->InitializeFlag) return 0;
  LockHeap(heap);
  const int result = CheckLocked(heap);
  UnlockHeap(heap);
  return result;
}

int TlsfEnd(Heap* heap) {
  if (heap == nullptr || !heap->InitializeFlag) return 0;
  LockHeap(heap);
  while (heap->SystemBlocks && heap->UseFirstTag != nullptr) SystemFreeLocked(heap, heap->UseFirstTag);
  for (HeapMemInfo* mem = heap->FirstHeapMem; mem != nullptr;) {
    HeapMemInfo* next = mem->Next;
    if (mem->AutoAlloc) heap->SystemMemory.GiveBack(mem->SystemHandle, heap->SystemMemory.Param);
    mem = next;
  }
  UnlockHeap(heap);
  DebugCriticalSectionDelete(&heap->Guard);
  std::memset(heap, 0, sizeof(*heap));
  return 0;
}

int TlsfUseSystemBlocks(Heap* heap) {
  if (heap == nullptr || !heap->InitializeFlag) return -1;
  LockHeap(heap);
  const int empty = heap->FirstHeapMem == nullptr && heap->UseFirstTag == nullptr;
  if (empty) heap->SystemBlocks = 1;
  UnlockHeap(heap);
  return empty ? 0 : -1;
}

MemTag* TlsfFindTag(const void* block) {
  const uintptr_t user = Addr(block);
  return TagAt(user - *reinterpret_cast<const uint32_t*>(user - sizeof(uint32_t)));
}

unsigned int MemTagSerial(const MemTag* tag) { return (unsigned(tag->IDHigh) << 16) | tag->IDLow; }

int MemTagLine(const MemTag* tag) { return tag->Line | ((tag->Flag & VN_MEMTAG_FLAG_LINE_HIGH) << 16); }

int TlsfLogTagLine(const MemTag* tag) {
  char line[512 + 64];  // the formatted part gets 512 units, the data bytes follow
  int length = FormatStringN(VN_CHARCODE_ASCII, 0, VN_CHARCODE_ASCII, VN_CHARCODE_UTF16LE, line, 512,
                             "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%016llx",
                             static_cast<int>(tag->Size), tag->Size / 1024.0, static_cast<int>(tag->UserSize),
                             tag->UserSize / 1024.0, static_cast<int>(tag->Time), tag->Name, MemTagLine(tag),
                             static_cast<int>(MemTagSerial(tag)),
                             static_cast<unsigned long long>(Addr(tag->UserAddress)));
  if (length < 0) length = 0;

  // "  data:[" and the first bytes as "%02x " each, the last blank becoming "]".
  static const char kHex[] = "0123456789abcdef";
  static const char kDataHead[] = "  data:[";
  std::memcpy(line + length, kDataHead, sizeof(kDataHead) - 1);
  length += sizeof(kDataHead) - 1;
  // Only bytes inside the block are shown, should the tag be damaged.
  const uintptr_t user = Addr(tag->UserAddress);
  size_t count = tag->UserSize < 16 ? tag->UserSize : 16;
  if (user < Addr(tag) || user + count > TagEnd(tag)) count = 0;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(user);
  for (size_t i = 0; i < count; ++i) {
    line[length++] = kHex[data[i] >> 4];
    line[length++] = kHex[data[i] & 15];
    line[length++] = ' ';
  }
  if (count > 0) --length;
  line[length++] = ']';
  line[length++] = '\n';
  line[length] = '\0';
  return LogSjisText(line);
}

int TlsfGuardBytesIntact(const void* p, size_t n) { return AllGuard(static_cast<const uint8_t*>(p), n) ? 1 : 0; }

void TlsfSetSerial(Heap* heap, unsigned int serial) { heap->Serial = serial & 0xFFFFFF; }
