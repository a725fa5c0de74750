// The window layer: the main window, its window procedure, activation,
// painting, the window-system start and end, the window styles of the two
// modes (VnWindowStyle.cpp) and the hooks of the screen layer above
// (VnWindowHooks.cpp). The message pump that feeds the procedure and the
// mode switch are the entry layer's (system/).
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kActivationRingSize = 512;

// The main window's styles in the two modes.
constexpr DWORD kWindowModeExStyle = WS_EX_WINDOWEDGE;                                     // 0x00000100
constexpr DWORD kWindowModeStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x80CA0000
constexpr DWORD kFullScreenExStyle = WS_EX_TOPMOST;                                      // 0x00000008
constexpr DWORD kFullScreenStyle = WS_POPUP;                                             // 0x80000000
constexpr int kWindowTextUnits = 512;  // title and class name, terminator included

// An activation change that arrived while the pump drained the queue.
struct PendingActivation {
  WPARAM wParam;
  LPARAM lParam;
  int isAppMessage;
  int fromModalLoopEnd;
};

// Settings made before start-up; the window start-up keeps them when it
// clears the rest of the record.
struct WindowSettings {
  int windowMode;                  // 1 = window mode, 0 = full screen
  int visibleStyle;                // set by the first ChangeWindowMode
  char16_t title[kWindowTextUnits];
  char16_t className[kWindowTextUnits];
  double windowScaleX, windowScaleY;  // the application's size factors; 0 or less reads as 1.0
  // Settings this system never changes, with their defaults.
  int allowDoubleStart;
  int noDpiScaling;
  int closeIsRequest;
  int alwaysShowCursor;
  int noActivation;
};

struct WindowSystemState {
  WindowSettings settings;

  HINSTANCE instance;
  DWORD mainThreadId;
  HWND mainWindow;          // kept until the window system ends, also after destruction
  HANDLE instanceLock;      // the named mutex of the class while this copy is the first
  int active;
  int minimised;
  int maximised;
  int windowDestroyed;
  int closePosted;          // the library posted its one close message
  int closeState;           // 0 normal, 1 while shutdown runs, 4 after the user asked to close
  int creating;
  int modeSwitching;        // ChangeWindowMode restyles the window
  int modalLoop;            // a menu or a move/size loop runs
  int painting;
  int fitting;              // the size fitting is moving the window
  int drawingInactivePicture;
  RECT windowRect;
  RECT clientScreenRect;
  RECT normalRect;          // the place before maximising
  int frameLeft, frameTop, frameRight, frameBottom;  // outer minus client rectangle
  double windowScaleX, windowScaleY;  // in effect: the settings times the DPI factor
  PendingActivation pendingActivation[kActivationRingSize];
  int activationRead, activationWrite, activationCount;
  int wheel, hWheel;
  int pumpRunning;          // the pump drains the queue: activations wait for its end
  int repaintPending, repaintTime;  // a partial repaint waits for the interval
  int lastSysChar;
  int displayChanged;
  int deviceChanged;
  int cursorShown;
  int timerPeriod;          // the multimedia timer period begun at start, 0 when none
  double totalMemoryMB, freeMemoryMB;
};

// The message pump's own state (system/VnMessagePump.cpp).
struct MessagePumpState {
  int inPump;
  int reentryGuard;
  int waitStart, waitStamped;
};

// Keyboard and mouse state (VnWindowInput.cpp), fed by the window procedure.
struct WindowInputState {
  uint8_t keys[256];        // 1 while the virtual key is held
  int buttons;              // VN_MOUSE_* bits held
  int clientX, clientY;     // the pointer's last client point
  int wheel;                // wheel delta not yet read, WHEEL_DELTA per notch
};

extern WindowSystemState WindowSystem;
extern WindowInputState WindowInput;
extern MessagePumpState MessagePump;

