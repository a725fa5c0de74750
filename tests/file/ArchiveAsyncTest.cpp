// Asynchronous entry reads: the open only starts reading the stored bytes,
// the idle check finishes decoding (or unscrambling), and every other
// operation waits for that.
#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

class ArchiveAsyncTest : public ArchiveTest {
 protected:
  void Pack(vnarc::Coding coding, bool scramble) {
    vnarc::PackOptions options;
    options.coding = coding;
    options.scramble = scramble;
    options.huffmanKB = 2;
    PackTo(Posix("DATA.VNA"), DirNode("", {FileNode("big.bin", Data()), FileNode("small.txt", TextBytes(100, 2))}),
           options);
  }
  static Bytes Data() { return LetterBytes(300000, 1); }
};

TEST_F(ArchiveAsyncTest, AsynchronousEntriesReadTheSameBytes) {
  const vnarc::Coding codings[] = {vnarc::Coding::Stored, vnarc::Coding::Lz, vnarc::Coding::Huffman,
                                   vnarc::Coding::LzHuffman};
  for (vnarc::Coding coding : codings) {
    for (bool scramble : {true, false}) {
      SCOPED_TRACE(static_cast<int>(coding) * 2 + scramble);
      Reset();
      Pack(coding, scramble);
      Bytes read;
      int kind = -1;
      ASSERT_TRUE(ReadThroughTable(Win("data/big.bin"), &read, &kind, 1));
      EXPECT_EQ(kind, 1);
      EXPECT_TRUE(read == Data());
    }
  }
}

// Right after an asynchronous open or read, the next operation still sees
// finished data: it waits for the read in flight.
TEST_F(ArchiveAsyncTest, OperationsWaitForTheReadInFlight) {
  for (vnarc::Coding coding : {vnarc::Coding::Stored, vnarc::Coding::LzHuffman}) {
    Reset();
    Pack(coding, true);
    FileAccessTable* table = GetFileAccessTable();
    FileStreamHandle h = table->FileOpen(Win("data/big.bin").c_str(), 0, 1, 1);
    ASSERT_NE(h, 0u);
    const Bytes data = Data();
    const bool coded = coding != vnarc::Coding::Stored;
    ArchiveEntry* entry = OpenFiles.slots[h & 0xFFFF].entry;
    EXPECT_EQ(entry->state, coded ? 1 : 0);  // the stored bytes are still on their way
    Bytes first(100000), second(100000);
    EXPECT_EQ(table->FileSeek(h, 1000, 0), 0);  // waits for the decode of a coded entry
    EXPECT_EQ(entry->state, 0);
    EXPECT_EQ(table->FileRead(first.data(), 1, first.size(), h), first.size());
    EXPECT_EQ(entry->state, coded ? 0 : 2);  // an uncoded read is unscrambled by the idle check
    EXPECT_EQ(table->FileRead(second.data(), 1, second.size(), h), second.size());  // waits for the first
    EXPECT_EQ(table->FileTell(h), 201000);
    while (!table->FileIdleCheck(h)) {
    }
    EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin() + 1000));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), data.begin() + 101000));
    table->FileClose(h);
  }
}

// Closing with a read in flight finishes it first (and leaves no thread).
TEST_F(ArchiveAsyncTest, CloseFinishesTheReadInFlight) {
  Pack(vnarc::Coding::Stored, true);
  FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle h = table->FileOpen(Win("data/big.bin").c_str(), 0, 1, 1);
  ASSERT_NE(h, 0u);
  Bytes buffer(300000);
  EXPECT_EQ(table->FileRead(buffer.data(), 1, buffer.size(), h), buffer.size());
  EXPECT_EQ(table->FileClose(h), 0);
  EXPECT_TRUE(buffer == Data());
}

}  // namespace
