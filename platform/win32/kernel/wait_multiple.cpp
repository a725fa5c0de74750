// WaitForMultipleObjects over events, threads, files and change
// notifications: wait for any (the lowest signalled index wins) or for all
// (taken together, so no automatic-reset event is consumed unless all are
// signalled).
#include "kernel_internal.h"

#include <algorithm>
#include <vector>

namespace {

using namespace vn::win32;

struct Waited {
  KernelObject* object;
  DWORD index;
};

bool isWaitable(ObjectKind kind) { return kind == ObjectKind::Event || kind == ObjectKind::Thread; }

// The object's state, taking an automatic-reset signal when `consume`;
// waitables are locked by the caller.
bool signalledLocked(KernelObject* object, bool consume) {
  switch (object->kind) {
    case ObjectKind::Event:
    case ObjectKind::Thread: {
      auto* w = static_cast<Waitable*>(object);
      if (!w->signaled) return false;
      if (consume && !w->manualReset) w->signaled = false;
      return true;
    }
    case ObjectKind::ChangeNotification:
      return changeNotificationSignalled(object);
    default:
      return true;  // synchronous files
  }
}

// WAIT_OBJECT_0 + index, or WAIT_TIMEOUT when the wait is not satisfied now.
DWORD tryOnce(const std::vector<KernelObject*>& objects, bool all) {
  if (!all) {
    for (size_t i = 0; i < objects.size(); ++i) {
      KernelObject* o = objects[i];
      bool ready;
      if (isWaitable(o->kind)) {
        std::lock_guard<std::mutex> guard(static_cast<Waitable*>(o)->lock);
        ready = signalledLocked(o, true);
      } else {
        ready = signalledLocked(o, true);
      }
      if (ready) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    return WAIT_TIMEOUT;
  }
  // All at once: every waitable locked, in address order.
  std::vector<Waitable*> locked;
  for (KernelObject* o : objects) {
    if (isWaitable(o->kind)) locked.push_back(static_cast<Waitable*>(o));
  }
  std::sort(locked.begin(), locked.end());
  for (Waitable* w : locked) w->lock.lock();
  bool ready = true;
  for (KernelObject* o : objects) ready = ready && signalledLocked(o, false);
  if (ready) {
    for (KernelObject* o : objects) signalledLocked(o, true);
  }
  for (auto it = locked.rbegin(); it != locked.rend(); ++it) (*it)->lock.unlock();
  return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace

extern "C" {

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (count == 1) return WaitForSingleObject(handles[0], milliseconds);
  std::vector<KernelObject*> objects;
  objects.reserve(count);
  auto releaseAll = [&objects] {
    for (KernelObject* o : objects) releaseObject(o);
  };
  bool notifications = false, onlyNotifications = true;
  for (DWORD i = 0; i < count; ++i) {
    KernelObject* o = referenceHandle(handles[i]);
    if (!o) {
      releaseAll();
      return WAIT_FAILED;
    }
    objects.push_back(o);
    const bool notification = o->kind == ObjectKind::ChangeNotification;
    notifications = notifications || notification;
    onlyNotifications = onlyNotifications && notification;
    if (!notification && !isWaitable(o->kind) && o->kind != ObjectKind::File) {
      releaseAll();
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  // Windows refuses one object twice in a wait for all.
  if (waitAll) {
    std::vector<KernelObject*> sorted = objects;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      releaseAll();
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = milliseconds == INFINITE ? Clock::time_point::max()
                                                 : Clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result;
  for (;;) {
    uint64_t generation = 0;
    if (onlyNotifications && !waitAll) {
      // The common check of several directories: one lock, one read.
      const int first = firstSignalledChangeNotification(objects.data(), objects.size(), &generation);
      result = first >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(first) : WAIT_TIMEOUT;
    } else {
      if (notifications) generation = collectChangeNotifications();
      result = tryOnce(objects, waitAll != FALSE);
    }
    if (result != WAIT_TIMEOUT) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (onlyNotifications) {
      awaitChangeNotifications(generation, deadline);
      continue;
    }
    // Objects of different kinds signal through different paths: look at
    // them again every millisecond.
    const auto slice = std::min(deadline, now + std::chrono::milliseconds(1));
    if (notifications) {
      awaitChangeNotifications(generation, slice);
    } else {
      // Files are always signalled, so a waitable is among the objects.
      auto* first = static_cast<Waitable*>(*std::find_if(objects.begin(), objects.end(),
                                                          [](KernelObject* o) { return isWaitable(o->kind); }));
      std::unique_lock<std::mutex> guard(first->lock);
      if (!first->signaled) first->changed.wait_until(guard, slice);
    }
  }
  if (result != WAIT_TIMEOUT) {
    for (size_t i = 0; i < objects.size(); ++i) {
      const bool satisfied = waitAll || i == result - WAIT_OBJECT_0;
      if (satisfied && objects[i]->kind == ObjectKind::Thread) finishThreadWait(objects[i]);
    }
  }
  releaseAll();
  return result;
}

}  // extern "C"
