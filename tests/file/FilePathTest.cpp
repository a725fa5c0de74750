/*
 * Checks how paths are made absolute, split and made relative, in UTF-16 and in the narrow
 * character code. The expected strings are written out by hand, except where the process's own
 * current directory matters: there, a call with a null directory is compared with one that is
 * given the same directory explicitly. Separators may be mixed on input and come out as
 * backslashes. Output buffers are measured in char16_t units of kPathUnits, while the directory
 * and code conversion calls take sizes in bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/VnChar.h"
#include "file/VnFile.h"

namespace {

// Supplies a fixed current directory, so the results do not depend on where the test runs. A
// failed conversion is reported here.
std::u16string Full(const char16_t* relative, const char16_t* current = u"C:\\game") {
  char16_t out[kPathUnits];
  EXPECT_EQ(ConvertFullPath(relative, out, kPathUnits, current), 0);
  return out;
}

TEST(FilePathTest, ConvertFullPath) {
  // Going up stops at the root, so ../../../x from C:\game gives C:\x. A leading separator keeps
  // the drive of the current directory, and D:y.txt is placed at the root of D:. Network paths
  // keep their two leading separators.
  struct Case {
    const char16_t* relative;
    const char16_t* expected;
  } cases[] = {
      {u"data/../model.mqo", u"C:\\game\\model.mqo"},
      {u"\\x.txt", u"C:\\x.txt"},
      {u"D:y.txt", u"D:\\y.txt"},
      {u"a/..", u"C:\\game\\a\\.."},  // the final component is not examined
      {u"./a/./b.txt", u"C:\\game\\a\\b.txt"},
      {u"a/b/../../c", u"C:\\game\\c"},
      {u"../../../x", u"C:\\x"},
      {u"\\\\server\\share\\f", u"\\\\server\\share\\f"},
      {u"//server/share/f", u"\\\\server\\share\\f"},
      {u"Z:/home/user/f", u"Z:\\home\\user\\f"},
      {u"sub/", u"C:\\game\\sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(Full(c.relative), std::u16string(c.expected)) << std::string(c.relative, c.relative + 1);
  // A trailing separator of the current directory is dropped.
  EXPECT_EQ(Full(u"x", u"C:\\"), u"C:\\x");
  // A null relative path copies the current directory.
  EXPECT_EQ(Full(nullptr), u"C:\\game");
}

// Without a current directory given, the process's own is used for the
// paths that need it; drive-qualified and network paths come out the same.
TEST(FilePathTest, ConvertFullPathWithTheProcessCurrentDirectory) {
  char16_t current[kPathUnits];
  // Emptied first, so the check after the call notices a directory that was not filled in.
  current[0] = 0;
  GetFileAccessTable()->FileGetDirS(current, sizeof(current));
  ASSERT_NE(current[0], 0);
  char currentNarrow[1536];
  // The narrow function needs the same directory in its own code, or the two narrow results could
  // not be compared.
  ASSERT_GT(ConvertString(current, -1, VN_CHARCODE_UTF16LE, currentNarrow, sizeof(currentNarrow), GetNarrowCharCode()), 0);
  for (const char* path : {"data/../m.mqo", "\\x.txt", "D:y.txt", "Z:/a/./b", "//server/share/f", "a\\b\\", "..\\up"}) {
    // Widening byte by byte works because these paths are plain ASCII.
    std::u16string wide(path, path + std::char_traits<char>::length(path));
    char16_t withNull[kPathUnits], withGiven[kPathUnits];
    ASSERT_EQ(ConvertFullPath(wide.c_str(), withNull, kPathUnits, nullptr), 0) << path;
    ASSERT_EQ(ConvertFullPath(wide.c_str(), withGiven, kPathUnits, current), 0) << path;
    EXPECT_EQ(std::u16string(withNull), std::u16string(withGiven)) << path;
    char narrowNull[1536], narrowGiven[1536];
    ASSERT_EQ(ConvertFullPathNarrow(path, narrowNull, nullptr), 0) << path;
    ASSERT_EQ(ConvertFullPathNarrow(path, narrowGiven, currentNarrow), 0) << path;
    EXPECT_STREQ(narrowNull, narrowGiven) << path;
  }
  char16_t copy[kPathUnits];
  ASSERT_EQ(ConvertFullPath(nullptr, copy, kPathUnits, nullptr), 0);
  EXPECT_EQ(std::u16string(copy), std::u16string(current));
}

TEST(FilePathTest, ConvertFullPathRejectsWhatDoesNotFit) {
  char16_t small[12];
  // The full path would be C:\game\abcdefgh.txt, 20 units and a terminator, where 12 fit. On
  // failure the output is an empty string, not a cut-off path.
  EXPECT_EQ(ConvertFullPath(u"abcdefgh.txt", small, 12, u"C:\\game"), -1);
  EXPECT_EQ(small[0], 0);
  std::u16string longComponent(2000, u'a');
  char16_t out[kPathUnits];
  // The added \x makes the long run a middle component and not the final one.
  EXPECT_EQ(ConvertFullPath((longComponent + u"\\x").c_str(), out, kPathUnits, u"C:\\game"), -1);
}

TEST(FilePathTest, NarrowFormStepsOverDoubleByteCharacters) {
  // Shift-JIS "表" is 0x95 0x5C: its trail byte is a backslash.
  char out[1536];
  // Taken byte by byte, the 0x5C inside the character would count as a separator and split it in
  // two.
  ASSERT_EQ(ConvertFullPathNarrow("\x95\x5C\\a.txt", out, "C:\\game"), 0);
  EXPECT_STREQ(out, "C:\\game\\\x95\x5C\\a.txt");
  char name[1536], dir[1536];
  // Here the trail byte is the last byte of the path. Mistaken for a separator, it would leave an
  // empty name.
  SplitFilePathNarrow("C:\\\x95\x5C", name, dir);
  EXPECT_STREQ(dir, "C:");
  EXPECT_STREQ(name, "\x95\x5C");
}

TEST(FilePathTest, SplitPathAndExtension) {
  char16_t name[260], dir[260];
  // The last separator of either kind divides the path and belongs to neither part. Without a
  // separator the whole path is the name and the directory is empty.
  SplitFilePath(u"C:\\game\\data/model.mqo", name, 260, dir, 260);
  EXPECT_EQ(std::u16string(name), u"model.mqo");
  EXPECT_EQ(std::u16string(dir), u"C:\\game\\data");
  SplitFilePath(u"plain.txt", name, 260, dir, 260);
  EXPECT_EQ(std::u16string(name), u"plain.txt");
  EXPECT_EQ(std::u16string(dir), u"");

  char16_t base[kPathUnits], ext[kPathUnits];
  // Only the final component is searched, so the dot in a.b is ignored. The last dot divides it,
  // and the extension comes without the dot.
  SplitFileExtension(u"C:\\a.b\\model.tar.gz", base, ext);
  EXPECT_EQ(std::u16string(base), u"model.tar");
  EXPECT_EQ(std::u16string(ext), u"gz");
  SplitFileExtension(u"C:\\a.b\\README", base, ext);
  EXPECT_EQ(std::u16string(base), u"README");
  EXPECT_EQ(std::u16string(ext), u"");
}

TEST(FilePathTest, MakeRelativePath) {
  // From C:\game\img one step up reaches the common folder, hence ..\data\a.txt. Folder names are
  // compared without regard to case, and the result keeps the spelling of the path. Across drives
  // there is no relative form, so the path comes back whole and the call still succeeds.
  struct Case {
    const char16_t* path;
    const char16_t* base;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\game\\data\\a.txt", u"C:\\game\\img", u"..\\data\\a.txt"},
      {u"C:\\game\\a.txt", u"C:\\game", u"a.txt"},
      {u"C:\\GAME\\a.txt", u"c:\\game\\x\\y", u"..\\..\\a.txt"},
      {u"D:\\other\\a.txt", u"C:\\game", u"D:\\other\\a.txt"},
  };
  for (const Case& c : cases) {
    char16_t out[kPathUnits];
    ASSERT_EQ(MakeRelativePath(c.path, c.base, out), 0);
    EXPECT_EQ(std::u16string(out), std::u16string(c.expected));
  }
}

}  // namespace
