// Every stored form of a file (as it is, LZ, Huffman whole or head and tail,
// LZ under Huffman), scrambled or not, read back from an archive file and
// from an image in memory.
#include <algorithm>
#include <cstring>
#include <thread>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

struct FormCase {
  vnarc::Coding coding;
  int huffmanKB;
  bool scramble;
  bool memory;
};

std::string Describe(const FormCase& c) {
  static const char* kNames[] = {"best", "stored", "lz", "huffman", "lz+huffman"};
  return std::string(kNames[static_cast<int>(c.coding)]) + " kb " + std::to_string(c.huffmanKB) +
         (c.scramble ? " scrambled" : " plain") + (c.memory ? " memory" : " file");
}

// Big files take the head/tail split for small HuffmanKB values; the small
// one (L <= kb * 2048) is coded whole.
std::vector<std::pair<std::string, Bytes>> Files() {
  return {{"Letters.txt", LetterBytes(40000, 1)},
          {"Small.txt", LetterBytes(1500, 2)},
          {"Text.dat", TextBytes(70000, 3)},
          {"noise.bin", RandomBytes(9000, 4)},
          {"one", Bytes{42}},
          {"Empty", Bytes{}}};
}

vnarc::TreeNode Tree() {
  std::vector<vnarc::TreeNode> children;
  for (auto& f : Files()) children.push_back(FileNode(f.first, f.second));
  std::vector<vnarc::TreeNode> root;
  root.push_back(DirNode("Sub", std::move(children)));
  root.push_back(FileNode("Top.txt", TextBytes(5000, 5)));
  return DirNode("", std::move(root));
}

class ArchiveFormsTest : public ArchiveTest {
 protected:
  // Opens the archive of a case; the image (for memory cases) must outlive it.
  Archive* Open(const FormCase& c, Bytes* image) {
    vnarc::PackOptions options;
    options.coding = c.coding;
    options.huffmanKB = c.huffmanKB;
    options.scramble = c.scramble;
    options.charCode = 932;  // images always take Shift-JIS names
    *image = PackImage(Tree(), options);
    if (c.memory) return ArchiveOpenMemory(image->data(), static_cast<int64_t>(image->size()), nullptr, u"forms");
    WriteBytes(Posix("forms.vna"), *image);
    return ArchiveOpenFile(Win("forms.vna").c_str(), nullptr);
  }
};

const FormCase kCases[] = {
    {vnarc::Coding::Stored, 255, true, false},     {vnarc::Coding::Stored, 255, false, true},
    {vnarc::Coding::Lz, 255, true, false},         {vnarc::Coding::Lz, 255, true, true},
    {vnarc::Coding::Huffman, 255, true, false},    {vnarc::Coding::Huffman, 1, true, false},
    {vnarc::Coding::Huffman, 1, false, false},     {vnarc::Coding::Huffman, 1, true, true},
    {vnarc::Coding::Huffman, 0, true, false},      {vnarc::Coding::LzHuffman, 255, true, false},
    {vnarc::Coding::LzHuffman, 1, true, false},    {vnarc::Coding::LzHuffman, 1, false, true},
    {vnarc::Coding::LzHuffman, 2, true, true},     {vnarc::Coding::Best, 1, true, false},
    {vnarc::Coding::Best, 255, false, false},      {vnarc::Coding::Best, 3, true, true},
};

TEST_F(ArchiveFormsTest, EveryFormReadsBackWhole) {
  for (const FormCase& c : kCases) {
    SCOPED_TRACE(Describe(c));
    Bytes image;
    Archive* archive = Open(c, &image);
    ASSERT_NE(archive, nullptr);
    for (auto& f : Files()) {
      int64_t dir, file;
      std::string path = "Sub\\" + f.first;
      ASSERT_EQ(ArchiveFindEntry(archive, path.c_str(), &dir, &file), 0) << path;
      ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 0);
      ASSERT_NE(entry, nullptr) << path;
      EXPECT_EQ(entry->file.Size, static_cast<int64_t>(f.second.size()));
      EXPECT_TRUE(ReadEntry(entry) == f.second) << path;
      ArchiveEntryClose(entry);
    }
    ArchiveClose(archive);
  }
}

