// The library's life-cycle questions, answered by the entry layer's hooks.
#include "VnLibraryPhase.h"

#include <cstdlib>

// Static storage starts zeroed, so every hook is null until registration and the queries below
// answer 0.
LibraryPhaseState LibraryPhase;

// Replaces the whole table: a hook left null in the new one falls back to its default, even if it
// was set before.
void SetLibraryPhaseHooks(const LibraryPhaseHooks& hooks) { LibraryPhase.hooks = hooks; }

int LibraryStarted() { return LibraryPhase.hooks.started != nullptr ? LibraryPhase.hooks.started() : 0; }

int LibraryStarting() { return LibraryPhase.hooks.starting != nullptr ? LibraryPhase.hooks.starting() : 0; }

int LibraryShuttingDown() {
  return LibraryPhase.hooks.shuttingDown != nullptr ? LibraryPhase.hooks.shuttingDown() : 0;
}

int LibraryQuitRequested() {
  return LibraryPhase.hooks.quitRequested != nullptr ? LibraryPhase.hooks.quitRequested() : 0;
}

// Without a hook this returns having done nothing, so a caller can't rely on the end being under
// way.
void RequestLibraryEnd() {
  if (LibraryPhase.hooks.requestEnd != nullptr) LibraryPhase.hooks.requestEnd();
}

int LibraryProcessorCount() {
  return LibraryPhase.hooks.processorCount != nullptr ? LibraryPhase.hooks.processorCount() : 0;
}

int LibraryOsCode() { return LibraryPhase.hooks.osCode != nullptr ? LibraryPhase.hooks.osCode() : 0; }

// The fallback 0 differs from the -1 that ends the program, so a caller's loop carries on.
int LibraryPumpMessages() {
  return LibraryPhase.hooks.pumpMessages != nullptr ? LibraryPhase.hooks.pumpMessages() : 0;
}

void LibraryFatalError(const char16_t* text) {
  if (LibraryPhase.hooks.fatalError != nullptr) LibraryPhase.hooks.fatalError(text);
  std::exit(-1);  // without the entry layer there is nothing to shut down
}

// Without a hook the choice is dropped, not kept for later registration.
void RecordLibraryTimerChoice(int64_t performanceFrequency, int performanceCounterAvailable) {
  if (LibraryPhase.hooks.recordTimerChoice != nullptr)
    LibraryPhase.hooks.recordTimerChoice(performanceFrequency, performanceCounterAvailable);
}
