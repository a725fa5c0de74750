// What the floors below the entry layer ask about the library's life cycle
// and the machine it runs on. The entry layer (system/) owns the answers and
// registers them when its file is loaded; before that, and in a program
// without the entry layer, the library reads as not started.
#pragma once

#include <cstdint>

struct LibraryPhaseHooks {
  int (*started)();        // the core stages succeeded, until shutdown
  int (*starting)();       // start-up is running
  int (*shuttingDown)();   // background loading drained, shutdown under way
  int (*quitRequested)();
  void (*requestEnd)();    // the main window went or cannot be had: end the program
  int (*processorCount)(); // from the system report, 0 when not known
  int (*osCode)();         // the system report's OS code (268 = Windows 10 and later), 0 when not known
  // The time-stamp source the window start chose.
  void (*recordTimerChoice)(int64_t performanceFrequency, int performanceCounterAvailable);
  int (*pumpMessages)();   // one pass of the message pump; -1 when the program should end
  void (*fatalError)(const char16_t* text);  // does not return
};

struct LibraryPhaseState {
  LibraryPhaseHooks hooks;
};
extern LibraryPhaseState LibraryPhase;

void SetLibraryPhaseHooks(const LibraryPhaseHooks& hooks);

int LibraryStarted();
int LibraryStarting();
int LibraryShuttingDown();
int LibraryQuitRequested();
void RequestLibraryEnd();
int LibraryProcessorCount();
int LibraryOsCode();
void RecordLibraryTimerChoice(int64_t performanceFrequency, int performanceCounterAvailable);
int LibraryPumpMessages();
// Logs the text, shuts the library down and ends the process with -1.
[[noreturn]] void LibraryFatalError(const char16_t* text);
