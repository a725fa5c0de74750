// Truncated, forged and corrupt archives: the open fails cleanly, nothing
// is read or written outside a buffer (the sanitizer build watches), and a
// path then falls back to the plain file.
#include <cstring>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

vnarc::TreeNode SmallTree() {
  std::vector<vnarc::TreeNode> sub;
  sub.push_back(FileNode("Deep.txt", TextBytes(3000, 1)));
  sub.push_back(FileNode("letters", LetterBytes(5000, 2)));
  std::vector<vnarc::TreeNode> root;
  root.push_back(FileNode("model.txt", TextBytes(800, 3)));
  root.push_back(DirNode("Sub", std::move(sub)));
  root.push_back(FileNode("raw.bin", RandomBytes(300, 4)));
  return DirNode("", std::move(root));
}

// With the head block neither coded nor scrambled, a test can find its records by offset and
// overwrite single fields.
vnarc::PackOptions Plain() {
  vnarc::PackOptions options;
  options.compress = false;  // head block stored as it is
  options.scramble = false;
  options.charCode = 932;
  return options;
}

// Reads every file of every directory; false when something fails.
bool ReadEverything(Archive* archive) {
  // Turns false when an entry does not open. A directory or file record that cannot be fetched
  // ends the walk at once instead.
  bool all = true;
  // The flat directory list takes the place of recursion, so nested folders need no descent of
  // their own.
  for (int64_t d = 0; d < archive->dirCount; ++d) {
    ArchiveDirEntry dir;
    if (ArchiveGetDirEntry(archive, archive->dirList[d], &dir) != 0) return false;
    for (int64_t i = 0; i < dir.FileCount; ++i) {
      int64_t file = dir.FirstFile + i * kArchiveFileEntrySize;
      ArchiveFileEntry e;
      if (ArchiveGetFileEntry(archive, file, &e) != 0) return false;
      // A subdirectory has its own place in dirList, and its record holds a directory offset where
      // a file has its data offset.
      if (e.Attributes & kArchiveDirectoryAttribute) continue;
      ArchiveEntry* entry = ArchiveOpenEntry(archive, archive->dirList[d], file, 0);
      if (entry == nullptr) {
        all = false;
        // One bad entry does not end the walk, so the flipped-byte test still exercises the
        // entries behind it.
        continue;
      }
      ReadEntry(entry);
      ArchiveEntryClose(entry);
    }
  }
  return all;
}

// An exact-size copy, so that any read past the end is caught.
Archive* OpenCopy(const Bytes& image, std::unique_ptr<uint8_t[]>* copy) {
  copy->reset(new uint8_t[image.size() + (image.empty() ? 1 : 0)]);
  if (!image.empty()) std::memcpy(copy->get(), image.data(), image.size());
  // The archive works on this memory in place and restores it on closing, so the caller must keep
  // the copy until after ArchiveClose.
  return ArchiveOpenMemory(copy->get(), static_cast<int64_t>(image.size()), nullptr, u"copy");
}

// Copies the bytes because the offset need not be aligned for T. Callers spell out T to fix the
// width of the field: Put<uint16_t>(b, 2, 7) changes bytes 2 and 3 and leaves the head size at 4
// alone. The offset is not checked against the image.
template <typename T>
void Put(Bytes& image, int64_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof(T));
}

template <typename T>
T Get(const Bytes& image, int64_t at) {
  T value;
  std::memcpy(&value, image.data() + at, sizeof(T));
  return value;
}

using ArchiveCorruptTest = ArchiveTest;

TEST_F(ArchiveCorruptTest, EveryTruncationFailsToOpen) {
  for (const vnarc::PackOptions& options : {vnarc::PackOptions{}, Plain()}) {
    Bytes image = PackImage(SmallTree(), options);
    // The head block lies at the end of the image, so even a cut of one byte damages it. The full
    // length is left out here and opened after the loop, which shows that the failures come from
    // the cut.
    for (size_t length = 0; length < image.size(); ++length) {
      Bytes cut(image.begin(), image.begin() + static_cast<long>(length));
      std::unique_ptr<uint8_t[]> copy;
      Archive* archive = OpenCopy(cut, &copy);
      EXPECT_EQ(archive, nullptr) << "length " << length << " of " << image.size();
      if (archive != nullptr) ArchiveClose(archive);
    }
    std::unique_ptr<uint8_t[]> copy;
    Archive* whole = OpenCopy(image, &copy);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(ReadEverything(whole));
    ArchiveClose(whole);
    EXPECT_EQ(std::memcmp(copy.get(), image.data(), image.size()), 0);  // the image is restored
  }
}

