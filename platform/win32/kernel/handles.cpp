// Kernel objects behind HANDLEs, CloseHandle, and the thread's last error.
#include "kernel_internal.h"

#include <cerrno>
#include <unordered_set>

namespace vn::win32 {
namespace {

// The live handles: a HANDLE is only used after it is found here, so a stale
// or foreign value fails with ERROR_INVALID_HANDLE instead of crashing.
struct HandleTable {
  std::mutex lock;
  // Holds bare pointers; the reference that keeps a listed object alive is the handle's own, which
  // CloseHandle gives up.
  std::unordered_set<KernelObject*> live;
};

HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

thread_local DWORD tLastError = ERROR_SUCCESS;

}  // namespace

// Wakes all waiters, but each rechecks the flag under the lock: with automatic reset the first one
// through clears it and the others go on waiting.
void Waitable::signal() {
  std::lock_guard<std::mutex> guard(lock);
  signaled = true;
  changed.notify_all();
}

void retainObject(KernelObject* object) { object->refs.fetch_add(1, std::memory_order_relaxed); }

// The acquire-release order makes what other threads wrote before dropping their references
// visible to the thread that runs the destructor.
void releaseObject(KernelObject* object) {
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

HANDLE registerHandle(KernelObject* object) {
  HandleTable& table = handleTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.live.insert(object);
  return static_cast<HANDLE>(object);
}

KernelObject* referenceHandle(HANDLE handle) {
  HandleTable& table = handleTable();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.live.find(static_cast<KernelObject*>(handle));
    if (it != table.live.end()) {
      // Must happen under the table lock: CloseHandle erases under the same lock before it
      // releases, so a listed object still has its handle's reference and cannot vanish between
      // lookup and increment.
      retainObject(*it);
      return *it;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

DWORD waitOnObject(Waitable* object, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(object->lock);
  auto ready = [object] { return object->signaled; };
  if (milliseconds == INFINITE) {
    object->changed.wait(guard, ready);
  } else if (!object->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Cleared under the same lock that saw it set, so one automatic-reset signal satisfies one wait.
  if (!object->manualReset) object->signaled = false;
  return WAIT_OBJECT_0;
}

DWORD errorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace vn::win32

using namespace vn::win32;

extern "C" {

DWORD WINAPI GetLastError(void) { return tLastError; }

void WINAPI SetLastError(DWORD code) { tLastError = code; }

BOOL WINAPI CloseHandle(HANDLE handle) {
  HandleTable& table = handleTable();
  KernelObject* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.live.find(static_cast<KernelObject*>(handle));
    if (it != table.live.end()) {
      object = *it;
      table.live.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Released outside the table lock because this may run a destructor. That of a named mutex takes
  // the name table's lock, which CreateMutexW holds while registerHandle takes this one; nesting
  // them the other way round could deadlock. If a call still uses the object, the count goes from
  // 2 to 1 and that call's release deletes it.
  releaseObject(object);
  return TRUE;
}

}  // extern "C"
