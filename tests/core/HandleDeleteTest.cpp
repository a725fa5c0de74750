// Deleting records: lost flags on every way a record goes, DeleteAllHandles
// with and without a filter, and unregistering a type.
#include <gtest/gtest.h>

#include <vector>

#include "HandleTestSupport.h"
#include "core/VnMemory.h"

namespace {

// The tests remove scratch records by each route, directly, through the queue, by type or by
// unregistering, and check what remains in the table. A caller's int registered with
// SetHandleLostFlag serves as witness: it turns to -1 once the record is gone and is left alone
// while the record stays. KeepWhenAsked reads g_keepAll to veto deletions, so tests raise it just
// around the calls that should meet a veto, and SetUp lowers it again.
int g_keepAll = 0;
int KeepWhenAsked(HandleHeader*) { return g_keepAll ? 1 : 0; }
// Selects records whose first payload word is odd.
int OddPayloadOnly(HandleHeader* record) { return reinterpret_cast<TestRecord*>(record)->payload[0] % 2 == 1 ? 0 : 1; }

class HandleDeleteTest : public ScratchTypeTest {
 protected:
  void SetUp() override {
    ScratchTypeTest::SetUp();
    g_keepAll = 0;
  }
};

TEST_F(HandleDeleteTest, LostFlagIsSetByEveryWayARecordGoes) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. Those that ignore the
    // handle act on the whole type and so take the bystander too.
    void (*remove)(int handle);
  } cases[] = {
      {"DeleteHandle", [](int h) { DeleteHandle(h, 0, 0); }},
      {"DeleteAllHandles", [](int) { DeleteAllHandles(kScratchType, nullptr); }},
      {"deferred, then ProcessDeferredDeletes", [](int h) {
         DeleteHandle(h, 1, 0);
         ProcessDeferredDeletes(0);
       }},
      {"queued, then DeleteAllHandles", [](int h) {
         DeleteHandle(h, 1, 0);
         DeleteAllHandles(kScratchType, nullptr);
       }},
      {"UnregisterHandleType", [](int) { UnregisterHandleType(kScratchType); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Use(16, nullptr, KeepWhenAsked), 0);
    int h = CreateHandle(kScratchType, 0, -1);
    int bystander = CreateHandle(kScratchType, 0, -1);
    // 7 is neither the -1 written on loss nor a likely default, so a flag that was never written
    // shows up.
    int lost = 7;
    ASSERT_EQ(SetHandleLostFlag(h, &lost), 0);
    c.remove(h);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
    // One case has already unregistered the type, and a second attempt would return -1. The others
    // clean up here so that the next case can register it afresh.
    if (HandleManager.types[kScratchType].registered) {
      if (GetHandleRecord(bystander) != nullptr) DeleteHandle(bystander, 0, 0);
      UnregisterHandleType(kScratchType);
    }
  }
}

TEST_F(HandleDeleteTest, LostFlagStaysWhileTheDeleteCallbackKeepsTheRecord) {
  ASSERT_EQ(Use(16, nullptr, KeepWhenAsked), 0);
  int h = CreateHandle(kScratchType, 0, -1);
  int lost = 7;
  SetHandleLostFlag(h, &lost);
  g_keepAll = 1;
  // The call returns 0 even though the callback kept the record, so success does not prove
  // deletion; the lost flag and the lookup do.
  EXPECT_EQ(DeleteHandle(h, 0, 0), 0);
  EXPECT_EQ(lost, 7);
  EXPECT_NE(GetHandleRecord(h), nullptr);
  g_keepAll = 0;
  EXPECT_EQ(DeleteHandle(h, 0, 0), 0);
  EXPECT_EQ(lost, -1);
}