// The forms the cases ask for are really the ones stored, including the
// head/tail split and the whole coding of a small file.
TEST_F(ArchiveFormsTest, StoredFormsAreTheOnesAskedFor) {
  for (const FormCase& c : kCases) {
    if (c.coding == vnarc::Coding::Best) continue;
    SCOPED_TRACE(Describe(c));
    Bytes image;
    Archive* archive = Open(c, &image);
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"Sub\\Letters.txt", "Sub\\Small.txt"}) {
      int64_t dir, file;
      ASSERT_EQ(ArchiveFindEntry(archive, name, &dir, &file), 0);
      ArchiveFileEntry e;
      ASSERT_EQ(ArchiveGetFileEntry(archive, file, &e), 0);
      const bool lz = c.coding == vnarc::Coding::Lz || c.coding == vnarc::Coding::LzHuffman;
      const bool huffman = c.coding == vnarc::Coding::Huffman || c.coding == vnarc::Coding::LzHuffman;
      EXPECT_EQ(e.PressSize != kArchiveNone, lz) << name;
      EXPECT_EQ(e.HuffSize != kArchiveNone, huffman) << name;
      if (huffman) {
        const int64_t coded = lz ? e.PressSize : e.Size;
        const bool split = c.huffmanKB != 255 && coded > c.huffmanKB * 2048;
        const int64_t stored = ArchiveStoredSize(archive, &e);
        EXPECT_EQ(stored, split ? e.HuffSize + coded - c.huffmanKB * 2048 : e.HuffSize) << name;
        if (std::string(name) == "Sub\\Letters.txt" && c.huffmanKB != 255 && !lz) {
          EXPECT_TRUE(split);
        }
        if (std::string(name) == "Sub\\Small.txt" && c.huffmanKB >= 1) {
          EXPECT_FALSE(split);
        }
      }
    }
    ArchiveClose(archive);
  }
}

// Best keeps, entry by entry, the smallest of the four forms: Huffman alone
// for random letters (matches there cost more than they save), LZ under
// Huffman for text, the bytes as they are for noise.
TEST_F(ArchiveFormsTest, BestKeepsTheSmallestForm) {
  const vnarc::Coding forced[] = {vnarc::Coding::Stored, vnarc::Coding::Lz, vnarc::Coding::Huffman,
                                  vnarc::Coding::LzHuffman};
  for (int kb : {255, 1}) {
    auto storedSizes = [&](vnarc::Coding coding, std::vector<ArchiveFileEntry>* entries) {
      Bytes image;
      Archive* archive = Open({coding, kb, true, true}, &image);
      std::vector<int64_t> sizes;
      EXPECT_NE(archive, nullptr);
      if (archive == nullptr) return sizes;
      for (auto& f : Files()) {
        int64_t dir, file;
        ArchiveFileEntry e{};
        EXPECT_EQ(ArchiveFindEntry(archive, ("Sub\\" + f.first).c_str(), &dir, &file), 0);
        EXPECT_EQ(ArchiveGetFileEntry(archive, file, &e), 0);
        sizes.push_back(ArchiveStoredSize(archive, &e));
        if (entries != nullptr) entries->push_back(e);
      }
      ArchiveClose(archive);
      return sizes;
    };
    std::vector<int64_t> smallest = storedSizes(vnarc::Coding::Stored, nullptr);
    for (vnarc::Coding coding : forced) {
      const std::vector<int64_t> sizes = storedSizes(coding, nullptr);
      ASSERT_EQ(sizes.size(), smallest.size());
      for (size_t i = 0; i < sizes.size(); ++i) smallest[i] = std::min(smallest[i], sizes[i]);
    }
    std::vector<ArchiveFileEntry> entries;
    const std::vector<int64_t> best = storedSizes(vnarc::Coding::Best, &entries);
    EXPECT_EQ(best, smallest) << "kb " << kb;
    ASSERT_EQ(entries.size(), Files().size());
    struct Form {
      size_t file;
      bool lz, huffman;
    };
    if (kb != 255) continue;  // with only the ends Huffman-coded, LZ pays on letters too
    for (const Form& form : {Form{0, false, true}, Form{2, true, true}, Form{3, false, false}}) {
      SCOPED_TRACE(Files()[form.file].first);
      EXPECT_EQ(entries[form.file].PressSize != kArchiveNone, form.lz);
      EXPECT_EQ(entries[form.file].HuffSize != kArchiveNone, form.huffman);
    }
  }
}

// The files are coded on several threads; the archive is byte for byte the
// same for any number of them.
TEST_F(ArchiveFormsTest, ArchiveIsTheSameForAnyThreadCount) {
  vnarc::TreeNode tree = Tree();
  for (uint32_t i = 0; i < 12; ++i) {
    tree.children.push_back(FileNode("Extra" + std::to_string(i), i % 2 ? TextBytes(3000 + 977 * i, 20 + i)
                                                                         : LetterBytes(2000 + 311 * i, 40 + i)));
  }
  vnarc::PackOptions options;
  options.threads = 1;
  const Bytes one = PackImage(tree, options);
  for (int threads : {2, 5, 16, 0}) {
    options.threads = threads;
    EXPECT_TRUE(PackImage(tree, options) == one) << threads << " threads";
  }
}

