// Finding entries: names without regard to ASCII case, unit counts and
// parities that must all match, paths walked through directories, and
// double-byte and wide name codes.
#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

// Text in a name code, terminated by a whole zero unit.
std::string InCode(const std::string& utf8, int code) {
  std::string out(utf8.size() * 4 + 8, '\0');
  std::u16string wide(utf8.size() + 1, u'\0');
  ConvertString(utf8.c_str(), -1, VN_CHARCODE_UTF8, wide.data(), wide.size() * 2, VN_CHARCODE_UTF16LE);
  int bytes = ConvertString(wide.c_str(), -1, VN_CHARCODE_UTF16LE, out.data(), out.size(), code);
  out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  out.append(4, '\0');
  return out;
}

// Distinct content per name, so that a wrong match shows.
Bytes Content(const std::string& name) { return Bytes(name.begin(), name.end()); }

vnarc::TreeNode LookupTree() {
  std::vector<vnarc::TreeNode> models;
  for (const char* n : {"Char.mqo", "char2.mqo"}) models.push_back(FileNode(n, Content(n)));
  std::vector<vnarc::TreeNode> data;
  data.push_back(DirNode("Models", std::move(models)));
  data.push_back(FileNode("Readme.txt", Content("Data/Readme.txt")));
  std::vector<vnarc::TreeNode> root;
  root.push_back(DirNode("Data", std::move(data)));
  // Lengths around the 4-byte unit boundary, and equal parities.
  for (const char* n : {"abc", "abcd", "abcde", "abcdefg", "abcdefgh", "AD", "BC", "Readme.txt", "Top.txt"}) {
    root.push_back(FileNode(n, Content(n)));
  }
  // A directory and a file may not be mistaken for each other.
  root.push_back(DirNode("Same", {FileNode("inner", Content("Same/inner"))}));
  return DirNode("", std::move(root));
}

class ArchiveLookupTest : public ArchiveTest {
 protected:
  Archive* OpenPacked(const vnarc::TreeNode& tree, int code) {
    vnarc::PackOptions options;
    options.charCode = code;
    PackTo(Posix("lookup.vna"), tree, options);
    return ArchiveOpenFile(Win("lookup.vna").c_str(), nullptr);
  }
  // The content of the entry a path finds, or "-" when none.
  std::string Find(Archive* archive, const std::string& path) {
    int64_t dir, file;
    if (ArchiveFindEntry(archive, path.c_str(), &dir, &file) != 0) return "-";
    ArchiveEntry* entry = ArchiveOpenEntry(archive, dir, file, 0);
    if (entry == nullptr) return "(no open)";
    Bytes bytes = ReadEntry(entry);
    ArchiveEntryClose(entry);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(ArchiveLookupTest, NamesAndPathsInAnAsciiCompatibleCode) {
  for (int code : {932, 65001, 1252}) {
    SCOPED_TRACE(code);
    Archive* archive = OpenPacked(LookupTree(), code);
    ASSERT_NE(archive, nullptr);
    struct Case {
      const char* path;
      const char* found;
    };
    const Case cases[] = {
        {"Readme.txt", "Readme.txt"},
        {"README.TXT", "Readme.txt"},
        {"readme.txt", "Readme.txt"},
        {"Readme.tx", "-"},
        {"Readme.txtx", "-"},
        {"abc", "abc"},
        {"ABCD", "abcd"},
        {"abcde", "abcde"},
        {"abcdefg", "abcdefg"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "-"},
        {"AD", "AD"},
        {"bc", "BC"},  // same parity as AD
        {"data\\readme.txt", "Data/Readme.txt"},
        {"DATA/MODELS/char.MQO", "Char.mqo"},
        {"Data/Models\\Char2.mqo", "char2.mqo"},
        {"\\Top.txt", "Top.txt"},
        {"/data/Readme.txt", "Data/Readme.txt"},
        {"Data\\..\\Top.txt", "Top.txt"},
        {"Data\\Models\\..\\..\\abc", "abc"},
        {"Data\\.\\Readme.txt", "Data/Readme.txt"},
        {"..\\Top.txt", "-"},          // no parent above the root
        {"Data", "-"},                 // a directory is not a file
        {"Same", "-"},
        {"Same\\inner", "Same/inner"},
        {"Top.txt\\x", "-"},           // a file is not a directory
        {"Data\\Models", "-"},
        {"Data\\", "-"},
        {"", "-"},
        {"Missing\\Readme.txt", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(Find(archive, InCode(c.path, code)), c.found) << c.path;
    ArchiveClose(archive);
  }
}

// Shift-JIS trail bytes may equal a backslash (ソ is 83 5C) or an ASCII
// letter (ヂ is 83 61, ア is 83 41): neither is a separator or a letter.
TEST_F(ArchiveLookupTest, ShiftJisTrailBytesAreNeitherSeparatorsNorLetters) {
  std::vector<vnarc::TreeNode> root;
  root.push_back(DirNode("ソフト", {FileNode("表.txt", Content("table")), FileNode("能力.dat", Content("ability"))}));
  root.push_back(FileNode("ヂ.txt", Content("di")));
  root.push_back(FileNode("ア.txt", Content("a")));
  root.push_back(FileNode("ポa.TXT", Content("po")));
  Archive* archive = OpenPacked(DirNode("", std::move(root)), 932);
  ASSERT_NE(archive, nullptr);
  struct Case {
    const char* path;
    const char* found;
  };
  const Case cases[] = {
      {"ソフト\\表.txt", "table"},   {"ソフト/表.TXT", "table"}, {"ソフト\\能力.dat", "ability"},
      {"ヂ.txt", "di"},              {"ア.TXT", "a"},             {"ポA.txt", "po"},
      {"ソ", "-"},                   {"表.txt", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(archive, InCode(c.path, 932)), c.found) << c.path;
  ArchiveClose(archive);
}

TEST_F(ArchiveLookupTest, WideNameCodes) {
  for (int code : {1200, 1201, 32766, 65001}) {
    SCOPED_TRACE(code);
    std::vector<vnarc::TreeNode> root;
    root.push_back(DirNode("データ", {FileNode("Model.txt", Content("model")), FileNode("abcd", Content("four"))}));
    root.push_back(FileNode("Top", Content("top")));
    Archive* archive = OpenPacked(DirNode("", std::move(root)), code);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Find(archive, InCode("データ\\MODEL.TXT", code)), "model");
    EXPECT_EQ(Find(archive, InCode("データ/abcd", code)), "four");
    EXPECT_EQ(Find(archive, InCode("top", code)), "top");
    EXPECT_EQ(Find(archive, InCode("データ\\abc", code)), "-");
    EXPECT_EQ(Find(archive, InCode("データ\\..\\Top", code)), "top");
    ArchiveClose(archive);
  }
}

// The written case survives for listings; the upper-cased form serves lookups.
TEST_F(ArchiveLookupTest, EntriesKeepTheirWrittenCase) {
  Archive* archive = OpenPacked(LookupTree(), 65001);
  ASSERT_NE(archive, nullptr);
  int64_t dir, file;
  ASSERT_EQ(ArchiveFindEntry(archive, "data\\MODELS\\CHAR.MQO", &dir, &file), 0);
  ArchiveFileEntry entry;
  ASSERT_EQ(ArchiveGetFileEntry(archive, file, &entry), 0);
  EXPECT_STREQ(static_cast<const char*>(ArchiveEntryName(archive, &entry, 1)), "Char.mqo");
  EXPECT_STREQ(static_cast<const char*>(ArchiveEntryName(archive, &entry, 0)), "CHAR.MQO");
  ArchiveClose(archive);
}

}  // namespace
