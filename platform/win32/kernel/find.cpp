// FindFirstFileW / FindNextFileW / FindClose: the entries of one directory
// matching a pattern with '*' and '?', without regard to case, "." and ".."
// included (except at the drive root), in the order NTFS lists them.
#include "kernel_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Takes a snapshot of a directory when a search starts and hands it out one record per call.
// FindFirstFileW splits the path into directory and pattern, turns matching entries into records
// through describe, sorts them with listedBefore and registers the finished Find as a handle.
// FindNextFileW only advances an index under the object's lock, so files created or deleted later
// don't change the result. The records are freed with the last reference after FindClose.
struct Find : vn::win32::KernelObject {
  Find() : KernelObject(vn::win32::ObjectKind::Find) {}
  std::mutex lock;
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

bool describe(int dirFd, const std::string& name, WIN32_FIND_DATAW* data) {
  struct statx sx;
  // The first call follows symbolic links, so a link shows its target's size and type; a dangling
  // link fails there, and the second call describes the link itself.
  if (statx(dirFd, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
      statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  *data = {};
  const bool directory = S_ISDIR(sx.stx_mode);
  data->dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(sx.stx_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // The mask tells whether the file system supplied a birth time; if not, the modification time
  // stands in.
  const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  data->ftCreationTime = vn::win32::fileTimeFromUnix(born.tv_sec, born.tv_nsec);
  data->ftLastAccessTime = vn::win32::fileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = vn::win32::fileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  if (!directory) {
    // A 5 GiB file (0x140000000) gives high 1 and low 0x40000000; directories keep the zeros.
    data->nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(sx.stx_size & 0xFFFFFFFF);
  }
  std::u16string wide = vn::win32::utf8ToUtf16(name);
  // Cut to leave room for the terminator, which listedBefore relies on to stop.
  if (wide.size() >= MAX_PATH) wide.resize(MAX_PATH - 1);
  wide.copy(data->cFileName, wide.size());
  data->cFileName[wide.size()] = 0;
  return true;
}

// NTFS order: by the upper-cased name, which puts "." and ".." first.
bool listedBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  for (size_t i = 0;; ++i) {
    const char32_t x = vn::win32::upperCase(a.cFileName[i]), y = vn::win32::upperCase(b.cFileName[i]);
    if (x != y) return x < y;
    // Both names ended together: equal names must compare false, as std::sort requires.
    if (!x) return false;
  }
}

}  // namespace

using namespace vn::win32;

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = utf16ToUtf8(std::u16string_view(fileName, wideLength(fileName)));
  // "Z:\dir\*.txt" gives "Z:\dir\" and "*.txt". The separator stays with the directory, so "\*"
  // searches the root rather than falling back to "." below.
  const size_t cut = path.find_last_of("\\/");
  std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string directoryPart = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') {  // "Z:*.txt"
    directoryPart = path.substr(0, 2);
    pattern = path.substr(2);
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HostPath directory = resolvePathUtf8(directoryPart.empty() ? std::string(".") : directoryPart);
  if (directory.state == PathState::Invalid) return INVALID_HANDLE_VALUE;
  if (directory.state != PathState::Exists) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(directory.posix.c_str());
  if (!dir) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* find = new (std::nothrow) Find;
  if (!find) {
    closedir(dir);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  const bool root = directory.posix == "/";
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (root && (name == "." || name == "..")) continue;  // a drive root has neither
    if (!wildcardMatch(pattern, name)) continue;
    WIN32_FIND_DATAW data;
    if (describe(dirfd(dir), name, &data)) find->entries.push_back(data);
  }
  closedir(dir);
  if (find->entries.empty()) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(find->entries.begin(), find->entries.end(), listedBefore);
  *findData = find->entries[0];
  find->next = 1;
  // Other threads can reach the object only from here on, so it was filled without taking its
  // lock.
  return registerHandle(find);
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  ObjectRef<Find> find(handle, ObjectKind::Find);
  if (!find) return FALSE;
  // Threads sharing a search handle each get a different record, since reading and advancing next
  // happen under one lock.
  std::lock_guard<std::mutex> guard(find->lock);
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *findData = find->entries[find->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle) {
  // The kind check keeps a handle of another kind from being closed here. This reference also
  // keeps the object alive through CloseHandle, so it is freed no earlier than the return.
  ObjectRef<Find> find(handle, ObjectKind::Find);
  if (!find) return FALSE;
  return CloseHandle(handle);
}

}  // extern "C"
