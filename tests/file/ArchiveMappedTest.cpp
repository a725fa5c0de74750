// A file-based archive maps itself at open: synchronous entries copy (and
// unscramble) out of the view, and coded entries decode from it into buffers
// the archive keeps between entries. The same reads without a view (the
// mapping refused) must give the same bytes.
#include "ArchiveTestSupport.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/VnWinAPI.h"
#include "core/VnMemory.h"

namespace {

using namespace archive_test;

HANDLE WINAPI RefuseMapping(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

LPVOID WINAPI RefuseView(HANDLE, DWORD, DWORD, DWORD, SIZE_T) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// The files of the test archive: sizes around the spare-buffer steps, an
// empty one, and data each coding treats differently.
struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  return {{"text.txt", TextBytes(300000, 1)},  {"letters.bin", LetterBytes(70000, 2)},
          {"random.bin", RandomBytes(5000, 3)}, {"empty.bin", {}},
          {"small.txt", TextBytes(40, 4)},     {"big.txt", TextBytes(2600000, 5)}};
}

enum class Mapping { Mapped, NoMapping, NoView };

class ArchiveMappedTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    EnsureSystemApi();
    savedMapping_ = WinAPI.CreateFileMappingW;
    savedView_ = WinAPI.MapViewOfFile;
  }
  void TearDown() override {
    Use(Mapping::Mapped);
    ArchiveTest::TearDown();
  }
  void Use(Mapping mapping) {
    WinAPI.CreateFileMappingW = mapping == Mapping::NoMapping ? RefuseMapping : savedMapping_;
    WinAPI.MapViewOfFile = mapping == Mapping::NoView ? RefuseView : savedView_;
  }
  void Pack(vnarc::Coding coding, bool scramble, int huffmanKB) {
    vnarc::PackOptions options;
    options.coding = coding;
    options.scramble = scramble;
    options.huffmanKB = huffmanKB;
    std::vector<vnarc::TreeNode> files;
    for (const Sample& s : Samples()) files.push_back(FileNode(s.name, s.data));
    PackTo(Posix("DATA.VNA"), DirNode("", {DirNode("sub", std::move(files))}), options);
  }
  // Every sample read whole in chunks, synchronously and asynchronously,
  // and in pieces after seeks; each must match the original bytes.
  void ReadAll(Mapping mapping) {
    FileAccessTable* table = GetFileAccessTable();
    for (const Sample& s : Samples()) {
      SCOPED_TRACE(s.name);
      const std::u16string path = Win(std::string("data/sub/") + s.name);
      for (int async : {0, 1}) {
        Bytes read;
        ASSERT_TRUE(ReadThroughTable(path, &read, nullptr, async));
        EXPECT_TRUE(read == s.data) << "async " << async;
      }
      FileStreamHandle h = table->FileOpen(path.c_str(), 0, 1, 0);
      ASSERT_NE(h, 0u);
      const Archive* archive = OpenFiles.slots[h & 0xFFFF].entry->archive;
      EXPECT_EQ(archive->view != nullptr, mapping == Mapping::Mapped);
      const int64_t size = static_cast<int64_t>(s.data.size());
      const int64_t starts[] = {0, 1, 7, size / 3, size - 1, size};
      for (int64_t wanted : starts) {
        // Seeks are clamped to the entry.
        const int64_t start = std::clamp<int64_t>(wanted, 0, size);
        SCOPED_TRACE(wanted);
        ASSERT_EQ(table->FileSeek(h, start, 0), 0);
        Bytes piece(1000);
        const size_t got = table->FileRead(piece.data(), 1, piece.size(), h);
        const size_t expect = static_cast<size_t>(std::min<int64_t>(1000, size - start));
        ASSERT_EQ(got, expect);
        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got),
                               s.data.begin() + static_cast<ptrdiff_t>(start)));
        EXPECT_EQ(table->FileTell(h), start + static_cast<int64_t>(got));
      }
      // Elements: whole ones only, counted as such.
      ASSERT_EQ(table->FileSeek(h, -10, 2), 0);
      uint8_t four[16];
      EXPECT_EQ(table->FileRead(four, 4, 4, h), size >= 10 ? 2u : static_cast<size_t>(size) / 4);
      table->FileClose(h);
    }
  }

  decltype(WinAPI.CreateFileMappingW) savedMapping_ = nullptr;
  decltype(WinAPI.MapViewOfFile) savedView_ = nullptr;
};

