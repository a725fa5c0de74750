// Tracked allocator against glibc malloc/free on the same size sequences,
// and the cost of one alloc + free pair at 1,000 and at 1,000,000 live
// blocks (TLSF is O(1) in the number of blocks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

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

}  // namespace

BENCHMARK(BM_Mixed16BTo64KiB<Tracked>);
BENCHMARK(BM_Mixed16BTo64KiB<Malloc>);
BENCHMARK(BM_Mixed64KiBTo4MiB<Tracked>);
BENCHMARK(BM_Mixed64KiBTo4MiB<Malloc>);
BENCHMARK(BM_LiveBlocks<Tracked, kFifo>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Malloc, kFifo>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Tracked, kRandom>)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LiveBlocks<Malloc, kRandom>)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
