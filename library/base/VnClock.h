// The library's clocks.
#pragma once

// GetMillisecondClock is public (Vantle.h): the multimedia timer's
// milliseconds masked to 31 bits, -1 without the timer.
#include "Vantle.h"
