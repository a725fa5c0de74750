// Directory change notifications over inotify: FindFirstChangeNotificationW,
// FindNextChangeNotification, FindCloseChangeNotification.
//
// One inotify descriptor serves every notification of the process. Nothing
// reads it in the background: whoever checks or waits takes in what is
// queued, so a change is seen by the first check after the call that made it
// returned (inotify queues the event before that call returns), and a check
// when nothing changed is one read that finds the queue empty.
#include "kernel_internal.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <unordered_map>
#include <vector>

namespace vn::win32 {
namespace {

constexpr DWORD kSupportedFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                    FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                    FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The directory itself moved, removed or unmounted: whatever was known of
// its contents may no longer hold. Windows leaves this to the parent's
// notification; signalling here as well errs on the safe side.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

struct ChangeNotification : KernelObject {
  ChangeNotification() : KernelObject(ObjectKind::ChangeNotification) {}
  ~ChangeNotification() override;
  int watch = -1;  // inotify watch; -1 once the directory's watch has ended
  DWORD filter = 0;
  // Under the watcher's lock.
  bool signaled = false;
  bool pending = false;  // changed again after the signal, before FindNextChangeNotification
  uint64_t signalBatch = 0;
};

struct Watcher {
  std::mutex lock;
  int fd = -1;    // inotify, non-blocking; open while a notification exists
  int kick = -1;  // eventfd: wakes the thread polling fd when another one took the events in
  int notifications = 0;
  int limit = -1;  // tests: notifications allowed at once
  bool polling = false;
  uint64_t batch = 0;       // reads of the queue
  uint64_t generation = 0;  // reads that found events
  std::condition_variable collected;
  // A directory watched twice has one watch descriptor (inotify's rule).
  std::unordered_map<int, std::vector<ChangeNotification*>> byWatch;
};

Watcher& watcher() {
  static Watcher* w = new Watcher;  // outlives static destructors
  return *w;
}

uint32_t inotifyMask(DWORD filter) {
  uint32_t mask = kSelfEvents | IN_ONLYDIR | IN_MASK_ADD;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) mask |= kNameEvents;
  if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_ATTRIB;
  if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY;
  return mask;
}

// Whether an event about an entry of the directory passes the filter.
bool passes(DWORD filter, const inotify_event* e) {
  if (e->mask & kNameEvents) {
    return (filter & ((e->mask & IN_ISDIR) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
  }
  if (e->mask & IN_ATTRIB) return (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
  if (e->mask & IN_MODIFY) return (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
  return false;
}

void signal(Watcher& w, ChangeNotification* n) {
  if (!n->signaled) {
    n->signaled = true;
    n->signalBatch = w.batch;
  } else if (n->signalBatch != w.batch) {
    n->pending = true;  // a later change: FindNextChangeNotification signals again at once
  }
}

void dispatch(Watcher& w, const inotify_event* e) {
  if (e->wd < 0) {
    // The queue overflowed: events were lost, so every notification fires.
    if (e->mask & IN_Q_OVERFLOW) {
      for (auto& [wd, list] : w.byWatch) {
        for (ChangeNotification* n : list) signal(w, n);
      }
    }
    return;
  }
  auto it = w.byWatch.find(e->wd);
  if (it == w.byWatch.end()) return;
  if (e->mask & IN_IGNORED) {
    for (ChangeNotification* n : it->second) {
      n->watch = -1;
      signal(w, n);
    }
    w.byWatch.erase(it);
    return;
  }
  const bool self = (e->mask & kSelfEvents) != 0;
  // Events about the directory itself (no name) other than the above are
  // not changes of its contents.
  if (!self && e->len == 0) return;
  for (ChangeNotification* n : it->second) {
    if (self || passes(n->filter, e)) signal(w, n);
  }
}

// One read takes in everything queued (a read that comes back short found
// the queue empty); a second one only when the buffer was filled.
void collectLocked(Watcher& w) {
  if (w.fd < 0) return;
  ++w.batch;
  alignas(inotify_event) char buffer[8192];
  constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  bool found = false;
  for (;;) {
    const ssize_t got = read(w.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    found = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      dispatch(w, e);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (static_cast<size_t>(got) + kLargestEvent <= sizeof buffer) break;
  }
  if (!found) return;
  ++w.generation;
  if (w.polling) {
    const uint64_t one = 1;
    ssize_t ignored = write(w.kick, &one, sizeof one);
    (void)ignored;
  }
  w.collected.notify_all();
}

void closeDescriptorsLocked(Watcher& w) {
  if (w.fd >= 0) close(w.fd);
  if (w.kick >= 0) close(w.kick);
  w.fd = w.kick = -1;
  w.byWatch.clear();
}

ChangeNotification::~ChangeNotification() {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  if (watch >= 0) {
    auto it = w.byWatch.find(watch);
    if (it != w.byWatch.end()) {
      std::erase(it->second, this);
      if (it->second.empty()) {
        inotify_rm_watch(w.fd, watch);
        w.byWatch.erase(it);
      }
    }
  }
  if (--w.notifications == 0) closeDescriptorsLocked(w);
}

}  // namespace

uint64_t collectChangeNotifications() {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  collectLocked(w);
  return w.generation;
}

int firstSignalledChangeNotification(KernelObject* const* notifications, size_t count, uint64_t* generation) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  collectLocked(w);
  *generation = w.generation;
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<ChangeNotification*>(notifications[i])->signaled) return static_cast<int>(i);
  }
  return -1;
}

bool changeNotificationSignalled(KernelObject* notification) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  return static_cast<ChangeNotification*>(notification)->signaled;
}

// One waiter at a time polls the descriptor; the others wait until it (or
// any other thread) has taken events in.
void awaitChangeNotifications(uint64_t generation, std::chrono::steady_clock::time_point deadline) {
  Watcher& w = watcher();
  std::unique_lock<std::mutex> guard(w.lock);
  while (w.generation == generation) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    if (w.fd < 0 || w.polling) {
      w.collected.wait_until(guard, deadline);
      continue;
    }
    int timeout = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    w.polling = true;
    pollfd fds[2] = {{w.fd, POLLIN, 0}, {w.kick, POLLIN, 0}};
    guard.unlock();
    poll(fds, 2, timeout);
    guard.lock();
    w.polling = false;
    uint64_t kicks;
    ssize_t ignored = read(w.kick, &kicks, sizeof kicks);
    (void)ignored;
    collectLocked(w);
    w.collected.notify_all();  // another waiter may take over the polling
  }
}

