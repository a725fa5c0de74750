// The list of open archives: reference counts, archives kept at count 0,
// and the 4,096 slots, freed of unused archives when full.
#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

using ArchiveListTest = ArchiveTest;

TEST_F(ArchiveListTest, AcquireCountsAndFindsTheSameArchiveWithoutCase) {
  PackTo(Posix("one.vna"), DirNode("", {FileNode("f", Bytes{1})}));
  int a = ArchiveListAcquire(Win("one.vna").c_str(), -1);
  ASSERT_GE(a, 0);
  int b = ArchiveListAcquire(Win("ONE.VNA").c_str(), -1);
  EXPECT_EQ(b, a);
  int c = ArchiveListAcquire(Win("One.vna").c_str(), a);  // with the index as a hint
  EXPECT_EQ(c, a);
  EXPECT_EQ(ArchiveModule.list[a].refCount, 3);
  EXPECT_EQ(ArchiveListAcquire(Win("missing.vna").c_str(), a), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ArchiveListRelease(a), 0);
  EXPECT_EQ(ArchiveModule.list[a].refCount, 0);
  EXPECT_EQ(ArchiveListRelease(a), 0);  // stays at 0
  EXPECT_EQ(ArchiveModule.list[a].refCount, 0);
  EXPECT_EQ(ArchiveListRelease(kArchiveListSlots + 5), -1);
  EXPECT_NE(ArchiveListGet(a), nullptr);
  ArchiveListFlush(1);
  EXPECT_EQ(ArchiveListGet(a), nullptr);
}

TEST_F(ArchiveListTest, AFullListClosesUnusedArchivesFirst) {
  const Bytes image = PackImage(DirNode("", {FileNode("f", Bytes{7})}));
  const int total = kArchiveListSlots + 2;
  for (int i = 0; i < total; ++i) WriteBytes(Posix("many/a" + std::to_string(i) + ".vna"), image);
  auto path = [&](int i) { return Win("many/a" + std::to_string(i) + ".vna"); };

  // All slots in use: nothing can be closed, the next archive is refused.
  std::vector<int> held;
  for (int i = 0; i < kArchiveListSlots; ++i) {
    int index = ArchiveListAcquire(path(i).c_str(), -1);
    ASSERT_GE(index, 0) << i;
    held.push_back(index);
  }
  EXPECT_EQ(ArchiveListAcquire(path(kArchiveListSlots).c_str(), -1), -1);

  // One released: it is closed to make room, the others stay.
  ArchiveListRelease(held[100]);
  int index = ArchiveListAcquire(path(kArchiveListSlots).c_str(), -1);
  ASSERT_EQ(index, held[100]);
  EXPECT_NE(ArchiveListGet(held[99]), nullptr);
  for (int h : held) ArchiveListRelease(h);
  // Now every other archive is unused: the next one flushes them all.
  int next = ArchiveListAcquire(path(kArchiveListSlots + 1).c_str(), -1);
  EXPECT_GE(next, 0);
  int open = 0;
  for (int i = 0; i < kArchiveListSlots; ++i) open += ArchiveListGet(i) != nullptr;
  EXPECT_EQ(open, 1);
}

}  // namespace
