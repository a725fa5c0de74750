// Switching between window mode and full screen. Before start-up only the
// flag is recorded; afterwards the window layer restyles and places the
// existing main window, and the screen-mode change restarts graphics in the
// new mode.
#include "Vantle.h"
#include "core/VnLog.h"
#include "graphics/VnScreenSettings.h"
#include "window/VnWindow.h"

int32_t ChangeWindowMode(int32_t windowMode) {
  LogText(u"ChangeWindowMode実行 \n");
  if (windowMode == GetWindowModeFlag()) return 0;
  RecordWindowModeChange(windowMode);
  LogText(windowMode ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
  // No menu is attached in this system, so there is none to attach or detach.
  if (!MainWindowExists()) return 0;

  SetWindowModeSwitching(1);
  ApplyWindowStyle(1);
  const int result = RunScreenModeChange(-1, -1, -1, -1, 1);
  SetWindowModeSwitching(0);
  return result;
}