// Forged fields of an archive whose head block is stored plainly.
TEST_F(ArchiveCorruptTest, ForgedRecordsFailToOpen) {
  const Bytes good = PackImage(SmallTree(), Plain());
  // The header keeps the head block's offset at 16 and the offsets of the file and directory
  // tables at 24 and 32. The two table offsets count from the head block, not from the start of
  // the file.
  const int64_t headOffset = Get<int64_t>(good, 16);
  const int64_t fileTable = headOffset + Get<int64_t>(good, 24);
  const int64_t dirTable = headOffset + Get<int64_t>(good, 32);
  // The root is the first record of the directory table. Its field at 24 is the byte offset of its
  // first file record within the file table, not an index.
  const int64_t rootFirst = Get<int64_t>(good, dirTable + 24);
  const int64_t firstEntry = fileTable + rootFirst;  // model.txt
  const int64_t subEntry = firstEntry + kArchiveFileEntrySize;
  // The field at 40 has two meanings: the data offset for a file, and the offset of the record in
  // the directory table for a directory.
  const int64_t subDir = dirTable + Get<int64_t>(good, subEntry + 40);
  const int64_t nameOffset = headOffset + Get<int64_t>(good, firstEntry);

  struct Forgery {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so every offset is passed in,
    // and each forgery names just the ones it uses.
    void (*apply)(Bytes&, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);
  };
  // (image, headOffset, fileTable, dirTable, firstEntry, subDir, nameOffset)
  const Forgery forgeries[] = {
      {"magic", [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { b[0] = 'X'; }},
      {"version 7", [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<uint16_t>(b, 2, 7); }},
      {"version 9", [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<uint16_t>(b, 2, 9); }},
      {"head size beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<uint32_t>(b, 4, 0xFFFFFFF0u); }},
      {"head size 0", [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<uint32_t>(b, 4, 0); }},
      {"data start beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<int64_t>(b, 8, int64_t{1} << 40); }},
      {"head offset negative",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<int64_t>(b, 16, -64); }},
      {"head offset beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<int64_t>(b, 16, int64_t{1} << 50); }},
      {"file table beyond the head",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<int64_t>(b, 24, 1 << 20); }},
      {"directory table beyond the head",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) { Put<int64_t>(b, 32, INT64_MAX); }},
      {"root with a parent",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t, int64_t) { Put<int64_t>(b, d + 8, 0); }},
      {"file count huge",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t, int64_t) { Put<int64_t>(b, d + 16, INT64_MAX / 8); }},
      {"file count negative",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t, int64_t) { Put<int64_t>(b, d + 16, -1); }},
      {"first file beyond the table",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t, int64_t) { Put<int64_t>(b, d + 24, 1 << 30); }},
      {"name offset beyond the head",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e, 1 << 30); }},
      {"name offset negative",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e, -4); }},
      {"name unit count huge",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t n) { Put<uint16_t>(b, n, 0xFFFF); }},
      {"name unit count 0",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t n) { Put<uint16_t>(b, n, 0); }},
      {"name without terminator",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t n) {
         // After four bytes of header come two copies of the name, each four bytes per unit.
         // Filling units * 8 bytes therefore overwrites both copies with their terminators; for a
         // one-unit name that is bytes 4 to 11.
         uint16_t units = Get<uint16_t>(b, n);
         std::memset(b.data() + n + 4, 'A', units * 8u);
       }},
      {"data beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 40, 1 << 24); }},
      {"data offset negative",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 40, -1); }},
      {"size beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 48, INT64_MAX); }},
      {"size negative",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 48, -5); }},
      {"LZ size beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 56, 1 << 20); }},
      {"Huffman size beyond the file",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 64, INT64_MAX); }},
      {"Huffman size below -1",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) { Put<int64_t>(b, e + 64, -2); }},
      {"directory entry beyond the table",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t e, int64_t, int64_t) {
         // The record after model.txt is Sub, so this changes its directory offset, not a data
         // offset.
         Put<int64_t>(b, e + kArchiveFileEntrySize + 40, 1 << 20);
       }},
      {"directory that is its own parent",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t s, int64_t) { Put<int64_t>(b, s + 8, s - d); }},
      {"directory loop back to the root",
       [](Bytes& b, int64_t, int64_t, int64_t d, int64_t, int64_t s, int64_t) {
         // Sub lists the root as its child.
         int64_t subFirst = Get<int64_t>(b, s + 24);
         // The sum gives the file table's place in the image, to which the offset of Sub's first
         // record is added.
         int64_t ft = Get<int64_t>(b, 16) + Get<int64_t>(b, 24);
         // The attribute at 8 turns Deep.txt into a directory, so its field at 40 is now read as a
         // directory offset, and 0 there is the root. Following the records would go from the root
         // to Sub and back without end.
         Put<int64_t>(b, ft + subFirst + 8, kArchiveDirectoryAttribute);
         Put<int64_t>(b, ft + subFirst + 40, 0);
         (void)d;
       }},
      {"directory's own entry beyond the table",
       [](Bytes& b, int64_t, int64_t, int64_t, int64_t, int64_t s, int64_t) { Put<int64_t>(b, s, 1 << 28); }},
  };
  for (const Forgery& f : forgeries) {
    Bytes image = good;
    f.apply(image, headOffset, fileTable, dirTable, firstEntry, subDir, nameOffset);
    // A forgery that writes the value already there would prove nothing, so each one must change
    // the image.
    ASSERT_NE(image, good) << f.what;
    std::unique_ptr<uint8_t[]> copy;
    Archive* archive = OpenCopy(image, &copy);
    EXPECT_EQ(archive, nullptr) << f.what;
    if (archive != nullptr) ArchiveClose(archive);
    // The same bytes go through the open from disk as well, since both ways in must refuse them.
    WriteBytes(Posix("forged.vna"), image);
    archive = ArchiveOpenFile(Win("forged.vna").c_str(), nullptr);
    EXPECT_EQ(archive, nullptr) << f.what << " (file)";
    if (archive != nullptr) ArchiveClose(archive);
  }
}

