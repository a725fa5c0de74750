// The data-file API as an application uses it after StartLibrary: game data
// in an archive DATA.VNA beside the folder data reads like the plain files.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ArchiveTestSupport.h"
#include "Vantle.h"
#include "core/VnHandle.h"
#include "core/VnMemory.h"

namespace {

using namespace archive_test;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Converts by way of UTF-16 to whatever GetNarrowCharCode() returns, so the test follows the
// library's narrow code instead of fixing one. The name must fit 512 UTF-16 units.
std::string NarrowOf(const std::string& utf8) {
  char16_t wide[512];
  char out[1024];
  ConvertString(utf8.c_str(), -1, VN_CHARCODE_UTF8, wide, sizeof(wide), VN_CHARCODE_UTF16LE);
  ConvertString(wide, -1, VN_CHARCODE_UTF16LE, out, sizeof(out), GetNarrowCharCode());
  return out;
}

// Each case runs in a folder of its own as the current directory, with the
// library started headless.
class DataFileTest : public ArchiveTest {
 protected:
  // Runs once before the first case, so the variable is set before any StartLibrary call.
  static void SetUpTestSuite() { setenv("VN_DISPLAY", "headless", 1); }
  void SetUp() override {
    ArchiveTest::SetUp();
    // The log opens where it is first written: in the test directory, not in a case's folder.
    LogText(u"");
    // The cases use relative paths such as data/model.txt, which resolve against this folder.
    ASSERT_EQ(chdir(Posix("").c_str()), 0);
    ASSERT_EQ(StartLibrary(), 0);
    // Taken after StartLibrary, so blocks the running library holds for itself are not counted as
    // left behind.
    baseline_ = TrackedCount();
  }
  void TearDown() override {
    // Until shutdown ends the archive layer itself; ending it twice is harmless.
    TermArchiveModule();
    // Compared before EndLibrary, since the baseline was also taken with the library running.
    EXPECT_EQ(TrackedCount(), baseline_) << "blocks left behind";
    EndLibrary();
    // Leaves the case's folder before the base class tears down.
    ASSERT_EQ(chdir(TestDirectory().c_str()), 0);
    ArchiveTest::TearDown();
  }
  // Reads in pieces of 333 bytes, so longer files take several calls. An error ends the loop just
  // like the end of the file, and the caller sees it as text that is too short.
  static std::string ReadAll(int handle) {
    std::string out;
    char buffer[333];
    for (;;) {
      int64_t n = ReadDataFile(buffer, sizeof(buffer), handle);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  int baseline_ = 0;
};

TEST_F(DataFileTest, AnOutsideProgramReadsDataFromTheArchiveOrThePlainFolder) {
  // No archive: the plain file.
  WriteBytes(Posix("data/model.txt"), Text("plain model"));
  int handle = OpenDataFile("data/model.txt", 0);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(ReadAll(handle), "plain model");
  EXPECT_EQ(CloseDataFile(handle), 0);

  // DATA.VNA beside the folder: the archive's file.
  PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("model.txt", Text("archived model"))}));
  // The same path as before now has to give the archive's content although the plain file still
  // exists. The earlier open, made without an archive, must not stop the new one from being found.
  handle = OpenDataFile("data/model.txt", 0);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(ReadAll(handle), "archived model");
  EXPECT_EQ(CloseDataFile(handle), 0);

  // The first path has an archive but no such entry in it or in the folder; the second has neither
  // folder nor archive.
  EXPECT_EQ(OpenDataFile("data/missing.txt", 0), -1);
  EXPECT_EQ(OpenDataFile("nothing/model.txt", 0), -1);
}