DWORD waitOnChangeNotification(KernelObject* notification, DWORD milliseconds) {
  const auto deadline = milliseconds == INFINITE
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const uint64_t generation = collectChangeNotifications();
    if (changeNotificationSignalled(notification)) return WAIT_OBJECT_0;
    if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    awaitChangeNotifications(generation, deadline);
  }
}

}  // namespace vn::win32

using namespace vn::win32;

void VnWin32LimitChangeNotifications(int notifications) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  w.limit = notifications;
}

int VnWin32WatchedDirectoryCount() {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  return static_cast<int>(w.byWatch.size());
}

extern "C" {

HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR pathName, BOOL watchSubtree, DWORD filter) {
  // inotify watches one directory; a subtree would need a watch per directory.
  if (watchSubtree) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (!pathName || filter == 0 || (filter & ~kSupportedFilters) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HostPath directory = resolvePath(pathName);
  if (directory.state == PathState::Invalid) return INVALID_HANDLE_VALUE;
  if (directory.state != PathState::Exists) {
    setMissingPathError(directory);
    return INVALID_HANDLE_VALUE;
  }
  auto* notification = new (std::nothrow) ChangeNotification;
  if (!notification) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  notification->filter = filter;

  Watcher& w = watcher();
  std::unique_lock<std::mutex> guard(w.lock);
  // From here the destructor undoes the count (and closes the descriptors
  // when this was to be the first notification).
  ++w.notifications;
  auto fail = [&](DWORD error) {
    guard.unlock();
    releaseObject(notification);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  if (w.limit >= 0 && w.notifications > w.limit) return fail(ERROR_TOO_MANY_OPEN_FILES);
  if (w.fd < 0) {
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd >= 0) w.kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w.fd < 0 || w.kick < 0) return fail(errorFromErrno(errno));
  }
  // Events queued before this call belong to the notifications already
  // there, also when they watch the same directory (one watch descriptor).
  collectLocked(w);
  const int wd = inotify_add_watch(w.fd, directory.posix.c_str(), inotifyMask(filter));
  if (wd < 0) {
    const int err = errno;
    // ENOSPC: the user's inotify watches are used up.
    return fail(err == ENOSPC ? ERROR_TOO_MANY_OPEN_FILES : err == ENOTDIR ? ERROR_DIRECTORY : errorFromErrno(err));
  }
  notification->watch = wd;
  w.byWatch[wd].push_back(notification);
  guard.unlock();
  return registerHandle(notification);
}

BOOL WINAPI FindNextChangeNotification(HANDLE handle) {
  ObjectRef<ChangeNotification> notification(handle, ObjectKind::ChangeNotification);
  if (!notification) return FALSE;
  Watcher& w = watcher();
  std::lock_guard<std::mutex> guard(w.lock);
  collectLocked(w);
  // A directory that is gone reports nothing more: the handle stays signalled.
  if (notification->watch < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  notification->signaled = notification->pending;
  notification->pending = false;
  notification->signalBatch = w.batch;
  return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE handle) {
  {
    ObjectRef<ChangeNotification> notification(handle, ObjectKind::ChangeNotification);
    if (!notification) return FALSE;
  }
  return CloseHandle(handle);
}

}  // extern "C"
