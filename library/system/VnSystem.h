// The library's life cycle: state flags, the start-up and shutdown stage
// lists, the system report and the fatal-error exit.
#pragma once

#include <cstdint>

constexpr int kSineTableLength = 65536;

struct LibraryState {
  int started;       // core stages succeeded, until shutdown clears it
  int starting;      // start-up is running
  int shuttingDown;  // background loading drained, shutdown under way
  int endRequested;  // the main window was closed or an end was requested
  int quitRequested; // platform-independent copy of endRequested
  char16_t startDirectory[3072 / 2];
  int64_t performanceFrequency;
  int performanceCounterAvailable;
  int comInitialised;
  int timerPeriod;   // raised timer resolution, 0 when not raised
};

struct SystemInfoReport {
  int processorCount;
  int osCode;  // 0 = 3.1 … 268 = 10 and later, 269 = 11
  int hasMmx;
  int hasSse;
  int hasSse2;
  double cpuClockGHz;
  char cpuVendor[13];
  char cpuBrand[49];
};

extern LibraryState Library;
extern SystemInfoReport SystemInfo;
extern float SineTable[kSineTableLength];

int RunStartupSequence();
int RunShutdownSequence();

// Logs the text and a line break, shuts the library down and ends the
// process with exit code -1.
[[noreturn]] void FatalError(const char16_t* text);
[[noreturn]] void FatalErrorFormat(const char16_t* format, ...);

// System report (start-up stage 15).
int WriteSystemReport();
// The OS name for the report and its numeric code, from the kernel's
// version record. Exposed for tests.
struct OsVersionFacts {
  uint32_t platformId, major, minor, build;
  const char16_t* servicePack;  // the CSD text, may be empty
};
int DescribeOs(const OsVersionFacts& facts, char16_t* name, int nameUnits, int* osCode);

// The message pump body (VnMessagePump.cpp).
int RunMessagePump();
