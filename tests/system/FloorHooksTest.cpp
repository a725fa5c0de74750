// The hooks the higher floors register for the lower ones answer from the
// higher floor's state before anything has started, so that the window, the
// typed input, the log and the loader pool see what the application set.
#include <gtest/gtest.h>

#include "base/VnLibraryPhase.h"
#include "graphics/VnScreenSettings.h"
#include "system/VnSystem.h"
#include "window/VnWindow.h"

namespace {

TEST(FloorHooks, TheLifeCycleQuestionsAnswerFromTheEntryLayer) {
  const LibraryState saved = Library;
  struct Case {
    int LibraryState::*field;
    int (*ask)();
  };
  const Case cases[] = {{&LibraryState::started, LibraryStarted},
                        {&LibraryState::starting, LibraryStarting},
                        {&LibraryState::shuttingDown, LibraryShuttingDown},
                        {&LibraryState::quitRequested, LibraryQuitRequested}};
  for (const Case& c : cases) {
    Library.*c.field = 1;
    EXPECT_EQ(c.ask(), 1);
    Library.*c.field = 0;
    EXPECT_EQ(c.ask(), 0);
  }
  RequestLibraryEnd();
  EXPECT_EQ(Library.endRequested, 1);
  EXPECT_EQ(Library.quitRequested, 1);
  RecordLibraryTimerChoice(12345, 1);
  EXPECT_EQ(Library.performanceFrequency, 12345);
  EXPECT_EQ(Library.performanceCounterAvailable, 1);
  Library = saved;
}

TEST(FloorHooks, TheWindowSeesTheScreenSettings) {
  const ScreenSettingsState saved = ScreenSettings;
  ScreenSettings.effectiveFitMode = 2;
  EXPECT_EQ(WindowFitMode(), 2);
  ScreenSettings.effectiveFitMode = 0;
  EXPECT_EQ(WindowFitMode(), 0);
  // The 320 x 240 emulation shows the screen in a 640 x 480 window.
  ScreenSettings.mode.emulate320x240 = 1;
  int width = 0, height = 0;
  GetWindowScreenSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  ScreenSettings = saved;
}

}  // namespace
