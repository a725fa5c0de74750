// Threads on pthreads: CreateThread (also suspended), exit codes, waits on
// thread handles (through the Waitable base), priorities, ExitProcess.
#include "kernel_internal.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

namespace {

// Signalled (and staying so) when the routine has returned. The running
// thread holds a reference of its own, so the handle may be closed any time.
struct Thread : vn::win32::Waitable {
  Thread() : Waitable(vn::win32::ObjectKind::Thread, true, false) {}
  // Never waited for to the end: the OS thread frees itself.
  ~Thread() override {
    if (joinable && !joined) pthread_detach(posixThread);
  }
  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
  DWORD suspendCount = 0;
  DWORD exitCode = STILL_ACTIVE;
  DWORD id = 0;
  pid_t tid = 0;
  bool started = false;  // tid is known and the priority applied
  int priority = THREAD_PRIORITY_NORMAL;
  pthread_t posixThread{};
  bool joinable = false;
  bool joined = false;  // a waiter has seen the OS thread gone
};

thread_local DWORD tThreadId = 0;
constexpr SIZE_T kDefaultStackBytes = 1 << 20;

// Threads made by CreateThread get their id from here, so that CreateThread
// can answer it without waiting for the new thread to tell its kernel id (a
// scheduler round trip per thread, which a pool of 33 felt). Kernel thread
// ids stay below 2^22 (the kernel's largest pid_max): the two never meet.
std::atomic<DWORD> gNextThreadId{0x40000000u};

DWORD currentThreadId() {
  if (!tThreadId) tThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return tThreadId;
}

// Windows priorities as nice values. Raising a priority usually needs a
// privilege; without it the priority is only recorded.
int niceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

void* threadMain(void* argument) {
  auto* thread = static_cast<Thread*>(argument);
  {
    std::unique_lock<std::mutex> guard(thread->lock);
    tThreadId = thread->id;
    thread->tid = static_cast<pid_t>(syscall(SYS_gettid));
    // A priority set before the thread ran is recorded only; it applies now,
    // before the routine can run.
    if (thread->priority != THREAD_PRIORITY_NORMAL)
      setpriority(PRIO_PROCESS, static_cast<id_t>(thread->tid), niceFor(thread->priority));
    thread->started = true;
    thread->changed.notify_all();
    thread->changed.wait(guard, [thread] { return thread->suspendCount == 0; });
  }
  const DWORD code = thread->routine(thread->parameter);
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->exitCode = code;
    thread->signaled = true;
    thread->changed.notify_all();
  }
  vn::win32::releaseObject(thread);
  return nullptr;
}

}  // namespace

namespace vn::win32 {

void finishThreadWait(KernelObject* object) {
  auto* thread = static_cast<Thread*>(object);
  pthread_t posixThread;
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    if (!thread->signaled || !thread->joinable || thread->joined) return;
    thread->joined = true;
    posixThread = thread->posixThread;
  }
  pthread_join(posixThread, nullptr);
}

}  // namespace vn::win32

using namespace vn::win32;

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new (std::nothrow) Thread;
  if (!thread) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->routine = routine;
  thread->parameter = parameter;
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  thread->id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
  retainObject(thread);  // the running thread's reference

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Joinable: a wait on the handle returns once the OS thread is gone, as
  // on Windows, not merely once its routine has returned.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  // 0 is the executable's default, which Windows links as a 1 MiB
  // reservation; glibc's default of 8 MiB would put a stack of that size past
  // its stack cache, so every thread's end would unmap it and every start map one.
  if (stackSize == 0) stackSize = kDefaultStackBytes;
  {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = (stackSize + page - 1) & ~(page - 1);
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, size);
  }
  pthread_t posixThread;
  const int err = pthread_create(&posixThread, &attributes, threadMain, thread);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    delete thread;
    SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->posixThread = posixThread;
    thread->joinable = true;
  }
  if (threadId) *threadId = thread->id;
  return registerHandle(thread);
}

DWORD WINAPI ResumeThread(HANDLE handle) {
  ObjectRef<Thread> thread(handle, ObjectKind::Thread);
  if (!thread) return static_cast<DWORD>(-1);
  std::unique_lock<std::mutex> guard(thread->lock);
  const DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) {
    thread->changed.notify_all();
    // Resumed means running with its priority, as on Windows. A pool that
    // creates all its threads before resuming any rarely waits here.
    thread->changed.wait(guard, [&] { return thread->started; });
  }
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  ObjectRef<Thread> thread(handle, ObjectKind::Thread);
  if (!thread) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(thread->lock);
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) { return currentThreadId(); }

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: case THREAD_PRIORITY_LOWEST: case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL: case THREAD_PRIORITY_ABOVE_NORMAL: case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  ObjectRef<Thread> thread(handle, ObjectKind::Thread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(thread->lock);
  thread->priority = priority;
  if (thread->started && !thread->signaled) setpriority(PRIO_PROCESS, static_cast<id_t>(thread->tid), niceFor(priority));
  return TRUE;
}

void WINAPI ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }

}  // extern "C"
