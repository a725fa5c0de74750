// vnarc pack then extract gives back the same tree, for every combination
// of the coding options and both name codes; vnarc list shows the tree and
// the library reads every file of the archive through the file-access table.
#include <gtest/gtest.h>

#include <set>

#include "Vantle.h"
#include "VnarcTestSupport.h"
#include "core/VnChar.h"
#include "file/VnArchive_.h"
#include "file/VnFile.h"

namespace {

using namespace vnarc_test;

// Packs a generated tree, extracts it again and compares both trees byte for byte, and reads the
// same archives through the library's file-access table. WinPath turns a POSIX path into the Z:
// form handed to the library, ReadThroughTable reads a file from an offset and answers whether it
// came out of an archive, and ListedPaths reduces the tool's listing to a set that can be compared
// with the keys of Snapshot. Further cases cover archives with a key and the printing of a single
// file. Each case writes its source tree into a folder of its own first.
std::u16string WinPath(const fs::path& posix) {
  std::string s = fs::absolute(posix).string();
  // UTF-8 never needs more UTF-16 units than it has bytes, so this size plus one for the
  // terminator is enough.
  std::u16string wide(s.size() + 1, u'\0');
  int n = ConvertString(s.c_str(), -1, VN_CHARCODE_UTF8, wide.data(), wide.size() * 2, VN_CHARCODE_UTF16LE);
  // n counts bytes and includes the terminator: "/a" gives 6, and 6 / 2 - 1 leaves 2 units. A
  // failed conversion leaves the name empty.
  wide.resize(n > 0 ? static_cast<size_t>(n) / 2 - 1 : 0);
  std::u16string out = u"Z:";
  for (char16_t c : wide) out += c == u'/' ? u'\\' : c;
  return out;
}

bool ReadThroughTable(const fs::path& path, Bytes* out, int64_t from = 0) {
  FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle h = table->FileOpen(WinPath(path).c_str(), 0, 1, 0);
  // A failed open and a file found outside an archive both answer false; only in the first case is
  // `out` left as it was.
  if (h == 0) return false;
  bool archived = table->FileGetKind(h) == 1;
  table->FileSeek(h, from, 0);
  out->clear();
  // The odd size keeps read boundaries off round offsets: a file of 70000 bytes arrives as six
  // reads of 10007 and one of 9958.
  unsigned char buffer[10007];
  size_t n;
  while ((n = table->FileRead(buffer, 1, sizeof(buffer), h)) > 0) out->insert(out->end(), buffer, buffer + n);
  table->FileClose(h);
  return archived;
}

std::set<std::string> ListedPaths(const std::string& listing) {
  std::set<std::string> paths;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string size, stored, form, path;
    fields >> size >> stored >> form;
    // The rest of the line is taken whole, so a path with spaces in it survives; only the blanks
    // before it are cut. A line without a path would make substr throw.
    std::getline(fields, path);
    paths.insert(path.substr(path.find_first_not_of(' ')));
  }
  return paths;
}

struct Combination {
  bool compress;
  bool scramble;
  int huffmanKB;
  int charCode;
};

