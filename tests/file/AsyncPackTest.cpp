// Task parameters: packed once to measure and once to write, read back in
// the same order, and never outside the task's block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestSupport.h"
#include "core/VnLog.h"

namespace {

// Works on task records alone, without a pool. The tasks are never queued, so the fixture keeps
// ownership and frees them.
class AsyncPackTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeLoaderMainThread(); }
  void TearDown() override {
    // Switched off here as well, so that a test left early by a failed assertion doesn't make a
    // later test's allocation fail.
    TrackedFailNthAlloc(0);
    for (AsyncTask* t : tasks_) VN_FREE(t);
  }
  // Records the task before the test sees it, so it is freed even when an ASSERT returns early. A
  // failed allocation is passed on as null and not recorded.
  AsyncTask* Alloc(int bytes) {
    AsyncTask* t = AsyncAllocTask(bytes);
    if (t != nullptr) tasks_.push_back(t);
    return t;
  }
  // The parameters lie directly behind the task record, in the same block.
  static const unsigned char* Params(AsyncTask* t) { return reinterpret_cast<const unsigned char*>(t + 1); }
  std::vector<AsyncTask*> tasks_;
};

int g_target = 0;

// The same routine measures (null task) and writes.
int Pack(AsyncTask* task, int* offset) {
  // The puts return 0 or -1, so the OR stays 0 only if every one of them succeeded.
  int r = 0;
  r |= AsyncPutInt(task, offset, 7);
  r |= AsyncPutPointer(task, offset, &g_target);
  r |= AsyncPutString(task, offset, u"名前");
  r |= AsyncPutString(task, offset, nullptr);
  r |= AsyncPutBytes(task, offset, "abc", 3);
  r |= AsyncPutBytes(task, offset, nullptr, 0);
  r |= AsyncPutInt(task, offset, -1);
  return r;
}

