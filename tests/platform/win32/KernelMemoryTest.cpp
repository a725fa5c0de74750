// Virtual memory: regions on the 64 KiB granularity, VirtualQuery of any
// address inside them, partial commits, release by base address.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Allocates, queries and frees regions of the process's own address space and compares what the
// calls report with page arithmetic done by hand. The tests share no state: each makes its regions
// with VirtualAlloc and gives them back by base address with size 0. GetLastError is read straight
// after the call that failed, because a later call may overwrite the code.
TEST(VirtualMemory, QueryAnswersForInteriorAddresses) {
  const SIZE_T size = 3 * 65536 + 100;  // rounded up to pages
  auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 65536, 0u);
  std::memset(base, 0xAB, size);

  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const SIZE_T page = si.dwPageSize;
  // Integer division rounds up to whole pages: with 4096-byte pages, 196708 bytes become 49 pages,
  // or 200704 bytes.
  const SIZE_T rounded = (size + page - 1) / page * page;
  const SIZE_T offsets[] = {0, 1, page, 65536 + 17, size - 1};
  for (SIZE_T offset : offsets) {
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(base + offset, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.AllocationBase, base) << offset;
    // The answer starts at the page that holds the address, not at the allocation's base: with
    // 4096-byte pages, offset 65553 gives base + 65536 and a region of 200704 - 65536 = 135168
    // bytes.
    EXPECT_EQ(info.BaseAddress, base + offset / page * page) << offset;
    EXPECT_EQ(info.RegionSize, rounded - offset / page * page) << offset;
    EXPECT_EQ(info.State, MEM_COMMIT) << offset;
    EXPECT_EQ(info.Protect, PAGE_READWRITE) << offset;
    EXPECT_EQ(info.Type, MEM_PRIVATE) << offset;
  }
  EXPECT_FALSE(VirtualFree(base + page, 0, MEM_RELEASE));  // only the base releases
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  // MEM_RELEASE gives back the whole region, so a size other than 0 is refused even with the right
  // base.
  EXPECT_FALSE(VirtualFree(base, size, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(base + 10, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.State, MEM_FREE);
  EXPECT_EQ(info.AllocationBase, nullptr);
}

TEST(VirtualMemory, ReserveThenCommitPart) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const SIZE_T page = si.dwPageSize;
  auto* base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 16 * page, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  // The two pages asked for start 5 bytes into page 4 and end 5 bytes into page 6, so pages 4, 5
  // and 6 are committed and the result is rounded down to page 4.
  ASSERT_EQ(VirtualAlloc(base + 4 * page + 5, 2 * page, MEM_COMMIT, PAGE_READWRITE), base + 4 * page);
  base[4 * page] = 1;  // committed: writable
  base[7 * page - 1] = 1;

  // A run ends where the state changes: from page 3 one reserved page is left before the commit,
  // from page 7 nine are left up to page 16.
  const struct { SIZE_T offset; DWORD state; SIZE_T runPages; } cases[] = {
      {0, MEM_RESERVE, 4}, {3 * page, MEM_RESERVE, 1}, {4 * page, MEM_COMMIT, 3}, {6 * page + 9, MEM_COMMIT, 1},
      {7 * page, MEM_RESERVE, 9},
  };
  for (const auto& c : cases) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(base + c.offset, &info, sizeof info);
    EXPECT_EQ(info.State, c.state) << c.offset;
    EXPECT_EQ(info.RegionSize, c.runPages * page) << c.offset;
    EXPECT_EQ(info.AllocationBase, base);
  }
  EXPECT_TRUE(VirtualFree(base + 4 * page, page, MEM_DECOMMIT));
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(base + 4 * page, &info, sizeof info);
  EXPECT_EQ(info.State, MEM_RESERVE);
  // Page 5 is still committed, so the reserved run that starts at page 4 is a single page.
  EXPECT_EQ(info.RegionSize, page);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ManyThreadsAllocateAndFree) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&failures] {
      for (int i = 0; i < 200; ++i) {
        void* p = VirtualAlloc(nullptr, 65536 * (1 + i % 3), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        MEMORY_BASIC_INFORMATION info{};
        // The chain stops at the first failure, so a null result is neither queried nor freed and
        // a round counts once.
        if (!p || VirtualQuery(static_cast<char*>(p) + 100, &info, sizeof info) != sizeof info ||
            info.AllocationBase != p || !VirtualFree(p, 0, MEM_RELEASE))
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(VirtualMemory, BadRequestsFail) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, 0x12345), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int local = 0;
  // A local variable's address is not a base that VirtualAlloc returned.
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

}  // namespace
