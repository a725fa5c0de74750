// The message pump. The window layer brings the pass loop and the inactive
// wait; until then a pass runs the per-frame background services that exist.
#include "core/VnMemory.h"
#include "system/VnSystem.h"

int RunMessagePump() {
  TrackedMemoryTick();
  return Library.endRequested ? -1 : 0;
}
