// Directory search inside an archive through the file-access table: '*'
// and '?', names in their written case, "." and "..", sizes and times.
#include "ArchiveTestSupport.h"
#include "base/VnWinAPI.h"

namespace {

using namespace archive_test;

// The return value is built from out as a C string, so the conversion has to leave a terminator
// within the 1200 bytes.
std::string Utf8(const char16_t* wide) {
  char out[1200];
  ConvertString(wide, -1, VN_CHARCODE_UTF16LE, out, sizeof(out), VN_CHARCODE_UTF8);
  return out;
}

// SetUp packs one small tree into DATA.VNA, and the tests address it as if it were a folder named
// data. Expected results follow the order of the root nodes, so moving, adding or resizing a node
// means changing the tables and indexes below.
class ArchiveFindTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    std::vector<vnarc::TreeNode> sub;
    sub.push_back(FileNode("Deep.bin", Bytes(7, 1)));
    std::vector<vnarc::TreeNode> root;
    root.push_back(FileNode("Readme.txt", Bytes(11, 2)));
    root.push_back(DirNode("Sub", std::move(sub)));
    root.push_back(FileNode("model.MQO", Bytes(1234, 3)));
    root.push_back(FileNode("a.txt", Bytes(1, 4)));
    root.push_back(FileNode("ab.txt", Bytes(2, 5)));
    root.push_back(FileNode("テクスチャ.png", Bytes(3, 6)));
    PackTo(Posix("DATA.VNA"), DirNode("", std::move(root)));
  }

  // Every name a pattern finds, in order, "|"-separated; "-" when none.
  std::string Search(const std::string& pattern) {
    // FileFindFirst already fills info with the first hit, so the loop takes the name before
    // asking for the next one. A search of -1 has nothing to close and returns early.
    FileAccessTable* table = GetFileAccessTable();
    FileInfo info;
    std::u16string path = Win(pattern);
    intptr_t search = table->FileFindFirst(path.c_str(), &info);
    if (search == -1) return "-";
    std::string names;
    do {
      if (!names.empty()) names += "|";
      names += Utf8(info.Name);
    } while (table->FileFindNext(search, &info) == 0);
    table->FileFindClose(search);
    return names;
  }
};

TEST_F(ArchiveFindTest, PatternsMatchUpperCasedNamesInTableOrder) {
  struct Case {
    const char* pattern;
    const char* found;
  };
  // "*.*" needs a dot in the name, so it drops Sub but keeps ".", where both stars match nothing.
  // The root lists no "..", while Sub lists both.
  const Case cases[] = {
      {"data/*", "Readme.txt|Sub|model.MQO|a.txt|ab.txt|テクスチャ.png|."},
      {"data/*.*", "Readme.txt|model.MQO|a.txt|ab.txt|テクスチャ.png|."},
      {"data/*.TXT", "Readme.txt|a.txt|ab.txt"},
      {"DATA\\?.txt", "a.txt"},
      {"data/??.txt", "ab.txt"},
      {"data/*b*", "Sub|ab.txt"},  // upper-cased: SUB has a B too
      {"data/readme.txt", "Readme.txt"},
      {"data/*.mqo", "model.MQO"},
      {"data/テクスチャ.*", "テクスチャ.png"},
      {"data/?????.png", "テクスチャ.png"},  // '?' is one character, not one byte
      {"data/sub/*", "Deep.bin|.|.."},
      {"data/Sub/..", ".."},
      {"data/sub/*.bin", "Deep.bin"},
      {"data/*.none", "-"},
      {"data/nosuchdir/*", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.pattern), c.found) << c.pattern;
}

TEST_F(ArchiveFindTest, InfoCarriesDirectoryFlagSizeAndLocalTimes) {
  FileAccessTable* table = GetFileAccessTable();
  FileInfo info;
  intptr_t search = table->FileFindFirst(Win("data/*").c_str(), &info);
  ASSERT_NE(search, -1);
  // info is overwritten by the next call, so the first hit is copied in before the loop.
  std::vector<FileInfo> all{info};
  while (table->FileFindNext(search, &info) == 0) all.push_back(info);
  table->FileFindClose(search);
  // Six root nodes plus "." make seven; stopping here on a mismatch keeps the fixed indexes below
  // in range.
  ASSERT_EQ(all.size(), 7u);

  EXPECT_EQ(all[0].IsDirectory, 0);
  EXPECT_EQ(all[0].Size, 11);
  EXPECT_EQ(all[1].IsDirectory, 1);
  EXPECT_EQ(all[2].Size, 1234);
  EXPECT_EQ(all[6].IsDirectory, 1);  // "."
  EXPECT_EQ(all[6].Size, 0);
  EXPECT_EQ(all[6].LastWriteTime.Year, 0);

  // The times are the stored file times in local time.
  FILETIME stored, local;
  // FILETIME counts 100-nanosecond steps from 1601, so this value is 2021-01-01 00:00 UTC, split
  // into low and high 32 bits. West of UTC the local date is still 31 December 2020, so the
  // expected fields are converted, not written as constants.
  stored.dwLowDateTime = static_cast<DWORD>(132539328000000000ULL);
  stored.dwHighDateTime = static_cast<DWORD>(132539328000000000ULL >> 32);
  SYSTEMTIME expected;
  ASSERT_TRUE(WinAPI.FileTimeToLocalFileTime(&stored, &local));
  ASSERT_TRUE(WinAPI.FileTimeToSystemTime(&local, &expected));
  EXPECT_EQ(all[0].LastWriteTime.Year, expected.wYear);
  EXPECT_EQ(all[0].LastWriteTime.Mon, expected.wMonth);
  EXPECT_EQ(all[0].LastWriteTime.Day, expected.wDay);
  EXPECT_EQ(all[0].LastWriteTime.Hour, expected.wHour);
  EXPECT_TRUE(all[0].CreationTime.Year == 2020 || all[0].CreationTime.Year == 2019);  // 2020-01-01 UTC
}

// Where no archive stands in, the platform search answers.
TEST_F(ArchiveFindTest, PlainFoldersUseThePlatformSearch) {
  WriteBytes(Posix("plain/one.txt"), Bytes(3, 1));
  EXPECT_EQ(Search("plain/*.txt"), "one.txt");
  // "-" here shows that a miss on disk also comes back as -1, as it does inside an archive.
  EXPECT_EQ(Search("plain/*.bin"), "-");
}

}  // namespace
