// Shared pieces of the kernel stand-in: kernel objects behind HANDLEs,
// path translation between Win32 (drive Z:) and POSIX, text helpers.
#pragma once

#include <windows.h>
#include <ntddk.h>
#include <shellscalingapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace vn::win32 {

// ---- kernel objects -------------------------------------------------------

enum class ObjectKind { Event, Thread, File, Find, Mutex, Mapping, ChangeNotification };

// A HANDLE is the address of a KernelObject that is registered in the handle
// table; each handle owns one reference, and so does any call using it.
struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  const ObjectKind kind;
  std::atomic<long> refs{1};
};

// Objects WaitForSingleObject can wait on: events and threads (signalled at exit).
struct Waitable : KernelObject {
  Waitable(ObjectKind k, bool manual, bool initial) : KernelObject(k), manualReset(manual), signaled(initial) {}
  std::mutex lock;
  std::condition_variable changed;
  const bool manualReset;
  bool signaled;
  void signal();
};

void retainObject(KernelObject* object);
void releaseObject(KernelObject* object);
// Registers a new object (its initial reference becomes the handle's).
HANDLE registerHandle(KernelObject* object);
// Looks a handle up and takes a reference; null + ERROR_INVALID_HANDLE when
// the handle is unknown or of another kind.
KernelObject* referenceHandle(HANDLE handle);

template <typename T>
class ObjectRef {
 public:
  ObjectRef(HANDLE handle, ObjectKind kind) {
    KernelObject* object = referenceHandle(handle);
    if (object && object->kind != kind) {
      releaseObject(object);
      object = nullptr;
      SetLastError(ERROR_INVALID_HANDLE);
    }
    ptr_ = static_cast<T*>(object);
  }
  ~ObjectRef() { if (ptr_) releaseObject(ptr_); }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
 private:
  T* ptr_ = nullptr;
};

// Waits until the object is signalled (consuming an automatic-reset signal):
// WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD waitOnObject(Waitable* object, DWORD milliseconds);
// After a wait on a thread succeeded: waits until the OS thread has gone.
void finishThreadWait(KernelObject* thread);

// ---- change notifications (change_notify.cpp) -----------------------------

// Takes in what inotify has queued; answers a count that moves whenever
// events were taken in (by this or any other thread).
uint64_t collectChangeNotifications();
// Signalled state as last taken in; a wait never resets it
// (FindNextChangeNotification does).
bool changeNotificationSignalled(KernelObject* notification);
// Takes in the queue and answers the first signalled of several
// notifications (-1 for none) under one lock, with the count as above.
int firstSignalledChangeNotification(KernelObject* const* notifications, size_t count, uint64_t* generation);
// Blocks until events are taken in after `generation`, or the deadline.
void awaitChangeNotifications(uint64_t generation, std::chrono::steady_clock::time_point deadline);
// WaitForSingleObject on a change notification.
DWORD waitOnChangeNotification(KernelObject* notification, DWORD milliseconds);

// ---- errors ---------------------------------------------------------------

DWORD errorFromErrno(int err);
inline void setErrorFromErrno(int err) { SetLastError(errorFromErrno(err)); }

// The folder of the user's cross-process lock files (named mutexes, the
// headless display's windows); empty when no folder of the user's works.
std::string userLockDirectory();

// ---- text -----------------------------------------------------------------

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
size_t wideLength(LPCWSTR text);
// Simple Unicode case folding to upper case (what Windows compares names by).
char32_t upperCase(char32_t c);
// Decodes one code point of UTF-8 (invalid bytes give U+FFFD, one byte each).
char32_t decodeUtf8(std::string_view text, size_t& pos);
bool namesEqualIgnoringCase(std::string_view a, std::string_view b);
// '*' and '?' matching on code points without regard to case.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// ---- paths ----------------------------------------------------------------

enum class PathState {
  Exists,        // every component found (exactly or without regard to case)
  FinalMissing,  // the directory exists, the last component does not
  DirMissing,    // a directory component is missing
  Invalid,       // another drive, a server path, an invalid character; error already set
};

struct HostPath {
  std::string posix;  // absolute POSIX path with the real names of the found components
  PathState state = PathState::Invalid;
};

// Win32 path (relative, "Z:\...", "\...", with '\' or '/') to a POSIX path;
// missing names are looked up without regard to case. On Invalid the last
// error is set.
HostPath resolvePath(LPCWSTR path);
HostPath resolvePathUtf8(std::string_view path);
// The path as it is spelled, without asking the file system (state Exists
// unless it is invalid): for callers that stat it anyway and fall back to
// resolvePath when it is missing.
HostPath spelledPath(LPCWSTR path);
// Sets ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a path that is not Exists.
void setMissingPathError(const HostPath& path);
// "/home/user" -> u"Z:\home\user".
std::u16string toWindowsPath(std::string_view posix);
// Win32 rule of GetCurrentDirectoryW / GetTempPathW: copy with terminator and
// answer the length, or answer the needed size including the terminator.
DWORD copyPathResult(const std::u16string& text, DWORD bufferLength, LPWSTR buffer);

// ---- files ----------------------------------------------------------------

// True when some open handle of this process refuses FILE_SHARE_DELETE.
bool fileOpenWithoutDeleteSharing(const std::string& posix);

// A descriptor of its own for the file behind a handle, with the handle's
// access (file mappings outlive the file handle); -1 and the last error set.
int duplicateFileDescriptor(HANDLE handle, DWORD* access);

// 100 ns units since 1601-01-01 (UTC).
FILETIME fileTimeFromUnix(int64_t seconds, long nanoseconds);

}  // namespace vn::win32
