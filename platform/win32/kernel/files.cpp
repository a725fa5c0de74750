// Files: CreateFileW with the five dispositions and share modes, reads,
// writes, the file pointer, sizes, attributes, deletion, directories and
// file times.
//
// Share modes are enforced between the handles of this process (the only
// sharing the library meets): every open file is listed by device and inode
// with its access and share mode, and an open that conflicts fails with
// ERROR_SHARING_VIOLATION before anything (a truncation) happens to the file.
#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <new>

namespace vn::win32 {
namespace {

// ShareTable lists File pointers, and File's destructor takes itself out of that table, so one of
// the two has to be declared ahead of the other.
struct File;

// The pointers are borrowed: the table never deletes a File. An entry is added by CreateFileW once
// its share check has passed and removed by the File's own destructor, so a listed pointer is
// valid for as long as the lock is held.
struct ShareTable {
  std::mutex lock;
  std::list<File*> open;
};

// Created on first use and never destroyed, so files may close at any time.
ShareTable& shareTable() {
  // C++ initialises a local static once even when several threads arrive together, so the first
  // use needs no lock of its own.
  static ShareTable* table = new ShareTable;
  return *table;
}

// One open file behind a handle. It owns the descriptor and keeps what the open asked for (access
// and share mode) together with the device and inode by which later opens recognise the same file.
struct File : KernelObject {
  File() : KernelObject(ObjectKind::File) {}
  ~File() override {
    {
      // The entry goes before the descriptor is closed, so no other thread can find a File here
      // that is being torn down. Removing a File that was never listed (a refused open, a standard
      // handle) does nothing. Because this takes the table's lock, a File must not be destroyed by
      // a thread that already holds it.
      ShareTable& shares = shareTable();
      std::lock_guard<std::mutex> guard(shares.lock);
      shares.open.remove(this);
    }
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  // The access as the caller requested it, which can be less than the descriptor permits: an open
  // for attributes alone still gets a readable descriptor.
  DWORD access = 0;
  DWORD share = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Windows' rule: each side must share what the other side uses; an open
// without data access (attributes only) neither checks nor counts.
bool conflicts(DWORD accessA, DWORD shareA, DWORD accessB, DWORD shareB) {
  // Example: A is open with GENERIC_READ and FILE_SHARE_READ, and B wants GENERIC_WRITE while
  // sharing both. B's read test does not apply, but B writes and A does not share writing, so the
  // two conflict. The result is the same with A and B swapped.
  const DWORD used = GENERIC_READ | GENERIC_WRITE;
  if ((accessA & used) == 0 || (accessB & used) == 0) return false;
  if ((accessB & GENERIC_READ) && !(shareA & FILE_SHARE_READ)) return true;
  if ((accessB & GENERIC_WRITE) && !(shareA & FILE_SHARE_WRITE)) return true;
  if ((accessA & GENERIC_READ) && !(shareB & FILE_SHARE_READ)) return true;
  if ((accessA & GENERIC_WRITE) && !(shareB & FILE_SHARE_WRITE)) return true;
  return false;
}

int64_t fileTimeTicks(const FILETIME& ft) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

FILETIME fileTimeOf(int64_t ticks) {
  return {static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// A FILETIME counts units of 100 nanoseconds from 1601-01-01 UTC, so ten million of them make a
// second.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

}  // namespace

// Moves the epoch from 1970 to 1601 and changes the unit; what is left below 100 ns is dropped.
// Example: 1 second and 250 ns gives (1 + 11644473600) * 10000000 + 2 = 116444736010000002.
FILETIME fileTimeFromUnix(int64_t seconds, long nanoseconds) {
  return fileTimeOf((seconds + kSecondsFrom1601To1970) * kTicksPerSecond + nanoseconds / 100);
}

// Tells whether this process holds the file open for data without FILE_SHARE_DELETE. The match is
// by device and inode, so another path to the same file counts too. Opens for attributes alone are
// passed over, as in conflicts(), and a path that cannot be examined answers false.
bool fileOpenWithoutDeleteSharing(const std::string& posix) {
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) return false;
  ShareTable& shares = shareTable();
  std::lock_guard<std::mutex> guard(shares.lock);
  for (File* file : shares.open)
    if (file->device == st.st_dev && file->inode == st.st_ino && (file->access & (GENERIC_READ | GENERIC_WRITE)) &&
        !(file->share & FILE_SHARE_DELETE))
      return true;
  return false;
}

// Answers a second descriptor that the caller owns and must close, or -1. It shares the file
// position with the handle's descriptor, so a read through one moves the other. The access is
// written on success alone, and the caller has to honour it, since the descriptor itself may
// permit more.
int duplicateFileDescriptor(HANDLE handle, DWORD* access) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return -1;
  const int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    setErrorFromErrno(errno);
    return -1;
  }
  *access = file->access;
  return fd;
}

}  // namespace vn::win32

using namespace vn::win32;

namespace {

// Works out and checks the new position without moving anything; both callers do the lseek
// themselves. That lets SetFilePointer refuse a position it cannot report while the file pointer
// is still where it was.
bool moveFilePointer(File* file, int64_t distance, DWORD method, int64_t* position) {
  off_t origin;
  switch (method) {
    case FILE_BEGIN: origin = 0; break;
    // A seek by zero from the current place just reads the position.
    case FILE_CURRENT: origin = lseek(file->fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      origin = fstat(file->fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  // Both lseek and fstat signal failure as -1 here, with errno still holding the reason.
  if (origin < 0) {
    setErrorFromErrno(errno);
    return false;
  }
  // Example: in a file of 100 bytes, FILE_END with -30 gives 70, while -130 gives -30 and is
  // refused. A target past the end is allowed.
  const int64_t target = static_cast<int64_t>(origin) + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  *position = target;
  return true;
}

bool statOfFile(File* file, struct stat* st) {
  if (fstat(file->fd, st) != 0) {
    setErrorFromErrno(errno);
    return false;
  }
  return true;
}

// The body of ReadFile and WriteFile. With an OVERLAPPED on a synchronous
// handle the offset says where to start; short transfers repeat until the
// count is done, the file ends (success with fewer bytes) or an error stops it.
template <class Step>
BOOL transferFile(HANDLE handle, DWORD access, DWORD count, LPDWORD transferred, LPOVERLAPPED overlapped, Step step) {
  // Cleared before any check, so a call that fails early reports zero bytes and not what the
  // caller's variable held before.
  if (transferred) *transferred = 0;
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return FALSE;
  // The descriptor cannot be relied on for this: an open without data access is O_RDONLY
  // underneath, and a read on it would succeed.
  if (!(file->access & access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The offset is set through the ordinary file pointer, so after the call the pointer stands
  // behind the bytes transferred. Example: OffsetHigh 1 and Offset 0x10 start at 0x100000010.
  if (overlapped) {
    const off_t offset = static_cast<off_t>(static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset);
    if (lseek(file->fd, offset, SEEK_SET) < 0) {
      setErrorFromErrno(errno);
      return FALSE;
    }
  }
  DWORD done = 0;
  // A count of zero skips the loop and succeeds, once the handle and access checks have passed.
  while (done < count) {
    const ssize_t n = step(file->fd, done);
    if (n < 0) {
      // A signal that interrupts the call before any byte moved is no failure; the same step is
      // tried again.
      if (errno == EINTR) continue;
      setErrorFromErrno(errno);
      // Bytes moved by earlier steps stay counted even though the call fails.
      if (transferred) *transferred = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (transferred) *transferred = done;
  if (overlapped) overlapped->InternalHigh = done;
  return TRUE;
}

}  // namespace

extern "C" {

// The order matters: the path's state settles the plain failures, the file is opened without
// O_TRUNC, its identity is read from the descriptor, the share check runs, and only then may the
// contents be cut. Each failure after the open has to give the descriptor back.
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE) {
  // The five dispositions are consecutive numbers, so a range test covers them. TRUNCATE_EXISTING
  // needs write access because ftruncate works only on a writable descriptor.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HostPath path = resolvePath(fileName);
  // No error is set here; the last error stays as resolvePath left it.
  if (path.state == PathState::Invalid) return INVALID_HANDLE_VALUE;
  if (path.state == PathState::DirMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (path.state == PathState::FinalMissing && !mayCreate) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (path.state == PathState::Exists && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC;
  // An open without data access also ends up as O_RDONLY, since fstat, statx and the share table's
  // identity need a descriptor; transferFile keeps such a handle from reading.
  if ((desiredAccess & GENERIC_READ) && (desiredAccess & GENERIC_WRITE)) flags |= O_RDWR;
  else if (desiredAccess & GENERIC_WRITE) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  // The mode matters only if this call creates the file, and the umask narrows it. A new 0444 file
  // can still be written through the descriptor that created it.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // Windows opens the link itself, never its target; a link cannot be
  // opened for data here, so the open fails instead of following it.
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;

  // Open without creating first, so that "existed" is known and a share
  // violation never creates or truncates anything.
  bool existed = true;
  int fd = open(path.posix.c_str(), flags);
  if (fd < 0 && errno == ENOENT && mayCreate) {
    existed = false;
    // O_EXCL guarantees that this call made the file, so "existed" cannot be wrong when another
    // process creates it between the two opens.
    fd = open(path.posix.c_str(), flags | O_CREAT | O_EXCL, mode);
  }
  if (fd < 0) {
    // ELOOP also comes from links that run in a circle, so it gets its special error only when the
    // caller asked for the link itself.
    const int err = errno;
    SetLastError(err == ENOENT   ? ERROR_FILE_NOT_FOUND
                 : err == EEXIST ? ERROR_FILE_EXISTS
                 : err == ELOOP && (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) ? ERROR_CANT_ACCESS_FILE
                                 : errorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // The system opens a directory for reading without complaint, so it has to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);  // a directory is no file
    return INVALID_HANDLE_VALUE;
  }

  // The File does not own the descriptor until it is assigned below, so running out of memory must
  // close it by hand.
  auto* file = new (std::nothrow) File;
  if (!file) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  file->access = desiredAccess;
  file->share = shareMode;
  // Taken from the open descriptor and not from the path, so two names of one file meet in the
  // share table.
  file->device = st.st_dev;
  file->inode = st.st_ino;
  bool violation = false;
  {
    // Checking and listing happen under one lock; otherwise two conflicting opens could each look
    // before the other was listed, and both succeed.
    ShareTable& shares = shareTable();
    std::lock_guard<std::mutex> guard(shares.lock);
    for (File* other : shares.open)
      if (other->device == file->device && other->inode == file->inode &&
          conflicts(other->access, other->share, desiredAccess, shareMode))
        violation = true;
    if (!violation) shares.open.push_back(file);
  }
  // Handled after the lock is released, because File's destructor locks the same mutex and would
  // deadlock inside the block above.
  if (violation) {
    delete file;  // never listed; closes the descriptor
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // A file this call created is empty already, so only one that existed is cut. By now the File is
  // listed, and conflicting opens in this process are refused meanwhile.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0) {
    // Saved first, because releasing the object can close the descriptor and overwrite errno.
    const int err = errno;
    releaseObject(file);
    setErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  // Windows reports through the last error whether the file was there already.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return registerHandle(file);
}

// Each step reads behind what has already arrived. Example: of 100 bytes the first read brings 60,
// so the next asks for 40 at buffer + 60. At the end of the file the call succeeds with a smaller
// count, possibly zero.
BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto* bytes = static_cast<char*>(buffer);
  return transferFile(handle, GENERIC_READ, toRead, bytesRead, overlapped,
                      [&](int fd, DWORD done) { return read(fd, bytes + done, toRead - done); });
}

// The same loop as ReadFile, so a write the system cuts short continues with the remaining bytes.
BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  const auto* bytes = static_cast<const char*>(buffer);
  return transferFile(handle, GENERIC_WRITE, toWrite, bytesWritten, overlapped,
                      [&](int fd, DWORD done) { return write(fd, bytes + done, toWrite - done); });
}

// With a high part the two halves form one signed 64-bit distance: high -1 and low -10 combine to
// 0xFFFFFFFFFFFFFFF6, which is -10. The low half goes through uint32_t so that its sign does not
// spread over the high half.
DWORD WINAPI SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Without the high part the distance is a signed 32-bit value.
  const int64_t distance = distanceHigh ? static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32 |
                                                               static_cast<uint32_t>(distanceLow))
                                        : static_cast<int64_t>(distanceLow);
  int64_t position;
  if (!moveFilePointer(file.get(), distance, method, &position)) return INVALID_SET_FILE_POINTER;
  // Without a high part the caller sees 32 bits only, and 0xFFFFFFFF already means failure, so
  // 0xFFFFFFFE is the last position that can be reported. The test comes before the seek, so a
  // refusal moves nothing.
  if (!distanceHigh && position > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    setErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  // The same variable carries the distance in and the new position out; it is left alone on
  // failure.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  const DWORD low = static_cast<DWORD>(position & 0xFFFFFFFF);
  // A real position with the low part 0xFFFFFFFF is told apart by the last error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return FALSE;
  int64_t position;
  if (!moveFilePointer(file.get(), distance.QuadPart, method, &position)) return FALSE;
  if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    setErrorFromErrno(errno);
    return FALSE;
  }
  // Filled after the seek has worked. A distance of 0 with FILE_CURRENT asks for the position
  // without changing it.
  if (newPointer) newPointer->QuadPart = position;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (!statOfFile(file.get(), &st)) return INVALID_FILE_SIZE;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Example: 5 GiB is 0x140000000, reported as high 1 and low 0x40000000. A caller that passes no
  // high part gets the low half alone.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size & 0xFFFFFFFF);
  // A size whose low half happens to be 0xFFFFFFFF looks like the failure value; the cleared last
  // error tells them apart.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL WINAPI GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return FALSE;
  struct stat st;
  if (!statOfFile(file.get(), &st)) return FALSE;
  if (size) size->QuadPart = static_cast<LONGLONG>(st.st_size);
  return TRUE;
}

// The standard handles are the process's descriptors 0 to 2, made once and
// never closed, as Windows hands out the same handle to every caller.
HANDLE WINAPI GetStdHandle(DWORD which) {
  // Indexed by descriptor number. A slot stays null until its File could be allocated, so a later
  // call tries again; the lock keeps two first calls from making two handles.
  static HANDLE handles[3] = {};
  static std::mutex lock;
  const int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> guard(lock);
  if (!handles[fd]) {
    auto* file = new (std::nothrow) File;
    if (!file) return INVALID_HANDLE_VALUE;
    // The File owns a duplicate, so destroying it would not close the process's own descriptor. It
    // is not entered in the share table and takes no part in sharing checks.
    file->fd = dup(fd);
    file->access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
    handles[fd] = registerHandle(file);
  }
  return handles[fd];
}

// The volume serial and the file index name the file itself, whatever
// path reached it: the device and the inode.
BOOL WINAPI GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (!statOfFile(file.get(), &st)) return FALSE;
  *info = {};
  // CreateFileW refuses directories, so the directory attribute cannot arise from it. Read-only
  // reflects the owner's write bit, not whether this process may write.
  info->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  // The result is not checked: if the times cannot be read they keep the zeros set above, and the
  // call still succeeds.
  GetFileTime(handle, &info->ftCreationTime, &info->ftLastAccessTime, &info->ftLastWriteTime);
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  // Folds 64 bits into 32 so that the upper half still counts. Example: 0x100000802 becomes 0x802
  // ^ 1 = 0x803.
  info->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const uint64_t inode = static_cast<uint64_t>(st.st_ino);
  info->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info->nFileIndexLow = static_cast<DWORD>(inode & 0xFFFFFFFF);
  return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE handle, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime) {
  ObjectRef<File> file(handle, ObjectKind::File);
  if (!file) return FALSE;
  struct statx sx;
  // AT_EMPTY_PATH makes statx describe the descriptor itself. It is used instead of fstat because
  // struct stat carries no creation time.
  if (statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    setErrorFromErrno(errno);
    return FALSE;
  }
  // Not every file system records a creation time; the mask says whether one came back, and the
  // last write time stands in for it otherwise.
  const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (creationTime) *creationTime = fileTimeFromUnix(born.tv_sec, born.tv_nsec);
  if (lastAccessTime) *lastAccessTime = fileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (lastWriteTime) *lastWriteTime = fileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = fileTimeTicks(*fileTime);
  // The bias of the local zone at that instant (tm_gmtoff includes daylight time).
  const time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  tm local;
  // If the zone cannot be worked out the bias is 0 and the time stays UTC. Example: nine hours
  // east of UTC is 32400 seconds, which adds 324000000000 ticks.
  const long bias = localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
  *localFileTime = fileTimeOf(ticks + static_cast<int64_t>(bias) * kTicksPerSecond);
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  // With the top bit set the count would turn negative as int64_t; refusing it keeps the divisions
  // and remainders below on non-negative numbers.
  if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = fileTimeTicks(*fileTime);
  int64_t days = ticks / (kTicksPerSecond * 86400);
  int64_t rest = ticks % (kTicksPerSecond * 86400);
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  // Civil date from days (Howard Hinnant's algorithm, counted from 0000-03-01).
  const int64_t z = days + 584694;  // days since 0000-03-01
  // The calendar repeats every 400 years, or 146097 days. Counting years from March puts the leap
  // day last. Example: day 0 gives z = 584694, era 4, doe 306, yoe 0, doy 306, mp 10, then day 1,
  // month 1 and year 0 + 1600 + 1 = 1601.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era,
  // 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, each run of five months has 153 days (31, 30, 31, 30, 31), which lets one
  // division find the month; mp 0 is March and 11 is February.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
  rest %= kTicksPerSecond * 3600;
  systemTime->wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60));
  rest %= kTicksPerSecond * 60;
  systemTime->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  // A millisecond is 10000 ticks; anything finer is dropped.
  systemTime->wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / 10000);
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  HostPath path = resolvePath(fileName);
  if (path.state == PathState::Invalid) return FALSE;
  if (path.state != PathState::Exists) {
    setMissingPathError(path);
    return FALSE;
  }
  struct stat st;
  // lstat looks at the link itself, so a link to a directory is not refused as a directory, and
  // unlink removes the link and not its target.
  if (lstat(path.posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // unlink would succeed while the file is open, so the Windows rule has to be applied here.
  if (fileOpenWithoutDeleteSharing(path.posix)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(path.posix.c_str()) != 0) {
    setErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  HostPath path = resolvePath(fileName);
  if (path.state == PathState::Invalid) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (path.state != PathState::Exists || stat(path.posix.c_str(), &st) != 0) {
    if (path.state == PathState::Exists) path.state = PathState::FinalMissing;  // a dangling link
    setMissingPathError(path);
    return INVALID_FILE_ATTRIBUTES;
  }
  // A file that exists gets one of these two bits, so the answer is never zero.
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (level != GetFileExInfoStandard || !information) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The name as spelled first: one call when it exists as it is.
  HostPath path = spelledPath(fileName);
  if (path.state == PathState::Invalid) return FALSE;
  struct statx sx;
  // resolvePath is called only if this fails, and the second statx then works on the path it
  // found.
  if (statx(AT_FDCWD, path.posix.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    path = resolvePath(fileName);
    if (path.state == PathState::Invalid) return FALSE;
    if (path.state != PathState::Exists ||
        statx(AT_FDCWD, path.posix.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      if (path.state == PathState::Exists) path.state = PathState::FinalMissing;  // a dangling link
      setMissingPathError(path);
      return FALSE;
    }
  }
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  const bool directory = S_ISDIR(sx.stx_mode);
  data->dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(sx.stx_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  data->ftCreationTime = fileTimeFromUnix(born.tv_sec, born.tv_nsec);
  data->ftLastAccessTime = fileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = fileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // A directory has a size of its own on the host; it is reported as 0 here.
  const uint64_t size = directory ? 0 : sx.stx_size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

// Creates the last component only; a missing parent is an error and is not created on the way.
BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  HostPath path = resolvePath(pathName);
  if (path.state == PathState::Invalid) return FALSE;
  if (path.state == PathState::Exists) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (path.state == PathState::DirMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(path.posix.c_str(), 0777) != 0) {
    const int err = errno;
    // Another process may create the directory or remove its parent after the lookup above, so
    // mkdir's answers are mapped to the same two errors.
    SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : err == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