TEST_F(DataFileTest, HandlesSeekTellAndKnowTheirSize) {
  const std::string digits = "0123456789";
  PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("digits.txt", Text(digits))}));
  WriteBytes(Posix("plain/digits.txt"), Text(digits));
  const void* image = nullptr;
  // Starts at -1, so the check for 10 shows that the call filled it in.
  int64_t imageSize = -1;
  // One handle of each kind: archive entry, plain file and loaded image. All three have to behave
  // alike in the loop below.
  const int handles[] = {OpenDataFile("data/digits.txt", 0), OpenDataFile("plain/digits.txt", 0),
                         LoadDataFileImage("data/digits.txt", &image, &imageSize)};
  ASSERT_EQ(imageSize, 10);
  EXPECT_EQ(std::memcmp(image, digits.data(), 10), 0);
  for (int h : handles) {
    SCOPED_TRACE(h);
    ASSERT_NE(h, -1);
    EXPECT_EQ(DataFileSize(h), 10);
    EXPECT_EQ(TellDataFile(h), 0);
    EXPECT_EQ(DataFileAtEnd(h), 0);
    char buffer[16] = {};
    EXPECT_EQ(ReadDataFile(buffer, 4, h), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    struct Seek {
      int64_t offset;
      int origin;
      int64_t expected;
    };
    // The steps build on each other, starting at 4 after the first read: 4 + 2 = 6, then 10 - 3 =
    // 7. Targets outside the file are clamped, -50 to 0 and 50 to 10, and the last step leaves the
    // position at 9.
    const Seek seeks[] = {{2, VN_SEEK_CUR, 6}, {-3, VN_SEEK_END, 7}, {-50, VN_SEEK_SET, 0},
                          {50, VN_SEEK_SET, 10}, {-1, VN_SEEK_END, 9}};
    for (const Seek& s : seeks) {
      EXPECT_EQ(SeekDataFile(h, s.offset, s.origin), 0);
      EXPECT_EQ(TellDataFile(h), s.expected);
    }
    // An unknown origin is refused and the position stays at 9, which the next read confirms by
    // returning the single byte '9'.
    EXPECT_EQ(SeekDataFile(h, 0, 7), -1);
    EXPECT_EQ(ReadDataFile(buffer, 16, h), 1);
    EXPECT_EQ(buffer[0], '9');
    EXPECT_EQ(DataFileAtEnd(h), 1);
    EXPECT_EQ(ReadDataFile(buffer, 16, h), 0);
    EXPECT_EQ(ReadDataFile(buffer, -1, h), -1);
    EXPECT_EQ(DataFileIdle(h), 1);
    EXPECT_EQ(CloseDataFile(h), 0);
    // A closed handle is invalid from then on, for a second close as well as for other calls.
    EXPECT_EQ(CloseDataFile(h), -1);
    EXPECT_EQ(DataFileSize(h), -1);
  }
}

TEST_F(DataFileTest, BadHandlesAreRefused) {
  char c;
  for (int bad : {-1, 0, 12345, 0x44000001}) {  // the last has the "File" type bits but no record
    EXPECT_EQ(ReadDataFile(&c, 1, bad), -1);
    EXPECT_EQ(SeekDataFile(bad, 0, VN_SEEK_SET), -1);
    EXPECT_EQ(TellDataFile(bad), -1);
    EXPECT_EQ(DataFileAtEnd(bad), -1);
    EXPECT_EQ(DataFileSize(bad), -1);
    EXPECT_EQ(DataFileIdle(bad), -1);
    EXPECT_EQ(CloseDataFile(bad), -1);
  }
  EXPECT_EQ(OpenDataFile(nullptr, 0), -1);
  // The null path alone must lead to the refusal: the dump test below passes null for both outputs
  // and succeeds.
  EXPECT_EQ(LoadDataFileImage(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(OpenDataFile(std::string(3000, 'a').c_str(), 0), -1);  // longer than a path can be
}

TEST_F(DataFileTest, TheImageStaysValidUntilTheHandleCloses) {
  const Bytes big = TextBytes(200000, 5);
  vnarc::PackOptions options;
  options.huffmanKB = 4;
  PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("big.txt", big)}), options);
  const void* data = nullptr;
  int64_t size = 0;
  int h = LoadDataFileImage("data/big.txt", &data, &size);
  ASSERT_NE(h, -1);
  ASSERT_EQ(size, static_cast<int64_t>(big.size()));
  // Other files come and go meanwhile.
  for (int i = 0; i < 5; ++i) {
    // Opening, reading and closing the same entry gives the library several chances to reuse
    // memory. The comparison after the loop shows that the first handle's image was not touched.
    int other = OpenDataFile("data/big.txt", 0);
    EXPECT_EQ(static_cast<int64_t>(ReadAll(other).size()), size);
    CloseDataFile(other);
  }
  EXPECT_EQ(std::memcmp(data, big.data(), big.size()), 0);
  EXPECT_EQ(CloseDataFile(h), 0);
  EXPECT_EQ(LoadDataFileImage("data/none.txt", &data, &size), -1);
}