TEST_F(AsyncPackTest, MeasureWriteAndReadBack) {
  int size = 0;
  ASSERT_EQ(Pack(nullptr, &size), 0);
  // In order: int, pointer, length plus two characters and terminator, null string, length plus
  // three bytes, empty block, int. Together that is 33 bytes, without padding between the fields.
  EXPECT_EQ(size, 4 + 8 + (2 + 6) + 2 + (2 + 3) + 2 + 4);
  AsyncTask* task = Alloc(size);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->ParamSize, size);
  int offset = 0;
  ASSERT_EQ(Pack(task, &offset), 0);
  EXPECT_EQ(offset, size);

  // Offsets follow from the sizes before them: the first string starts at 4 + 8 = 12, its text at
  // 14, the null string at 12 + 8 = 20. The pointer at offset 4 is left out because its bytes
  // change with the address; it is compared when read back.
  struct Field {
    const char* name;
    int at;
    std::vector<unsigned char> bytes;
  } fields[] = {
      {"int", 0, {7, 0, 0, 0}},
      {"string length: bytes with terminator + 2", 12, {8, 0}},
      {"string text and terminator", 14, {0x0D, 0x54, 0x4D, 0x52, 0, 0}},
      {"null string: length 2 only", 20, {2, 0}},
      {"byte block length: 3 + 2", 22, {5, 0, 'a', 'b', 'c'}},
      {"empty byte block", 27, {2, 0}},
      {"last int", 29, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(std::vector<unsigned char>(Params(task) + f.at, Params(task) + f.at + f.bytes.size()), f.bytes);
  }

  offset = 0;
  EXPECT_EQ(AsyncGetInt(task, &offset), 7);
  EXPECT_EQ(AsyncGetPointer(task, &offset), &g_target);
  const char16_t* text = AsyncGetString(task, &offset);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"名前");
  // A length of 2 covers only the length itself, which is how null comes back as null; the offset
  // still moves past those two bytes.
  EXPECT_EQ(AsyncGetString(task, &offset), nullptr);
  int n = -1;
  const void* bytes = AsyncGetBytes(task, &offset, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  EXPECT_EQ(AsyncGetBytes(task, &offset, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(AsyncGetInt(task, &offset), -1);
  EXPECT_EQ(offset, size);
}

TEST_F(AsyncPackTest, NothingIsWrittenOrReadOutsideTheBlock) {
  AsyncTask* task = Alloc(6);
  ASSERT_NE(task, nullptr);
  struct Case {
    const char* name;
    int (*put)(AsyncTask* task, int* offset);
  } cases[] = {
      {"int", [](AsyncTask* t, int* o) { return AsyncPutInt(t, o, 1); }},
      {"pointer", [](AsyncTask* t, int* o) { return AsyncPutPointer(t, o, t); }},
      {"string", [](AsyncTask* t, int* o) { return AsyncPutString(t, o, u"xy"); }},
      {"bytes", [](AsyncTask* t, int* o) { return AsyncPutBytes(t, o, "abcd", 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The smallest of the four needs 4 bytes, and "abcd" needs 2 + 4 = 6. A refused put leaves the
    // offset where it was.
    int offset = 4;  // two bytes left
    EXPECT_EQ(c.put(task, &offset), -1);
    EXPECT_EQ(offset, 4);
    offset = -1;
    EXPECT_EQ(c.put(task, &offset), -1);
  }
  int offset = 0;
  EXPECT_EQ(AsyncPutBytes(task, &offset, "abcd", 4), 0);  // exactly fits
  EXPECT_EQ(offset, 6);

  // Blocks whose 2-byte length cannot hold them are refused, measuring or not.
  std::vector<char> big(70000, 'x');
  offset = 0;
  // The stored length includes its own two bytes: 65534 + 2 = 65536 no longer fits in 16 bits,
  // while 65533 + 2 = 65535 just does.
  EXPECT_EQ(AsyncPutBytes(nullptr, &offset, big.data(), 65534), -1);
  EXPECT_EQ(AsyncPutBytes(nullptr, &offset, big.data(), 65533), 0);

  // Reading: a forged length, a text without its terminator, an int past the end.
  unsigned char* params = reinterpret_cast<unsigned char*>(task + 1);
  // Claims 200 bytes inside a block of 6. The read must give null and a size of 0 without moving
  // the offset.
  params[0] = 200;
  params[1] = 0;
  offset = 0;
  int n = -1;
  EXPECT_EQ(AsyncGetBytes(task, &offset, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(offset, 0);
  // Now the length matches the block, but the four bytes after it are the characters a and b with
  // no terminator, so returning the text would let a caller read past the end.
  params[0] = 6;
  params[2] = 'a';
  params[3] = 0;
  params[4] = 'b';
  params[5] = 0;
  EXPECT_EQ(AsyncGetString(task, &offset), nullptr);
  EXPECT_EQ(offset, 0);
  offset = 4;
  // 0 is also a valid stored value, so the unmoved offset is what distinguishes a failed read.
  EXPECT_EQ(AsyncGetInt(task, &offset), 0);
  EXPECT_EQ(AsyncGetPointer(task, &offset), nullptr);
  EXPECT_EQ(offset, 4);
}

TEST_F(AsyncPackTest, TaskAllocation) {
  LogClose();
  AsyncTask* task = Alloc(100);
  ASSERT_NE(task, nullptr);
  // -1 means that the task has no slot in the table yet.
  EXPECT_EQ(task->Index, -1);
  EXPECT_EQ(task->Started, 0);
  EXPECT_EQ(task->DoneFlag, nullptr);
  EXPECT_EQ(Alloc(-1), nullptr);

  // Makes the next tracked allocation fail. The size in the log line is that of the whole block:
  // 140 for 100 bytes of parameters, so the record itself takes 40.
  TrackedFailNthAlloc(1);
  EXPECT_EQ(Alloc(100), nullptr);
  TrackedFailNthAlloc(0);
  bool found = false;
  for (const std::string& line : ReadLogLines()) {
    if (StripLogStamp(line, false) == "非同期読み込みデータを格納するメモリ領域 140Byte の確保に失敗しました") found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
