// Plain read-only files of the operating system, read directly or through a
// reader thread of their own that keeps a 131,072-byte read-ahead cache
// filled while the owner is idle; also directory search, temporary files and
// write-only files.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "base/VnWinAPI.h"

namespace {

// Implements read-only file streams over the Win32 API, either with direct calls or through one
// reader thread per file, chosen when caching or asynchronous reading is requested. In thread mode
// the owner writes the parameters into the PlainFile, posts one command through RequestEvent and
// learns of its completion from DoneEvent. Only one command is outstanding at a time, so
// parameters may be changed only after the previous command is done. The owner keeps Position,
// Size and the end flag itself, while the thread works on its own file handle and the cache.
// Directory search, temporary files and write-only files are independent of this and call the
// system directly.
enum Command { kOpen = 0, kClose = 1, kRead = 2, kSeek = 3, kExit = 4 };

// ReadFile takes at most 4 GiB - 1 bytes at once.
constexpr uint64_t kMaxReadPiece = 0xFFFFFFFFull;

bool SeekOs(HANDLE file, int64_t position) {
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  return WinAPI.SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// Reads up to size bytes in pieces below 4 GiB, stopping at a short piece.
int64_t ReadOs(HANDLE file, void* dest, int64_t size) {
  int64_t total = 0;
  unsigned char* out = static_cast<unsigned char*>(dest);
  while (total < size) {
    // For 5 GiB the first piece is 4,294,967,295 bytes and the second 1,073,741,825.
    uint64_t want = static_cast<uint64_t>(size - total);
    DWORD piece = static_cast<DWORD>(want > kMaxReadPiece ? kMaxReadPiece : want);
    DWORD got = 0;
    // A failed read ends the loop and returns the bytes gathered so far, so an error looks like a
    // short read.
    if (!WinAPI.ReadFile(file, out + total, piece, &got, nullptr)) break;
    total += got;
    if (got < piece) break;
  }
  return total;
}

// Sharing for reading lets several streams have the same file open, while attempts to open it for
// writing fail.
HANDLE OpenForReading(const char16_t* path) {
  return WinAPI.CreateFileW(AsWCHAR(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
}

int64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  size.QuadPart = 0;
  // A file whose size can't be read counts as empty, so PlainFileRead reports its end at once.
  if (!WinAPI.GetFileSizeEx(file, &size)) return 0;
  return size.QuadPart;
}

// The cache holds CacheValid bytes of the file from offset CacheStart, stored from the front of
// the buffer. Emptying it needs only these two fields; the next idle fill starts at the new
// offset.
void RestartCache(PlainFile* f, int64_t at) {
  f->CacheStart = at;
  f->CacheValid = 0;
}

// Runs for the life of one PlainFile, carrying out posted commands until kExit or a failed open.
// With a cache, the wait times out after 100 ms without a command, and that idle time goes to
// reading ahead; without one, it sleeps until a command arrives.
DWORD ReaderThread(LPVOID parameter) {
  PlainFile* f = static_cast<PlainFile*>(parameter);
  for (;;) {
    if (f->Cache != nullptr) {
      DWORD wait = WinAPI.WaitForSingleObject(f->RequestEvent, 100);
      if (wait == WAIT_TIMEOUT) {
        // Idle: fill the free end of the cache.
        if (f->ThreadFile != nullptr && f->CacheValid < kFileReadCacheSize &&
            SeekOs(f->ThreadFile, f->CacheStart + f->CacheValid)) {
          // Appends behind what is already held: with 100,000 valid bytes it reads up to 31,072
          // more from CacheStart + 100,000.
          f->CacheValid += ReadOs(f->ThreadFile, f->Cache + f->CacheValid, kFileReadCacheSize - f->CacheValid);
        }
        continue;
      }
    } else {
      WinAPI.WaitForSingleObject(f->RequestEvent, INFINITE);
    }
    // The event is manual-reset, so without this the next wait would return at once and run the
    // same command again.
    WinAPI.ResetEvent(f->RequestEvent);
    WinAPI.ResetEvent(f->DoneEvent);

    switch (f->Command) {
      case kOpen: {
        HANDLE file = OpenForReading(f->Path);
        if (file == INVALID_HANDLE_VALUE) {
          // Set before DoneEvent, so that PlainFileOpen sees it as soon as its wait returns.
          f->OpenFailed = 1;
          WinAPI.SetEvent(f->DoneEvent);
          f->ThreadEnded = 1;
          return 0;
        }
        f->ThreadFile = file;
        if (f->Cache != nullptr) RestartCache(f, 0);
        WinAPI.SetEvent(f->DoneEvent);
        break;
      }
      case kClose:
        if (f->ThreadFile != nullptr) WinAPI.CloseHandle(f->ThreadFile);
        f->ThreadFile = nullptr;
        WinAPI.SetEvent(f->DoneEvent);
        break;
      case kRead: {
        unsigned char* dest = static_cast<unsigned char*>(f->ReadDest);
        int64_t position = f->ReadPos;
        int64_t remaining = f->ReadSize;
        int64_t done = 0;
        // The cache helps only if it begins exactly at the read position. With 1,000 valid bytes
        // at 5,000, a read of 1,500 there copies 1,000, takes 500 from the file at 6,000 and
        // restarts the cache at 6,500.
        if (f->Cache != nullptr && f->CacheStart == position && f->CacheValid > 0) {
          int64_t n = f->CacheValid < remaining ? f->CacheValid : remaining;
          std::memcpy(dest, f->Cache, static_cast<size_t>(n));
          dest += n;
          position += n;
          remaining -= n;
          done += n;
          f->CacheStart += n;
          f->CacheValid -= n;
          // Moves the unread rest to the front, where the next read and the next fill expect it.
          // The ranges can overlap, hence memmove.
          std::memmove(f->Cache, f->Cache + n, static_cast<size_t>(f->CacheValid));
        }
        if (remaining > 0) {
          // The seek is needed because idle fills leave the file pointer at the end of the cached
          // range, not at the read position.
          int64_t got = SeekOs(f->ThreadFile, position) ? ReadOs(f->ThreadFile, dest, remaining) : 0;
          done += got;
          if (f->Cache != nullptr) RestartCache(f, position + got);
        }
        f->ReadSize = done;
        WinAPI.SetEvent(f->DoneEvent);
        break;
      }
      case kSeek:
        SeekOs(f->ThreadFile, f->SeekPos);
        // A seek drops the whole cache, even if the target lies inside it.
        if (f->Cache != nullptr) RestartCache(f, f->SeekPos);
        WinAPI.SetEvent(f->DoneEvent);
        break;
      case kExit:
      default:
        if (f->ThreadFile != nullptr) WinAPI.CloseHandle(f->ThreadFile);
        f->ThreadFile = nullptr;
        WinAPI.SetEvent(f->DoneEvent);
        f->ThreadEnded = 1;
        return 0;
    }
  }
}

// One command at a time: wait for the previous one, then post.
void PostCommand(PlainFile* f, int command) {
  // DoneEvent is created signalled, so the first command of a file passes straight through.
  WinAPI.WaitForSingleObject(f->DoneEvent, INFINITE);
  f->Command = command;
  // Cleared before the request is raised; in the other order a quick thread could finish first,
  // its completion would be wiped out and the next wait would never end.
  WinAPI.ResetEvent(f->DoneEvent);
  WinAPI.SetEvent(f->RequestEvent);
}

void WaitDone(PlainFile* f) { WinAPI.WaitForSingleObject(f->DoneEvent, INFINITE); }

// Copes with a half-built set, since objects not created are null. The thread must have ended or
// never started, because it uses the events and the cache.
void ReleaseThreadObjects(PlainFile* f) {
  if (f->Thread != nullptr) WinAPI.CloseHandle(f->Thread);
  if (f->RequestEvent != nullptr) WinAPI.CloseHandle(f->RequestEvent);
  if (f->DoneEvent != nullptr) WinAPI.CloseHandle(f->DoneEvent);
  if (f->Cache != nullptr) VN_FREE(f->Cache);
  f->Thread = f->RequestEvent = f->DoneEvent = nullptr;
  f->Cache = nullptr;
}

void ToLocalDateTime(const FILETIME& time, LocalDateTime* out) {
  FILETIME local;
  SYSTEMTIME system;
  // Zeroed first, so a time that can't be converted comes out as all zeros.
  std::memset(out, 0, sizeof(*out));
  if (!WinAPI.FileTimeToLocalFileTime(&time, &local) || !WinAPI.FileTimeToSystemTime(&local, &system)) return;
  out->Year = system.wYear;
  out->Mon = system.wMonth;
  out->Day = system.wDay;
  out->Hour = system.wHour;
  out->Min = system.wMinute;
  out->Sec = system.wSecond;
}

void FillFileInfo(const WIN32_FIND_DATAW& data, FileInfo* info) {
  // A null info is allowed, for a caller that only wants to know whether something matches.
  if (info == nullptr) return;
  std::memset(info, 0, sizeof(*info));
  int n = 0;
  while (n < 259 && data.cFileName[n] != 0) {
    info->Name[n] = data.cFileName[n];
    ++n;
  }
  info->Name[n] = 0;
  info->IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
  // Joins two 32-bit halves: high 1 and low 5 give 4,294,967,301 bytes.
  info->Size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  ToLocalDateTime(data.ftCreationTime, &info->CreationTime);
  ToLocalDateTime(data.ftLastWriteTime, &info->LastWriteTime);
}

}  // namespace

PlainFile* PlainFileOpen(const char16_t* path, int useCache, int async) {
  EnsureSystemApi();
  PlainFile* f = static_cast<PlainFile*>(VN_ALLOC_ZERO(sizeof(PlainFile)));
  if (f == nullptr) return nullptr;

  // Direct mode: the handle stays with the caller's side, and neither thread nor events exist.
  if (!useCache && !async) {
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) {
      VN_FREE(f);
      return nullptr;
    }
    f->OsFile = file;
    f->Size = SizeOf(file);
    f->Mode = 0;
    return f;
  }

  // Reader-thread mode: open once here for the size, then hand the path over.
  HANDLE probe = OpenForReading(path);
  // A missing file fails here, before a cache, events or a thread are created.
  if (probe == INVALID_HANDLE_VALUE) {
    VN_FREE(f);
    return nullptr;
  }
  f->Size = SizeOf(probe);
  WinAPI.CloseHandle(probe);
  f->Mode = 1;
  f->UseCache = useCache ? 1 : 0;
  f->Async = async ? 1 : 0;

  if (useCache) {
    f->Cache = static_cast<unsigned char*>(VN_ALLOC(kFileReadCacheSize));
    if (f->Cache == nullptr) {
      LogText(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      VN_FREE(f);
      return nullptr;
    }
  }

  // Both events are manual-reset. The request starts clear and the done event set, meaning no
  // command is pending.
  f->RequestEvent = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  f->DoneEvent = WinAPI.CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (f->RequestEvent != nullptr && f->DoneEvent != nullptr) {
    f->Thread = WinAPI.CreateThread(nullptr, 0, ReaderThread, f, 0, nullptr);
  }
  // Also catches a failed event: the record was zeroed, so Thread stays null when CreateThread was
  // never called.
  if (f->Thread == nullptr) {
    LogText(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
    ReleaseThreadObjects(f);
    VN_FREE(f);
    return nullptr;
  }
  WinAPI.SetThreadPriority(f->Thread, THREAD_PRIORITY_LOWEST);

  size_t n = 0;
  // The thread opens the file from this copy in the record. The loop leaves one unit for the
  // terminator.
  while (n + 1 < kPathUnits && path[n] != 0) {
    f->Path[n] = path[n];
    ++n;
  }
  f->Path[n] = 0;
  PostCommand(f, kOpen);
  // Even an asynchronous open waits here, so OpenFailed is settled before it is tested.
  WaitDone(f);

  if (f->OpenFailed) {
    // The thread still writes to the record after signalling DoneEvent, so its memory may be freed
    // only once the thread has really exited.
    DWORD code = STILL_ACTIVE;
    while (WinAPI.GetExitCodeThread(f->Thread, &code) && code == STILL_ACTIVE) WinAPI.Sleep(0);
    ReleaseThreadObjects(f);
    LogText(u"ファイルのオープンに失敗しました\n");
    VN_FREE(f);
    return nullptr;
  }
  return f;
}

int PlainFileClose(PlainFile* f) {
  if (f == nullptr) return -1;
  if (f->Mode == 0) {
    WinAPI.CloseHandle(f->OsFile);
  } else {
    // PostCommand first waits for the running command, so a pending asynchronous read finishes
    // before the file closes.
    PostCommand(f, kExit);
    WaitDone(f);
    DWORD code = STILL_ACTIVE;
    while (WinAPI.GetExitCodeThread(f->Thread, &code) && code == STILL_ACTIVE) WinAPI.Sleep(1);
    ReleaseThreadObjects(f);
  }
  VN_FREE(f);
  return 0;
}

int64_t PlainFileTell(PlainFile* f) { return f == nullptr ? -1 : f->Position; }

int PlainFileSeek(PlainFile* f, int64_t offset, int origin) {
  if (f == nullptr) return -1;
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = f->Position + offset; break;
    case 2: target = f->Size + offset; break;
    default: return -1;
  }
  // Targets are clamped to the file: with size 1,000, origin 2 and offset 50, the position becomes
  // 1,000 rather than 1,050.
  if (target < 0) target = 0;
  if (target > f->Size) target = f->Size;
  if (f->Mode == 1) {
    // The reader thread may still be on the previous command, which reads SeekPos.
    WaitDone(f);
    f->SeekPos = target;
    // Does not wait for the seek itself; the next command does that in PostCommand.
    PostCommand(f, kSeek);
  } else if (!SeekOs(f->OsFile, target)) {
    return -1;
  }
  f->Position = target;
  f->EofFlag = 0;
  return 0;
}

size_t PlainFileRead(void* buffer, size_t elementSize, size_t count, PlainFile* f) {
  if (f == nullptr || elementSize == 0) return 0;
  // The end flag is raised by a read that finds no whole element left, not by the one that takes
  // the last bytes.
  if (f->Position >= f->Size) {
    f->EofFlag = 1;
    return 0;
  }
  uint64_t left = static_cast<uint64_t>(f->Size - f->Position);
  // Reads whole elements only: with 10 bytes left and elements of 4, a count of 5 becomes 2.
  // Dividing instead of multiplying also keeps a huge count from overflowing.
  if (count > left / elementSize) count = static_cast<size_t>(left / elementSize);
  if (count == 0) {
    f->EofFlag = 1;
    return 0;
  }
  int64_t bytes = static_cast<int64_t>(count * elementSize);
  if (f->Mode == 0) {
    bytes = ReadOs(f->OsFile, buffer, bytes);
  } else {
    // The previous command may still be using the read fields, so they are filled only after it
    // has finished.
    WinAPI.WaitForSingleObject(f->DoneEvent, INFINITE);
    f->ReadDest = buffer;
    f->ReadPos = f->Position;
    f->ReadSize = bytes;
    PostCommand(f, kRead);
    // An asynchronous read returns at once; the buffer must stay alive and untouched until
    // PlainFileIdleCheck returns 1.
    if (!f->Async) WaitDone(f);
  }
  f->Position += bytes;
  return static_cast<size_t>(bytes / static_cast<int64_t>(elementSize));
}

int PlainFileEof(PlainFile* f) {
  if (f == nullptr) return -1;
  return f->EofFlag ? -1 : 0;
}

int PlainFileIdleCheck(PlainFile* f) {
  if (f == nullptr) return 1;
  if (f->Mode == 0) return 1;
  // A zero timeout only polls the event and never blocks.
  return WinAPI.WaitForSingleObject(f->DoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int PlainChDir(const char16_t* path) {
  EnsureSystemApi();
  return WinAPI.SetCurrentDirectoryW(AsWCHAR(path)) ? 0 : -1;
}

int PlainGetDir(char16_t* buffer) {
  EnsureSystemApi();
  DWORD n = WinAPI.GetCurrentDirectoryW(kPathUnits, AsWCHAR(buffer));
  // When the buffer is too small the system returns the size it needs, so a result of kPathUnits
  // or more is a failure.
  return n > 0 && n < static_cast<DWORD>(kPathUnits) ? 0 : -1;
}

int PlainGetDirS(char16_t* buffer, size_t capacityBytes) {
  EnsureSystemApi();
  // The capacity comes in bytes, but the system counts UTF-16 units: 520 bytes are 260 units.
  DWORD units = static_cast<DWORD>(capacityBytes / sizeof(char16_t));
  if (units == 0) return -1;
  DWORD n = WinAPI.GetCurrentDirectoryW(units, AsWCHAR(buffer));
  if (n == 0 || n >= units) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

// The system returns the first match together with the search handle, so info is filled here and
// PlainFindNext continues with the second.
intptr_t PlainFindFirst(const char16_t* pattern, FileInfo* info) {
  EnsureSystemApi();
  WIN32_FIND_DATAW data;
  HANDLE search = WinAPI.FindFirstFileW(AsWCHAR(pattern), &data);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FillFileInfo(data, info);
  return reinterpret_cast<intptr_t>(search);
}

int PlainFindNext(intptr_t search, FileInfo* info) {
  WIN32_FIND_DATAW data;
  // The end of the matches and an error both give -1.
  if (!WinAPI.FindNextFileW(reinterpret_cast<HANDLE>(search), &data)) return -1;
  FillFileInfo(data, info);
  return 0;
}

int PlainFindClose(intptr_t search) {
  WinAPI.FindClose(reinterpret_cast<HANDLE>(search));
  return 0;
}

// Creates a new file in the temporary folder and returns its write handle, which the caller
// closes, or null on failure. The extension is given without its dot, which is added here.
HANDLE CreateTempFile(char16_t* pathOut, const char16_t* extension) {
  EnsureSystemApi();
  char16_t folder[kPathUnits];
  char16_t name[kPathUnits];
  DWORD n = WinAPI.GetTempPathW(kPathUnits, AsWCHAR(folder));
  if (n == 0 || n >= static_cast<DWORD>(kPathUnits)) return nullptr;
  if (WinAPI.GetTempFileNameW(AsWCHAR(folder), AsWCHAR(u"tmp"), 0, AsWCHAR(name)) == 0) return nullptr;
  char16_t full[kPathUnits];
  if (ConvertFullPath(name, full, kPathUnits, nullptr) != 0) return nullptr;
  if (extension != nullptr) {
    size_t len = 0;
    while (full[len] != 0) ++len;
    size_t extLen = 0;
    while (extension[extLen] != 0) ++extLen;
    // Counts the name, the dot, the extension and the terminator against the buffer.
    if (len + 1 + extLen + 1 > static_cast<size_t>(kPathUnits)) return nullptr;
    // The temporary name itself was created by GetTempFileNameW; the file
    // with the extension replaces it.
    WinAPI.DeleteFileW(AsWCHAR(full));
    full[len] = u'.';
    std::memcpy(full + len + 1, extension, (extLen + 1) * sizeof(char16_t));
  }
  // CREATE_NEW fails if the name exists, so any file of that name goes first; without an
  // extension, that is the one GetTempFileNameW made.
  WinAPI.DeleteFileW(AsWCHAR(full));
  HANDLE file =
      WinAPI.CreateFileW(AsWCHAR(full), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // Copies the whole array, not just the string, so pathOut must have room for kPathUnits units.
  if (pathOut != nullptr) std::memcpy(pathOut, full, sizeof(full));
  return file;
}

int WriteOnlyClose(HANDLE file) {
  EnsureSystemApi();
  return WinAPI.CloseHandle(file) ? 0 : -1;
}

// Moves only the file pointer; what was written stays until it is overwritten, and the file does
// not shrink.
int WriteOnlyRewind(HANDLE file) {
  EnsureSystemApi();
  return SeekOs(file, 0) ? 0 : -1;
}

// Writes in pieces like ReadOs, but a short piece is an error here. On failure earlier pieces
// remain in the file; a size of 0 succeeds without writing.
int WriteOnlyWrite(HANDLE file, const void* data, size_t size) {
  EnsureSystemApi();
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(size > kMaxReadPiece ? kMaxReadPiece : size);
    DWORD written = 0;
    if (!WinAPI.WriteFile(file, in, piece, &written, nullptr) || written != piece) return -1;
    in += piece;
    size -= piece;
  }
  return 0;
}