TEST_F(DataFileTest, WideAndNarrowPathsWithJapaneseNames) {
  PackTo(Posix("DATA.VNA"), DirNode("", {DirNode("モデル", {FileNode("キャラ.txt", Text("chara"))})}));
  // Backslashes and the extension in capitals still find キャラ.txt, so the lookup accepts both
  // separators and ignores the case of Latin letters.
  int h = OpenDataFileW(u"data\\モデル\\キャラ.TXT", 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h), "chara");
  CloseDataFile(h);
  h = OpenDataFile(NarrowOf("data/モデル/キャラ.txt").c_str(), 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h), "chara");
  CloseDataFile(h);
  EXPECT_EQ(OpenDataFileW(u"data\\モデル\\キャラ.bin", 0), -1);
}

TEST_F(DataFileTest, AsynchronousHandlesFinishTheirReads) {
  const Bytes letters = LetterBytes(500000, 6);
  PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("letters.txt", letters)}));
  WriteBytes(Posix("plain/letters.txt"), letters);
  for (const char* path : {"data/letters.txt", "plain/letters.txt"}) {
    SCOPED_TRACE(path);
    int h = OpenDataFile(path, 1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(DataFileSize(h), static_cast<int64_t>(letters.size()));
    Bytes buffer(letters.size());
    // The call returns the full count at once, though the bytes may still be arriving. The buffer
    // must stay alive and unread until DataFileIdle reports 1.
    EXPECT_EQ(ReadDataFile(buffer.data(), static_cast<int64_t>(buffer.size()), h),
              static_cast<int64_t>(buffer.size()));
    while (DataFileIdle(h) != 1) {
    }
    // A plain truth check, so a mismatch does not print half a million bytes.
    EXPECT_TRUE(buffer == letters);
    EXPECT_EQ(DataFileAtEnd(h), 1);
    CloseDataFile(h);
  }
}

TEST_F(DataFileTest, DumpLinesDescribeEachHandle) {
  WriteBytes(Posix("a.bin"), Bytes(1000, 1));
  int normal = OpenDataFile("a.bin", 0);
  char buffer[300];
  // Moves the position to 300, so the dump line has something other than 0 to show.
  ReadDataFile(buffer, 300, normal);
  int loaded = LoadDataFileImage("a.bin", nullptr, nullptr);
  ASSERT_NE(normal, -1);
  ASSERT_NE(loaded, -1);
  DumpHandles(VN_HANDLETYPE_FILE);
  char expected[2][128];
  // The type name is padded to the width of FullyLoad. The handle value in the line ties it to
  // this handle.
  std::snprintf(expected[0], sizeof(expected[0]), "Handle:0x%08x Type:Normal    FileSize:1000 CurrentPos:300", normal);
  std::snprintf(expected[1], sizeof(expected[1]), "Handle:0x%08x Type:FullyLoad FileSize:1000 CurrentPos:0", loaded);
  EXPECT_EQ(CountLogLines(expected[0]), 1);
  EXPECT_EQ(CountLogLines(expected[1]), 1);
  EXPECT_EQ(TellDataFile(normal), 300);  // the dump put the position back
  CloseDataFile(normal);
  CloseDataFile(loaded);
}

}  // namespace
