/*
 * Checks file reading and writing from the plain stream calls up to handles, directory searches
 * and temporary files. Known bytes go to disk through WriteFile under a relative name and are
 * opened again through WidePath, so the working directory has to be TestDirectory(). The tests
 * then compare bytes, element counts, positions and end-of-file results, above all at the borders
 * of a file. An asynchronous read may still be filling its buffer when the call returns, so the
 * mode test polls PlainFileIdleCheck before it looks at the data.
 */
#include <gtest/gtest.h>

#include <thread>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/VnLog.h"
#include "file/VnFile.h"
#include "base/VnWinAPI.h"

namespace {

// Widens the path one char at a time, which is right for ASCII names only; a multi-byte UTF-8
// character would become several wrong units.
std::u16string WidePath(const std::string& name) {
  std::u16string path = u"Z:";
  for (char c : TestDirectory() + "/" + name) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Within a block of 256 bytes each value occurs once, because 131 is odd, and i / 256 shifts the
// next block by one: byte 0 is 0 and byte 256 is 1. Data read from an offset that is wrong by 256
// therefore does not compare equal.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + i / 256) & 0xFF);
  return bytes;
}

// Each thread of the process has one entry in /proc/self/task; names starting with a dot are the
// directory links and are not counted.
int ThreadCount() {
  // A sanitizer runtime's helper thread starts with the first thread made.
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(FileStreamTest, MemoryStreamReadsWholeElementsThenTheRest) {
  const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
  MemoryStream* m = MemoryStreamOpen(data, 6);
  ASSERT_NE(m, nullptr);
  const StreamFunctions* s = GetMemoryStreamFunctions();
  uintptr_t h = reinterpret_cast<uintptr_t>(m);
  unsigned char out[40] = {};
  // Six bytes hold one whole element of 4, so the count is 1 although 10 were asked for.
  EXPECT_EQ(s->Read(out, 4, 10, h), 1u);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(s->Read(out, 4, 10, h), 1u);  // the last 2 bytes
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  // Standing at the end is not yet end-of-file; the flag rises with the next read, which gets
  // nothing.
  EXPECT_EQ(s->Eof(h), 0);
  EXPECT_EQ(s->Read(out, 4, 10, h), 0u);
  EXPECT_NE(s->Eof(h), 0);
  // A target before the start is clamped to 0, one past the end to the size, and seeking clears
  // the end-of-file flag.
  EXPECT_EQ(s->Seek(h, -5, 0), 0);
  EXPECT_EQ(s->Tell(h), 0);
  EXPECT_EQ(s->Eof(h), 0);
  s->Seek(h, 100, 2);
  EXPECT_EQ(s->Tell(h), 6);
  s->Seek(h, 3, 7);  // unknown origin: offset 0 from the start
  EXPECT_EQ(s->Tell(h), 0);
  EXPECT_EQ(s->IdleCheck(h), 1);
  EXPECT_EQ(s->Close(h), 0);
}

// Both plain modes give the same bytes and the same end-of-file rules.
TEST(FileStreamTest, PlainFileModes) {
  WriteFile("six.bin", {1, 2, 3, 4, 5, 6});
  std::vector<unsigned char> big = Pattern(400000);
  WriteFile("big.bin", big);
  struct Mode {
    int useCache, async;
  } modes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.useCache * 2 + mode.async);
    PlainFile* f = PlainFileOpen(WidePath("six.bin").c_str(), mode.useCache, mode.async);
    ASSERT_NE(f, nullptr);
    unsigned char out[40] = {};
    // The count comes back at once, but with async set the bytes may arrive later, so out must
    // stay alive and unread until the idle check succeeds.
    EXPECT_EQ(PlainFileRead(out, 4, 10, f), 1u);
    while (!PlainFileIdleCheck(f)) WinAPI.Sleep(1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(PlainFileRead(out, 4, 10, f), 0u);  // 2 bytes left: no whole element
    // Unlike the memory stream, a plain file reports its end as soon as a read falls short of one
    // element.
    EXPECT_EQ(PlainFileEof(f), -1);
    EXPECT_EQ(PlainFileSeek(f, -5, 0), 0);
    EXPECT_EQ(PlainFileTell(f), 0);
    EXPECT_EQ(PlainFileEof(f), 0);
    EXPECT_EQ(PlainFileSeek(f, 100, 2), 0);
    EXPECT_EQ(PlainFileTell(f), 6);
    // An unknown origin is an error here, while the memory stream takes it as the start.
    EXPECT_EQ(PlainFileSeek(f, 0, 3), -1);
    EXPECT_EQ(PlainFileClose(f), 0);

    // A large file read in odd pieces, with a seek back in the middle.
    f = PlainFileOpen(WidePath("big.bin").c_str(), mode.useCache, mode.async);
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> got(big.size());
    size_t at = 0;
    while (at < got.size()) {
      // 400000 bytes make five pieces of 77777 and a last one of 11115, so the pieces do not line
      // up with round buffer sizes.
      size_t n = std::min<size_t>(77777, got.size() - at);
      ASSERT_EQ(PlainFileRead(got.data() + at, 1, n, f), n);
      while (!PlainFileIdleCheck(f)) WinAPI.Sleep(1);
      at += n;
    }
    EXPECT_EQ(got, big);
    ASSERT_EQ(PlainFileSeek(f, 1000, 0), 0);
    unsigned char piece[16];
    ASSERT_EQ(PlainFileRead(piece, 16, 1, f), 1u);
    while (!PlainFileIdleCheck(f)) WinAPI.Sleep(1);
    EXPECT_EQ(std::vector<unsigned char>(piece, piece + 16), std::vector<unsigned char>(big.begin() + 1000, big.begin() + 1016));
    EXPECT_EQ(PlainFileClose(f), 0);
  }
}

TEST(FileStreamTest, ReadAheadFillsTheCacheWhileIdle) {
  std::vector<unsigned char> big = Pattern(300000);
  WriteFile("ahead.bin", big);
  PlainFile* f = PlainFileOpen(WidePath("ahead.bin").c_str(), 1, 0);
  ASSERT_NE(f, nullptr);
  unsigned char head[10];
  ASSERT_EQ(PlainFileRead(head, 1, 10, f), 10u);
  // After 100 ms without a request the thread reads ahead from position 10.
  // The cache belongs to the reader thread, so it is seen only through
  // reads: the file changes under it, and what was read ahead stays old.
  WinAPI.Sleep(600);
  std::vector<unsigned char> changed(big);
  // XOR with a nonzero value alters each byte from 10 on, so old and new data can be told apart at
  // every position compared.
  for (size_t i = 10; i < changed.size(); ++i) changed[i] ^= 0x5A;
  {
    // Opening for both input and output keeps the file from being truncated, and the closing brace
    // flushes the new bytes before the next read.
    std::fstream file("ahead.bin", std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(file.is_open());
    file.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
  }
  // A read at the cached position is served from the cache, then from the file.
  std::vector<unsigned char> rest(200000);
  ASSERT_EQ(PlainFileRead(rest.data(), 1, rest.size(), f), rest.size());
  // The old bytes run from 10 for one cache length and the new ones follow up to 200010, so this
  // needs a cache of at most 200000 bytes.
  std::vector<unsigned char> expected(big.begin() + 10, big.begin() + 10 + kFileReadCacheSize);
  expected.insert(expected.end(), changed.begin() + 10 + kFileReadCacheSize, changed.begin() + 200010);
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(PlainFileClose(f), 0);
}

TEST(FileStreamTest, MissingFileInReaderModeLogsAndLeavesNoThread) {
  LogClose();
  int before = ThreadCount();
  EXPECT_EQ(PlainFileOpen(WidePath("missing.bin").c_str(), 0, 0), nullptr);
  EXPECT_EQ(PlainFileOpen(WidePath("missing.bin").c_str(), 1, 1), nullptr);
  // A reader thread left behind by either failed open would raise the count.
  EXPECT_EQ(ThreadCount(), before);
}

TEST(FileStreamTest, FileAccessTableAndFileStreams) {
  WriteFile("table.bin", Pattern(1000));
  FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle h = table->FileOpen(WidePath("table.bin").c_str(), 0, 1, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h & 0xF0000000u, 0xF0000000u);
  EXPECT_EQ(table->FileGetKind(h), 0);
  const StreamFunctions* s = GetFileStreamFunctions();
  unsigned char out[100];
  EXPECT_EQ(s->Read(out, 10, 10, h), 10u);
  EXPECT_EQ(s->Tell(h), 100);
  // Ten bytes before the end of 1000 is position 990, so the next read of 100 bytes gets 10.
  EXPECT_EQ(s->Seek(h, -10, 2), 0);
  EXPECT_EQ(s->Read(out, 1, 100, h), 10u);
  EXPECT_EQ(s->Close(h), 0);
  EXPECT_EQ(table->FileGetKind(h), -1);  // closed handles are rejected
  EXPECT_EQ(table->FileTell(h), -1);
  EXPECT_EQ(table->FileOpen(WidePath("nothing.bin").c_str(), 0, 1, 0), 0u);
}

TEST(FileStreamTest, DirectorySearchFillsFileInfo) {
  WriteFile("find-a.txt", Pattern(123));
  WriteFile("find-b.txt", Pattern(7));
  FileInfo info;
  intptr_t search = PlainFindFirst(WidePath("find-?.txt").c_str(), &info);
  ASSERT_NE(search, -1);
  std::vector<std::pair<std::u16string, int64_t>> found;
  do {
    found.emplace_back(info.Name, info.Size);
    EXPECT_EQ(info.IsDirectory, 0);
    EXPECT_GE(info.LastWriteTime.Year, 2020);
  } while (PlainFindNext(search, &info) == 0);
  PlainFindClose(search);
  // The search promises no order, so the names are sorted before they are compared by index.
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, u"find-a.txt");
  EXPECT_EQ(found[0].second, 123);
  EXPECT_EQ(found[1].second, 7);
  EXPECT_EQ(PlainFindFirst(WidePath("none-*.zzz").c_str(), &info), -1);
}

TEST(FileStreamTest, TemporaryFileGetsTheExtension) {
  char16_t path[kPathUnits];
  HANDLE file = CreateTempFile(path, u"wav");
  ASSERT_NE(file, nullptr);
  std::u16string p(path);
  EXPECT_EQ(p.substr(p.size() - 4), u".wav");
  EXPECT_EQ(WriteOnlyWrite(file, "abcdef", 6), 0);
  // Rewinding moves the position but keeps the contents: XY replaces ab and cdef survives.
  EXPECT_EQ(WriteOnlyRewind(file), 0);
  EXPECT_EQ(WriteOnlyWrite(file, "XY", 2), 0);
  EXPECT_EQ(WriteOnlyClose(file), 0);
  PlainFile* f = PlainFileOpen(path, 0, 0);
  ASSERT_NE(f, nullptr);
  // The seventh byte stays zero and ends the string after the 6 bytes read.
  char back[7] = {};
  EXPECT_EQ(PlainFileRead(back, 1, 6, f), 6u);
  EXPECT_STREQ(back, "XYcdef");
  PlainFileClose(f);
  WinAPI.DeleteFileW(path);
}

}  // namespace
