// Archives held in memory: the image is unscrambled in place while open and
// restored on close; uncoded entries can be located in it.
#include <cstring>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

// The tests expect the two random files to be stored uncoded, so they can be located in the image,
// and the repetitive text to be coded. They rebuild the expected contents from the same sizes and
// seeds, so a change here must be made there too.
vnarc::TreeNode PackageTree() {
  std::vector<vnarc::TreeNode> filters;
  filters.push_back(FileNode("Blur.pso", RandomBytes(700, 1)));
  filters.push_back(FileNode("Mono.pso", RandomBytes(300, 2)));
  std::vector<vnarc::TreeNode> root;
  root.push_back(DirNode("Filter", std::move(filters)));
  root.push_back(FileNode("Coded.txt", TextBytes(9000, 3)));
  return DirNode("", std::move(root));
}

using ArchiveMemoryTest = ArchiveTest;

TEST_F(ArchiveMemoryTest, ImageIsUnscrambledWhileOpenAndRestoredOnClose) {
  for (bool scramble : {true, false}) {
    vnarc::PackOptions options;
    options.scramble = scramble;
    options.charCode = 932;
    const Bytes original = PackImage(PackageTree(), options);
    // The archive works inside this buffer, so the untouched original is kept to compare against.
    Bytes image = original;
    Archive* archive = ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), nullptr, u"package");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ArchiveGetImage(archive), image.data());
    int64_t offset = 0, size = 0;
    // The lookup ignores case: "blur.pso" finds the packed "Blur.pso". The offset counts from the
    // start of the image.
    ASSERT_EQ(ArchiveLocateFile(archive, "Filter\\blur.pso", &offset, &size), 0);
    ASSERT_EQ(size, 700);
    EXPECT_EQ(std::memcmp(image.data() + offset, RandomBytes(700, 1).data(), 700), 0);
    EXPECT_EQ(ArchiveLocateFile(archive, "Coded.txt", &offset, &size), -1);  // LZ-coded: no place in the image
    // A missing name gives the same -1 as a coded entry, so the result alone does not tell them
    // apart.
    EXPECT_EQ(ArchiveLocateFile(archive, "Filter\\none.pso", &offset, &size), -1);

    int64_t dir, file;
    ASSERT_EQ(ArchiveFindEntry(archive, "coded.TXT", &dir, &file), 0);
    ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 1);  // no reader threads for images
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(ReadEntry(entry) == TextBytes(9000, 3));
    ArchiveEntryClose(entry);

    // Must run before the close, which puts the scrambled bytes back. Without scrambling the open
    // image equals the packed one throughout.
    EXPECT_EQ(image != original, scramble);
    ArchiveClose(archive);
    EXPECT_TRUE(image == original);
  }
}

// Built-in packages are written with Shift-JIS names; the header's code is
// not consulted for images.
TEST_F(ArchiveMemoryTest, ImagesTakeTheirNamesAsShiftJis) {
  vnarc::PackOptions options;
  options.charCode = 65001;
  Bytes image = PackImage(PackageTree(), options);
  Archive* archive = ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), nullptr, u"package");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->nameCode, 932);
  ArchiveClose(archive);

  // The same options read from disk: here the header's 65001 is taken, where the image gave 932.
  Bytes file = PackImage(PackageTree(), options);
  WriteBytes(Posix("p.vna"), file);
  archive = ArchiveOpenFile(Win("p.vna").c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->nameCode, 65001);
  ArchiveClose(archive);
}

TEST_F(ArchiveMemoryTest, AKeyTextOpensOnlyArchivesWrittenWithIt) {
  vnarc::PackOptions options;
  options.hasKey = true;
  options.keyText = std::string(70, 'k');  // only the first 63 bytes count
  options.charCode = 932;
  Bytes image = PackImage(PackageTree(), options);
  // Both refused opens must leave the image unchanged, because the next open uses the same buffer.
  EXPECT_EQ(ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), nullptr, u"p"), nullptr);
  EXPECT_EQ(ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), "kkkk", u"p"), nullptr);
  // 63 letters match the 70 packed ones, as the last 7 are dropped. The key string is a temporary
  // that ends with this statement, so the reads below cannot rely on its pointer.
  Archive* archive =
      ArchiveOpenMemory(image.data(), static_cast<int64_t>(image.size()), std::string(63, 'k').c_str(), u"p");
  ASSERT_NE(archive, nullptr);
  int64_t dir, file;
  ASSERT_EQ(ArchiveFindEntry(archive, "Filter\\Mono.pso", &dir, &file), 0);
  ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(ReadEntry(entry) == RandomBytes(300, 2));
  ArchiveEntryClose(entry);
  ArchiveClose(archive);
}

}  // namespace
