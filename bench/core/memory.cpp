// Tracked allocator against glibc malloc/free on the same size sequences,
// and the cost of one alloc + free pair at 1,000 and at 1,000,000 live
// blocks (TLSF is O(1) in the number of blocks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/VnDebugCriticalSection.h"
#include "core/VnHeap.h"
#include "core/VnMemory.h"

namespace {

struct Tracked {
  static void* Alloc(size_t size) { return TrackedAlloc(size, __FILE_NAME__, __LINE__); }
  static void Free(void* block) { TrackedFree(block); }
};

struct Malloc {
  static void* Alloc(size_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

// Log-uniform sizes in [lo, hi], the same sequence for every allocator.
std::vector<size_t> SizeSequence(size_t lo, size_t hi, size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<size_t> sizes(count);
  const double ratio = std::log(static_cast<double>(hi) / static_cast<double>(lo));
  for (size_t& size : sizes) size = static_cast<size_t>(static_cast<double>(lo) * std::exp(u(random) * ratio));
  return sizes;
}

// A ring of 64 live blocks; each iteration frees the oldest and allocates
// the next size in its place.
template <class Api>
void MixedSizes(benchmark::State& state, size_t lo, size_t hi) {
  constexpr size_t kRing = 64;
  const std::vector<size_t> sizes = SizeSequence(lo, hi, 1 << 16, 7);
  std::vector<void*> ring(kRing);
  size_t next = 0;
  for (void*& block : ring) block = Api::Alloc(sizes[next++ % sizes.size()]);
  size_t slot = 0;
  for (auto _ : state) {
    Api::Free(ring[slot]);
    ring[slot] = Api::Alloc(sizes[next++ & (sizes.size() - 1)]);
    benchmark::DoNotOptimize(ring[slot]);
    slot = (slot + 1) % kRing;
  }
  for (void* block : ring) Api::Free(block);
  state.SetItemsProcessed(state.iterations());
}

template <class Api>
void BM_Mixed16BTo64KiB(benchmark::State& state) { MixedSizes<Api>(state, 16, 65536); }
template <class Api>
void BM_Mixed64KiBTo4MiB(benchmark::State& state) { MixedSizes<Api>(state, 65536, 4 << 20); }

// N live blocks of 16-256 bytes; each iteration frees one and allocates a
// new one in its slot. Random slots touch cold memory at large N (a cache
// effect, shown for malloc too); FIFO slots walk the blocks in order.
enum Pattern { kRandom, kFifo };

template <class Api, Pattern pattern>
void BM_LiveBlocks(benchmark::State& state) {
  const size_t live = static_cast<size_t>(state.range(0));
  const std::vector<size_t> sizes = SizeSequence(16, 256, 1 << 20, 11);
  std::vector<uint32_t> slots(1 << 20);
  std::mt19937 random(13);
  for (uint32_t& slot : slots) slot = static_cast<uint32_t>(random() % live);
  std::vector<void*> blocks(live);
  for (size_t i = 0; i < live; ++i) blocks[i] = Api::Alloc(sizes[i & (sizes.size() - 1)]);
  size_t step = 0;
  for (auto _ : state) {
    const size_t slot = pattern == kRandom ? slots[step & (slots.size() - 1)] : step % live;
    Api::Free(blocks[slot]);
    blocks[slot] = Api::Alloc(sizes[step & (sizes.size() - 1)]);
    benchmark::DoNotOptimize(blocks[slot]);
    ++step;
  }
  for (void* block : blocks) Api::Free(block);
  state.SetItemsProcessed(state.iterations());
}

// The floor under the in-order case: only the work every tracked alloc +
// free pair must do whatever the heap does underneath, on blocks of the
// same shapes as the tracked heap gives the 1,000 live blocks (tag, user
// bytes, debug area), laid out the same way in one buffer. Per pair: the
// lock twice; the free's checks (magic, owner, used flag, front guard, the
// whole debug area), the used-list unlink and a free-list push; the
// allocation's free-list pop, every tag field, the distance word, the front
// guard, the debug-area fill and the used-list append. No TLSF search,
// split or merge.
struct FloorBlocks {
  std::vector<unsigned char> memory;
  std::vector<MemTag*> tags;
  MemTag* usedFirst = nullptr;
  MemTag* usedLast = nullptr;
  MemTag* freeFirst = nullptr;
  int usedCount = 0, freeCount = 0;
  size_t usedSize = 0, freeSize = 0;
  uint32_t serial = 0;
  DebugCriticalSection guard;
};

void FloorLinkUsed(FloorBlocks& f, MemTag* tag) {
  tag->ListNext = nullptr;
  tag->ListPrev = f.usedLast;
  if (f.usedLast != nullptr) f.usedLast->ListNext = tag;
  else f.usedFirst = tag;
  f.usedLast = tag;
  f.usedCount++;
  f.usedSize += tag->Size;
}

void FloorTag(FloorBlocks& f, MemTag* tag, const char* file, int line) {
  const size_t length = std::strlen(file);  // short names: padded with zeros
  std::memset(tag->Name, 0, sizeof(tag->Name));
  std::memcpy(tag->Name, file, length < 17 ? length : 17);
  const uint32_t serial = f.serial;
  f.serial = (f.serial + 1) & 0xFFFFFF;
  tag->MagicID = VN_MEMTAG_MAGIC;
  tag->Flag = static_cast<uint8_t>((tag->Flag & (VN_MEMTAG_FLAG_PREV | VN_MEMTAG_FLAG_NEXT)) | VN_MEMTAG_FLAG_USE);
  tag->IDHigh = static_cast<uint8_t>(serial >> 16);
  tag->IDLow = static_cast<uint16_t>(serial);
  tag->Time = 0;
  tag->Line = static_cast<uint16_t>(line);
  tag->AllocAddress = nullptr;
  tag->Owner = reinterpret_cast<Heap*>(&f);
  unsigned char* user = static_cast<unsigned char*>(tag->UserAddress);
  const uint32_t distance = static_cast<uint32_t>(user - reinterpret_cast<unsigned char*>(tag));
  std::memcpy(user - 4, &distance, 4);
  std::memset(tag->FrontGuard, 0xAA, sizeof(tag->FrontGuard));
  std::memset(user + tag->UserSize, 0xAA, reinterpret_cast<unsigned char*>(tag) + tag->Size - user - tag->UserSize);
}

void BM_InOrderChecksAlone(benchmark::State& state) {
  constexpr size_t kLive = 1000;
  const std::vector<size_t> sizes = SizeSequence(16, 256, 1 << 20, 11);
  // The tracked heap's block sizes for the same requests.
  std::vector<size_t> blockSizes(kLive);
  {
    std::vector<void*> blocks(kLive);
    for (size_t i = 0; i < kLive; ++i) blocks[i] = TrackedAlloc(sizes[i], __FILE_NAME__, __LINE__);
    for (size_t i = 0; i < kLive; ++i) blockSizes[i] = TlsfFindTag(blocks[i])->Size;
    for (void* block : blocks) TrackedFree(block);
  }
  FloorBlocks f;
  DebugCriticalSectionInit(&f.guard);
  size_t total = 0;
  for (size_t size : blockSizes) total += size;
  f.memory.assign(total + 16, 0);
  unsigned char* at = f.memory.data() + (16 - reinterpret_cast<uintptr_t>(f.memory.data()) % 16) % 16;
  for (size_t i = 0; i < kLive; ++i) {
    MemTag* tag = reinterpret_cast<MemTag*>(at);
    std::memset(tag, 0, sizeof(MemTag));
    tag->Size = blockSizes[i];
    tag->UserAddress = at + sizeof(MemTag) + 16;
    tag->UserSize = sizes[i];
    FloorTag(f, tag, __FILE_NAME__, __LINE__);
    FloorLinkUsed(f, tag);
    f.tags.push_back(tag);
    at += blockSizes[i];
  }
  for (auto _ : state) {
    VN_LOCK(&f.guard);
    MemTag* tag = f.usedFirst;  // the oldest, as in the in-order case
    const unsigned char* user = static_cast<const unsigned char*>(tag->UserAddress);
    if (tag->MagicID != VN_MEMTAG_MAGIC || tag->Owner != reinterpret_cast<Heap*>(&f) ||
        !(tag->Flag & VN_MEMTAG_FLAG_USE) || !TlsfGuardBytesIntact(tag->FrontGuard, 16) ||
        !TlsfGuardBytesIntact(user + tag->UserSize,
                              reinterpret_cast<const unsigned char*>(tag) + tag->Size - user - tag->UserSize))
      std::abort();
    f.usedFirst = tag->ListNext;
    if (f.usedFirst != nullptr) f.usedFirst->ListPrev = nullptr;
    else f.usedLast = nullptr;
    f.usedCount--;
    f.usedSize -= tag->Size;
    tag->Flag &= VN_MEMTAG_FLAG_PREV | VN_MEMTAG_FLAG_NEXT;
    std::memcpy(tag->Name, "Free", 5);
    tag->ListPrev = nullptr;
    tag->ListNext = f.freeFirst;
    if (f.freeFirst != nullptr) f.freeFirst->ListPrev = tag;
    f.freeFirst = tag;
    f.freeCount++;
    f.freeSize += tag->Size;
    VN_UNLOCK(&f.guard);

    VN_LOCK(&f.guard);
    MemTag* block = f.freeFirst;
    f.freeFirst = block->ListNext;
    if (f.freeFirst != nullptr) f.freeFirst->ListPrev = nullptr;
    f.freeCount--;
    f.freeSize -= block->Size;
    FloorTag(f, block, __FILE_NAME__, __LINE__);
    FloorLinkUsed(f, block);
    VN_UNLOCK(&f.guard);
    benchmark::DoNotOptimize(block);
  }
  DebugCriticalSectionDelete(&f.guard);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_InOrderChecksAlone);
BENCHMARK(BM_Mixed16BTo64KiB<Tracked>);
BENCHMARK(BM_Mixed16BTo64KiB<Malloc>);
BENCHMARK(BM_Mixed64KiBTo4MiB<Tracked>);
BENCHMARK(BM_Mixed64KiBTo4MiB<Malloc>);
BENCHMARK(BM_LiveBlocks<Tracked, kFifo>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Malloc, kFifo>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Tracked, kRandom>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Malloc, kRandom>)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