TEST(VnarcRoundTripTest, EveryCombinationGivesBackTheSameTree) {
  const fs::path source = fs::path(TestDirectory()) / "source";
  MakeSourceTree(source);
  const auto expected = Snapshot(source);
  // Two values for each of four options make 16 combinations, extracted side by side in the
  // folders c0 to c15.
  std::vector<Combination> combinations;
  for (bool compress : {true, false})
    for (bool scramble : {true, false})
      for (int kb : {255, 1})
        for (int code : {932, 65001}) combinations.push_back({compress, scramble, kb, code});

  int index = 0;
  std::set<std::string> formsSeen;
  for (const Combination& c : combinations) {
    const fs::path dir = fs::path(TestDirectory()) / ("c" + std::to_string(index++));
    SCOPED_TRACE(dir.filename().string() + (c.compress ? " compress" : " no-compress") +
                 (c.scramble ? " scramble" : " no-scramble") + " kb " + std::to_string(c.huffmanKB) + " code " +
                 std::to_string(c.charCode));
    fs::create_directories(dir);
    std::vector<std::string> args = {"pack", source.string(), (dir / "PACK.VNA").string(), "--huffman-kb",
                                     std::to_string(c.huffmanKB), "--charcode", std::to_string(c.charCode)};
    if (!c.compress) args.push_back("--no-compress");
    if (!c.scramble) args.push_back("--no-scramble");
    RunResult pack = RunVnarc(args);
    ASSERT_EQ(pack.status, 0) << pack.err;

    RunResult extract = RunVnarc({"extract", (dir / "PACK.VNA").string(), (dir / "out").string()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    // Snapshot records folders as well, so losing EmptyDir would fail here even though no file is
    // missing.
    EXPECT_TRUE(Snapshot(dir / "out") == expected);

    RunResult list = RunVnarc({"list", (dir / "PACK.VNA").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    std::set<std::string> wanted;
    for (const auto& [path, bytes] : expected) wanted.insert(path);
    EXPECT_EQ(ListedPaths(list.out), wanted);
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string a, b, form;
      f >> a >> b >> form;
      // Forms are gathered over all combinations, since one set of options need not produce each
      // of them.
      formsSeen.insert(form);
    }

    // The archive stands in for the folder "pack" beside it.
    for (const auto& [path, bytes] : expected) {
      if (path.back() == '/') continue;
      Bytes read;
      // No folder "pack" exists on disk here, only PACK.VNA, so the read can succeed only through
      // the archive, and only if its name is matched without regard to case.
      EXPECT_TRUE(ReadThroughTable(dir / "pack" / path, &read)) << path;
      EXPECT_TRUE(read == bytes) << path;
    }
    Bytes tail;
    // lower.txt has 120000 bytes, so 19999 must come back. This checks a seek into the middle of
    // an entry and not just a read from its start.
    ReadThroughTable(dir / "PACK" / "lower.txt", &tail, 100001);
    EXPECT_TRUE(tail == Bytes(expected.at("lower.txt").begin() + 100001, expected.at("lower.txt").end()));
  }
  // The tree really exercised the coded forms, the head/tail one included.
  for (const char* form : {"stored", "lz", "huff", "huff-ends", "lz+huff", "dir"}) EXPECT_EQ(formsSeen.count(form), 1u) << form;
}

TEST(VnarcRoundTripTest, KeyedArchivesNeedTheKey) {
  const fs::path source = fs::path(TestDirectory()) / "keyed-source";
  MakeSourceTree(source);
  const fs::path archive = fs::path(TestDirectory()) / "keyed.vna";
  ASSERT_EQ(RunVnarc({"pack", source.string(), archive.string(), "--key", "game key 2024"}).status, 0);
  RunResult without = RunVnarc({"list", archive.string()});
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.err.find("not a readable"), std::string::npos) << without.err;
  // The wrong key differs from the right one in its last digit only.
  EXPECT_EQ(RunVnarc({"extract", archive.string(), "x", "--key", "game key 2025"}).status, 1);
  RunResult with = RunVnarc({"extract", archive.string(), (fs::path(TestDirectory()) / "keyed-out").string(), "--key",
                             "game key 2024"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_TRUE(Snapshot(fs::path(TestDirectory()) / "keyed-out") == Snapshot(source));
}

TEST(VnarcRoundTripTest, CatPrintsOneFile) {
  const fs::path source = fs::path(TestDirectory()) / "cat-source";
  MakeSourceTree(source);
  const fs::path archive = fs::path(TestDirectory()) / "cat.vna";
  ASSERT_EQ(RunVnarc({"pack", source.string(), archive.string(), "--charcode", "932"}).status, 0);
  const auto tree = Snapshot(source);
  struct Case {
    const char* asked;
    const char* file;
  };
  // `asked` is the spelling given to the tool and `file` the one on disk: the second and third
  // rows differ in case, the second also in its separators. The last row expects success with no
  // output at all.
  const Case cases[] = {{"Models/Tex/deep/er/Leaf.txt", "Models/Tex/deep/er/Leaf.txt"},
                        {"models\\TEX\\Skin.png", "Models/Tex/Skin.PNG"},
                        {"テスト/データ.TXT", "テスト/データ.txt"},
                        {"empty", "empty"}};
  for (const Case& c : cases) {
    RunResult cat = RunVnarc({"cat", archive.string(), c.asked});
    ASSERT_EQ(cat.status, 0) << c.asked << ": " << cat.err;
    const Bytes& want = tree.at(c.file);
    EXPECT_EQ(cat.out, std::string(want.begin(), want.end())) << c.asked;
  }
}

}  // namespace
