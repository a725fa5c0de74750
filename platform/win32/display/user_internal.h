// The common part of the window stand-in: window objects, classes, the
// per-thread message queues, and the display backend interface that the
// X11 and headless implementations fill in. The Win32 functions work on
// these objects and never ask which backend they got.
#pragma once

#include <windows.h>
#include <shellscalingapi.h>
#include <win32_native.h>
#include <windowsx.h>
#include <winnls32.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// WINDOWPOS flags Windows uses internally (no SDK header has them): whether
// the client area moved or changed size, and a minimize/maximize change.
#define SWP_NOCLIENTSIZE 0x0800
#define SWP_NOCLIENTMOVE 0x1000
#define SWP_STATECHANGED 0x8000

namespace vn::user {

using Clock = std::chrono::steady_clock;

// Distances between a window's outer rectangle and its client area.
struct FrameMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const FrameMargins&) const = default;
};

// A captioned window's frame before the window manager reports one: the
// Windows 10 frame at 96 DPI (8 px borders, 23 px caption).
inline constexpr FrameMargins kDefaultCaptionFrame{8, 31, 8, 8};

struct DisplayMode {
  int width = 0, height = 0, bits = 32, refresh = 60;
  bool operator==(const DisplayMode&) const = default;
};

struct MonitorDesc {
  std::u16string adapterName;    // "\\.\DISPLAY1"
  std::u16string adapterString;  // what EnumDisplayDevicesW calls the adapter
  std::u16string monitorString;  // ... and the monitor on it
  RECT rect{};                   // desktop coordinates
  RECT work{};                   // rect less the taskbar
  int dpiX = 96, dpiY = 96;
  bool primary = false;
  DisplayMode current;
  DisplayMode registry;          // the mode the desktop started with
  std::vector<DisplayMode> modes;
};

struct WindowClass {
  std::u16string name;
  std::u16string key;  // upper case: class names compare without regard to case
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0, windowExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, smallIcon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windowCount = 0;
};

struct Window {
  HWND handle = nullptr;
  DWORD thread = 0;               // the creating thread; only it receives the window's messages
  bool foreign = false;           // a window of another process (or the taskbar), found by FindWindowW
  bool taskbar = false;
  uint64_t foreignId = 0;         // the backend's name for a foreign window
  std::shared_ptr<WindowClass> windowClass;
  std::u16string className;       // also set for foreign windows
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr;
  HMENU menu = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0, id = 0;
  std::vector<unsigned char> extra;
  std::u16string title;
  RECT rect{};                    // outer; screen coordinates (top level) or parent client coordinates
  FrameMargins frame;
  RECT normalRect{};              // the rectangle before maximising
  bool visible = false, minimized = false, maximized = false;
  bool sizeMoveSent = false;      // WM_SIZE / WM_MOVE went out at least once
  bool destroying = false;
  RECT update{};                  // bounding box of the invalid client area; empty = valid
  bool erase = false;
  HIMC imeContext = nullptr;      // the associated input context (the default one unless changed)
  unsigned long native = 0;       // the backend's window (X Window), 0 when none
  void* backendData = nullptr;

  bool topLevel() const { return (style & WS_CHILD) == 0; }
};

// The display backend: one implementation per folder, chosen once.
// Window calls are made with the user lock held and must not call back into
// the Win32 functions; poll() runs without it and reports through the
// system-event entry points below.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual VnDisplayBackend kind() const = 0;
  virtual void* nativeDisplay() { return nullptr; }

  virtual std::vector<MonitorDesc> monitors() = 0;
  // Sets the monitor's mode (already checked against its mode list); null
  // restores its registry mode. DISP_CHANGE_* result.
  virtual LONG changeMode(size_t monitor, const DisplayMode* mode) = 0;
  virtual int desktopBitsPerPixel() = 0;
  // The taskbar of the primary monitor, false when there is none.
  virtual bool taskbarRect(RECT* rect) = 0;
  // The frame of a captioned window as the window manager draws it.
  virtual FrameMargins captionFrame() = 0;

  virtual void createWindow(Window& window) = 0;
  virtual void destroyWindow(Window& window) = 0;
  virtual void updateStyle(Window& window) = 0;       // decorations, full screen, topmost
  virtual void updateGeometry(Window& window) = 0;    // rect changed by the application
  virtual void updateVisibility(Window& window) = 0;  // visible / minimized changed by the application
  virtual void updateTitle(Window& window) = 0;
  virtual void raise(Window& window, bool toTop) = 0;
  virtual void requestFocus(Window& window) = 0;
  virtual void updateCursor(bool visible, HCURSOR cursor) = 0;
  virtual void fillRect(Window& window, const RECT& clientArea, COLORREF color) = 0;
  virtual void setScreenSaverActive(bool active) = 0;

  // Native events of the calling thread's windows, without blocking.
  virtual void poll() = 0;

  // Windows of other processes by class (and title when given).
  virtual bool findForeignWindow(const std::u16string& className, const std::u16string* title, uint64_t* id) = 0;
  virtual bool foreignWindowAlive(uint64_t id) = 0;
  virtual bool foreignWindowRect(uint64_t id, RECT* rect) = 0;
  // The process now has (or no longer has) a top-level window of this class.
  virtual void classInUse(const std::u16string& key, bool inUse) = 0;

  virtual void presented(HWND window, const VnWin32FrameSource* source) = 0;
};

