// Files: the five dispositions, share modes, reading and writing, the file
// pointer (also past 4 GiB), sizes, attributes, deletion, times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KernelTestSupport.h"

namespace {

using vn_test::ScratchDir;

// Opens, reads, writes, moves through, deletes and describes real files with Win32 calls, checking
// both the result and the last error. The tests work in a ScratchDir: Win32 calls get names from
// dir.win(), while host-side checks use dir.at(). This helper passes on the four CreateFileW
// arguments that vary; the identity test needs extra flags and calls CreateFileW itself. It
// overloads the POSIX open from fcntl.h, so the argument types choose between the two.
// GetLastError has to be read straight after the call under test, because a later call may replace
// the value.
HANDLE open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), access, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Files, Dispositions) {
  struct Case {
    // Whether f.bin, holding "old", is there before the call.
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;         // last error after the call
    // A null pointer means the file must not exist afterwards, while "" means it exists and is
    // empty.
    const char* content; // file content afterwards
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row keeps a file created by one row from turning the next row's
    // missing file into an existing one.
    ScratchDir dir;
    if (c.exists) dir.write("f.bin", "old");
    // Seeding an unrelated value makes the ERROR_SUCCESS rows prove that a successful open resets
    // the last error.
    SetLastError(12345);
    HANDLE file = open(dir.win("f.bin"), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
    // Checked for successful opens too: CREATE_ALWAYS and OPEN_ALWAYS return a valid handle for an
    // existing file and still report ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (c.content) {
      EXPECT_EQ(vn_test::readAll(dir.at("f.bin")), c.content) << c.disposition;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.at("f.bin")));
    }
  }
}