TEST_F(ArchiveMappedTest, ViewReadsMatchFileReadsForEveryCoding) {
  const vnarc::Coding codings[] = {vnarc::Coding::Stored, vnarc::Coding::Lz, vnarc::Coding::Huffman,
                                   vnarc::Coding::LzHuffman};
  for (vnarc::Coding coding : codings) {
    for (bool scramble : {true, false}) {
      for (int huffmanKB : {255, 2}) {
        Pack(coding, scramble, huffmanKB);
        for (Mapping mapping : {Mapping::Mapped, Mapping::NoMapping, Mapping::NoView}) {
          SCOPED_TRACE(testing::Message() << "coding " << static_cast<int>(coding) << " scramble " << scramble
                                          << " KB " << huffmanKB << " mapping " << static_cast<int>(mapping));
          Reset();  // the archive is opened (and mapped, or not) anew
          Use(mapping);
          ReadAll(mapping);
        }
      }
    }
  }
}

// Entries open at the same time each keep their own data; the spare buffers
// go from entry to entry without carrying one entry's bytes into another.
TEST_F(ArchiveMappedTest, EntriesOpenTogetherKeepTheirOwnData) {
  Pack(vnarc::Coding::LzHuffman, true, 255);
  FileAccessTable* table = GetFileAccessTable();
  const std::vector<Sample> samples = Samples();
  for (int round = 0; round < 3; ++round) {
    std::vector<FileStreamHandle> handles;
    for (const Sample& s : samples) {
      handles.push_back(table->FileOpen(Win(std::string("data/sub/") + s.name).c_str(), 0, 1, 0));
      ASSERT_NE(handles.back(), 0u);
    }
    // Read in reverse order of opening, each entry whole.
    for (size_t i = samples.size(); i-- > 0;) {
      SCOPED_TRACE(samples[i].name);
      Bytes read(samples[i].data.size() + 1);
      const size_t got = table->FileRead(read.data(), 1, read.size(), handles[i]);
      read.resize(got);
      EXPECT_TRUE(read == samples[i].data);
      table->FileClose(handles[i]);
    }
  }
}

// Loader threads open entries of one archive at once: every read is whole
// and right, and closing the archive leaves no block behind.
TEST_F(ArchiveMappedTest, ThreadsShareTheArchiveAndItsBuffers) {
  Pack(vnarc::Coding::LzHuffman, true, 2);
  const std::vector<Sample> samples = Samples();
  const int blocksBefore = TrackedCount();
  GetFileAccessTable();  // installed once, before the threads (start-up does it in a running library)
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        const Sample& s = samples[static_cast<size_t>(t + i) % samples.size()];
        Bytes read;
        if (!ReadThroughTable(Win(std::string("data/sub/") + s.name), &read, nullptr, (t + i) % 3 == 0) ||
            read != s.data) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  TermArchiveModule();
  EXPECT_EQ(TrackedCount(), blocksBefore);
}

// A coded entry whose stored bytes were damaged fails at open on both
// paths, as before: the view path checks what the file path checks.
TEST_F(ArchiveMappedTest, DamagedCodedEntryFailsWithAndWithoutAView) {
  for (Mapping mapping : {Mapping::Mapped, Mapping::NoMapping}) {
    SCOPED_TRACE(static_cast<int>(mapping));
    Reset();
    Use(mapping);
    vnarc::PackOptions options;
    options.coding = vnarc::Coding::Lz;
    options.scramble = false;
    const Bytes data = TextBytes(50000, 8);
    Bytes image = PackImage(DirNode("", {FileNode("a.txt", data)}), options);
    // The LZ stream's announced size (its first four bytes) sits at the
    // start of the data area: say one byte more than the entry holds.
    ArchiveHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    image[static_cast<size_t>(header.DataStart)] ^= 1;
    WriteBytes(Posix("DATA.VNA"), image);
    Bytes read;
    EXPECT_FALSE(ReadThroughTable(Win("data/a.txt"), &read));
  }
}

}  // namespace
