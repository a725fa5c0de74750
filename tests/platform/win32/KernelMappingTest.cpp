// File mappings: read-only views of a real file at offsets and to the end,
// views that outlive the file and mapping handles, and the Windows failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KernelTestSupport.h"

namespace {

using vn_test::ScratchDir;

// Maps scratch files into memory and compares the views with the bytes written, then checks the
// error of each refused request. The usual path is a file handle from this helper, a mapping made
// from that handle, and a view made from the mapping. Each stage can outlast the one before: a
// mapping works without its file handle, and a view without either handle, until it is unmapped.
HANDLE openRead(const ScratchDir& dir, const std::string& name) {
  const std::u16string path = dir.win(name);
  return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// 200,000 bytes whose value tells their offset apart across view boundaries.
std::string content() {
  std::string text(200000, '\0');
  // i * 7 repeats every 256 bytes, so by itself it would make all 64 KiB blocks look alike. Adding
  // i / 65536 shifts each block: offsets 0, 65536 and 131072 hold 0, 1 and 2, and a view at the
  // wrong block fails the comparison.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return text;
}

TEST(FileMapping, ViewsShowTheFileAtTheirOffsets) {
  ScratchDir dir;
  const std::string text = content();
  dir.write("data.bin", text);
  HANDLE file = openRead(dir, "data.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A maximum size of 0 in both halves takes the size of the file, here 200,000 bytes.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);

  struct Case {
    DWORD offset;
    SIZE_T bytes;   // 0: to the end
    size_t expect;  // bytes the view shows
  };
  // The offsets are multiples of 65536, the granularity views must start on. The last one, 3 *
  // 65536 = 196608, leaves a tail of 3392 bytes that fills no whole page.
  const Case cases[] = {{0, 0, 200000}, {65536, 0, 200000 - 65536}, {131072, 1000, 1000}, {0, 200000, 200000},
                        {196608, 0, 200000 - 196608}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, c.offset, c.bytes));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, text.data() + c.offset, c.expect), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
  }

  // The view keeps what it shows after both handles are closed.
  const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(std::memcmp(view, text.data(), text.size()), 0);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Only a live view's base address unmaps.
  SetLastError(0);
  // The address was a valid base a moment ago, so this shows that unmapping forgets it.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

// A mapping made after its file handle closed still serves views: the
// mapping holds the file itself.
TEST(FileMapping, MappingOutlivesTheFileHandle) {
  ScratchDir dir;
  dir.write("a.txt", "mapped text");
  HANDLE file = openRead(dir, "a.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The mapping covers the first 6 of the file's 11 bytes, and a view of size 0 below runs to the
  // end of the mapping, not of the file.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 6, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);
  const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The length is given because the mapped bytes carry no terminator of their own.
  EXPECT_EQ(std::string(view, 6), "mapped");
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

TEST(FileMapping, FailuresAreTheWindowsOnes) {
  ScratchDir dir;
  dir.write("empty.bin", "");
  dir.write("data.bin", content());
  HANDLE empty = openRead(dir, "empty.bin");
  HANDLE file = openRead(dir, "data.bin");
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  struct MappingCase {
    const char* what;
    HANDLE file;
    DWORD protect, high, low;
    DWORD error;
  };
  // 200001 is one byte more than the file holds. A high half of 1 asks for 4 GiB, which would pass
  // for "size of the file" if the high half were ignored.
  const MappingCase mappings[] = {
      {"zero-length file", empty, PAGE_READONLY, 0, 0, ERROR_FILE_INVALID},
      {"read-only mapping larger than the file", file, PAGE_READONLY, 0, 200001, ERROR_NOT_ENOUGH_MEMORY},
      {"size beyond 4 GiB", file, PAGE_READONLY, 1, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"not a file handle", nullptr, PAGE_READONLY, 0, 0, ERROR_INVALID_HANDLE},
      {"a writable mapping", file, PAGE_READWRITE, 0, 0, ERROR_NOT_SUPPORTED},
  };
  for (const MappingCase& c : mappings) {
    SCOPED_TRACE(c.what);
    // Clearing the error keeps a row from passing on the value left by the row before it, as
    // several rows expect the same one.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, c.high, c.low, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }

  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  struct ViewCase {
    const char* what;
    HANDLE mapping;
    DWORD access, high, low;
    SIZE_T bytes;
    DWORD error;
  };
  // Each row breaks one rule. 262144 is aligned but past the 200,000 bytes; 131072 is a good
  // offset, but 131072 + 100000 = 231072 runs over the end; 4096 is a whole page but no multiple
  // of 65536.
  const ViewCase views[] = {
      {"offset past the end", mapping, FILE_MAP_READ, 0, 262144, 0, ERROR_ACCESS_DENIED},
      {"offset beyond 4 GiB", mapping, FILE_MAP_READ, 1, 0, 0, ERROR_ACCESS_DENIED},
      {"view past the end", mapping, FILE_MAP_READ, 0, 131072, 100000, ERROR_ACCESS_DENIED},
      {"unaligned offset", mapping, FILE_MAP_READ, 0, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {"write access to a read-only mapping", mapping, FILE_MAP_WRITE, 0, 0, 0, ERROR_ACCESS_DENIED},
      {"all access to a read-only mapping", mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0, ERROR_ACCESS_DENIED},
      {"a file handle, not a mapping", file, FILE_MAP_READ, 0, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const ViewCase& c : views) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(c.mapping, c.access, c.high, c.low, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The mapping is an ordinary handle: closed once, then unknown.
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_FALSE(CloseHandle(mapping));
  // The closed handle must be rejected by MapViewOfFile too, although the file handle behind the
  // mapping is still open.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(empty);
  CloseHandle(file);
}

// A write-only file handle cannot back a read-only mapping.
TEST(FileMapping, NeedsReadAccessToTheFile) {
  ScratchDir dir;
  dir.write("w.bin", "abc");
  const std::u16string path = dir.win("w.bin");
  // The file itself is readable; the handle lacks GENERIC_READ, and the mapping is judged by the
  // handle's access.
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(file);
}

}  // namespace
