// What an archive open is allowed to cost: every record is reached once,
// files share no stored bytes, and the head block and coded entries are
// bounded by what the file can plausibly hold. Hostile layouts are built
// record by record here; the writer never produces them.
#include <cstring>

#include "ArchiveTestSupport.h"
#include "file/VnCodec.h"

namespace {

using namespace archive_test;

// The header of an unscrambled archive with Shift-JIS names; head block
// tables at the given offsets within it.
Bytes HeaderBytes(uint32_t headSize, int64_t headOffset, int64_t fileTable, int64_t dirTable, bool headStored) {
  ArchiveHeader h{};
  h.Magic[0] = 'V';
  h.Magic[1] = 'N';
  h.Version = kArchiveVersion;
  h.HeadSize = headSize;
  h.DataStart = kArchiveHeaderSize;
  h.HeadOffset = headOffset;
  h.FileTableOffset = fileTable;
  h.DirTableOffset = dirTable;
  h.CharCode = 932;
  h.Flags = kArchiveFlagNoScramble | (headStored ? kArchiveFlagHeadStored : 0);
  h.HuffmanKB = kArchiveHuffmanWhole;
  Bytes image(kArchiveHeaderSize);
  std::memcpy(image.data(), &h, kArchiveHeaderSize);
  return image;
}

// An archive laid out by hand: names, file table, directory table and data,
// head block stored unscrambled (or Huffman over LZ when `codeHead`).
struct Crafted {
  Bytes names;
  std::vector<ArchiveFileEntry> files;
  std::vector<ArchiveDirEntry> dirs;
  Bytes data;
  int64_t headPadding = 0;  // zero bytes after the tables

  // A one-unit name entry; returns its offset.
  int64_t Name(char c) {
    const int64_t at = static_cast<int64_t>(names.size());
    const uint8_t upper = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    const uint8_t entry[12] = {1, 0, upper, 0, upper, 0, 0, 0, static_cast<uint8_t>(c), 0, 0, 0};
    names.insert(names.end(), entry, entry + 12);
    return at;
  }
  static ArchiveFileEntry File(int64_t name, int64_t dataOffset, int64_t size, int64_t press = kArchiveNone) {
    return ArchiveFileEntry{name, 0x20, 0, 0, 0, dataOffset, size, press, kArchiveNone};
  }
  static ArchiveFileEntry Dir(int64_t name, int64_t dirOffset) {
    return ArchiveFileEntry{name, kArchiveDirectoryAttribute, 0, 0, 0, dirOffset, 0, kArchiveNone, kArchiveNone};
  }

  Bytes Image(bool codeHead = false) const {
    Bytes head = names;
    const size_t fileTable = head.size();
    head.resize(fileTable + files.size() * kArchiveFileEntrySize);
    std::memcpy(head.data() + fileTable, files.data(), files.size() * kArchiveFileEntrySize);
    const size_t dirTable = head.size();
    head.resize(dirTable + dirs.size() * kArchiveDirEntrySize);
    std::memcpy(head.data() + dirTable, dirs.data(), dirs.size() * kArchiveDirEntrySize);
    head.resize(head.size() + static_cast<size_t>(headPadding), 0);
    Bytes image = HeaderBytes(static_cast<uint32_t>(head.size()), kArchiveHeaderSize + static_cast<int64_t>(data.size()),
                              static_cast<int64_t>(fileTable), static_cast<int64_t>(dirTable), !codeHead);
    image.insert(image.end(), data.begin(), data.end());
    const Bytes stored = codeHead ? HuffmanEncode(LzEncode(head)) : head;
    image.insert(image.end(), stored.begin(), stored.end());
    return image;
  }
};

bool Opens(Bytes image) {
  Archive* archive = ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), nullptr, u"crafted");
  if (archive != nullptr) ArchiveClose(archive);
  return archive != nullptr;
}

// Root (file entry 0, directory 0) holding `links` entries that all name
// directory 1, which holds `files` empty files. One link is a valid tree.
Crafted SharedDirectory(int links, int files) {
  Crafted c;
  const int64_t name = c.Name('d');
  c.files.push_back(Crafted::Dir(name, 0));
  c.dirs.push_back({0, kArchiveNone, links, 0});
  for (int i = 0; i < links; ++i) c.files.push_back(Crafted::Dir(name, kArchiveDirEntrySize));
  c.dirs.push_back({kArchiveFileEntrySize, 0, files, static_cast<int64_t>(c.files.size()) * kArchiveFileEntrySize});
  for (int i = 0; i < files; ++i) c.files.push_back(Crafted::File(name, 0, 0));
  c.dirs[0].FirstFile = kArchiveFileEntrySize;
  // Room in the directory table for one record per link, as a directory
  // list that long needs.
  c.dirs.resize(static_cast<size_t>(links) + 1, ArchiveDirEntry{0, 0, 0, 0});
  return c;
}

using ArchiveBoundsTest = ArchiveTest;

// 60,000 entries naming one directory of 60,000 files: visited once per
// entry, that was billions of record checks with the archive lock held.
// Refused at the second visit now (the ctest timeout is what "fast" means).
TEST_F(ArchiveBoundsTest, DirectoryReachedFromTwoEntriesIsRefused) {
  EXPECT_TRUE(Opens(SharedDirectory(1, 60000).Image()));
  EXPECT_FALSE(Opens(SharedDirectory(2, 3).Image()));
  EXPECT_FALSE(Opens(SharedDirectory(60000, 60000).Image()));
}

