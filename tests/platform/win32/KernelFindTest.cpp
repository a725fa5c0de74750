// FindFirstFileW / FindNextFileW: wildcards without regard to case, "." and
// "..", attributes, sizes and times of what is found.
#include <gtest/gtest.h>

#include <set>

#include "KernelTestSupport.h"

namespace {

using vn_test::ScratchDir;

// Searches a scratch directory by pattern and checks which names come back, how the search ends
// and what is reported about an entry. This helper gathers the names into a set, so the tests do
// not depend on the order of the results. It passes back the error of the call that ended the
// search: FindFirstFileW when nothing matched, otherwise the last FindNextFileW. That error is
// read before FindClose, which could replace it.
std::set<std::string> findAll(const std::u16string& pattern, DWORD* error = nullptr) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(reinterpret_cast<LPCWSTR>(pattern.c_str()), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  // FindFirstFileW has already filled data with the first match, so the name is stored before the
  // next one is asked for.
  do names.insert(vn_test::narrow(data.cFileName));
  while (FindNextFileW(find, &data));
  if (error) *error = GetLastError();
  FindClose(find);
  return names;
}

TEST(Find, Wildcards) {
  ScratchDir dir;
  for (const char* name : {"a.txt", "B.TXT", "c.bin", "ab.txt", "noext", "Model01.mqo"}) dir.write(name, "12345");
  std::filesystem::create_directory(dir.at("Sub"));
  using Names = std::set<std::string>;
  // "*.*" also finds names without a dot, and "*." finds just the entries without an extension,
  // "." and ".." included. A "?" before the dot stands for one character, so "?.TXT" leaves out
  // ab.txt.
  const struct { const char* pattern; Names expected; } cases[] = {
      {"*", {".", "..", "a.txt", "B.TXT", "c.bin", "ab.txt", "noext", "Model01.mqo", "Sub"}},
      {"*.*", {".", "..", "a.txt", "B.TXT", "c.bin", "ab.txt", "noext", "Model01.mqo", "Sub"}},
      {"*.txt", {"a.txt", "B.TXT", "ab.txt"}},
      {"?.TXT", {"a.txt", "B.TXT"}},
      {"a*", {"a.txt", "ab.txt"}},
      {"model??.MQO", {"Model01.mqo"}},
      {"SUB", {"Sub"}},
      {"c.bin", {"c.bin"}},
      {"*.", {".", "..", "noext", "Sub"}},
  };
  for (const auto& c : cases) EXPECT_EQ(findAll(dir.win(c.pattern)), c.expected) << c.pattern;

  DWORD error = 0;
  EXPECT_TRUE(findAll(dir.win("*.png"), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(findAll(dir.win("missing\\*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  findAll(dir.win("*.txt"), &error);
  // Running out of matches ends a successful search with this error, distinct from finding nothing
  // at all.
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
}

TEST(Find, WhatIsFoundIsDescribed) {
  ScratchDir dir;
  dir.write("five.dat", "12345");
  std::filesystem::create_directory(dir.at("folder"));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(reinterpret_cast<LPCWSTR>(dir.win("FIVE.DAT").c_str()), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"five.dat");  // the real name
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // 100 ns since 1601: 2020 is past 132,223,104,000,000,000.
  const ULONGLONG written = (ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
  EXPECT_GT(written, 132223104000000000ull);
  EXPECT_TRUE(FindClose(find));

  find = FindFirstFileW(reinterpret_cast<LPCWSTR>(dir.win("fold*").c_str()), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(CloseHandle(find));  // CloseHandle also ends a search
}

}  // namespace
