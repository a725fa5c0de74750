// The TLSF heap on its own: a private heap whose chunks come from counting
// test callbacks, so layouts and chunk traffic can be observed exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/VnHeap.h"

namespace {

// System memory for the test heap: malloc'd chunks, handed out 8 bytes in
// so that the heap's own 16-byte alignment of the usable range is exercised.
struct TestSystem {
  int obtained = 0;
  int outstanding = 0;
  bool fail = false;
};

struct TestChunk {
  void* memory;
  size_t size;
};

void* TestObtain(size_t size, void* param) {
  TestSystem* system = static_cast<TestSystem*>(param);
  if (system->fail) return nullptr;
  void* memory = std::malloc(size);
  if (memory == nullptr) return nullptr;
  system->obtained++;
  system->outstanding++;
  return new TestChunk{memory, size};
}
void* TestAddress(void* handle, void*) { return static_cast<char*>(static_cast<TestChunk*>(handle)->memory) + 8; }
size_t TestSize(void* handle, void*) { return static_cast<TestChunk*>(handle)->size - 8; }
int TestGiveBack(void* handle, void* param) {
  static_cast<TestSystem*>(param)->outstanding--;
  TestChunk* chunk = static_cast<TestChunk*>(handle);
  std::free(chunk->memory);
  delete chunk;
  return 0;
}

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapSystemMemory sys = {TestObtain, TestAddress, TestSize, TestGiveBack, &system};
    TlsfInit(&heap, 0x100000, &sys);
  }
  void TearDown() override {
    TlsfEnd(&heap);
    EXPECT_EQ(system.outstanding, 0);
  }
  void* Alloc(size_t size, size_t alignment = 0) { return TlsfAlloc(&heap, size, alignment, "HeapTest.cpp", __LINE__); }
  static MemTag* Tag(void* p) { return TlsfFindTag(p); }

  TestSystem system;
  Heap heap;
};

void Fill(void* p, size_t size, unsigned seed) {
  unsigned char* bytes = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}
bool Holds(const void* p, size_t size, unsigned seed) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  return true;
}

TEST_F(HeapTest, UserMemoryMeetsTheAlignment) {
  const size_t alignments[] = {0, 1, 16, 32, 64, 256, 4096};
  const size_t sizes[] = {1, 15, 16, 17, 100, 4000, 70000};
  std::vector<void*> blocks;
  for (size_t alignment : alignments) {
    const size_t expected = alignment < 16 ? 16 : alignment;
    for (size_t size : sizes) {
      void* p = Alloc(size, alignment);
      ASSERT_NE(p, nullptr) << size << " / " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expected, 0u) << size << " / " << alignment;
      EXPECT_EQ(TlsfBlockSize(&heap, p), size);
      Fill(p, size, 3);
      blocks.push_back(p);
    }
  }
  EXPECT_EQ(TlsfCheck(&heap), 0);
  for (void* p : blocks) TlsfFree(&heap, p);
  EXPECT_EQ(heap.HeapMemNum, 0);
}

