// Helpers of the archive tests: test data, trees packed with the archive
// writer at test time, paths in the Win32 form and reads through the
// file-access table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveWriter.h"
#include "TestSupport.h"
#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnLog.h"
#include "file/VnArchive_.h"
#include "file/VnFile.h"
#include "file/VnFileTable.h"

namespace archive_test {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Words from a small vocabulary: LZ finds plenty.
inline Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"vertex", "face", "material", "texture", "alpha", "normal", "0.500000",
                                 "-1.250000", "{", "}", "\n", "object", "scale", "rotation"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    out.push_back(' ');
  }
  out.resize(n);
  return out;
}

// Random letters of a 16-letter alphabet: little for LZ, half for Huffman.
inline Bytes LetterBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>('a' + rng() % 16);
  return out;
}

inline vnarc::TreeNode FileNode(const std::string& name, const Bytes& data) {
  vnarc::TreeNode node;
  node.name = name;
  node.data = data;
  node.creationTime = 132223104000000000LL;   // 2020-01-01 00:00:00 UTC
  node.lastWriteTime = 132539328000000000LL;  // 2021-01-01 00:00:00 UTC
  return node;
}

inline vnarc::TreeNode DirNode(const std::string& name, std::vector<vnarc::TreeNode> children) {
  vnarc::TreeNode node;
  node.name = name;
  node.directory = true;
  node.children = std::move(children);
  return node;
}

inline Bytes PackImage(const vnarc::TreeNode& root, const vnarc::PackOptions& options = {}) {
  Bytes image;
  std::string error;
  EXPECT_TRUE(vnarc::BuildArchive(root, options, &image, &error)) << error;
  return image;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PackTo(const std::string& path, const vnarc::TreeNode& root, const vnarc::PackOptions& options = {}) {
  WriteBytes(path, PackImage(root, options));
}

// The Win32 form of a path below the test directory.
inline std::u16string WinPath(const std::string& relative) {
  std::u16string out = u"Z:";
  std::string posix = TestDirectory() + "/" + relative;
  std::u16string wide(posix.size() + 1, u'\0');
  int bytes = ConvertString(posix.c_str(), -1, VN_CHARCODE_UTF8, wide.data(), wide.size() * 2, VN_CHARCODE_UTF16LE);
  wide.resize(bytes > 0 ? static_cast<size_t>(bytes) / 2 - 1 : 0);
  for (char16_t c : wide) out += c == u'/' ? u'\\' : c;
  return out;
}

// Reads a whole file through the file-access table; *kind gets its kind.
inline bool ReadThroughTable(const std::u16string& path, Bytes* out, int* kind = nullptr, int async = 0) {
  FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle h = table->FileOpen(path.c_str(), 0, 1, async);
  if (h == 0) return false;
  if (kind != nullptr) *kind = table->FileGetKind(h);
  out->clear();
  uint8_t buffer[7919];
  for (;;) {
    size_t n = table->FileRead(buffer, 1, sizeof(buffer), h);
    if (async) {
      while (!table->FileIdleCheck(h)) std::this_thread::yield();
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  table->FileClose(h);
  return true;
}

inline Bytes ReadEntry(ArchiveEntry* entry) {
  Bytes out(static_cast<size_t>(entry->file.Size));
  size_t n = out.empty() ? 0 : ArchiveEntryRead(out.data(), 1, out.size(), entry);
  out.resize(n);
  return out;
}

// The process's log stays where it was first opened: the test directory.
inline int CountLogLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : ReadLogLines(TestDirectory() + "/Log.txt")) n += line.find(text) != std::string::npos;
  return n;
}

// Each test starts with an empty archive layer (archives stay listed after
// their last file closes) and the default settings, in a folder of its own.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : folder_) {
      if (c == '/') c = '_';
    }
    // Fresh for every run of the case: a repeated run must not find the
    // archives an earlier run left beside its files.
    std::filesystem::remove_all(TestDirectory() + "/" + folder_);
    std::filesystem::create_directories(TestDirectory() + "/" + folder_);
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    TermArchiveModule();
    SetArchiveKeyText(nullptr);
    SetArchivePlainFilesFirst(0);
  }
  // A path inside this test's folder: POSIX and Win32 forms.
  std::string Posix(const std::string& relative) const { return TestDirectory() + "/" + folder_ + "/" + relative; }
  std::u16string Win(const std::string& relative) const { return WinPath(folder_ + "/" + relative); }

  std::string folder_;
};

}  // namespace archive_test