// Bytes flipped anywhere: opening and reading never go outside a buffer,
// and an image that opened is restored when it closes.
TEST_F(ArchiveCorruptTest, FlippedBytesNeverReachOutsideTheBuffers) {
  for (const vnarc::PackOptions& options : {vnarc::PackOptions{}, Plain()}) {
    const Bytes good = PackImage(SmallTree(), options);
    // The fixed seed gives the same flips on every run, so a failing round number can be repeated.
    std::mt19937 rng(77);
    int opened = 0;
    for (int round = 0; round < 1500; ++round) {
      Bytes image = good;
      int flips = 1 + static_cast<int>(rng() % 3);
      // The mask lies between 1 and 255. A mask of 0 would leave the byte as it was.
      for (int k = 0; k < flips; ++k) image[rng() % image.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      std::unique_ptr<uint8_t[]> copy;
      Archive* archive = OpenCopy(image, &copy);
      if (archive == nullptr) continue;
      ++opened;
      // The result is not checked, because a flip may well keep an entry from opening. What counts
      // is that reading stays inside the buffers.
      ReadEverything(archive);
      ArchiveClose(archive);
      // Compared with the flipped image, not the good one: closing has to give back exactly the
      // bytes that were handed in.
      ASSERT_EQ(std::memcmp(copy.get(), image.data(), image.size()), 0) << "round " << round;
    }
    EXPECT_GT(opened, 0);  // some flips hit only file data
  }
}

TEST_F(ArchiveCorruptTest, BrokenArchivesFallBackToThePlainFile) {
  // The plain file has the path that model.txt also has inside DATA.VNA, but other contents, so
  // the bytes read tell which of the two was used.
  WriteBytes(Posix("data/model.txt"), Bytes{'p', 'l', 'a', 'i', 'n'});
  Bytes good = PackImage(SmallTree());
  const Bytes broken[] = {
      Bytes(good.begin(), good.begin() + 40),                        // truncated header
      Bytes(good.begin(), good.end() - 3),                           // truncated head block
      [&] { Bytes b = good; b[2] = 7; return b; }(),                 // another version
      Bytes{},                                                       // empty file
  };
  for (size_t i = 0; i < sizeof(broken) / sizeof(broken[0]); ++i) {
    // Ends the archive module before DATA.VNA is replaced, so that no archive state from the
    // previous round decides this one.
    TermArchiveModule();
    WriteBytes(Posix("DATA.VNA"), broken[i]);
    Bytes read;
    // Starts at a value that neither source reports: 0 stands for the plain file and 1 for the
    // archive.
    int kind = -2;
    ASSERT_TRUE(ReadThroughTable(Win("data/model.txt"), &read, &kind)) << i;
    EXPECT_EQ(std::string(read.begin(), read.end()), "plain") << i;
    EXPECT_EQ(kind, 0) << i;
    Bytes none;
    // Deep.txt has no plain file beside the archive, so with the archive broken there is nothing
    // to fall back to.
    EXPECT_FALSE(ReadThroughTable(Win("data/Sub/Deep.txt"), &none)) << i;
  }
}

// A coded entry whose stored bytes do not decode: the entry does not open,
// and the plain file of the same name is used.
TEST_F(ArchiveCorruptTest, UndecodableEntryFallsBackToThePlainFile) {
  // Starts from the plain options so that the data stays unscrambled, which lets the overwritten
  // bytes reach the decoder as written.
  vnarc::PackOptions options = Plain();
  options.compress = true;  // coded entries; the head is then coded too
  options.coding = vnarc::Coding::Lz;
  Bytes image = PackImage(SmallTree(), options);
  // The first entry's LZ stream starts the data area: break its header.
  Put<uint32_t>(image, kArchiveHeaderSize, 0x7FFFFFFF);
  WriteBytes(Posix("DATA.VNA"), image);
  WriteBytes(Posix("data/model.txt"), Bytes{'o', 'k'});
  Bytes read;
  int kind = -2;
  // The damage lies in the data area, so the archive itself still opens and only this entry is
  // given up.
  ASSERT_TRUE(ReadThroughTable(Win("data/model.txt"), &read, &kind));
  EXPECT_EQ(std::string(read.begin(), read.end()), "ok");
  EXPECT_EQ(kind, 0);
  // The other entries still come from the archive.
  ASSERT_TRUE(ReadThroughTable(Win("data/raw.bin"), &read, &kind));
  EXPECT_EQ(kind, 1);
  EXPECT_TRUE(read == RandomBytes(300, 4));
}

// Paths longer than the buffers are refused, not cut or overflowed.
TEST_F(ArchiveCorruptTest, OverlongPathsAreRefused) {
  PackTo(Posix("DATA.VNA"), SmallTree());
  FileAccessTable* table = GetFileAccessTable();
  for (size_t length : {1500u, 1600u, 5000u}) {
    // The long part is a single name. The open answers handle 0 and the search answers -1, the
    // values for failure.
    std::u16string path = Win("data/") + std::u16string(length, u'a');
    EXPECT_EQ(table->FileOpen(path.c_str(), 0, 1, 0), 0u) << length;
    FileInfo info;
    EXPECT_EQ(table->FileFindFirst((path + u"*").c_str(), &info), -1) << length;
  }
  std::u16string deep = Win("data/");
  // Here each name is short and the depth makes the length: 400 folders of two units are 800 units
  // before the file name.
  for (int i = 0; i < 400; ++i) deep += u"d\\";
  deep += u"model.txt";
  EXPECT_EQ(table->FileOpen(deep.c_str(), 0, 1, 0), 0u);
}

}  // namespace