// Sharing is checked in both directions: the first handle's share mode must admit the second's
// access, and the second's share mode must admit the access the first already holds. With a first
// handle that writes and shares reading, a reader sharing only reading is refused, and the same
// reader also sharing writing gets in.
TEST(Files, ShareModesBetweenHandles) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second must share writing
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {0, 0, GENERIC_READ | GENERIC_WRITE, 0, true},  // an attributes-only handle locks nothing
  };
  ScratchDir dir;
  dir.write("shared.txt", "abc");
  // The rows use one file, so both handles must be closed before the next row or they would take
  // part in its sharing check.
  for (const Case& c : cases) {
    HANDLE first = open(dir.win("shared.txt"), c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open(dir.win("shared.txt"), c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens) << c.firstAccess << "/" << c.firstShare;
    if (second == INVALID_HANDLE_VALUE) {
      // The error is read here, before CloseHandle(first) has a chance to change it.
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS leaves the content alone; closing lifts the lock.
  HANDLE locked = open(dir.win("shared.txt"), GENERIC_READ, 0, OPEN_EXISTING);
  // The sharing check has to come before the truncation. In the other order the open would fail
  // and "abc" would be lost all the same.
  EXPECT_EQ(open(dir.win("shared.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(vn_test::readAll(dir.at("shared.txt")), "abc");
  // Deletion is held back as well, since the open handle shares nothing, deletion included.
  EXPECT_FALSE(DeleteFileW(reinterpret_cast<LPCWSTR>(dir.win("shared.txt").c_str())));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(locked);
  // The same arguments that were refused above now succeed, so the refusal came from the open
  // handle and not from the file.
  HANDLE again = open(dir.win("shared.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST(Files, ReadWriteAndPointerMoves) {
  ScratchDir dir;
  HANDLE file = open(dir.win("data.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);

  struct Move {
    LONG low;
    DWORD method;
    DWORD expected;
  };
  // The rows depend on their order, each starting where the one before ended. In the 10-byte file
  // that gives 2, then 2+3=5, 10-1=9, 9-4=5 and 10+0=10.
  const Move moves[] = {{2, FILE_BEGIN, 2}, {3, FILE_CURRENT, 5}, {-1, FILE_END, 9}, {-4, FILE_CURRENT, 5},
                        {0, FILE_END, 10}};
  for (const Move& m : moves) EXPECT_EQ(SetFilePointer(file, m.low, nullptr, m.method), m.expected) << m.low;

  // 10-11 would be position -1, before the start of the file.
  EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Moving by zero from the current position is how the pointer is read without changing it.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);  // unmoved by the failure

  char buffer[16] = {};
  SetFilePointer(file, 4, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
  // 16 bytes are asked for, but only 10-4=6 remain. A short read is still a success, so the count
  // tells how much of the buffer is valid.
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buffer, done), "456789");
  EXPECT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);
  CloseHandle(file);

  // Reading needs GENERIC_READ.
  HANDLE writeOnly = open(dir.win("data.bin"), GENERIC_WRITE, 0, OPEN_EXISTING);
  // The handle comes from an open that succeeded with GENERIC_WRITE alone, so the refusal belongs
  // to ReadFile and its access check.
  EXPECT_FALSE(ReadFile(writeOnly, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writeOnly);
}

TEST(Files, PositionsBeyondFourGiB) {
  ScratchDir dir;
  HANDLE file = open(dir.win("sparse.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The low half is small and the high half is 1, so code that drops the high half would land at
  // 16 and be noticed.
  const LONGLONG far = 0x100000000LL + 0x10;  // 4 GiB + 16
  LARGE_INTEGER to, at;
  to.QuadPart = far;
  ASSERT_TRUE(SetFilePointerEx(file, to, &at, FILE_BEGIN));
  EXPECT_EQ(at.QuadPart, far);
  DWORD done;
  ASSERT_TRUE(WriteFile(file, "Z", 1, &done, nullptr));  // sparse: nothing before it is stored

  DWORD high = 0;
  // One byte written at 0x100000010 makes the size 0x100000011, returned as low half 0x11 and high
  // half 1.
  EXPECT_EQ(GetFileSize(file, &high), 0x11u);
  EXPECT_EQ(high, 1u);
  LARGE_INTEGER size;
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, far + 1);

  // SetFilePointer with a high part: 64-bit arithmetic in two halves.
  struct Move {
    // The two halves form one signed 64-bit distance, with low taken as unsigned bits. For {-0x10,
    // -2} that is -2 * 2^32 + 0xFFFFFFF0, or -(4 GiB + 16), which leads from the first row's
    // position back to 0.
    LONG low, high;
    DWORD method;
    LONGLONG expected;
  };
  const Move moves[] = {
      {0x10, 1, FILE_BEGIN, far},
      {-0x10, -2, FILE_CURRENT, 0},                    // back by 4 GiB + 16
      {-1, -1, FILE_END, far},                         // 64-bit -1 from the end
      {static_cast<LONG>(0xFFFFFFFF), 0, FILE_BEGIN, 0xFFFFFFFFLL},
  };
  for (const Move& m : moves) {
    // The high part is both input and output, so each row works on a copy that the call can
    // overwrite.
    LONG h = m.high;
    // A nonzero seed makes the NO_ERROR check below meaningful: the call itself must have cleared
    // it.
    SetLastError(99);
    DWORD low = SetFilePointer(file, m.low, &h, m.method);
    EXPECT_EQ(low, static_cast<DWORD>(m.expected & 0xFFFFFFFF));
    EXPECT_EQ(h, static_cast<LONG>(m.expected >> 32));
    // Position 0xFFFFFFFF has the same low half as the failure value, so the last error alone
    // tells the two apart. The last row reaches this case.
    if (low == INVALID_SET_FILE_POINTER) {
      EXPECT_EQ(GetLastError(), NO_ERROR);  // a real position
    }
  }
  // Without a high part the distance is 32-bit and the result must fit.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The end is at 0x100000011, which a 32-bit result cannot express without a high part.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  LONG h = 1;
  // High 1 and low 0x10 lead back to the byte written at the start of the test.
  SetFilePointer(file, 0x10, &h, FILE_BEGIN);
  char c = 0;
  EXPECT_TRUE(ReadFile(file, &c, 1, &done, nullptr));
  EXPECT_EQ(c, 'Z');
  CloseHandle(file);
}

TEST(Files, AttributesDeletionDirectoriesAndTimes) {
  ScratchDir dir;
  dir.write("a.txt", "hello");
  auto w = [&](const std::string& name) { return dir.win(name); };
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<LPCWSTR>(w("a.txt").c_str())) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The empty name stands for the scratch directory itself. The comparison is exact, so no
  // attribute other than the directory bit may be set.
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<LPCWSTR>(w("").c_str())), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<LPCWSTR>(w("none.txt").c_str())), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing parent directory gives ERROR_PATH_NOT_FOUND, whereas a missing last component gave
  // ERROR_FILE_NOT_FOUND above.
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<LPCWSTR>(w("none\\a.txt").c_str())), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_TRUE(CreateDirectoryW(reinterpret_cast<LPCWSTR>(w("sub").c_str()), nullptr));
  // Names are compared without regard to case, so "SUB" collides with the "sub" just created.
  EXPECT_FALSE(CreateDirectoryW(reinterpret_cast<LPCWSTR>(w("SUB").c_str()), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(reinterpret_cast<LPCWSTR>(w("x\\y").c_str()), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A plain open does not accept a directory, even an existing one opened only for reading.
  EXPECT_EQ(open(w("sub"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  HANDLE file = open(w("a.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  FILETIME created, accessed, written;
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  CloseHandle(file);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&written, &st));
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_GE(st.wYear, 2024);
  FILETIME local;
  EXPECT_TRUE(FileTimeToLocalFileTime(&written, &local));

  EXPECT_TRUE(DeleteFileW(reinterpret_cast<LPCWSTR>(w("a.txt").c_str())));
  // The second attempt shows that the first one really removed the file.
  EXPECT_FALSE(DeleteFileW(reinterpret_cast<LPCWSTR>(w("a.txt").c_str())));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // DeleteFileW is for files; an existing directory is refused with an access error and not
  // reported as missing.
  EXPECT_FALSE(DeleteFileW(reinterpret_cast<LPCWSTR>(w("sub").c_str())));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// GetFileAttributesExW: attributes, size and write time, for names as
// spelled and for names found without regard to case.
TEST(Files, AttributesWithSizeAndTimes) {
  ScratchDir dir;
  dir.write("Data.bin", "12345");
  auto w = [&](const std::string& name) { return dir.win(name); };
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // The shift binds tighter than the |, so the low half is merged in last.
  auto ticks = [](const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
  WIN32_FILE_ATTRIBUTE_DATA data;
  for (const char* name : {"Data.bin", "DATA.BIN"}) {
    ASSERT_TRUE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w(name).c_str()), GetFileExInfoStandard, &data)) << name;
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
  }
  ASSERT_TRUE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("").c_str()), GetFileExInfoStandard, &data));
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  const uint64_t before = ticks(data.ftLastWriteTime);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EXPECT_LE(before, ticks(now));
  // A new entry moves the directory's write time.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Backdating the directory from the host side gives an exact value to compare, and leaves a gap
  // so wide that the later increase shows whatever the clock's resolution.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.posix.c_str(), old, 0), 0);
  ASSERT_TRUE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("").c_str()), GetFileExInfoStandard, &data));
  // Unix seconds become FILETIME ticks by adding the 11,644,473,600 seconds from 1601 to 1970 and
  // multiplying by 10,000,000 ticks of 100 ns each.
  EXPECT_EQ(ticks(data.ftLastWriteTime), (1000000000ull + 11644473600ull) * 10000000ull);
  dir.write("new.bin", "x");
  ASSERT_TRUE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("").c_str()), GetFileExInfoStandard, &data));
  EXPECT_GT(ticks(data.ftLastWriteTime), (1000000000ull + 11644473600ull) * 10000000ull);

  EXPECT_FALSE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("none.bin").c_str()), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("none\\a.bin").c_str()), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The file exists, so the information level is the only thing left to refuse.
  EXPECT_FALSE(GetFileAttributesExW(reinterpret_cast<LPCWSTR>(w("Data.bin").c_str()), GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Files, FileTimeConversions) {
  struct Case {
    ULONGLONG ticks;
    // dayOfWeek stands before day, as in SYSTEMTIME, and counts from Sunday as 0. For
    // 126828411045670000 the ticks hold 146792 whole days; 146792 mod 7 is 2, and two days after
    // Monday is Wednesday, 3. The remaining 12304.567 seconds are 03:25:04.567.
    WORD year, month, dayOfWeek, day, hour, minute, second, ms;
  };
  const Case cases[] = {
      {0, 1601, 1, 1, 1, 0, 0, 0, 0},                            // a Monday
      {116444736000000000ull, 1970, 1, 4, 1, 0, 0, 0, 0},        // the Unix epoch, a Thursday
      {125911584000000000ull, 2000, 1, 6, 1, 0, 0, 0, 0},        // a Saturday
      {126828411045670000ull, 2002, 11, 3, 27, 3, 25, 4, 567},   // Wednesday
      {133485408000000000ull, 2024, 1, 1, 1, 0, 0, 0, 0},
      {133543296000000000ull, 2024, 3, 5, 8, 0, 0, 0, 0},        // after a leap day
  };
  for (const Case& c : cases) {
    // The first cast keeps the low 32 bits, and the shift supplies the high ones, in the order
    // FILETIME declares them.
    FILETIME ft{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, c.year) << c.ticks;
    EXPECT_EQ(st.wMonth, c.month) << c.ticks;
    EXPECT_EQ(st.wDay, c.day) << c.ticks;
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.ticks;
    EXPECT_EQ(st.wHour, c.hour) << c.ticks;
    EXPECT_EQ(st.wMinute, c.minute) << c.ticks;
    EXPECT_EQ(st.wSecond, c.second) << c.ticks;
    EXPECT_EQ(st.wMilliseconds, c.ms) << c.ticks;
  }
}

// The identity of a file is the same through every name of it and differs
// between files; the reparse-point flag opens no link's target.
TEST(Files, IdentityByHandleAndLinksRefusedWithTheReparsePointFlag) {
  ScratchDir dir;
  dir.write("a.bin", "aaaa");
  dir.write("b.bin", "b");
  ASSERT_EQ(link(dir.at("a.bin").c_str(), dir.at("hard.bin").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("a.bin").c_str(), dir.at("soft.bin").c_str()), 0);

  // A failed open yields a zeroed record, which the size and link count checks on a.bin below
  // would reject.
  auto identity = [&](const char* name, DWORD flags) {
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(dir.win(name).c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE) return info;
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    CloseHandle(file);
    return info;
  };
  const BY_HANDLE_FILE_INFORMATION a = identity("a.bin", 0);
  EXPECT_EQ(a.nFileSizeLow, 4u);
  // The names a.bin and hard.bin count; the symbolic link does not.
  EXPECT_EQ(a.nNumberOfLinks, 2u);
  // The volume serial number and both index halves are needed together, since an index identifies
  // a file only within its volume.
  auto same = [&](const BY_HANDLE_FILE_INFORMATION& x) {
    return x.dwVolumeSerialNumber == a.dwVolumeSerialNumber && x.nFileIndexHigh == a.nFileIndexHigh &&
           x.nFileIndexLow == a.nFileIndexLow;
  };
  EXPECT_TRUE(same(identity("hard.bin", 0)));
  EXPECT_TRUE(same(identity("soft.bin", 0)));
  EXPECT_FALSE(same(identity("b.bin", 0)));
  // A hard link is an ordinary name of the file and no reparse point, so the flag changes nothing
  // here.
  EXPECT_TRUE(same(identity("hard.bin", FILE_FLAG_OPEN_REPARSE_POINT)));

  // OPEN_ALWAYS with write access may create a file, so the refusal must neither follow the link
  // nor make anything new; a.bin is read back for that reason.
  HANDLE link = CreateFileW(reinterpret_cast<LPCWSTR>(dir.win("soft.bin").c_str()), GENERIC_WRITE, 0, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_EQ(link, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
  EXPECT_EQ(vn_test::readAll(dir.at("a.bin")), "aaaa");
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, nullptr));
}

}  // namespace