TEST_F(HeapTest, TagRecordsNameLineAndSerial) {
  struct Case {
    const char* file;
    int line;
    const char* name;
    int storedLine;
  } cases[] = {
      {"VnModel.cpp", 120, "VnModel.cpp", 120},
      {"VnGraphicsD3D11_Shader.cpp", 7, "sD3D11_Shader.cpp", 7},  // the last 17 characters
      {"abcdefghijklmnopq", 1, "abcdefghijklmnopq", 1},
      {"abcdefghijklmnop", 2, "abcdefghijklmnop", 2},
      {"abcdefghijklmnopqr", 3, "bcdefghijklmnopqr", 3},
      {"x.c", 4, "x.c", 4},
      {"abcd", 5, "abcd", 5},
      {"", 6, "", 6},
      {nullptr, 5, "NoName", 5},
      {"neg.cpp", -3, "neg.cpp", 0},
      {"big.cpp", 0x3FFFF, "big.cpp", 0x3FFFF},  // 18 bits in all
      {"wrap.cpp", 0x40001, "wrap.cpp", 1},
  };
  TlsfSetSerial(&heap, 0xFFFFFE);
  const unsigned serials[] = {0xFFFFFE, 0xFFFFFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<void*> blocks;
  for (size_t i = 0; i < std::size(cases); ++i) {
    void* p = TlsfAlloc(&heap, 10, 0, cases[i].file, cases[i].line);
    ASSERT_NE(p, nullptr);
    const MemTag* tag = Tag(p);
    EXPECT_STREQ(tag->Name, cases[i].name) << i;
    char padded[sizeof(tag->Name)] = {};  // the field's rest is zero
    std::memcpy(padded, cases[i].name, std::strlen(cases[i].name));
    EXPECT_EQ(std::memcmp(tag->Name, padded, sizeof(padded)), 0) << i;
    EXPECT_EQ(MemTagLine(tag), cases[i].storedLine) << i;
    EXPECT_EQ(MemTagSerial(tag), serials[i]) << i;
    EXPECT_EQ(tag->MagicID, VN_MEMTAG_MAGIC);
    EXPECT_TRUE(tag->Flag & VN_MEMTAG_FLAG_USE);
    blocks.push_back(p);
  }
  for (void* p : blocks) TlsfFree(&heap, p);
}

// The guard comparison over every length a debug area can have, with one
// wrong byte at every position (and every bit of it seen): no position is
// skipped by the wide compare.
TEST(HeapGuardBytes, EveryPositionOfEveryLengthIsCompared) {
  std::vector<unsigned char> bytes(300 + 16);
  for (size_t offset : {0u, 1u, 7u}) {
    for (size_t n = 0; n <= 300; ++n) {
      unsigned char* p = bytes.data() + offset;
      std::memset(bytes.data(), 0xAA, bytes.size());
      ASSERT_EQ(TlsfGuardBytesIntact(p, n), 1) << n;
      for (size_t at = 0; at < n; ++at) {
        p[at] = static_cast<unsigned char>(0xAA ^ (1u << (at % 8)));
        ASSERT_EQ(TlsfGuardBytesIntact(p, n), 0) << "length " << n << ", byte " << at;
        p[at] = 0xAA;
      }
      // Bytes around the range are not looked at.
      if (offset > 0) p[-1] = 0;
      p[n] = 0;
      EXPECT_EQ(TlsfGuardBytesIntact(p, n), 1) << n;
    }
  }
}

TEST_F(HeapTest, ReallocInPlaceAndMoved) {
  // Shrink with a used neighbour: the rest becomes a free block of its own.
  void* a = Alloc(1000);
  void* b = Alloc(100);
  Fill(a, 1000, 1);
  const size_t before = Tag(a)->Size;
  EXPECT_EQ(TlsfRealloc(&heap, a, 200, 0, "Shrink.cpp", 11), a);
  EXPECT_TRUE(Holds(a, 200, 1));
  EXPECT_LT(Tag(a)->Size, before);
  EXPECT_FALSE(Tag(a)->Next->Flag & VN_MEMTAG_FLAG_USE);
  EXPECT_EQ(Tag(a)->Next->Next, Tag(b));
  EXPECT_STREQ(Tag(a)->Name, "Shrink.cpp");
  EXPECT_EQ(MemTagLine(Tag(a)), 11);
  EXPECT_EQ(TlsfCheck(&heap), 0);

  // Grow into that free neighbour: the block stays where it is.
  EXPECT_EQ(TlsfRealloc(&heap, a, 900, 0, "Grow.cpp", 12), a);
  EXPECT_TRUE(Holds(a, 200, 1));
  EXPECT_EQ(TlsfCheck(&heap), 0);

  // Shrink with a free neighbour: the neighbour grows backwards.
  void* c = Alloc(100);  // c ends the used part; the chunk's rest is free behind it
  Fill(c, 100, 2);
  const int freeTags = heap.FreeTagNum;
  EXPECT_EQ(TlsfRealloc(&heap, c, 40, 0, "x", 1), c);
  EXPECT_EQ(heap.FreeTagNum, freeTags);
  EXPECT_EQ(TlsfCheck(&heap), 0);

  // A small shrink keeps the whole block.
  const size_t bSize = Tag(b)->Size;
  EXPECT_EQ(TlsfRealloc(&heap, b, 90, 0, "x", 1), b);
  EXPECT_EQ(Tag(b)->Size, bSize);
  EXPECT_EQ(TlsfBlockSize(&heap, b), 90u);

  // Same size: only name and line change.
  EXPECT_EQ(TlsfRealloc(&heap, b, 90, 0, "Same.cpp", 99), b);
  EXPECT_STREQ(Tag(b)->Name, "Same.cpp");
  EXPECT_EQ(Tag(b)->Size, bSize);

  // No room next to it: moved, the whole old content comes along.
  Fill(b, 90, 5);
  void* moved = TlsfRealloc(&heap, b, 5000, 0, "Move.cpp", 13);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, b);
  EXPECT_TRUE(Holds(moved, 90, 5));
  EXPECT_EQ(TlsfBlockSize(&heap, moved), 5000u);
  EXPECT_EQ(heap.UseTagNum, 3);

  // Size 0: null, the block stays valid.
  EXPECT_EQ(TlsfRealloc(&heap, moved, 0, 0, "x", 1), nullptr);
  EXPECT_TRUE(Holds(moved, 90, 5));
  EXPECT_EQ(TlsfCheck(&heap), 0);

  TlsfFree(&heap, a);
  TlsfFree(&heap, c);
  TlsfFree(&heap, moved);
  EXPECT_EQ(heap.HeapMemNum, 0);
}

