// What the window stand-in offers beyond Win32: the display backend in use,
// its native handles for the Direct3D stand-in, the present notification
// that drives screenshots and frame-numbered script items, and the headless
// backend's input functions for tests.
#pragma once

#include <windows.h>

enum class VnDisplayBackend { None, X11, Headless };

// Chosen at the first window operation: VN_DISPLAY=x11|headless; unset: X11
// when DISPLAY opens, else headless.
VnDisplayBackend VnWin32DisplayBackend();
void* VnWin32X11Display();                      // the Display*, or null when headless
unsigned long VnWin32X11Window(HWND hwnd);      // the X Window of a window, 0 when none
int VnWin32MonitorRefreshRate(HMONITOR monitor);  // Hz, 60 when unknown

// readPixels answers 0 and a malloc'd top-down RGBA8 copy of the frame just
// presented (the caller frees it), or -1.
struct VnWin32FrameSource {
  void* user;
  int (*readPixels)(void* user, int* width, int* height, unsigned char** rgba8TopDown /* malloc'd, caller frees */);
};
// The swap chain calls it once after every Present; frame-numbered script
// items run here; `shot PATH` reads the pixels through the source and writes the PNG.
void VnWin32NotifyPresent(HWND hwnd, const VnWin32FrameSource* source);
// libpng; 0 ok, -1 failure.
int VnWin32WritePng(const char* path, int width, int height, const unsigned char* rgba8TopDown);

// A function run whenever a screen device context is handed out (GetDC of
// no window); the Direct3D stand-in starts loading its driver there, since a
// process that asks for one is about to draw. Null removes it.
void VnWin32SetScreenDcHook(void (*hook)());

// Closes the display backend once no window is left (-1 while one is), and
// forgets classes, timers, queued messages and the cursor count, so that the
// next window operation chooses and opens a backend afresh (VN_DISPLAY,
// VN_HEADLESS_DESKTOP and VN_HEADLESS_SCRIPT are read again). 0 on success.
int VnWin32ShutdownDisplay();

// ---- headless backend -------------------------------------------------------
// The actions of VN_HEADLESS_SCRIPT, for tests. hwnd null means the main
// window (the first top-level window of the process that was shown). The
// events are queued and reach the window procedure inside the next
// PeekMessageW of the window's thread, as input does. Each answers 0, or -1
// when the backend is not the headless one, there is no such window or the
// argument is invalid.
int VnHeadlessPostChar(HWND hwnd, unsigned int codePoint);  // WM_KEYDOWN (+ WM_CHAR through TranslateMessage), WM_KEYUP
int VnHeadlessPostKey(HWND hwnd, const char* keyName);      // space, enter, escape, left, right, up, down, tab, backspace, shift, control, alt, home, end, pageup, pagedown, insert, delete, f1..f12, a..z, 0..9
int VnHeadlessKeyChange(HWND hwnd, const char* keyName, int down);  // WM_KEYDOWN (down) or WM_KEYUP of a named key
int VnHeadlessMouseMove(HWND hwnd, int x, int y);                   // WM_MOUSEMOVE to the client point
int VnHeadlessMouseButton(HWND hwnd, const char* buttonName, int down);  // left, right or middle, at the pointer
int VnHeadlessWheel(HWND hwnd, int notches);                        // one WM_MOUSEWHEEL per notch (+ away from the user)
int VnHeadlessDeactivate(HWND hwnd);
int VnHeadlessActivate(HWND hwnd);
int VnHeadlessMinimize(HWND hwnd);
int VnHeadlessRestore(HWND hwnd);
int VnHeadlessClose(HWND hwnd);
// Writes the next frame presented for the window (VnWin32NotifyPresent) to a PNG.
int VnHeadlessShot(HWND hwnd, const char* path);

// Parse checks of the two settings, without applying them: the number of
// script items / monitors, or -1 with "position N: reason" in message.
int VnHeadlessCheckScript(const char* script, char* message, size_t messageSize);
int VnHeadlessCheckDesktop(const char* desktop, char* message, size_t messageSize);

// ---- kernel: change notifications ------------------------------------------
// For tests of callers' fallbacks: at most `watches` directories watched at
// once by FindFirstChangeNotificationW (beyond it the call fails with
// ERROR_TOO_MANY_OPEN_FILES, as at the system's watch limit); -1 lifts it.
void VnWin32LimitChangeNotifications(int watches);
// Directories the process's change notifications watch now (the inotify
// watches held), for leak checks.
int VnWin32WatchedDirectoryCount();
