// The library's clocks.
#pragma once

// The multimedia timer's milliseconds masked to 31 bits (wraps after about
// 24.8 days; differences are plain int subtraction); -1 without the timer.
int GetMillisecondClock();