TEST_F(ArchiveFormsTest, ReadingFromAPositionEqualsSkipping) {
  for (const FormCase& c : kCases) {
    SCOPED_TRACE(Describe(c));
    Bytes image;
    Archive* archive = Open(c, &image);
    ASSERT_NE(archive, nullptr);
    const Bytes whole = Files()[2].second;
    int64_t dir, file;
    ASSERT_EQ(ArchiveFindEntry(archive, "Sub\\Text.dat", &dir, &file), 0);
    ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 0);
    ASSERT_NE(entry, nullptr);
    // Positions that cross the key's 7-byte period and the head/tail seams.
    for (int64_t at : {int64_t{5}, int64_t{6}, int64_t{1023}, int64_t{1024}, int64_t{2049}, int64_t{69999}}) {
      ASSERT_EQ(ArchiveEntrySeek(entry, at, 0), 0);
      EXPECT_EQ(ArchiveEntryTell(entry), at);
      Bytes part(3000);
      size_t n = ArchiveEntryRead(part.data(), 1, part.size(), entry);
      ASSERT_EQ(n, std::min<size_t>(3000, whole.size() - static_cast<size_t>(at)));
      EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(n), whole.begin() + at)) << "at " << at;
    }
    ArchiveEntryClose(entry);
    ArchiveClose(archive);
  }
}

TEST_F(ArchiveFormsTest, SeekClampsAndTheEndFlagFollowsReads) {
  for (const FormCase& c : {kCases[0], kCases[4], kCases[7]}) {
    SCOPED_TRACE(Describe(c));
    Bytes image;
    Archive* archive = Open(c, &image);
    ASSERT_NE(archive, nullptr);
    int64_t dir, file;
    ASSERT_EQ(ArchiveFindEntry(archive, "Sub\\Small.txt", &dir, &file), 0);
    ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 0);
    ASSERT_NE(entry, nullptr);
    const int64_t size = entry->file.Size;
    struct Seek {
      int64_t offset;
      int origin;
      int64_t expected;
    };
    const Seek seeks[] = {{-5, 0, 0}, {size + 100, 0, size}, {100, 2, size}, {-10, 2, size - 10},
                          {-3, 1, size - 13}, {7, 9, 7}, {INT64_MAX, 1, size}, {INT64_MIN, 2, 0}};
    for (const Seek& s : seeks) {
      EXPECT_EQ(ArchiveEntrySeek(entry, s.offset, s.origin), 0);
      EXPECT_EQ(ArchiveEntryTell(entry), s.expected) << s.offset << " from " << s.origin;
    }
    // A read that reaches the end leaves the flag clear; the next one sets it.
    ArchiveEntrySeek(entry, -6, 2);
    uint32_t words[4];
    EXPECT_EQ(ArchiveEntryRead(words, 4, 4, entry), 1u);  // 6 bytes copied, one whole element
    EXPECT_EQ(ArchiveEntryEof(entry), 0);
    EXPECT_EQ(ArchiveEntryRead(words, 4, 4, entry), 0u);
    EXPECT_EQ(ArchiveEntryEof(entry), -1);
    ArchiveEntrySeek(entry, 0, 1);
    EXPECT_EQ(ArchiveEntryEof(entry), 0);
    ArchiveEntryClose(entry);
    ArchiveClose(archive);
  }
}

// Without scrambling the stored bytes are the data itself.
TEST_F(ArchiveFormsTest, NoScramblingFlagLeavesTheBytesAsTheyAre) {
  const Bytes noise = Files()[3].second;
  for (bool scramble : {false, true}) {
    vnarc::PackOptions options;
    options.coding = vnarc::Coding::Stored;
    options.scramble = scramble;
    Bytes image = PackImage(Tree(), options);
    bool found = std::search(image.begin(), image.end(), noise.begin(), noise.end()) != image.end();
    EXPECT_EQ(found, !scramble);
  }
}

// Entries of one archive share its file: open together, read in small
// steps in turn and from two threads at once, each sees only its own bytes.
TEST_F(ArchiveFormsTest, EntriesOpenTogetherReadTheirOwnBytes) {
  for (const FormCase& c : kCases) {
    SCOPED_TRACE(Describe(c));
    Bytes image;
    Archive* archive = Open(c, &image);
    ASSERT_NE(archive, nullptr);
    const auto files = Files();
    auto readAll = [&](size_t first, size_t step, std::vector<Bytes>* got) {
      std::vector<ArchiveEntry*> entries;
      for (size_t i = first; i < files.size(); i += step) {
        int64_t dir, file;
        if (ArchiveFindEntry(archive, ("Sub\\" + files[i].first).c_str(), &dir, &file) != 0) return;
        entries.push_back(ArchiveOpenEntry(archive, dir, file, 0));
        if (entries.back() == nullptr) return;
      }
      got->assign(entries.size(), Bytes{});
      for (bool more = true; more;) {
        more = false;
        for (size_t e = 0; e < entries.size(); ++e) {
          uint8_t part[777];
          const size_t n = ArchiveEntryRead(part, 1, sizeof part, entries[e]);
          (*got)[e].insert((*got)[e].end(), part, part + n);
          more = more || n > 0;
        }
      }
      for (ArchiveEntry* entry : entries) ArchiveEntryClose(entry);
    };
    std::vector<Bytes> even, odd;
    std::thread other(readAll, 1, 2, &odd);
    readAll(0, 2, &even);
    other.join();
    ASSERT_EQ(even.size() + odd.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(i % 2 ? odd[i / 2] : even[i / 2], files[i].second) << files[i].first;
    }
    ArchiveClose(archive);
  }
}

}  // namespace
