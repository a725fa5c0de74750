// The library's handle types, and the two messages of CreateHandle: the
// table limit and a failed record allocation, both naming the type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandleTestSupport.h"
#include "TestSupport.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"

namespace {

// The tests register real library types, push CreateHandle into its two failures, a full table and
// a failed allocation, and look for the exact message in the log. LogHasLine does that by
// comparing whole lines once their stamp is stripped. After each failure the tests also check that
// the table is unchanged and that creation works again. Types go through Register, which remembers
// them so that TearDown can unregister them.
bool LogHasLine(const std::string& text) {
  for (const std::string& line : ReadLogLines()) {
    if (StripLogStamp(line, false) == text) return true;
  }
  return false;
}

class HandleLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTestThreadMain();
    LogClose();
  }
  void TearDown() override {
    // The injected failure is switched off first, so it cannot reach the cleanup below or a later
    // test.
    TrackedFailNthAlloc(0);
    for (int type : registered_) UnregisterHandleType(type);
  }
  int Register(int type) {
    // No limit or name is passed, so both come from the library's own description of the type; the
    // tests depend on that for the limits and messages they expect.
    int result = RegisterKnownHandleType(type, sizeof(TestRecord), nullptr, nullptr, nullptr);
    // Only successful registrations are remembered, which keeps TearDown from unregistering a type
    // this test does not own.
    if (result == 0) registered_.push_back(type);
    return result;
  }
  std::vector<int> registered_;
};

TEST_F(HandleLimitTest, TypeNumbersNamesAndSizes) {
  struct Case {
    int type;
    const char* name;
    int maxCount;
  } cases[] = {
      {1, "Graph", 262144},   {2, "SoftImage", 8192},   {3, "Sound", 32768},
      {4, "SoftSound", 8192}, {5, "Music", 256},        {6, "Movie", 100},
      {7, "Mask", 32768},     {8, "Font", 256},         {12, "Shader", 4096},
      {13, "ModelBase", 32768}, {14, "Model", 32768},   {15, "VertexBuffer", 16384},
      {16, "IndexBuffer", 16384}, {17, "File", 32768},  {18, "ShadowMap", 8192},
      {19, "ShaderConstantBuffer", 32768}, {20, "Live2DModel", 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandleTypeDescription* d = FindHandleTypeDescription(c.type);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, c.name);
    EXPECT_EQ(d->maxCount, c.maxCount);
  }
  // These numbers probe below the first type, the gap between 8 and 12, just past 20, and further
  // out.
  for (int unregisteredHere : {0, 9, 10, 11, 21, 31}) EXPECT_EQ(FindHandleTypeDescription(unregisteredHere), nullptr);
}

TEST_F(HandleLimitTest, TableLimitIsLoggedWithTypeNameAndCount) {
  struct Case {
    int type;
    const char* line;
  } cases[] = {
      {VN_HANDLETYPE_MODEL, "Modelハンドルの数が限界数( 32768 )に達していて新たなハンドルを作成できません"},
      {VN_HANDLETYPE_MOVIE, "Movieハンドルの数が限界数( 100 )に達していて新たなハンドルを作成できません"},
      {VN_HANDLETYPE_FONT, "Fontハンドルの数が限界数( 256 )に達していて新たなハンドルを作成できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Register(c.type), 0);
    const int maxCount = FindHandleTypeDescription(c.type)->maxCount;
    for (int i = 0; i < maxCount; ++i) ASSERT_GE(CreateHandle(c.type, 0, -1), 0) << i;
    // The message must not appear while the table is merely full. For Movie, 100 handles succeed
    // silently and the 101st returns -1 and logs the line.
    EXPECT_FALSE(LogHasLine(c.line));
    EXPECT_EQ(CreateHandle(c.type, 0, -1), -1);
    EXPECT_TRUE(LogHasLine(c.line));
    EXPECT_EQ(HandleManager.types[c.type].count, maxCount);
    // One place freed: creation works again.
    ASSERT_EQ(DeleteHandle(HandleManager.types[c.type].slots[7]->handle, 0, 0), 0);
    // Slot 7 is the only free one in a full table, so the new handle must land there.
    EXPECT_EQ(HandleIndexOf(CreateHandle(c.type, 0, -1)), 7);
  }
}

TEST_F(HandleLimitTest, FailedRecordAllocationIsLoggedAndCostsNothing) {
  struct Case {
    int type;
    const char* line;
  } cases[] = {
      {VN_HANDLETYPE_GRAPH, "Graphハンドルのデータを格納するメモリ領域の確保に失敗しました"},
      {VN_HANDLETYPE_SHADERCONSTANTBUFFER, "ShaderConstantBufferハンドルのデータを格納するメモリ領域の確保に失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Register(c.type), 0);
    int first = CreateHandle(c.type, 0, -1);
    ASSERT_GE(first, 0);
    // A reference, so the checks after the failure read the live table while the counts below are
    // copies from before it.
    HandleTypeTable& table = HandleManager.types[c.type];
    int count = table.count, counter = table.checkCounter, blocks = TrackedCount();

    // The argument 1 makes the very next tracked allocation fail, so nothing that allocates
    // tracked memory may be put between this line and the CreateHandle under test.
    TrackedFailNthAlloc(1);
    EXPECT_EQ(CreateHandle(c.type, 0, -1), -1);
    TrackedFailNthAlloc(0);
    EXPECT_TRUE(LogHasLine(c.line));
    EXPECT_EQ(table.count, count);
    EXPECT_EQ(table.checkCounter, counter);
    EXPECT_EQ(table.highest, HandleIndexOf(first));
    EXPECT_EQ(TrackedCount(), blocks);

    int next = CreateHandle(c.type, 0, -1);
    // The failed attempt used up no slot: the next record takes the index directly after the
    // first.
    EXPECT_EQ(HandleIndexOf(next), HandleIndexOf(first) + 1);
    // The check number moves on by one per successful creation and wraps after 254: a counter of 5
    // gives 6, and 254 gives 0.
    EXPECT_EQ(HandleCheckOf(next), counter == 254 ? 0 : counter + 1);
  }
}

}  // namespace