// Two directories listing the same file records: each record belongs to one.
TEST_F(ArchiveBoundsTest, FileRecordsListedByTwoDirectoriesAreRefused) {
  for (bool shared : {false, true}) {
    Crafted c;
    const int64_t name = c.Name('x');
    c.files = {Crafted::Dir(name, 0), Crafted::Dir(name, 32), Crafted::Dir(name, 64), Crafted::File(name, 0, 0),
               Crafted::File(name, 0, 0)};
    c.dirs = {{0, kArchiveNone, 2, 72}, {72, 0, 1, 3 * 72}, {144, 0, 1, (shared ? 3 : 4) * 72}};
    EXPECT_EQ(Opens(c.Image()), !shared) << shared;
  }
}

TEST_F(ArchiveBoundsTest, FilesSharingStoredBytesAreRefused) {
  struct Case {
    int64_t secondOffset, secondSize;
    bool opens;
  };
  const Case cases[] = {
      {100, 100, true},  // adjacent
      {0, 100, false},   // the same stream twice
      {50, 100, false},  // overlapping
      {10, 20, false},   // inside the first
      {0, 0, true},      // empty files take no bytes
  };
  for (const Case& k : cases) {
    Crafted c;
    const int64_t name = c.Name('f');
    c.data = RandomBytes(300, 1);
    c.files = {Crafted::Dir(name, 0), Crafted::File(name, 0, 100), Crafted::File(name, k.secondOffset, k.secondSize)};
    c.dirs = {{0, kArchiveNone, 2, 72}};
    EXPECT_EQ(Opens(c.Image()), k.opens) << k.secondOffset << "+" << k.secondSize;
  }
}

// A head block of tables padded with zeros codes to almost nothing: 16 MiB
// from a few KiB was opened and held until the archive closed.
TEST_F(ArchiveBoundsTest, ImplausiblyCompressedHeadIsRefused) {
  for (int64_t padding : {int64_t{30000}, int64_t{16} << 20}) {
    Crafted c;
    const int64_t name = c.Name('f');
    c.data = RandomBytes(10, 2);
    c.files = {Crafted::Dir(name, 0), Crafted::File(name, 0, 10)};
    c.dirs = {{0, kArchiveNone, 1, 72}};
    c.headPadding = padding;
    const Bytes image = c.Image(true);
    EXPECT_EQ(Opens(image), padding < 65536) << padding << " bytes of padding in " << image.size();
  }
}

// A 520 KB archive whose LZ stream announces a 2 GiB head block (within
// what the codecs' own ratios allow): refused before that much is asked for.
TEST_F(ArchiveBoundsTest, HeadAnnouncingGigabytesIsRefused) {
  Bytes lz(VN_LZ_HEADER_SIZE);
  const uint32_t decoded = 2u << 30;
  const Bytes letters = LetterBytes(1 << 20, 3);
  const uint32_t total = static_cast<uint32_t>(VN_LZ_HEADER_SIZE + letters.size());
  std::memcpy(lz.data(), &decoded, 4);
  std::memcpy(lz.data() + 4, &total, 4);
  lz[8] = 0xFF;
  lz.insert(lz.end(), letters.begin(), letters.end());
  const Bytes stored = HuffmanEncode(lz);
  Bytes image = HeaderBytes(decoded, kArchiveHeaderSize, 0, 0, false);
  image.insert(image.end(), stored.begin(), stored.end());
  ASSERT_LT(image.size(), 600000u);
  EXPECT_FALSE(Opens(image));
}

// An LZ entry announcing more than its stream can yield, or more than the
// cap of what is decoded whole, fails at open, not at its first read.
TEST_F(ArchiveBoundsTest, ImplausibleCodedEntryIsRefusedAtOpen) {
  const Bytes text = TextBytes(20000, 4);
  const Bytes lz = LzEncode(text);
  const int64_t press = static_cast<int64_t>(lz.size());
  struct Case {
    int64_t size;
    bool opens;
  };
  const Case cases[] = {{static_cast<int64_t>(text.size()), true}, {press * 2732, false},
                        {(int64_t{1} << 30) + 1, false}};
  for (const Case& k : cases) {
    Crafted c;
    const int64_t name = c.Name('t');
    c.data = lz;
    c.files = {Crafted::Dir(name, 0), Crafted::File(name, 0, k.size, press)};
    c.dirs = {{0, kArchiveNone, 1, 72}};
    EXPECT_EQ(Opens(c.Image()), k.opens) << k.size;
  }
}

// What the writer makes of many small files and deep folders still opens:
// the bounds leave real head blocks alone.
TEST_F(ArchiveBoundsTest, WriterArchivesOfManyEntriesStillOpen) {
  std::vector<vnarc::TreeNode> files;
  for (int i = 0; i < 20000; ++i) files.push_back(FileNode("f" + std::to_string(i), Bytes{}));
  vnarc::TreeNode deep = DirNode("d", {});
  for (int i = 0; i < 2000; ++i) {
    std::vector<vnarc::TreeNode> inner;
    inner.push_back(std::move(deep));
    deep = DirNode("d", std::move(inner));
  }
  files.push_back(std::move(deep));
  EXPECT_TRUE(Opens(PackImage(DirNode("", std::move(files)))));
}

}  // namespace
