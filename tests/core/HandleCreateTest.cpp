// Handle values: where CreateHandle puts a record, the check values it gives
// out, reuse handles, and what validation rejects.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "HandleTestSupport.h"

namespace {

using HandleCreateTest = ScratchTypeTest;

// Creates and deletes handles in small scratch tables and checks the resulting values bit by bit.
// A handle holds its slot index in the low 18 bits, a check value from bit 18 and its type from
// bit 26. The check value moves on with each newly numbered handle, which is how an old handle is
// told from a newer one in the same slot. Use registers the scratch type with a given table size,
// and a test that goes through several tables must unregister the type between rounds, since
// registering it twice fails.
int IndexOfSlot(HandleTypeTable& table, int index) {
  HandleHeader* record = table.slots[index];
  return record != nullptr ? record->handle : -1;
}

TEST_F(HandleCreateTest, IndexChoice) {
  struct Case {
    const char* name;
    int maxCount;
    int create;                   // handles made first (indices 0 .. create - 1)
    std::vector<int> deleteIndices;
    std::vector<int> nextIndices;  // where the following creations land
  } cases[] = {
      {"fills upward", 16, 5, {}, {5, 6, 7}},
      {"highest falls back when its record goes", 16, 5, {4, 3}, {3, 4, 5}},
      {"an emptied table starts at 0 again", 16, 3, {0, 1, 2}, {0, 1}},
      {"top reached: lowest - 1 while lowest >= 2", 16, 16, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
      {"top reached, lowest 0: first free slot", 8, 8, {3, 6}, {3, 6}},
      {"top reached, lowest 1: first free slot from 0", 8, 8, {0, 5}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Use(c.maxCount), 0);
    std::vector<int> handles;
    for (int i = 0; i < c.create; ++i) {
      handles.push_back(CreateHandle(kScratchType, 0, -1));
      ASSERT_EQ(HandleIndexOf(handles.back()), i);
    }
    // Deletion order follows the row.
    for (int index : c.deleteIndices) ASSERT_EQ(DeleteHandle(handles[index], 0, 0), 0);
    // In the row with 16 records, deleting 0 to 4 leaves 5 as the lowest index. New handles then
    // take 4, 3, 2 and 1, and once the lowest is 1 the search for the first free slot finds 0.
    for (int expected : c.nextIndices) {
      int h = CreateHandle(kScratchType, 0, -1);
      ASSERT_GE(h, 0);
      EXPECT_EQ(HandleIndexOf(h), expected);
      EXPECT_EQ(IndexOfSlot(Table(), expected), h);
    }
    // Rows that end with a full table also check that one more creation fails.
    if (Table().count == c.maxCount) {
      EXPECT_EQ(CreateHandle(kScratchType, 0, -1), -1);
    }
    ASSERT_EQ(UnregisterHandleType(kScratchType), 0);
  }
}

TEST_F(HandleCreateTest, CheckValueWrapsAfter254To0) {
  ASSERT_EQ(Use(16), 0);
  int first = CreateHandle(kScratchType, 0, -1);
  ASSERT_GE(first, 0);
  // The counter is not reset by registration, so the starting value depends on what ran before and
  // is read here.
  int start = HandleCheckOf(first);
  DeleteHandle(first, 0, 0);
  // Walk the counter to just before the wrap.
  for (int c = start; c != 253;) {
    int h = CreateHandle(kScratchType, 0, -1);
    c = HandleCheckOf(h);
    // Deleting at once empties the table, so the next handle gets index 0 again.
    DeleteHandle(h, 0, 0);
  }
  struct Step {
    int check;
  } steps[] = {{254}, {0}, {1}, {2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.check);
    int h = CreateHandle(kScratchType, 0, -1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(HandleCheckOf(h), s.check);
    // The index part is 0, so the value consists of check and type alone: check 1 adds 0x40000 to
    // the type bits.
    EXPECT_EQ(h, (s.check << 18) | (kScratchType << 26));
    HandleHeader* record = GetHandleRecord(h);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->check, s.check);
    EXPECT_EQ(record->handle, h);
    DeleteHandle(h, 0, 0);
  }
}

TEST_F(HandleCreateTest, CheckCounterSurvivesRegisteringAgain) {
  ASSERT_EQ(Use(16), 0);
  int before = CreateHandle(kScratchType, 0, -1);
  // The first handle is still live here, so unregistering has to discard its record.
  ASSERT_EQ(UnregisterHandleType(kScratchType), 0);
  ASSERT_EQ(Use(16), 0);
  int after = CreateHandle(kScratchType, 0, -1);
  EXPECT_EQ(HandleIndexOf(after), HandleIndexOf(before));
  // The counter advances by one, or from 254 to 0, although the table was built anew.
  EXPECT_EQ(HandleCheckOf(after), HandleCheckOf(before) == 254 ? 0 : HandleCheckOf(before) + 1);
  // The index is occupied again, so it is the differing check value that rejects the old handle.
  EXPECT_EQ(GetHandleRecord(before), nullptr);
}

TEST_F(HandleCreateTest, HeaderOfANewRecord) {
  ASSERT_EQ(Use(16), 0);
  struct Case {
    const char* name;
    int asyncFlag;
    int asyncCount;
  } cases[] = {{"ready", 0, 0}, {"loading", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = CreateHandle(kScratchType, c.asyncFlag, -1);
    // The cast relies on the header being at the start of TestRecord.
    auto* record = reinterpret_cast<TestRecord*>(GetHandleRecord(h));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->header.handle, h);
    EXPECT_EQ(record->header.size, static_cast<int>(sizeof(TestRecord)));
    EXPECT_EQ(record->header.asyncCount, c.asyncCount);
    EXPECT_EQ(record->header.asyncTask, -1);
    EXPECT_EQ(record->header.lostFlag, nullptr);
    EXPECT_EQ(record->header.deferred, 0);
    // The payload starts zeroed, so a new record shows nothing of an earlier one.
    for (int v : record->payload) EXPECT_EQ(v, 0);
    EXPECT_EQ(IsHandleLoading(h), c.asyncCount);
    if (c.asyncFlag) EndHandleAsyncLoad(h);  // a loading record is waited for when deleted
  }
}

TEST_F(HandleCreateTest, ReuseHandle) {
  struct Case {
    const char* name;
    int slotFree;        // the reuse handle's record was deleted first
    int forgedIndex;     // >= 0: the reuse handle carries this index instead
    int expectSameValue;
    int expectedIndex;
  } cases[] = {
      {"free slot: the same value again", 1, -1, 1, 0},
      {"slot taken: a new handle in the normal place", 0, -1, 0, 2},
      {"index outside the table: a new handle in the normal place", 1, 100, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Use(16), 0);
    int a = CreateHandle(kScratchType, 0, -1);
    int b = CreateHandle(kScratchType, 0, -1);
    ASSERT_EQ(HandleIndexOf(a), 0);
    if (c.slotFree) {
      ASSERT_EQ(DeleteHandle(a, 0, 0), 0);
    }
    // Type and check value are kept and only the index is replaced, with 100 lying outside the 16
    // slots.
    int reuse = c.forgedIndex >= 0 ? (a & ~kHandleIndexMask) | c.forgedIndex : a;
    // Handles a and b take indices 0 and 1, so the normal place is 2, even when slot 0 has been
    // freed.
    int r = CreateHandle(kScratchType, 0, reuse);
    ASSERT_GE(r, 0);
    EXPECT_EQ(HandleIndexOf(r), c.expectedIndex);
    if (c.expectSameValue) {
      // The old check value comes back too, so copies of the deleted handle become valid again.
      EXPECT_EQ(r, a);
      EXPECT_NE(GetHandleRecord(a), nullptr);
      // Reuse does not consume a check value.
      int next = CreateHandle(kScratchType, 0, -1);
      EXPECT_EQ(HandleCheckOf(next), HandleCheckOf(b) == 254 ? 0 : HandleCheckOf(b) + 1);
    } else {
      EXPECT_NE(r, reuse);
      // The fallback numbers the handle like any other creation, one step after b.
      EXPECT_EQ(HandleCheckOf(r), HandleCheckOf(b) == 254 ? 0 : HandleCheckOf(b) + 1);
    }
    ASSERT_EQ(UnregisterHandleType(kScratchType), 0);
  }
}

TEST_F(HandleCreateTest, InvalidHandlesAreRejectedAndChangeNothing) {
  constexpr int kOtherType = 26;
  ASSERT_EQ(Use(16), 0);
  ASSERT_EQ(RegisterHandleType(kOtherType, sizeof(TestRecord), 16, nullptr, nullptr, nullptr, "Other"), 0);
  int live = CreateHandle(kScratchType, 0, -1);
  int other = CreateHandle(kOtherType, 0, -1);
  int deleted = CreateHandle(kScratchType, 0, -1);
  ASSERT_EQ(DeleteHandle(deleted, 0, 0), 0);
  // Keeps the old value while the record is deleted and its index is given out again.
  int stale = live;
  ASSERT_EQ(DeleteHandle(live, 0, 0), 0);
  live = CreateHandle(kScratchType, 0, -1);  // takes the same index again
  ASSERT_EQ(HandleIndexOf(live), HandleIndexOf(stale));
  // Same type and index, so the difference can only be in the check value.
  ASSERT_NE(live, stale);

  // Several rows change one field of the live handle, so a lookup that ignored that field would
  // reach the live record. The largest int32 has check bits of 255, a value the counter skips.
  // Index 16 is the first one beyond a table of 16.
  struct Case {
    const char* name;
    int value;
  } cases[] = {
      {"-1", -1},
      {"largest int32", INT_MAX},
      {"smallest int32", INT_MIN},
      {"a handle of another type", other},
      {"a type that is not registered", (live & ~kHandleTypeMask) | (25 << 26)},
      {"an index beyond the table", (live & ~kHandleIndexMask) | 16},
      {"a forged check value", live ^ (1 << 18)},
      {"a deleted handle", deleted},
      {"a stale handle whose index is taken again", stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = Table().count;
    int lost = 0;
    EXPECT_EQ(GetHandleRecordOfType(c.value, kScratchType), nullptr);
    // This handle is valid for its own type, so the general lookup accepts it and only the typed
    // lookup above must refuse it.
    if (c.value != other) {
      EXPECT_EQ(GetHandleRecord(c.value), nullptr);
    }
    // The calls below would really act on that handle, so its row ends here.
    if (c.value == other) continue;
    EXPECT_EQ(DeleteHandle(c.value, 0, 0), -1);
    // The second argument selects another way of deleting; the deferredCount check below shows
    // that nothing was put off for later either.
    EXPECT_EQ(DeleteHandle(c.value, 1, 0), -1);
    EXPECT_EQ(IsHandleLoading(c.value), -1);
    EXPECT_EQ(SetHandleLostFlag(c.value, &lost), -1);
    EXPECT_EQ(AddHandleAsyncLoad(c.value, 3), -1);
    EXPECT_EQ(EndHandleAsyncLoad(c.value), -1);
    EXPECT_EQ(ResizeHandleRecord(c.value, 256), -1);
    EXPECT_EQ(WaitHandleLoaded(c.value), -1);
    EXPECT_EQ(Table().count, count);
    EXPECT_EQ(Table().deferredCount, 0);
    // A rejected call must leave the live record as it was: the count of 3 calls on loads and the
    // lost flag would otherwise show up here.
    HandleHeader* record = GetHandleRecord(live);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->asyncCount, 0);
    EXPECT_EQ(record->lostFlag, nullptr);
  }
  EXPECT_NE(GetHandleRecordOfType(other, kOtherType), nullptr);
  UnregisterHandleType(kOtherType);
}

TEST_F(HandleCreateTest, RegistrationRejectsBadArguments) {
  struct Case {
    const char* name;
    // Types 0 and 32 lie just outside the accepted range on either side. 18 index bits can number
    // 2^18 = 262144 records, so 262145 is one too many.
    int type, recordSize, maxCount;
  } cases[] = {
      {"type 0", 0, sizeof(TestRecord), 16},
      {"type 32", 32, sizeof(TestRecord), 16},
      {"record smaller than the header", kScratchType, sizeof(HandleHeader) - 1, 16},
      {"no records", kScratchType, sizeof(TestRecord), 0},
      {"more records than 18 index bits", kScratchType, sizeof(TestRecord), 262145},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegisterHandleType(c.type, c.recordSize, c.maxCount, nullptr, nullptr, nullptr, "Bad"), -1);
  }
  ASSERT_EQ(Use(16), 0);
  // The second registration fails even though its arguments equal the first.
  EXPECT_EQ(Use(16), -1);  // already registered
  EXPECT_EQ(UnregisterHandleType(25), -1);
}

}  // namespace
