/*
 * Reads the system millisecond timer; the mask keeps -1 free for failure.
 */
#include "VnClock.h"

#include "VnWinAPI.h"

int32_t GetMillisecondClock() {
  EnsureSystemApi();
  if (WinAPI.timeGetTime == nullptr) return -1;
  return static_cast<int>(WinAPI.timeGetTime() & 0x7FFFFFFFu);
}