// ---- What the window layer asks of the screen layer above it
// The screen settings and the screen layer (graphics/) register these when
// their file is loaded; a null entry answers as a library without graphics:
// window mode sizes, no full-screen fit, nothing to present.
struct WindowScreenHooks {
  int (*fitMode)();                 // the effective full-screen fit mode
  int (*emulate320x240)();
  int (*clearColor)(int* red, int* green, int* blue);  // 1 when the application set one
  // The display window and full screen use: its desktop rectangle and DPI. 0 or -1.
  int (*usedDisplay)(RECT* monitor, int* dpiX, int* dpiY);
  void (*fullScreenModeSize)(int* width, int* height);  // the full-screen mode choice
  int (*modeChangeInProgress)();
  void (*releaseDisplayList)();
  int (*graphicsRunning)();
  int (*graphicsPresenting)();
  int (*backBufferIsDrawTarget)();
  int (*presentLastFrame)();        // a repaint
  int (*restoreRoutineExists)();
  int (*enterExclusiveFullScreen)();
  int (*leaveExclusiveFullScreen)();
};
struct WindowHooksState {
  WindowScreenHooks screen;
};
extern WindowHooksState WindowHooks;
void SetWindowScreenHooks(const WindowScreenHooks& hooks);

// ---- Window system (start-up stage 18, shutdown stage 16)
int RunWindowSystemStart();
int RunWindowSystemEnd();
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Drawing operations call it when they find the window inactive: pumps
// until the window is active again or the program should end.
int WaitUntilActive();
int BringWindowToForeground();
// Shutdown stages 20 and 21: the class goes; a window that outlived the
// close is destroyed (bounded: another thread's window cannot be).
int UnregisterMainWindowClass();
int DestroyLingeringMainWindow();

// ---- Input state: cleared at window-system start, held keys and buttons
// released on focus loss; every key, button and wheel message is recorded.
void ResetWindowInput();
void ReleaseHeldInput();
void RecordInputMessage(UINT message, WPARAM wParam, LPARAM lParam);

// ---- Queries
int MainWindowExists();       // created and not destroyed
int MainWindowIsActive();     // active and not minimised
int IsWindowLayerThread();    // the caller is the main thread
HWND GetMainWindow();         // kept until the window system ends, also after destruction
int GetWindowModeFlag();      // 1 = window mode, 0 = full screen
// The scale the window shows the screen with (the settings times the DPI
// factor); 1.0 for a factor of 0 or less.
void GetWindowScale(double* scaleX, double* scaleY);
// The main window's rectangle on the desktop and its client rectangle in
// screen coordinates, as the window layer records them.
RECT GetMainWindowRect();
RECT GetClientScreenRect();

// ---- Message pump (system/VnMessagePump.cpp, the body of PumpMessages);
// the window layer pumps through LibraryPumpMessages (base/VnLibraryPhase.h).
// Activation handling, also from the pump's queued events.
void HandleActivation(const PendingActivation& event);
// What the pump asks of and tells the window.
void SetPumpRunning(int running);
void HandleQueuedActivations();
int QueuedActivationCount();
int MainWindowClosePosted();
int MainWindowClosing();          // a close or the shutdown is under way
int DrawingInactivePicture();
void NoteAppActivation(int active);   // WM_ACTIVATEAPP seen by the pump
int TakeDeviceChange();           // 1 once after a device-nodes change
void RunPendingRepaint(int now);  // a partial repaint once its interval has passed

// ---- Style and placement for the two modes (VnWindowStyle.cpp); the
// switch itself, ChangeWindowMode, is the entry layer's.
int ApplyWindowStyle(int centre);
// The window-mode window size for the scaled client size with the style;
// records the frame margins.
void MeasureWindowModeFrame(DWORD style, int* width, int* height);
// What a mode switch records before it restyles the window.
void RecordWindowModeChange(int windowMode);
void SetWindowModeSwitching(int switching);

// ---- Helpers other parts of the window layer share
// The screen hooks with their answers for a library without graphics.
int WindowFitMode();
int WindowGraphicsRunning();
int WindowUsedDisplay(RECT* monitor, int* dpiX, int* dpiY);
void WindowFullScreenModeSize(int* width, int* height);
int WindowModeChangeInProgress();
void RefreshClientScreenRect();
void ApplyCursorVisibility(int requestHidden);
void FitWindowSize();
// The size the window shows the screen in: GetScreenSize, or 640 x 480
// with the 320 x 240 emulation.
void GetWindowScreenSize(int* width, int* height);
// The window's client size: the window screen size times the scale in effect.
void GetScaledClientSize(int* width, int* height);
