// Time: the multimedia timer (winmm), the tick and performance counters,
// Sleep and the local time (kernel32), all on CLOCK_MONOTONIC / CLOCK_REALTIME.
#include "kernel_internal.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace {

uint64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Windows' performance counter on current systems runs at 10 MHz.
constexpr int64_t kPerformanceFrequency = 10000000;

bool validPeriod(UINT period) { return period >= 1 && period <= 1000; }

}  // namespace

extern "C" {

// Milliseconds since boot; wraps as a DWORD after 49.7 days like Windows.
DWORD WINAPI timeGetTime(void) { return static_cast<DWORD>(monotonicNanoseconds() / 1000000ull); }

// The Linux timer already has millisecond resolution; the period is only checked.
MMRESULT WINAPI timeBeginPeriod(UINT period) { return validPeriod(period) ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT WINAPI timeEndPeriod(UINT period) { return validPeriod(period) ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  count->QuadPart = static_cast<LONGLONG>(monotonicNanoseconds() / (1000000000ull / kPerformanceFrequency));
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) {
      timespec day{86400, 0};
      nanosleep(&day, nullptr);
    }
  }
  // An absolute deadline, so that signals do not stretch the sleep.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

DWORD WINAPI GetTickCount(void) { return timeGetTime(); }

void WINAPI GetSystemTimeAsFileTime(LPFILETIME out) {
  if (!out) return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *out = vn::win32::fileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

void WINAPI GetLocalTime(LPSYSTEMTIME out) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  out->wYear = static_cast<WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out->wDay = static_cast<WORD>(local.tm_mday);
  out->wHour = static_cast<WORD>(local.tm_hour);
  out->wMinute = static_cast<WORD>(local.tm_min);
  out->wSecond = static_cast<WORD>(local.tm_sec);
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000L);
}

}  // extern "C"

// winmm.dll: the multimedia timer.
static const VnWin32Export kWinmmExports[] = {
    {"timeBeginPeriod", reinterpret_cast<void*>(&timeBeginPeriod)},
    {"timeEndPeriod", reinterpret_cast<void*>(&timeEndPeriod)},
    {"timeGetDevCaps", reinterpret_cast<void*>(&timeGetDevCaps)},
    {"timeGetTime", reinterpret_cast<void*>(&timeGetTime)},
};
extern const VnWin32Module vnWinmmModule = {u"winmm.dll", kWinmmExports, sizeof kWinmmExports / sizeof kWinmmExports[0]};
