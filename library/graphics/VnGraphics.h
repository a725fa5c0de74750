// The screen layer: graphics start-up and shut-down with the backend choice,
// the draw targets and their draw area, clearing, the present that ends
// every frame, the mode change after start-up and the full-screen point
// mapping. The screen mode, clear colour, fit modes and displays recorded
// before start-up are VnScreenSettings.h; graphs are VnGraphicsGraph.h.
#pragma once

#include <windows.h>

#include <cstdint>

#include "Vantle.h"

#define VN_GRAPHICS_BACKEND_SOFTWARE 0
#define VN_GRAPHICS_BACKEND_D3D9 1
#define VN_GRAPHICS_BACKEND_D3D11 2

// Ids SelectDrawTarget accepts besides the back and front buffers; they
// have no surface of their own (draw size 0 x 0, the screen stays bound).
#define VN_DRAWTARGET_SURFACELESS_3 (-3)
#define VN_DRAWTARGET_SURFACELESS_16 (-16)

constexpr int kMaxRenderTargetSlots = 8;
constexpr int kFrontBufferTimerId = 32767;
constexpr int kFrontBufferTimerMs = 32;

struct RenderTargetSlot {
  int target;   // a graph handle, a VN_DRAWTARGET_* id, or -1 when empty
  int surface;  // cube face or array element
  int mipLevel;
};

struct GraphicsState {
  int started;               // between StartGraphics and EndGraphics
  int backend;               // VN_GRAPHICS_BACKEND_*
  int hardwareActive;        // Direct3D 9 or 11 runs
  int depthRangeFromMinusOne;  // device depth starts at -1; no backend of this library does
  int inPresent;
  int drawingOnScreenLog;    // re-entry guard of the on-screen log inside PresentFrame
  int presentsMade;          // backend presents since start-up

  RenderTargetSlot slots[kMaxRenderTargetSlots];
  int slotCount;             // simultaneous render targets of the backend
  int drawWidth, drawHeight; // size of slot 0's target
  int drawSizeValid;         // a target is selected (else the screen size counts)
  int keepDrawSettingsOnTargetChange;  // setting without a setter in this system: off

  int clipRequest[4];        // SetDrawClipRect's arguments as given
  RECT drawArea;             // clamped to the target, right/bottom exclusive
  int drawAreaEmpty;

  int waitForVBlank;         // sync interval 1, else 0
  int frameDrawCalls;        // draw calls of the frame being composed
  int lastFrameDrawCalls;    // the count at the last present
  int64_t lastPresentTime;   // performance counter at the last present

  int frontTimerRunning;
  int fullScreenOffsetX, fullScreenOffsetY;  // the used display's top-left, recorded at start-up

  // Per-frame drawing state reset at start-up.
  int drawBrightRed, drawBrightGreen, drawBrightBlue;
  int addRed, addGreen, addBlue;
  int blendMode;             // 0 = none
  int textureAddressMode;    // u, v and w of every stage

  // Work pending in later subsystems that every state change draws first:
  // the primitive batch and the batched model draws. Null until they exist.
  void (*flushPrimitiveBatch)();
  void (*flushModelDraws)();
  // The backend's constant buffers take the matrices (VN_TRANSFORM_*).
  void (*setBackendTransform)(int kind, const Mat4f& matrix);
  // Releases the models' graphics resources before the handles go.
  void (*releaseModelResources)();

  char16_t deviceName[64];   // the published graphics device name
};

extern GraphicsState Graphics;

// ---- Start-up and shut-down (Part of the library frame's stages)
// 0 when started (or already running), -1 when no backend could be had.
int StartGraphics();
int EndGraphics();

// The mode change: arguments of -1 keep the current value; force redoes an
// unchanged mode. Ends and starts graphics with the fall-backs, lets the
// window layer re-apply its style, pumps once and re-selects the targets.
int ChangeScreenMode(int width, int height, int colorBits, int refreshRate, int force);

// ---- Queries for the rest of the library
int GraphicsStarted();
int GetDrawTargetSize(int* width, int* height);
int GetDrawAreaEmpty();
// What the backend tells the screen layer: every draw call it issues, the
// full-screen display's rectangle at device creation, its device name.
void CountGraphicsDrawCall();
void RecordFullScreenMonitorRect(const RECT& rect);
void PublishGraphicsDeviceName(const char16_t* name);
int GetFrameDrawCallCount();
int GetLastFrameDrawCallCount();
// Binds slot 0's target (and the others) with the viewport of the draw area
// again, e.g. after the backend unbound them.
int RebindDrawTargets();
// The present source and destination rectangles for a back buffer of the
// given size in the current window mode, fit mode and scale: the letterbox,
// or the screen scaled by the window's factors (centred when the window is
// larger), cut to the back buffer with the source cut in proportion.
// 0, or -1 for an empty source.
int ComputePresentRects(int backBufferWidth, int backBufferHeight, RECT* source, RECT* destination);
// The last frame presented again (a repaint), without counting a frame.
int PresentLastFrame();
// The front-buffer timer's tick (window timer kFrontBufferTimerId).
void CALLBACK FrontBufferTimerTick(HWND window, UINT message, UINT_PTR id, DWORD time);
