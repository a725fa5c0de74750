// The screen-mode change after start-up, also run by the window-mode switch:
// graphics end and start again in the new mode (every graphics handle goes),
// falling back to the previous mode and then to the safe 640 x 480 modes;
// the window layer re-applies its style, the pump runs once and the draw
// targets are selected again.
#include "core/VnLog.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnScreenSettings.h"
#include "window/VnWindow.h"

namespace {

void StoreMode(int width, int height, int colorBits, int refreshRate);
int StartInMode(int width, int height, int colorBits, int refreshRate);

}  // namespace

int ChangeScreenMode(int width, int height, int colorBits, int refreshRate, int force) {
  ScreenSettings.modeChangeInProgress = 1;
  FlushPendingDraws();
  const ScreenMode previous = ScreenSettings.mode;
  if (width < 0) width = previous.width;
  if (height < 0) height = previous.height;
  if (colorBits < 0) colorBits = previous.colorBits;
  if (refreshRate < 0) refreshRate = previous.refreshRate;
  if (!force && width == previous.width && height == previous.height && colorBits == previous.colorBits &&
      refreshRate == previous.refreshRate) {
    ScreenSettings.modeChangeInProgress = 0;
    return 0;
  }

  LogText(u"画面モード変更処理を開始します\n");
  LogIndent();
  RenderTargetSlot saved[kMaxRenderTargetSlots];
  for (int i = 0; i < kMaxRenderTargetSlots; ++i) saved[i] = Graphics.slots[i];
  if (Graphics.started) EndGraphics();

  int result = StartInMode(width, height, colorBits, refreshRate);
  if (result < 0 && width == 320 && height == 240) {
    // The emulation draws 320 x 240 and shows it in a 640 x 480 mode.
    StoreMode(640, 480, colorBits, refreshRate);
    ScreenSettings.mode.emulate320x240 = 1;
    ScreenSettings.nearestPointStretch = 1;
    result = StartInMode(320, 240, colorBits, refreshRate);
  }
  if (result < 0) result = StartInMode(previous.width, previous.height, previous.colorBits, previous.refreshRate);
  if (result < 0) result = StartInMode(640, 480, 16, 0);
  if (result < 0) result = StartInMode(640, 480, 32, 0);
  if (result < 0) {
    LogText(u"予期せぬ画面モード変更不能現象が起きました2\n");
    LogUnindent();
    ScreenSettings.modeChangeInProgress = 0;
    return -1;
  }

  if (GetWindowModeFlag() || GetEffectiveFitMode() == 0) ApplyWindowStyle(0);
  LogUnindent();
  LogText(u"画面モード変更処理は正常に終了しました\n");
  PumpMessages();
  SelectRenderTargetSlot(0, saved[0].target, saved[0].surface, saved[0].mipLevel);
  for (int i = 1; i < kMaxRenderTargetSlots; ++i) Graphics.slots[i] = RenderTargetSlot{-1, 0, 0};
  RebindDrawTargets();
  ScreenSettings.modeChangeInProgress = 0;
  return 0;
}

// ---- Internal helpers

namespace {

void StoreMode(int width, int height, int colorBits, int refreshRate) {
  ScreenMode& mode = ScreenSettings.mode;
  mode.width = ScreenSettings.queryWidth = width;
  mode.height = ScreenSettings.queryHeight = height;
  mode.colorBits = colorBits;
  mode.refreshRate = refreshRate;
  ScreenSettings.effectiveFitMode = ScreenSettings.requestedFitMode;
}

int StartInMode(int width, int height, int colorBits, int refreshRate) {
  StoreMode(width, height, colorBits, refreshRate);
  return StartGraphics();
}

}  // namespace
