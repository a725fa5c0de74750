// Paths: drive Z: is the POSIX root, both separators, relative paths, other
// drives, names found without regard to case, the current directory and the
// temporary directory with their Win32 return values.
#include <gtest/gtest.h>
#include <unistd.h>

#include "KernelTestSupport.h"

namespace {

using vn_test::ScratchDir;

// Passes many spellings of a path to the Win32 file calls and compares the outcome with what lies
// on the POSIX file system. Files are made through ScratchDir, which also gives the Z: form of
// their names, and the function below passes a UTF-16 string to the API as a pointer that is valid
// only as long as the string lives. The current directory belongs to the whole process, so the
// test that moves it first creates a KeepCurrentDirectory.
LPCWSTR w(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

std::u16string currentDirectory() {
  WCHAR buffer[4096];
  DWORD n = GetCurrentDirectoryW(4096, buffer);
  // On success the returned length leaves out the terminator, so it is the length of the string.
  return std::u16string(buffer, n);
}

// Restores the process's current directory after a test moved it.
struct KeepCurrentDirectory {
  // Read when the object is created, so the object has to exist before the directory is first
  // changed.
  std::u16string saved = currentDirectory();
  ~KeepCurrentDirectory() { SetCurrentDirectoryW(w(saved)); }
};

TEST(Paths, FormsThatNameTheSameFile) {
  ScratchDir dir;
  dir.write("Data.txt", "x");
  const std::u16string win = dir.win();
  std::u16string slashed = u"z:" + vn_test::widen(dir.posix) + u"/Data.txt";
  std::u16string rooted = vn_test::widen(dir.posix) + u"\\Data.txt";  // no drive: the current one
  for (char16_t& c : rooted)
    if (c == u'/') c = u'\\';
  const std::u16string names[] = {
      win + u"\\Data.txt", slashed, rooted, win + u"\\.\\sub\\..\\Data.txt", win + u"\\\\Data.txt",
      u"\\\\?\\" + win + u"\\Data.txt", win + u"\\Data.txt.", vn_test::widen(dir.posix + "/Data.txt"),
  };
  for (const std::u16string& name : names)
    EXPECT_NE(GetFileAttributesW(w(name)), INVALID_FILE_ATTRIBUTES) << vn_test::narrow(name);
}

TEST(Paths, OtherDrivesAndBadNamesFail) {
  // The characters < and | are legal in POSIX file names, so their refusal has to come from the
  // Win32 name rules.
  const struct { const char16_t* name; DWORD error; } cases[] = {
      {u"C:\\Windows\\win.ini", ERROR_PATH_NOT_FOUND},
      {u"d:/game/data.bin", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\f", ERROR_BAD_NETPATH},
      {u"Z:\\tmp\\a<b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a|b", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributesW(w(c.name)), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error) << vn_test::narrow(c.name);
    // CREATE_ALWAYS would make a missing file, so this shows that a bad name is refused for
    // creation with the same code as for a query.
    EXPECT_EQ(CreateFileW(w(c.name), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << vn_test::narrow(c.name);
  }
}

TEST(Paths, MissingNamesAreFoundWithoutRegardToCase) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.at("Assets/Models"));
  dir.write("Assets/Models/AlphaTest.mqo", "mqo");
  dir.write("Assets/Ünïcode.TXT", "u");
  // The last two names each lack one letter, so a match on part of a name would be caught.
  const struct { const char* name; bool found; } cases[] = {
      {"assets/models/alphatest.mqo", true},
      {"ASSETS\\MODELS\\ALPHATEST.MQO", true},
      {"Assets/Models/AlphaTest.mqo", true},
      {"assets/ÜNÏCODE.txt", true},  // beyond ASCII: simple case folding
      {"assets/models/alphatest.mq", false},
      {"asset/models/alphatest.mqo", false},
  };
  for (const auto& c : cases) {
    HANDLE file = CreateFileW(w(dir.win(c.name)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.found) << c.name;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // A new file goes into the directory found without regard to case.
  HANDLE created = CreateFileW(w(dir.win("ASSETS/models/New.bin")), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  // Looked up with the exact case through std::filesystem: on a case-sensitive file system, a
  // second directory named ASSETS would not satisfy this.
  EXPECT_TRUE(std::filesystem::exists(dir.at("Assets/Models/New.bin")));
  // An exact match wins over names that differ in case only.
  dir.write("Assets/models.txt", "lower");
  // On a case-sensitive file system this is a second file beside models.txt, and the content read
  // back tells which of them was opened.
  dir.write("Assets/MODELS.TXT", "upper");
  HANDLE exact = CreateFileW(w(dir.win("Assets/MODELS.TXT")), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[8] = {};
  DWORD done = 0;
  ReadFile(exact, buffer, 8, &done, nullptr);
  CloseHandle(exact);
  EXPECT_EQ(std::string(buffer, done), "upper");
}

TEST(Paths, CurrentDirectoryReturnValues) {
  // Declared before dir and therefore destroyed after it: the scratch directory is removed first,
  // then the old current directory is restored.
  KeepCurrentDirectory keep;
  ScratchDir dir;
  ASSERT_TRUE(SetCurrentDirectoryW(w(dir.win())));
  const std::u16string expected = dir.win();
  const DWORD length = static_cast<DWORD>(expected.size());

  WCHAR buffer[1024];
  EXPECT_EQ(GetCurrentDirectoryW(1024, buffer), length);
  EXPECT_EQ(std::u16string(buffer), expected);
  EXPECT_EQ(expected.substr(0, 3), u"Z:\\");

  // A buffer that is too small yields the size needed with the terminator, one that fits yields
  // the length without it. For a length of 20, sizes 0, 19 and 20 return 21, while 21 and 1024
  // return 20.
  const struct { DWORD size; DWORD result; } cases[] = {
      {0, length + 1}, {length - 1, length + 1}, {length, length + 1}, {length + 1, length}, {1024, length},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCurrentDirectoryW(c.size, c.size ? buffer : nullptr), c.result) << c.size;

  // Relative names resolve against it.
  dir.write("rel.txt", "r");
  EXPECT_NE(GetFileAttributesW(u"rel.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u".\\REL.TXT"), INVALID_FILE_ATTRIBUTES);
  std::filesystem::create_directory(dir.at("Inner"));
  EXPECT_TRUE(SetCurrentDirectoryW(u"inner"));
  // The directory was entered as "inner", yet the name reported has the case stored on disk.
  EXPECT_EQ(currentDirectory(), dir.win("Inner"));
  EXPECT_NE(GetFileAttributesW(u"..\\rel.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(SetCurrentDirectoryW(u".."));
  // The file exists but is no directory, hence ERROR_DIRECTORY; a name that does not exist gives
  // ERROR_FILE_NOT_FOUND below.
  EXPECT_FALSE(SetCurrentDirectoryW(u"rel.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Paths, TemporaryDirectoryAndNames) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(length, 3u);
  EXPECT_EQ(buffer[length - 1], u'\\');
  EXPECT_EQ(std::u16string(buffer, 3), u"Z:\\");
  // With no buffer the result is the size needed, terminator included, so it is one more than the
  // length returned above.
  EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);

  ScratchDir dir;
  WCHAR name[MAX_PATH];
  // The number 0 asks the call to pick a number itself and to create the file. Only the first
  // three characters of the prefix are used, so "tmpfile" becomes "tmp".
  const UINT unique = GetTempFileNameW(w(dir.win()), u"tmpfile", 0, name);
  ASSERT_NE(unique, 0u);
  const std::u16string made(name);
  // The 4 extra characters are the backslash and the three of the prefix.
  EXPECT_EQ(made.substr(0, dir.win().size() + 4), dir.win() + u"\\tmp");
  EXPECT_EQ(made.substr(made.size() - 4), u".TMP");
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // created

  // A number given by the caller is returned unchanged and appears in the name in hexadecimal.
  EXPECT_EQ(GetTempFileNameW(w(dir.win()), u"ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), dir.win() + u"\\ab1A2B.TMP");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
  EXPECT_EQ(GetTempFileNameW(w(dir.win("none")), u"ab", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

}  // namespace