TEST_F(HandleDeleteTest, DeleteAllHandles) {
  struct Case {
    const char* name;
    HandleFilter filter;
    int queueSome;  // some records are queued for deferred deletion
    int keep;       // the delete callback keeps every record
    int expectedLeft;
  } cases[] = {
      {"every record", nullptr, 0, 0, 0},
      {"only what the filter selects", OddPayloadOnly, 0, 0, 5},
      {"queued records too", nullptr, 1, 0, 0},
      {"records the callback keeps are tried once", nullptr, 0, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Use(16, nullptr, KeepWhenAsked), 0);
    std::vector<int> handles;
    // The vector gets its full size up front because the records hold addresses of its elements,
    // which a later reallocation would leave dangling.
    std::vector<int> lost(10, 0);
    for (int i = 0; i < 10; ++i) {
      int h = CreateHandle(kScratchType, 0, -1);
      reinterpret_cast<TestRecord*>(GetHandleRecord(h))->payload[0] = i;
      SetHandleLostFlag(h, &lost[i]);
      // Records 0, 3, 6 and 9 are queued, so queued and unqueued records lie mixed when
      // DeleteAllHandles walks them.
      if (c.queueSome && i % 3 == 0) {
        ASSERT_EQ(DeleteHandle(h, 1, 0), 0);
      }
      handles.push_back(h);
    }
    g_keepAll = c.keep;
    EXPECT_EQ(DeleteAllHandles(kScratchType, c.filter), 0);  // returns, also with queued and kept records
    g_keepAll = 0;
    EXPECT_EQ(Table().count, c.expectedLeft);
    for (int i = 0; i < 10; ++i) {
      // The filter selects a record by returning 0, which it does for odd payloads. Of 0 to 9, the
      // records 1, 3, 5, 7 and 9 go and five are left.
      bool selected = c.filter == nullptr || i % 2 == 1;
      bool gone = selected && !c.keep;
      EXPECT_EQ(GetHandleRecord(handles[i]) == nullptr, gone) << i;
      EXPECT_EQ(lost[i], gone ? -1 : 0) << i;
    }
    EXPECT_EQ(Table().deferredCount, 0);
    ASSERT_EQ(UnregisterHandleType(kScratchType), 0);
  }
}

TEST_F(HandleDeleteTest, UnregisteringFreesEveryRecordAndTheTable) {
  // The baseline is taken before registration, so the final comparison covers the table's own
  // memory as well as the 40 records.
  int blocks = TrackedCount();
  ASSERT_EQ(Use(64, nullptr, KeepWhenAsked), 0);
  for (int i = 0; i < 40; ++i) CreateHandle(kScratchType, 0, -1);
  // One record is still queued when the type goes, so unregistering has to cope with a queue that
  // is not empty.
  DeleteHandle(Table().slots[3]->handle, 1, 0);
  g_keepAll = 1;  // not even a record its callback keeps outlives the table
  ASSERT_EQ(UnregisterHandleType(kScratchType), 0);
  g_keepAll = 0;
  EXPECT_EQ(TrackedCount(), blocks);
  EXPECT_EQ(Table().registered, 0);
  EXPECT_EQ(UnregisterHandleType(kScratchType), -1);
  EXPECT_EQ(CreateHandle(kScratchType, 0, -1), -1);
}

std::vector<int> g_dumped;
void DumpOne(HandleHeader* record) { g_dumped.push_back(record->handle); }

TEST_F(HandleDeleteTest, ResizedRecordsKeepTheirPlaceInBothLists) {
  ASSERT_EQ(Use(16, nullptr, nullptr, DumpOne), 0);
  std::vector<int> made;
  for (int i = 0; i < 4; ++i) made.push_back(CreateHandle(kScratchType, 0, -1));
  DeleteHandle(made[0], 0, 0);
  made.push_back(CreateHandle(kScratchType, 0, made[0]));  // index 0 again, created last
  // With the old handle dropped, made holds the indices 1, 2, 3, 0. Creation order and index order
  // now differ, and the dump can show which one is followed.
  made.erase(made.begin());
  ASSERT_EQ(HandleIndexOf(made.back()), 0);
  ASSERT_EQ(DeleteHandle(made[1], 1, 0), 0);               // queued
  // This is the last word of the original record, so finding it again proves that the old content
  // was carried over to its end.
  reinterpret_cast<TestRecord*>(GetHandleRecord(made[1]))->payload[3] = 99;

  // Growing may move a record in memory, so its neighbours in the creation list and in the
  // deferred queue must end up pointing to the new place. The second record is in both lists at
  // once. Pointers fetched before this loop are stale, hence the fresh lookup below.
  for (int h : made) ASSERT_EQ(ResizeHandleRecord(h, 4096), 0);
  auto* grown = reinterpret_cast<TestRecord*>(GetHandleRecord(made[1]));
  EXPECT_EQ(grown->header.size, 4096);
  EXPECT_EQ(grown->payload[3], 99);
  // The last byte of the enlarged record is zero, so the added space is cleared, not left with old
  // heap content.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(grown)[4095], 0);
  // A size that cannot hold even the header is refused.
  EXPECT_EQ(ResizeHandleRecord(made[0], sizeof(HandleHeader) - 1), -1);

  g_dumped.clear();
  EXPECT_EQ(DumpHandles(kScratchType), 0);
  EXPECT_EQ(g_dumped, made);  // creation order, not index order
  EXPECT_EQ(ProcessDeferredDeletes(0), 0);
  EXPECT_EQ(GetHandleRecord(made[1]), nullptr);
  g_dumped.clear();
  DumpHandles(kScratchType);
  // The record at index 2 has left the creation list through the queue, and the other three keep
  // their relative order.
  EXPECT_EQ(g_dumped, (std::vector<int>{made[0], made[2], made[3]}));
}

}  // namespace
