// The tracked allocator: heap choice, totals, the report in Log.txt, fault
// injection, and the aborts on damaged or misused blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/VnHeap.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "base/VnClock.h"
#include "base/VnDebugCriticalSection.h"

namespace {

// Each test that reads the log starts a fresh Log.txt: the first write after
// LogClose re-creates it.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogClose();
    LogText(u"MemoryTest\n");
  }
  void TearDown() override { TrackedFailNthAlloc(0); }

  // The log's lines after the test's first one, without time stamps.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& line : ReadLogLines("Log.txt")) lines.push_back(StripLogStamp(line));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  static bool LogHas(const std::string& text) {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// n / 1024 with three decimals, rounded up only when the rest is more than
// half, as the library formatter does ("%.3f").
std::string Kb(size_t n) {
  const unsigned long long scaled = n * 1000ull;
  unsigned long long thousandths = scaled / 1024;
  if ((scaled % 1024) * 2 > 1024) ++thousandths;
  char text[64];
  std::snprintf(text, sizeof(text), "%llu.%03llu", thousandths / 1000, thousandths % 1000);
  return text;
}

std::string ExpectedLine(void* block) {
  const MemTag* tag = TlsfFindTag(block);
  char text[512];
  std::snprintf(text, sizeof(text),
                "\tsize:%10d(%10skb)  user size:%10d(%10skb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%016llx  data:[",
                static_cast<int>(tag->Size), Kb(tag->Size).c_str(), static_cast<int>(tag->UserSize),
                Kb(tag->UserSize).c_str(), tag->Time, tag->Name, MemTagLine(tag),
                static_cast<int>(MemTagSerial(tag)), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
  std::string line = text;
  const unsigned char* data = static_cast<const unsigned char*>(block);
  const size_t count = tag->UserSize < 16 ? tag->UserSize : 16;
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof(text), "%02x ", data[i]);
    line += text;
  }
  line.back() = ']';
  return line;
}

TEST_F(MemoryTest, SizeZeroGivesAOneByteBlock) {
  void* p = VN_ALLOC(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TrackedBlockSize(p), 1u);
  static_cast<char*>(p)[0] = 1;
  EXPECT_EQ(CheckTrackedMemory(), 0);
  VN_FREE(p);
}

