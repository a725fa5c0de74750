// The screen settings and the display list: the parts of the screen layer
// that exist before graphics start (screen mode, clear colour, 320 x 240
// emulation, full-screen fit mode and mode choice, the displays and their
// modes), which the window layer and start-up consult.
#pragma once

#include <windows.h>

#include "Vantle.h"

// Screen mode as the application set it. 0 means not set: graphics
// start-up makes 640 x 480 and 16 bits of it.
struct ScreenMode {
  int width, height;
  int colorBits;
  int refreshRate;     // 0 = no preference
  int emulate320x240;  // screen 320 x 240, presented 2x with nearest-point sampling
};

struct DisplayInfo {
  int isPrimary;
  HMONITOR monitor;
  int dpiX, dpiY;                        // 0 when the OS has no per-monitor DPI query
  RECT monitorRect;                      // desktop coordinates
  int width, height;                     // logical desktop size
  int physicalWidth, physicalHeight;
  int colorBits;
  int refreshRate;
  char16_t deviceName[128];
  DisplayMode* modes;                    // tracked memory
  int modeCount;
};

struct ScreenSettingsState {
  ScreenMode mode;
  int queryWidth, queryHeight;           // the copy GetScreenSize answers from
  int clearRed, clearGreen, clearBlue, clearAlpha;
  int clearColorSet;                     // SetClearColor was called
  int nearestPointStretch;               // set with the 320 x 240 emulation
  int requestedFitMode, effectiveFitMode;
  DisplayMode fullScreenMode;            // the last full-screen mode choice
  RECT letterbox;
  int use32BitFallback;                  // 640 x 480 x 16 runs as 32 bits
  int softwareOnly;                      // no hardware backend (no setter in this system)
  int useDisplay;                        // the display the application chose, -1 = the primary
  int modeChangeInProgress;              // set by the mode change while it runs

  int displayListBuilt;
  DisplayInfo* displays;                 // tracked memory
  int displayCount;
  int primaryDisplay;
};

extern ScreenSettingsState ScreenSettings;

// ---- Queries of the library (the public operations are in Vantle.h)
int GetScreenRefreshRate();              // 0 = no preference
int GetConfiguredColorBits();            // the screen mode's colour bits as set, 0 = not set
// The display the window and full screen use: the application's choice,
// else the primary. Builds the display list first; null when it fails.
const DisplayInfo* GetUsedDisplay();
int BuildDisplayList();                  // 0 or -1; does nothing when built
int ReleaseDisplayList();
int SetFullScreenFitMode(int mode);      // the requested fit mode, 0..3
int GetEffectiveFitMode();
// The full-screen mode for the used display by the fit rules; updates the
// effective fit mode and the letterbox rectangle.
DisplayMode ChooseFullScreenMode();
// The screen centred into a display of displayWidth x displayHeight,
// aspect ratio kept (fit modes 0, 1 and 3).
RECT ComputeLetterboxRect(int displayWidth, int displayHeight, int screenWidth, int screenHeight);
// Start-up stage 12: falls back from an unsupported 640 x 480 x 16 mode.
int CheckConfiguredScreenMode();
// Bits per pixel x planes of the screen device context.
int QueryDesktopBitsPerPixel();

// ---- Filled in by the graphics backend
// Each of these is a place the graphics work takes over; until it lands
// they answer as a library without a running backend does.
//
// The mode change of the screen layer (arguments of -1 keep a value, force
// redoes an unchanged mode): EndGraphics, store the mode, StartGraphics
// with its fall-backs, let the window layer re-apply its style, pump once,
// re-select the draw targets. Answers 0 and changes nothing for now.
int RunScreenModeChange(int width, int height, int colorBits, int refreshRate, int force);
int GraphicsRunning();                   // 1 between StartGraphics and EndGraphics; 0 for now
int GraphicsPresenting();                // 1 inside PresentFrame; 0 for now
int BackBufferIsDrawTarget();            // slot 0 holds VN_DRAWTARGET_BACK; 0 for now
int PresentLastFrameAgain();             // repaint: present the last frame again; 0
// Start-up stage 16 installs the default restore routine, so one exists
// unless an application removes it; 1 for now.
int GraphicsRestoreRoutineExists();
int EnterExclusiveFullScreen();          // activation in full screen with a fit mode other than 0; 0
int LeaveExclusiveFullScreen();          // deactivation, likewise; 0