std::unique_ptr<DisplayBackend> createX11Backend();       // null when no display opens
std::unique_ptr<DisplayBackend> createHeadlessBackend();  // exits on a bad VN_HEADLESS_* setting

// ---- message queues -----------------------------------------------------------

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

// Text that a key press typed, kept for TranslateMessage.
struct KeyText {
  HWND hwnd;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  std::u16string text;
};

struct ThreadQueue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  std::deque<std::function<void()>> systemEvents;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<KeyText> keyTexts;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
};

// ---- process-wide state ---------------------------------------------------------

struct UserState {
  std::mutex lock;
  std::condition_variable sentDone;
  bool backendChosen = false;
  std::unique_ptr<DisplayBackend> backend;

  std::vector<std::shared_ptr<Window>> slots;  // index = LOWORD of the handle
  std::vector<uint16_t> generations;
  std::vector<uint16_t> freeSlots;
  std::map<std::u16string, std::shared_ptr<WindowClass>> classes;  // by key
  ATOM nextAtom = 0xC000;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  UINT_PTR nextThreadTimer = 1;

  HWND activeWindow = nullptr;
  bool appActive = false;
  HWND mainWindow = nullptr;  // the first top-level window shown
  Clock::time_point mainShownAt;

  int cursorCount = 0;
  HCURSOR cursor = nullptr;
  bool cursorSet = false;
  bool screenSaverActive = true;
  bool imeEnabled = true;
  std::map<HIMC, bool> imeOpen;
};

UserState& state();

// Chooses and opens the backend on first use. Call with the lock held.
DisplayBackend& backendLocked();
// Same, taking the lock.
DisplayBackend& backend();

// Handles. Call with the lock held.
std::shared_ptr<Window> findWindowLocked(HWND hwnd);
HWND allocateHandleLocked(const std::shared_ptr<Window>& window);
void releaseHandleLocked(HWND hwnd);
std::shared_ptr<Window> windowFromNativeLocked(unsigned long native);
ThreadQueue& queueLocked(DWORD thread);

// Rectangles.
RECT clientRectOf(const Window& window);          // client area in the window's own coordinates (0, 0, w, h)
RECT clientScreenRectLocked(const Window& window);  // client area in screen coordinates
RECT windowScreenRectLocked(const Window& window);  // outer rectangle in screen coordinates
FrameMargins frameFor(DWORD style, DWORD exStyle, bool menu, const FrameMargins& caption);
bool isFullScreenStyle(DWORD style, DWORD exStyle);
bool rectEmpty(const RECT& r);
RECT unionRect(const RECT& a, const RECT& b);
RECT intersectRect(const RECT& a, const RECT& b);
std::vector<MonitorDesc> monitorsLocked();
int monitorIndexFromRectLocked(const RECT& rect, DWORD flags);
HMONITOR monitorHandle(int index);
int monitorIndex(HMONITOR monitor);

// Calls a window procedure (never with the lock held).
LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends to the window, across threads when needed.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void postMessageLocked(ThreadQueue& queue, const MSG& msg);
DWORD messageTime();

// ---- system events --------------------------------------------------------------
// What the user or the window manager does to a window. They run on the
// window's thread: directly when called there, else at its next PeekMessageW.
void runOnWindowThread(HWND hwnd, std::function<void()> event, bool alwaysQueue = false);
void systemActivate(HWND hwnd);
void systemDeactivate();
void systemMinimize(HWND hwnd);
void systemRestore(HWND hwnd);
void systemClose(HWND hwnd);
// The window manager moved or resized the client area (screen coordinates).
void systemClientMoved(HWND hwnd, const RECT& clientScreen);
void systemExposed(HWND hwnd, const RECT& clientArea);
void systemFrameExtents(HWND hwnd, const FrameMargins& frame);
void systemDisplayChanged();
// Input: a posted message, with the text a key press typed.
void postInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const std::u16string* text = nullptr);

// Window operations shared by several Win32 functions (on the owner thread, no lock).
void activateWindow(HWND hwnd, bool fromSystem);
void deactivateApp();
void minimizeWindow(HWND hwnd);
void restoreWindow(HWND hwnd, bool activate);
void showWindowState(HWND hwnd, bool visible, bool activate);
void refitFullScreenWindows();
void invalidateLocked(Window& window, const RECT* rect, bool erase);
// What DefWindowProcW does with WM_SETTEXT.
void storeWindowTitle(HWND hwnd, LPCWSTR text);

// The IDC_ number of a cursor from LoadCursorW (32512 = arrow), 0 for none.
int systemCursorId(HCURSOR cursor);
HCURSOR currentCursorLocked();

// ---- text ------------------------------------------------------------------------
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);
std::u16string classKey(std::u16string_view name);
std::u16string wideString(LPCWSTR text);  // empty for null
void appendUtf16(std::u16string& out, char32_t codePoint);

// ---- keyboard ----------------------------------------------------------------------
// lParam of a key message: repeat 1, scan code, extended flag, previous/transition state.
LPARAM keyLParam(UINT vk, bool up, bool repeat);
// The US-layout character of a virtual key without modifiers, 0 when none.
char16_t characterOfVirtualKey(UINT vk);
// Names of the headless script and VnHeadlessPostKey.
bool virtualKeyFromName(std::string_view name, UINT* vk, std::u16string* text);

}  // namespace vn::user
