// Activation: focus and iconify changes reach the window layer through the
// pump's activation queue; while the window is inactive or minimised the
// pump does not return until it is active again, closed, or (during
// shutdown) ten passes went by.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

using wintest::LinesInOrder;

class WindowActivationTest : public wintest::WindowLayerTest {
 protected:
  void Start() {
    SetScreenMode(1280, 720, 32, 60);
    ChangeWindowMode(1);
    ASSERT_EQ(StartLibrary(), 0);
    PumpMessages();
  }
};

// Runs `action` on another thread after `delayMs`, raising `done` just
// before, so the caller can tell whether it returned before the action.
class Later {
 public:
  Later(int delayMs, std::function<void()> action)
      : thread_([this, delayMs, action] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          done_ = true;
          action();
        }) {}
  ~Later() { thread_.join(); }
  bool Done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(WindowActivationTest, FocusChangesAreAppliedAfterTheDrain) {
  Start();
  struct Step {
    const char* name;
    std::function<int()> action;
    int active, minimised;
  };
  const Step steps[] = {
      {"deactivate", [] { return VnHeadlessDeactivate(WindowSystem.mainWindow); }, 0, 0},
      {"activate", [] { return VnHeadlessActivate(WindowSystem.mainWindow); }, 1, 0},
      {"deactivate again", [] { return VnHeadlessDeactivate(WindowSystem.mainWindow); }, 0, 0},
      {"activate again", [] { return VnHeadlessActivate(WindowSystem.mainWindow); }, 1, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.action(), 0);
    // The queued change ends the pump's wait and is applied before it returns.
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(WindowSystem.active, step.active);
    EXPECT_EQ(WindowSystem.activationCount, 0);
    EXPECT_EQ(WindowSystem.minimised, step.minimised);
  }
}

TEST_F(WindowActivationTest, MinimisingStopsThePumpUntilTheWindowIsRestored) {
  Start();
  ASSERT_EQ(VnHeadlessMinimize(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);  // applies the deactivation
  EXPECT_EQ(WindowSystem.minimised, 1);
  EXPECT_EQ(WindowSystem.active, 0);
  {
    Later restore(300, [] { VnHeadlessRestore(WindowSystem.mainWindow); });
    const int result = PumpMessages();
    EXPECT_TRUE(restore.Done()) << "the pump returned while the window was still minimised";
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(WindowSystem.minimised, 0);
  EXPECT_EQ(WindowSystem.active, 1);
  // Active again: a pump returns at once.
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(WindowActivationTest, AnInactiveWindowsPumpWaitsUntilActivated) {
  Start();
  ASSERT_EQ(VnHeadlessDeactivate(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(WindowSystem.active, 0);
  Later activate(250, [] { VnHeadlessActivate(WindowSystem.mainWindow); });
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_TRUE(activate.Done());
  EXPECT_EQ(WindowSystem.active, 1);
}

TEST_F(WindowActivationTest, ClosingAMinimisedWindowEndsTheWait) {
  Start();
  ASSERT_EQ(VnHeadlessMinimize(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);
  {
    Later close(250, [] { VnHeadlessClose(WindowSystem.mainWindow); });
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_TRUE(close.Done());
  }
  EXPECT_EQ(WindowSystem.windowDestroyed, 1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウインドウを閉じようとしています", "ソフトを終了する準備が整いました",
                                            "ウィンドウ関連の終了処理... 完了"}));
}

TEST_F(WindowActivationTest, TheEndOfAMinimisedRunDoesNotWaitForActivation) {
  Start();
  ASSERT_EQ(VnHeadlessMinimize(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(WindowSystem.minimised, 1);
  // Nobody restores the window: the shutdown's pumps give up waiting.
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(Library.started, 0);
  EXPECT_TRUE(LinesInOrder(ReadLogLines(), {"ウィンドウ関連の終了処理... ウインドウを閉じようとしています",
                                            "ウインドウが破棄されようとしています", "Alloc memory dump"}));
}

TEST_F(WindowActivationTest, DuringShutdownAnInactivePumpGivesUpAfterTenPasses) {
  Start();
  ASSERT_EQ(VnHeadlessDeactivate(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(WindowSystem.active, 0);
  WindowSystem.closeState = 1;
  EXPECT_EQ(PumpMessages(), 0);  // returns although nothing activated the window
  EXPECT_EQ(WindowSystem.active, 0);
  EXPECT_TRUE(IsWindow(WindowSystem.mainWindow));
}

TEST_F(WindowActivationTest, APumpOnAnotherThreadDoesNotWait) {
  Start();
  ASSERT_EQ(VnHeadlessDeactivate(WindowSystem.mainWindow), 0);
  EXPECT_EQ(PumpMessages(), 0);
  ASSERT_EQ(WindowSystem.active, 0);
  int result = 1;
  std::thread other([&] { result = PumpMessages(); });
  other.join();
  EXPECT_EQ(result, 0);
  Later activate(50, [] { VnHeadlessActivate(WindowSystem.mainWindow); });
  EXPECT_EQ(PumpMessages(), 0);
}

}  // namespace
