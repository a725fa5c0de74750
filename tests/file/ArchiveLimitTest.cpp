// The open-file table holds 32,768 files; the next open fails with the
// limit message, and a freed slot can be taken again.
#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

using ArchiveLimitTest = ArchiveTest;

TEST_F(ArchiveLimitTest, TheOpenAfterTheLimitFailsWithTheMessage) {
  // A coded entry: it is decoded at open and holds no file descriptor.
  vnarc::PackOptions options;
  options.coding = vnarc::Coding::Lz;
  PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("x.txt", TextBytes(200, 1))}), options);
  WriteBytes(Posix("plain.txt"), Bytes{1, 2, 3});
  const std::u16string entryPath = Win("data/x.txt");
  const std::u16string plainPath = Win("plain.txt");
  FileAccessTable* table = GetFileAccessTable();
  const char* kLimit = "同時に開けるファイルの数が限界を超えました";
  const int before = CountLogLines(kLimit);

  std::vector<FileStreamHandle> handles;
  handles.reserve(kOpenFileLimit);
  for (int i = 0; i < kOpenFileLimit; ++i) {
    FileStreamHandle h = table->FileOpen(entryPath.c_str(), 0, 1, 0);
    if (h == 0) break;
    handles.push_back(h);
  }
  ASSERT_EQ(handles.size(), static_cast<size_t>(kOpenFileLimit));
  EXPECT_EQ(FileTableOpenCount(), kOpenFileLimit);

  EXPECT_EQ(table->FileOpen(entryPath.c_str(), 0, 1, 0), 0u);  // the 32,769th
  EXPECT_EQ(table->FileOpen(plainPath.c_str(), 0, 1, 0), 0u);  // plain files count alike
  EXPECT_EQ(CountLogLines(kLimit), before + 2);

  // Every handle is distinct and reads its own copy.
  uint8_t first[8], last[8];
  EXPECT_EQ(table->FileRead(first, 1, 8, handles.front()), 8u);
  EXPECT_EQ(table->FileRead(last, 1, 8, handles.back()), 8u);
  EXPECT_EQ(std::memcmp(first, last, 8), 0);

  table->FileClose(handles[12345]);
  FileStreamHandle again = table->FileOpen(plainPath.c_str(), 0, 1, 0);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(table->FileGetKind(again), 0);
  handles[12345] = again;
  EXPECT_EQ(table->FileOpen(plainPath.c_str(), 0, 1, 0), 0u);

  for (FileStreamHandle h : handles) EXPECT_EQ(table->FileClose(h), 0);
  EXPECT_EQ(FileTableOpenCount(), 0);
  EXPECT_EQ(CountLogLines(kLimit), before + 3);
}

}  // namespace