TEST_F(HeapTest, GrowInPlaceTakesTheWholeNeighbourWhenLittleIsLeft) {
  void* a = Alloc(100);
  void* b = Alloc(1000);
  void* c = Alloc(100);
  TlsfFree(&heap, b);
  const uintptr_t neighbourEnd = reinterpret_cast<uintptr_t>(Tag(c));
  // Leave less than 192 bytes of the freed neighbour: all of it joins a.
  const size_t size = neighbourEnd - reinterpret_cast<uintptr_t>(a) - 16 - 100;
  EXPECT_EQ(TlsfRealloc(&heap, a, size, 0, "x", 1), a);
  EXPECT_EQ(Tag(a)->Next, Tag(c));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Tag(a)) + Tag(a)->Size, neighbourEnd);
  EXPECT_EQ(TlsfCheck(&heap), 0);
  TlsfFree(&heap, a);
  TlsfFree(&heap, c);
}

TEST_F(HeapTest, FreeMergesNeighboursAndReturnsEmptyChunks) {
  // Enough blocks for several 1 MiB chunks.
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i) blocks.push_back(Alloc(2000));
  const int chunks = heap.HeapMemNum;
  EXPECT_GE(chunks, 3);
  EXPECT_EQ(system.outstanding, chunks);
  // Every other block first: no merges possible yet.
  for (size_t i = 0; i < blocks.size(); i += 2) TlsfFree(&heap, blocks[i]);
  EXPECT_EQ(heap.HeapMemNum, chunks);
  EXPECT_EQ(TlsfCheck(&heap), 0);
  for (size_t i = 1; i < blocks.size(); i += 2) TlsfFree(&heap, blocks[i]);
  EXPECT_EQ(heap.HeapMemNum, 0);
  EXPECT_EQ(heap.FreeTagNum, 0);
  EXPECT_EQ(heap.FirstTag, nullptr);
  EXPECT_EQ(system.outstanding, 0);
}