TEST_F(MemoryTest, HeapIsChosenBySize) {
  struct Case {
    size_t size;
    int heap;
  } cases[] = {{1, 0}, {65536, 0}, {65537, 1}, {0x400000, 1}};
  for (const Case& c : cases) {
    void* p = VN_ALLOC(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(TlsfFindTag(p)->Owner, TrackedMemoryHeap(c.heap)) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.size;
    EXPECT_EQ(TrackedBlockSize(p), c.size);
    // A block keeps its heap when it grows or shrinks across the limit.
    void* q = VN_REALLOC(p, c.heap == 0 ? 100000 : 100);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(TlsfFindTag(q)->Owner, TrackedMemoryHeap(c.heap)) << c.size;
    VN_FREE(q);
  }
}

TEST_F(MemoryTest, TotalsFollowAllocReallocAndFree) {
  const int64_t total = TrackedTotalSize();
  const int count = TrackedCount();
  void* a = VN_ALLOC(100);
  void* b = VN_ALLOC_ZERO(70000);
  EXPECT_EQ(TrackedTotalSize(), total + 70100);
  EXPECT_EQ(TrackedCount(), count + 2);
  a = VN_REALLOC(a, 300);
  EXPECT_EQ(TrackedTotalSize(), total + 70300);
  b = VN_REALLOC(b, 1000);
  EXPECT_EQ(TrackedTotalSize(), total + 1300);
  EXPECT_EQ(TrackedCount(), count + 2);
  VN_FREE(a);
  VN_FREE(b);
  VN_FREE(nullptr);
  EXPECT_EQ(TrackedTotalSize(), total);
  EXPECT_EQ(TrackedCount(), count);
}

TEST_F(MemoryTest, AllocZeroClearsReusedMemory) {
  unsigned char* dirty = static_cast<unsigned char*>(VN_ALLOC(4000));
  std::memset(dirty, 0x5C, 4000);
  void* keep = VN_ALLOC(16);  // keeps the chunk
  VN_FREE(dirty);
  unsigned char* p = static_cast<unsigned char*>(VN_ALLOC_ZERO(4000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(p[i], 0) << i;
  VN_FREE(p);
  VN_FREE(keep);
}

TEST_F(MemoryTest, ReallocOfNullAllocatesAndToZeroKeepsTheBlock) {
  char* p = static_cast<char*>(VN_REALLOC(nullptr, 40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TrackedBlockSize(p), 40u);
  std::strcpy(p, "still here");
  const int count = TrackedCount();
  EXPECT_EQ(VN_REALLOC(p, 0), nullptr);
  EXPECT_STREQ(p, "still here");
  EXPECT_EQ(TrackedBlockSize(p), 40u);
  EXPECT_EQ(TrackedCount(), count);
  EXPECT_TRUE(LogHas("Alloc memory dump"));  // reported as a failure
  VN_FREE(p);
}

TEST_F(MemoryTest, SerialWrapsAfter0xFFFFFF) {
  TrackedSetSerial(0xFFFFFF);
  void* a = VN_ALLOC(8);
  void* b = VN_ALLOC(8);
  EXPECT_EQ(MemTagSerial(TlsfFindTag(a)), 0xFFFFFFu);
  EXPECT_EQ(MemTagSerial(TlsfFindTag(b)), 0u);
  VN_FREE(a);
  VN_FREE(b);
}

TEST_F(MemoryTest, ReportListsBlocksAndTotals) {
  VN_FREE(VN_ALLOC(1));  // the heaps exist, so the tick reaches them
  TrackedMemoryTick();
  const int seconds = GetMillisecondClock() / 1000;
  unsigned char* a = static_cast<unsigned char*>(TrackedAlloc(20, "VeryLongSourceFileName_Report.cpp", 4242));
  EXPECT_LE(seconds - TlsfFindTag(a)->Time, 1);  // the time stamp of the last tick
  unsigned char* b = static_cast<unsigned char*>(TrackedAlloc(3, nullptr, 7));
  unsigned char* c = static_cast<unsigned char*>(TrackedAlloc(200000, "Large.cpp", 0x3FFFF));
  for (int i = 0; i < 20; ++i) a[i] = static_cast<unsigned char>(i * 17);
  std::memcpy(b, "\x01\xAB\xFF", 3);
  std::memset(c, 0xEE, 200000);
  const std::vector<std::string> expectedBlocks = {ExpectedLine(a), ExpectedLine(b), ExpectedLine(c)};
  EXPECT_NE(expectedBlocks[0].find("file:leName_Report.cpp "), std::string::npos);
  EXPECT_NE(expectedBlocks[1].find("file:NoName "), std::string::npos);
  char totals[128];
  std::snprintf(totals, sizeof(totals), "\tTotal size:%d(%skb)  Alloc num:%d", static_cast<int>(TrackedTotalSize()),
                Kb(TrackedTotalSize()).c_str(), TrackedCount());

  DumpTrackedMemory();
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Alloc memory dump");
  EXPECT_EQ(lines[lines.size() - 2], totals);
  EXPECT_EQ(lines.back(), "");
  // Other live blocks of this process may be listed too; ours come in order
  // (small heap oldest first, then the large heap).
  size_t at = 2;
  for (const std::string& expected : expectedBlocks) {
    while (at < lines.size() - 2 && lines[at] != expected) ++at;
    EXPECT_LT(at, lines.size() - 2) << "missing: " << expected;
  }
  for (size_t i = 2; i < lines.size() - 2; ++i) EXPECT_EQ(lines[i].rfind("\tsize:", 0), 0u) << lines[i];

  TrackedFree(a);
  TrackedFree(b);
  TrackedFree(c);
}

TEST_F(MemoryTest, FailNthAllocation) {
  const int count = TrackedCount();
  TrackedFailNthAlloc(3);
  void* a = VN_ALLOC(10);
  void* b = VN_REALLOC(nullptr, 10);
  void* c = VN_ALLOC_ZERO(10);  // the third
  void* d = VN_ALLOC(10);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(TrackedCount(), count + 3);
  EXPECT_TRUE(LogHas("Alloc memory dump"));

  // A failed realloc keeps the old block.
  TrackedFailNthAlloc(1);
  EXPECT_EQ(VN_REALLOC(a, 5000), nullptr);
  EXPECT_EQ(TrackedBlockSize(a), 10u);
  TrackedFailNthAlloc(2);
  TrackedFailNthAlloc(0);  // off again
  void* e = VN_ALLOC(10);
  void* f = VN_ALLOC(10);
  EXPECT_NE(e, nullptr);
  EXPECT_NE(f, nullptr);
  for (void* p : {a, b, d, e, f}) VN_FREE(p);
  EXPECT_EQ(TrackedCount(), count);
}

TEST_F(MemoryTest, OutOfMemoryIsNullAfterTheReport) {
  const int count = TrackedCount();
  EXPECT_EQ(VN_ALLOC(size_t(1) << 50), nullptr);
  EXPECT_EQ(TrackedCount(), count);
  EXPECT_TRUE(LogHas("Alloc memory dump"));
}

TEST_F(MemoryTest, EndGivesBackTheHeapsAndAllocationStartsThemAgain) {
  // Only safe when nothing of this process is still alive in the heaps.
  if (TrackedCount() != 0) GTEST_SKIP() << "live blocks of other tests";
  void* p = VN_ALLOC(10);
  VN_FREE(p);
  TrackedMemoryEnd();
  EXPECT_EQ(TrackedMemoryHeap(0), nullptr);
  p = VN_ALLOC(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TrackedCount(), 1);
  VN_FREE(p);
}

// One thread's share of mixed traffic on both heaps: allocations of up to
// 3,000 bytes (some above the small-heap limit), resizes and frees in an
// order drawn from seed; everything is freed at the end.
void RandomTraffic(unsigned seed, int steps) {
  std::vector<void*> blocks;
  unsigned state = seed;
  for (int i = 0; i < steps; ++i) {
    state = state * 1103515245u + 12345u;
    if (blocks.size() < 200 && (state >> 16) % 3 != 0) {
      blocks.push_back(VN_ALLOC((state >> 8) % 3000 + ((state & 0x100) ? 70000 : 0)));
    } else if (!blocks.empty()) {
      const size_t at = (state >> 4) % blocks.size();
      if (state & 1) {
        blocks[at] = VN_REALLOC(blocks[at], (state >> 12) % 5000 + 1);
      } else {
        VN_FREE(blocks[at]);
        blocks[at] = blocks.back();
        blocks.pop_back();
      }
    }
  }
  for (void* p : blocks) VN_FREE(p);
}

TEST_F(MemoryTest, ThreadsShareTheAllocator) {
  const int count = TrackedCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([t] { RandomTraffic(1234u + t, 20000); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CheckTrackedMemory(), 0);
  EXPECT_EQ(TrackedCount(), count);
}

// Eight threads of traffic while this thread writes the report and runs the
// consistency check again and again: the walks never see a half-linked
// block, and the totals come back.
TEST_F(MemoryTest, ReportAndCheckWalkWhileThreadsAllocate) {
  const int count = TrackedCount();
  const int64_t total = TrackedTotalSize();
  constexpr int kThreads = 8;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      RandomTraffic(99u + 7u * t, 6000);
      --running;
    });
  }
  int walks = 0;
  while (running.load() > 0 || walks == 0) {
    EXPECT_EQ(CheckTrackedMemory(), 0);
    if (walks % 8 == 0 && walks < 160) DumpTrackedMemory();
    ++walks;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CheckTrackedMemory(), 0);
  EXPECT_EQ(TrackedCount(), count);
  EXPECT_EQ(TrackedTotalSize(), total);
  EXPECT_TRUE(LogHas("Alloc memory dump"));
}

// Damage and misuse: the message reaches Log.txt, then the process aborts.
TEST_F(MemoryTest, DamageIsLoggedAndAborts) {
  struct Case {
    const char* name;
    std::function<void(unsigned char* block, size_t size)> misuse;
    const char* message;
    bool reportLine;  // the block's line follows the message
    // With system blocks the sanitizer sees the misuse first and reports it
    // on stderr (null: the case has no system-block counterpart).
    const char* sanitizerReport;
  } cases[] = {
      {"one byte past the end", [](unsigned char* p, size_t n) { p[n] = 0; TrackedFree(p); },
       "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true,
       "heap-buffer-overflow"},
      // The whole debug area behind the user bytes is compared, up to the
      // block's last byte (no counterpart with system blocks: they end at
      // the user bytes).
      {"last byte of the debug area", [](unsigned char* p, size_t) {
         MemTag* tag = TlsfFindTag(p);
         reinterpret_cast<unsigned char*>(tag)[tag->Size - 1] ^= 0x10;
         TrackedFree(p);
       },
       "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true, nullptr},
      {"middle of the debug area", [](unsigned char* p, size_t n) {
         MemTag* tag = TlsfFindTag(p);
         const size_t area = reinterpret_cast<uintptr_t>(tag) + tag->Size - reinterpret_cast<uintptr_t>(p) - n;
         p[n + area / 2 + 1] = 0xAB;
         TrackedFree(p);
       },
       "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true, nullptr},
      {"front guard", [](unsigned char* p, size_t) { TlsfFindTag(p)->FrontGuard[3] = 0; TrackedFree(p); },
       "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true, ""},
      {"double free", [](unsigned char* p, size_t) { TrackedFree(p); TrackedFree(p); },
       "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true, "heap-use-after-free"},
      {"bad magic", [](unsigned char* p, size_t) { TlsfFindTag(p)->MagicID = 0; TrackedFree(p); },
       "FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", false, ""},
      {"realloc past the end", [](unsigned char* p, size_t n) { p[n + 1] = 0; TrackedRealloc(p, n + 1000, "x", 1); },
       "ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true,
       "heap-buffer-overflow"},
      {"size of freed memory", [](unsigned char* p, size_t) { TrackedFree(p); TrackedBlockSize(p); },
       "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", false,
       "heap-use-after-free"},
      {"broken free list", [](unsigned char* p, size_t) {
         MemTag* tag = TlsfFindTag(p);
         while (tag != nullptr && (tag->Flag & VN_MEMTAG_FLAG_USE)) tag = tag->Next;  // the free block behind
         if (tag == nullptr) std::abort();
         tag->SLI ^= 1;
         CheckTrackedMemory();
       },
       "HeapErrorCheck Error : ", false, nullptr},
      {"check sees a broken front guard", [](unsigned char* p, size_t) { TlsfFindTag(p)->FrontGuard[15] ^= 1; CheckTrackedMemory(); },
       "HeapErrorCheck Error : デバッグ領域の破壊を確認しました", true, ""},
  };
  const size_t sizes[] = {1, 16, 100, 70000};
  for (const Case& c : cases) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(c.name) + ", size " + std::to_string(size));
      if (TrackedBlocksAreSystemBlocks() && c.sanitizerReport == nullptr) continue;
      const bool bySanitizer = TrackedBlocksAreSystemBlocks() && *c.sanitizerReport != '\0';
      LogClose();
      LogText(u"MemoryTest\n");
      // A live neighbour keeps the chunk in place after a first free.
      void* keep = VN_ALLOC(size);
      unsigned char* block = static_cast<unsigned char*>(VN_ALLOC(size));
      void* after = VN_ALLOC(size);
      ASSERT_NE(block, nullptr);
      EXPECT_DEATH(c.misuse(block, size), bySanitizer ? c.sanitizerReport : "");
      if (!bySanitizer) {
        const std::vector<std::string> lines = Lines();
        size_t at = 0;
        while (at < lines.size() && lines[at].rfind(c.message, 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << "not in the log: " << c.message;
        if (c.reportLine) {
          ASSERT_LT(at + 1, lines.size());
          EXPECT_EQ(lines[at + 1].rfind("\tsize:", 0), 0u) << lines[at + 1];
        }
      }
      VN_FREE(after);
      VN_FREE(block);
      VN_FREE(keep);
    }
  }
}

// The allocator's lock on its own: exclusion and nesting across threads,
// the try form, and a waiter that sleeps until the holder leaves.
// Unsynchronised counters that only stay exact when the lock excludes:
// every thread takes the lock twice (nested) per step, some steps with the
// try form.
TEST(DebugCriticalSection, ExcludesAndNestsAcrossThreads) {
  DebugCriticalSection cs;
  DebugCriticalSectionInit(&cs);
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        if ((i + t) % 5 == 0) {
          while (!VN_TRY_LOCK(&cs)) std::this_thread::yield();
        } else {
          VN_LOCK(&cs);
        }
        VN_LOCK(&cs);
        const long seen = counter;
        counter = seen + 1;
        VN_UNLOCK(&cs);
        VN_UNLOCK(&cs);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long(kThreads) * kSteps);
  DebugCriticalSectionDelete(&cs);
}

TEST(DebugCriticalSection, TryLockFailsOnlyWhileAnotherThreadHolds) {
  DebugCriticalSection cs;
  DebugCriticalSectionInit(&cs);
  ASSERT_EQ(VN_TRY_LOCK(&cs), 1);
  EXPECT_EQ(VN_TRY_LOCK(&cs), 1);  // the holder nests
  EXPECT_EQ(cs.threadId, DebugCriticalSectionThreadId());
  int other = -1;
  std::thread([&] { other = VN_TRY_LOCK(&cs); }).join();
  EXPECT_EQ(other, 0);
  VN_UNLOCK(&cs);
  std::thread([&] { other = VN_TRY_LOCK(&cs); }).join();
  EXPECT_EQ(other, 0);  // still held once
  VN_UNLOCK(&cs);

  // Free now: another thread takes and leaves it; a waiter then gets it.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    VN_LOCK(&cs);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    // Held long enough for the waiter to go to sleep on the event.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VN_UNLOCK(&cs);
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(VN_TRY_LOCK(&cs), 0);
  stage = 2;
  VN_LOCK(&cs);  // waits for the holder
  EXPECT_EQ(cs.threadId, DebugCriticalSectionThreadId());
  EXPECT_STREQ(cs.fileName, "MemoryTest.cpp");
  VN_UNLOCK(&cs);
  holder.join();
  DebugCriticalSectionDelete(&cs);
}

}  // namespace
