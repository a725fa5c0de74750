// The window layer: the main window, its window procedure, activation,
// painting, the window-system start and end, and the mode switch between
// window mode and full screen (VnWindowMode.cpp). The message pump that
// feeds the procedure is VnMessagePump.cpp.
#pragma once

#include <windows.h>

constexpr int kActivationRingSize = 512;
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
  int lastCharTime, lastChar;  // duplicate filter of the typed-character buffer
  int lastSysChar;
  int displayChanged;
  int deviceChanged;
  int cursorShown;
  int timerPeriod;          // the multimedia timer period begun at start, 0 when none
  double totalMemoryMB, freeMemoryMB;
};

// The message pump's own state (VnMessagePump.cpp).
struct MessagePumpState {
  int inPump;
  int reentryGuard;
  int waitStart, waitStamped;
  int repaintPending, repaintTime;
};

extern WindowSystemState WindowSystem;
extern MessagePumpState MessagePump;

// ---- Window system (start-up stage 18, shutdown stage 16)
int RunWindowSystemStart();
int RunWindowSystemEnd();
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Drawing operations call it when they find the window inactive: pumps
// until the window is active again or the program should end.
int WaitUntilActive();
int BringWindowToForeground();

// ---- Queries
int MainWindowExists();       // created and not destroyed
int MainWindowIsActive();     // active and not minimised
int IsWindowLayerThread();    // the caller is the main thread

// ---- Message pump (the body of PumpMessages)
int RunMessagePump();
// Activation handling, also from the pump's queued events.
void HandleActivation(const PendingActivation& event);

// ---- Mode switch (VnWindowMode.cpp)
int ApplyWindowStyle(int centre);

// ---- Helpers other parts of the window layer share
void RefreshClientScreenRect();
void ApplyCursorVisibility(int requestHidden);
void FitWindowSize();
// The size the window shows the screen in: GetScreenSize, or 640 x 480
// with the 320 x 240 emulation.
void GetWindowScreenSize(int* width, int* height);
// The window's client size: the window screen size times the scale in effect.
void GetScaledClientSize(int* width, int* height);