TEST_F(HeapTest, RandomSequencesKeepTheHeapConsistent) {
  struct Live {
    void* p;
    size_t size;
    unsigned seed;
  };
  std::mt19937 random(12345);
  std::vector<Live> live;
  int maxChunks = 0;
  auto pickSize = [&]() -> size_t {
    const unsigned kind = random() % 100;
    if (kind < 70) return 1 + random() % 512;
    if (kind < 95) return 1 + random() % 20000;
    if (kind < 99) return 20000 + random() % 300000;
    return 0x100000 + random() % 0x200000;  // larger than a chunk's auto part
  };
  for (int step = 0; step < 40000; ++step) {
    const unsigned op = random() % 100;
    if (op < 45 || live.empty()) {
      const size_t size = pickSize();
      const unsigned seed = random();
      void* p = Alloc(size, random() % 8 == 0 ? 64 : 0);
      ASSERT_NE(p, nullptr);
      Fill(p, size, seed);
      live.push_back({p, size, seed});
    } else if (op < 80) {
      const size_t i = random() % live.size();
      ASSERT_TRUE(Holds(live[i].p, live[i].size, live[i].seed)) << "step " << step;
      TlsfFree(&heap, live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      Live& block = live[random() % live.size()];
      const size_t size = random() % 2 ? pickSize() : block.size + random() % 64;
      void* p = TlsfRealloc(&heap, block.p, size, 0, "Random.cpp", step);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(Holds(p, size < block.size ? size : block.size, block.seed)) << "step " << step;
      Fill(p, size, block.seed);
      block.p = p;
      block.size = size;
    }
    // Now and then most blocks go at once, so whole chunks fall free.
    if (step % 10000 == 9999) {
      while (live.size() > 20) {
        TlsfFree(&heap, live.back().p);
        live.pop_back();
      }
      EXPECT_LT(heap.HeapMemNum, maxChunks) << "step " << step;
    }
    if (heap.HeapMemNum > maxChunks) maxChunks = heap.HeapMemNum;
    if (step % 500 == 0) {
      ASSERT_EQ(TlsfCheck(&heap), 0);
    }
  }
  ASSERT_EQ(TlsfCheck(&heap), 0);
  EXPECT_EQ(heap.UseTagNum, static_cast<int>(live.size()));
  for (const Live& block : live) TlsfFree(&heap, block.p);
  EXPECT_EQ(heap.HeapMemNum, 0);
  EXPECT_EQ(system.outstanding, 0);
  EXPECT_GT(system.obtained, maxChunks);
}

TEST_F(HeapTest, NullWhenTheSystemGivesNothing) {
  system.fail = true;
  EXPECT_EQ(Alloc(100), nullptr);
  EXPECT_EQ(heap.HeapMemNum, 0);
  system.fail = false;
  EXPECT_EQ(Alloc(size_t(1) << 50), nullptr);  // beyond any address space
  void* p = Alloc(100);
  EXPECT_NE(p, nullptr);
  TlsfFree(&heap, p);
}

TEST(HeapDefaultSystemMemory, ChunksComeFromVirtualMemoryAndGoBack) {
  Heap heap;
  TlsfInit(&heap, 0x400000);
  void* small = TlsfAlloc(&heap, 64, 0, "HeapTest.cpp", __LINE__);
  void* large = TlsfAlloc(&heap, 0x900000, 0, "HeapTest.cpp", __LINE__);  // above the chunk size
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, 0x900000);
  EXPECT_EQ(heap.HeapMemNum, 2);
  EXPECT_EQ(TlsfCheck(&heap), 0);
  TlsfFree(&heap, large);
  EXPECT_EQ(heap.HeapMemNum, 1);
  TlsfFree(&heap, small);
  EXPECT_EQ(heap.HeapMemNum, 0);
  TlsfEnd(&heap);
  EXPECT_EQ(heap.InitializeFlag, 0);
}

}  // namespace
