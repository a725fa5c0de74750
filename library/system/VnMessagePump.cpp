// The message pump: drains the thread's queue into the window procedure,
// waits in 1 ms steps while the main window is inactive or minimised, then
// gives the per-frame background services their turn in a fixed order.
// There is no frame-rate limiter here; the present's vertical-blank wait
// paces the frames.
#include "core/VnHandle.h"
#include "core/VnInputString.h"
#include "core/VnMemory.h"
#include "file/VnASyncLoad.h"
#include "graphics/VnScreenSettings.h"
#include "base/VnClock.h"
#include "system/VnSystem.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

MessagePumpState MessagePump;

namespace {

constexpr int kShutdownPassLimit = 10;

int WindowNeedsWaiting();
int WindowInactiveOrMinimised();
int DrainQueue(int* dispatched);
void RunInactiveServices();
void RunFrameServices();

// Services of subsystems this build does not have (sound, input devices,
// network); they keep their places in the order.
void StepSoundStreaming() {}
void ProcessSoundHandles() {}
void RefreshJoypads() {}
void UpdateInputDevices() {}
void ProcessNetwork() {}
void StepSoundSystem() {}

// A main-thread wait of the loader pool keeps the window answering.
[[maybe_unused]] const int kAsyncPumpRegistered = [] {
  SetAsyncMessagePump(RunMessagePump);
  return 1;
}();

}  // namespace

int RunMessagePump() {
  if (MessagePump.reentryGuard) return 0;
  EnsureSystemApi();
  MessagePump.inPump = 1;
  SetPumpRunning(1);
  if (!MainWindowExists()) {
    MessagePump.inPump = 0;
    SetPumpRunning(0);
    return Library.endRequested ? -1 : 0;
  }

  MessagePump.waitStamped = 0;
  const int onMainThread = IsWindowLayerThread();
  int dispatched = 1;  // the first pass always drains
  for (int pass = 0;;) {
    if (!WindowNeedsWaiting() && (dispatched == 0 || Library.endRequested)) break;
    if (WindowInactiveOrMinimised()) {
      const int now = GetMillisecondClock();
      if (!MessagePump.waitStamped) {
        MessagePump.waitStart = now;
        MessagePump.waitStamped = 1;
      }
      WinAPI.Sleep(1);
      RunPendingRepaint(now);
    }
    dispatched = 0;
    if (DrainQueue(&dispatched) < 0) break;
    if (WindowInactiveOrMinimised()) {
      RunInactiveServices();
      WinAPI.Sleep(1);
    }
    if (Library.endRequested || !onMainThread) break;
    pass += 1;
    // During shutdown and after a close request, give up waiting after ten passes.
    if (MainWindowClosing() && pass >= kShutdownPassLimit) break;
  }

  // The menu bar of exclusive full screen: no menu is attached in this system.
  if (!MainWindowClosePosted()) HandleQueuedActivations();
  RunFrameServices();
  MessagePump.inPump = 0;
  SetPumpRunning(0);
  return Library.endRequested ? -1 : 0;
}

namespace {

int WindowNeedsWaiting() {
  return !(MainWindowClosePosted() || QueuedActivationCount() > 0 || DrawingInactivePicture() || MainWindowIsActive());
}

int WindowInactiveOrMinimised() { return !MainWindowIsActive() && !DrawingInactivePicture(); }

// Anything of the thread first, then its own thread messages, then the
// main window's; -1 when a message came after the end was requested.
int DrainQueue(int* dispatched) {
  for (;;) {
    MSG msg;
    if (WinAPI.PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      WinAPI.PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    } else if (WinAPI.PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) {
    } else if (!MainWindowExists() || !WinAPI.PeekMessageW(&msg, GetMainWindow(), 0, 0, PM_REMOVE)) {
      return 0;
    }
    if (msg.message == WM_ACTIVATEAPP && (GetWindowModeFlag() || GetEffectiveFitMode() == 0)) {
      NoteAppActivation(LOWORD(msg.wParam) != 0 ? 1 : 0);
    }
    if (Library.endRequested) return -1;
    if (msg.message == WM_QUIT) {
      Library.endRequested = 1;
      Library.quitRequested = 1;
    }
    WinAPI.TranslateMessage(&msg);
    WinAPI.DispatchMessageW(&msg);
    *dispatched += 1;
  }
}

void RunInactiveServices() {
  TrackedMemoryTick();
  ProcessNetwork();
  StepSoundStreaming();
  ProcessDeferredDeletes(0);
  AsyncRunMainThreadShare();
}

void RunFrameServices() {
  StepSoundStreaming();
  if (!Library.endRequested) {
    ProcessDeferredDeletes(0);
    AsyncRunMainThreadShare();
  }
  ProcessSoundHandles();
  if (TakeDeviceChange() && !Library.endRequested) RefreshJoypads();
  UpdateInputDevices();
  ProcessNetwork();
  TrackedMemoryTick();
  StepSoundSystem();
  MessagePump.reentryGuard = 1;
  ProcessTypedInput();
  MessagePump.reentryGuard = 0;
}

}  // namespace
