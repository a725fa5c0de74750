// The message pump's own rules: one call drains everything queued, the
// results before and after the window exists, the re-entry guard, and the
// activation ring that holds changes until the drain is over.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include "Vantle.h"
#include "WindowTestSupport.h"
#include "core/VnInputString.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

class PumpMessagesTest : public wintest::WindowLayerTest {
 protected:
  void Start() {
    SetScreenMode(1280, 720, 32, 60);
    ChangeWindowMode(1);
    ASSERT_EQ(StartLibrary(), 0);
    hwnd_ = WindowSystem.mainWindow;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(PumpMessagesTest, OneCallDrainsEverythingQueuedAndReturnsZero) {
  Start();
  for (int i = 0; i < 200; ++i) PostMessageW(hwnd_, WM_CHAR, i % 2 ? 'b' : 'a', 0);
  PostMessageW(nullptr, WM_USER + 1, 0, 0);  // a message of the thread itself
  EXPECT_EQ(PumpMessages(), 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  int chars = 0;
  while (ReadTypedChar() != 0) {
    ++chars;
    ReadTypedChar();  // the terminator of each character
  }
  EXPECT_EQ(chars, 200);
  // Idle and active: the next call finds nothing and returns at once.
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(PumpMessagesTest, WithoutAWindowThePumpReportsOnlyTheEndRequest) {
  Library.endRequested = 0;
  EXPECT_EQ(RunMessagePump(), 0);
  Library.endRequested = 1;
  EXPECT_EQ(RunMessagePump(), -1);
  Library.endRequested = 0;
  EXPECT_EQ(MessagePump.inPump, 0);
}

TEST_F(PumpMessagesTest, APumpInsideTheTypedInputStepReturnsAtOnce) {
  Start();
  VnHeadlessClose(WindowSystem.mainWindow);
  MessagePump.reentryGuard = 1;
  EXPECT_EQ(PumpMessages(), 0);  // nothing was drained: the close is still queued
  EXPECT_TRUE(IsWindow(hwnd_));
  MessagePump.reentryGuard = 0;
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(PumpMessagesTest, ActivationsDuringADrainWaitInTheRingInArrivalOrder) {
  Start();
  PumpMessages();
  ASSERT_EQ(WindowSystem.active, 1);
  // As if inside a drain: the first 512 changes queue, the rest are applied at once.
  SetPumpRunning(1);  // the window sees the pump draining
  for (int i = 0; i < 600; ++i) SendMessageW(hwnd_, WM_ACTIVATE, i % 2 ? WA_ACTIVE : WA_INACTIVE, 0);
  SetPumpRunning(0);
  EXPECT_EQ(WindowSystem.activationCount, kActivationRingSize);
  EXPECT_EQ(WindowSystem.active, 1);  // the last one applied at once, number 599, activates
  // The pump applies the queued ones in order; number 511 activates.
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(WindowSystem.activationCount, 0);
  EXPECT_EQ(WindowSystem.active, 1);
  // The ring's indices wrap: another round goes through the same slots.
  SetPumpRunning(1);  // the window sees the pump draining
  SendMessageW(hwnd_, WM_ACTIVATE, WA_INACTIVE, 0);
  SetPumpRunning(0);
  EXPECT_EQ(WindowSystem.activationCount, 1);
  EXPECT_EQ(WindowSystem.active, 1);
  SendMessageW(hwnd_, WM_ACTIVATE, WA_ACTIVE, 0);  // outside a drain: at once, no change
  EXPECT_EQ(PumpMessages(), 0);                     // the queued deactivation, then it returns
  EXPECT_EQ(WindowSystem.active, 0);
}

TEST_F(PumpMessagesTest, APostedActivateAppSetsTheFlagAsItIsTaken) {
  Start();
  PumpMessages();
  // Window mode: the pump reads the flag off the message itself, before
  // the procedure queues the deactivation.
  PostMessageW(hwnd_, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(WindowSystem.active, 0);
  EXPECT_EQ(WindowSystem.activationCount, 0);
}

}  // namespace
