// Critical sections, events and WaitForSingleObject.
#include "kernel_internal.h"

#include <pthread.h>

#include <new>

namespace {

// A critical section is recursive: the owner may enter again and leaves as
// often as it entered.
struct CriticalSectionState {
  pthread_mutex_t mutex;
};
// The state is built inside the caller's own structure without a separate allocation, so size and
// alignment are checked at compile time.
static_assert(sizeof(CriticalSectionState) <= sizeof(CRITICAL_SECTION::opaque),
              "the recursive mutex must fit the opaque space of CRITICAL_SECTION");
static_assert(alignof(CriticalSectionState) <= alignof(CRITICAL_SECTION));

// Valid only between InitializeCriticalSection and DeleteCriticalSection. std::launder is needed
// because the pointer comes from the raw bytes, not from the placement new that created the object
// in them.
CriticalSectionState* stateOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<CriticalSectionState*>(section->opaque));
}

struct Event : vn::win32::Waitable {
  Event(bool manual, bool initial) : Waitable(vn::win32::ObjectKind::Event, manual, initial) {}
};

// Uses the non-throwing new so that running out of memory reaches the caller as a null handle and
// a last error, not as an exception through a C interface.
HANDLE createEvent(BOOL manualReset, BOOL initialState) {
  // Names would make the event visible to other processes; the library's
  // events are unnamed, and a name here is ignored.
  auto* event = new (std::nothrow) Event(manualReset != FALSE, initialState != FALSE);
  if (!event) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return vn::win32::registerHandle(event);
}

}  // namespace

using namespace vn::win32;

extern "C" {

// Must run once before any other use of the section. The attributes are needed only during
// pthread_mutex_init and can be destroyed right after it.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  auto* state = new (section->opaque) CriticalSectionState;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&state->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&stateOf(section)->mutex); }

// Never blocks. The owning thread succeeds again, and each success needs its own
// LeaveCriticalSection.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&stateOf(section)->mutex) == 0 ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&stateOf(section)->mutex); }

// No thread may hold or be waiting for the section, as destroying a locked mutex is undefined. The
// bytes can be initialized again afterwards.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  CriticalSectionState* state = stateOf(section);
  pthread_mutex_destroy(&state->mutex);
  state->~CriticalSectionState();
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return createEvent(manualReset, initialState);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return createEvent(manualReset, initialState);
}

BOOL WINAPI SetEvent(HANDLE handle) {
  ObjectRef<Event> event(handle, ObjectKind::Event);
  if (!event) return FALSE;
  event->signal();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  ObjectRef<Event> event(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> guard(event->lock);
  // Clearing the flag can let no waiter go, so it is written directly under the object's lock and
  // nobody is notified.
  event->signaled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The reference taken here must be given back exactly once. That is why each case below stores
  // its result and breaks instead of returning.
  KernelObject* object = referenceHandle(handle);
  if (!object) return WAIT_FAILED;
  DWORD result;
  // The kind decides which cast is valid, so it has to be tested before the object is used as a
  // Waitable.
  switch (object->kind) {
    case ObjectKind::Event:
      result = waitOnObject(static_cast<Waitable*>(object), milliseconds);
      break;
    case ObjectKind::Thread:
      result = waitOnObject(static_cast<Waitable*>(object), milliseconds);
      // Runs only when the thread's end was really seen, not after a timeout or a failed wait.
      if (result == WAIT_OBJECT_0) finishThreadWait(object);
      break;
    case ObjectKind::File:
      result = WAIT_OBJECT_0;  // synchronous files are always signalled
      break;
    case ObjectKind::ChangeNotification:
      result = waitOnChangeNotification(object, milliseconds);
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      result = WAIT_FAILED;
      break;
  }
  releaseObject(object);
  return result;
}

}  // extern "C"
