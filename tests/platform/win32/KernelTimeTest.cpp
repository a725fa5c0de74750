// Time services: the millisecond clock, the performance counter, timer
// periods and Sleep.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Checks the accepted range of timer periods and compares three clocks across one Sleep. Lower
// bounds show that the sleep lasted long enough, and wide upper bounds allow for a busy machine.
TEST(Time, TimerPeriodsAcceptOneToAThousand) {
  const struct { UINT period; MMRESULT result; } cases[] = {
      {0, TIMERR_NOCANDO}, {1, TIMERR_NOERROR}, {16, TIMERR_NOERROR}, {1000, TIMERR_NOERROR}, {1001, TIMERR_NOCANDO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeBeginPeriod(c.period), c.result) << c.period;
    // Undoes the request just made with the same period, as the two calls have to be paired.
    EXPECT_EQ(timeEndPeriod(c.period), c.result) << c.period;
  }
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  EXPECT_EQ(timeGetDevCaps(&caps, 1), TIMERR_NOCANDO);
}

TEST(Time, SleepAdvancesTheClocksByMilliseconds) {
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // Ten million ticks a second make one tick 100 ns.
  EXPECT_EQ(frequency.QuadPart, 10000000);
  QueryPerformanceCounter(&before);
  const DWORD start = timeGetTime();
  const DWORD tickStart = GetTickCount();
  Sleep(30);
  const DWORD elapsed = timeGetTime() - start;  // DWORD arithmetic survives the wrap
  QueryPerformanceCounter(&after);
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 1000u);
  EXPECT_GE(GetTickCount() - tickStart, 29u);
  // Multiplied before dividing so that the fraction of a second is not lost: 300000 ticks * 1000 /
  // 10000000 = 30 ms.
  const LONGLONG counted = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
  EXPECT_GE(counted, 30);
  EXPECT_LT(counted, 1000);
  Sleep(0);  // a yield; returns at once
}

TEST(Time, LocalTimeIsADate) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  // Days count from 0 for Sunday to 6 for Saturday.
  EXPECT_LE(now.wDayOfWeek, 6);
  EXPECT_LE(now.wMilliseconds, 999);
}

}  // namespace
