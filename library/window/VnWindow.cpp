// The main window: window-system start and end, the window procedure,
// activation, painting and the wait for activation. The library owns one
// top-level window and presents every frame into it.
#include "window/VnWindow.h"

#include <windowsx.h>

#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnInputString.h"
#include "core/VnLog.h"
#include "core/VnRandom.h"
#include "file/VnASyncLoad.h"
#include "file/VnFile.h"
#include "base/VnClock.h"
#include "base/VnLibraryPhase.h"
#include "base/VnWinAPI.h"

WindowSystemState WindowSystem;

namespace {

constexpr WORD kApplicationIconId = 32512;
constexpr WPARAM kDeviceNodesChanged = 7;  // DBT_DEVNODES_CHANGED
constexpr int kRepaintIntervalMs = 64;
constexpr int kCursorCallLimit = 256;      // ShowCursor steps the count by one per call

int WindowModeOrDesktopFit();
void ReportMemory();
void ChooseTimer();
int CheckSecondInstance();
void ReleaseInstanceLock();
void RegisterMainWindowClass();
HWND CreateMainWindow();
void ComputeWindowScale(int haveDisplay, int dpiX, int dpiY);
int RestoreRoutineExists();
int PresentLastFrame();
void QueueOrHandleActivation(const PendingActivation& event);
void BeginModalLoop();
void EndModalLoop();
void PostCloseOnce();
void OnDestroy();
void OnMove(HWND hwnd);
void OnSize(HWND hwnd, WPARAM type);
void OnPaint(HWND hwnd);
void OnDisplayChange(WPARAM bitsPerPixel);
void AccumulateWheel(int* accumulated, int delta);
[[gnu::noinline]] int CopyWindowText(char16_t* dest, const char16_t* src);

}  // namespace

// ---- Window-system start (start-up stage 18)

int RunWindowSystemStart() {
  // 1. A fresh record that keeps the settings made before start-up.
  const WindowSettings settings = WindowSystem.settings;
  std::memset(&WindowSystem, 0, sizeof(WindowSystem));
  WindowSystem.settings = settings;
  WindowSystem.activationRead = WindowSystem.activationWrite = WindowSystem.activationCount = 0;
  WindowSystem.cursorShown = -1;  // not applied yet
  ResetWindowInput();

  // 2. Module, main thread, file layer.
  EnsureSystemApi();
  WindowSystem.instance = WinAPI.GetModuleHandleW(nullptr);
  WindowSystem.mainThreadId = WinAPI.GetCurrentThreadId();
  AsyncInit(WindowSystem.mainThreadId);  // does nothing when the pool exists
  InitFileModule();
  SetTypedInputWindowQuery([] { return MainWindowExists() ? WindowSystem.mainWindow : nullptr; });

  // 3. The class name is the title when one was set.
  WindowSettings& s = WindowSystem.settings;
  if (s.className[0] == 0) CopyWindowText(s.className, s.title[0] != 0 ? s.title : u"Q123987Z");

  ReportMemory();                                   // 4
  ChooseTimer();                                    // 5
  SeedRandom(static_cast<uint32_t>(GetMillisecondClock()));  // 6
  WinAPI.SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);  // 7
  if (CheckSecondInstance() < 0) return -1;         // 8
  RegisterMainWindowClass();                        // 9
  if (s.title[0] == 0) CopyWindowText(s.title, u"Vantle");  // 10

  HWND hwnd = CreateMainWindow();                   // 11
  if (hwnd == nullptr) {                            // 12
    RequestLibraryEnd();
    LogErrorText(VN_ERROR_CREATE_WINDOW, u"ウインドウの作成に失敗しました\n");
    return -1;
  }
  LogText(u"ウインドウの作成に成功しました\n");
  WindowSystem.mainWindow = hwnd;

  LogText(u"ウインドウを表示します\n");           // 13
  WinAPI.ShowWindow(hwnd, SW_SHOW);
  WinAPI.UpdateWindow(hwnd);
  // Touch input: the OS has no touch registration here.

  WindowSystem.closePosted = 0;                     // 14
  WindowSystem.windowDestroyed = 0;
  WindowSystem.active = 1;

  if (!s.windowMode && WindowFitMode() != 0) {      // 15
    LogText(u"カーソルを不可視にしました\n");
    ApplyCursorVisibility(1);
  }

  if (TypedInputUsesIme()) {                        // 16
    WinAPI.WINNLSEnableIME(hwnd, TRUE);
  } else {
    LogText(u"ＩＭＥを無効にしました\n");
    WinAPI.WINNLSEnableIME(hwnd, FALSE);
  }

  if (WindowModeOrDesktopFit()) RefreshClientScreenRect();  // 17

  ApplyCursorVisibility(0);                         // 18
  WindowSystem.closeState = 0;
  WinAPI.SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  FitWindowSize();
  WindowSystem.creating = 0;
  // Drag and drop stays off: nothing in this system enables it.

  if (AsyncStartThreads(LibraryProcessorCount()) < 0) {  // 19
    LogErrorText(VN_ERROR_ASYNC_THREADS, u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    RequestLibraryEnd();
    return -1;
  }
  return 0;
}

// ---- Window procedure

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      break;  // no window region is set in this system
    case WM_DESTROY:
      OnDestroy();
      break;
    case WM_MOVE:
      OnMove(hwnd);
      break;
    case WM_SIZE:
      OnSize(hwnd, wParam);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) ReleaseHeldInput();  // the key-up messages go elsewhere now
      QueueOrHandleActivation(PendingActivation{wParam, lParam, 0, 0});
      break;
    case WM_ACTIVATEAPP:
      if (wParam == 0) ReleaseHeldInput();
      if (wParam == 0) QueueOrHandleActivation(PendingActivation{wParam, lParam, 1, 0});
      break;
    case WM_PAINT:
      OnPaint(hwnd);
      return 0;
    case WM_CLOSE:
      LogText(u"ウインドウを閉じようとしています\n");
      if (!(WindowSystem.settings.closeIsRequest && !LibraryShuttingDown())) WinAPI.DestroyWindow(hwnd);
      if (WindowSystem.closeState == 0) WindowSystem.closeState = 4;
      return 0;
    case WM_SETCURSOR:
      EndModalLoop();
      ApplyCursorVisibility(0);
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      RecordInputMessage(message, wParam, lParam);
      ApplyCursorVisibility(0);
      break;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(wParam);
      break;
    case WM_NCHITTEST:
      if (!WindowSystem.settings.windowMode && WindowGraphicsRunning() && WindowFitMode() != 0 &&
          GET_Y_LPARAM(lParam) - WindowSystem.clientScreenRect.top < 8) {
        return HTMENU;
      }
      break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      BeginModalLoop();
      break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      EndModalLoop();
      break;
    case WM_KEYDOWN:
      RecordInputMessage(message, wParam, lParam);
      TypedInputKeyDown(wParam);
      break;
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      RecordInputMessage(message, wParam, lParam);
      break;
    case WM_KILLFOCUS:
      ReleaseHeldInput();
      break;
    case WM_CHAR:
      TypedInputChar(wParam);
      break;
    case WM_SYSCHAR:
      WindowSystem.lastSysChar = static_cast<int>(wParam);
      return 0;  // no menu is attached, so nothing needs the menu accelerator
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_NOTIFY:
    case WM_IME_SETCONTEXT:
    case WM_IME_CHAR:
    case WM_IME_REQUEST:
      return TypedInputImeMessage(hwnd, message, wParam, lParam);
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
          return 1;
        case SC_MOVE:
          BeginModalLoop();
          break;
        default:
          break;  // the keyboard menu is swallowed only with the Windows-key setting, which stays off
      }
      break;
    case WM_MOUSEWHEEL:
      RecordInputMessage(message, wParam, lParam);
      AccumulateWheel(&WindowSystem.wheel, GET_WHEEL_DELTA_WPARAM(wParam));
      break;
    case WM_MOUSEHWHEEL:
      AccumulateWheel(&WindowSystem.hWheel, GET_WHEEL_DELTA_WPARAM(wParam));
      break;
    case WM_MOVING:
      if (!WindowSystem.settings.windowMode && lParam != 0) {
        *reinterpret_cast<RECT*>(lParam) = WindowSystem.windowRect;
        return TRUE;
      }
      break;
    case WM_DEVICECHANGE:
      if (wParam == kDeviceNodesChanged) WindowSystem.deviceChanged = 1;
      break;
    default:
      break;
  }
  return WinAPI.DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- Activation

void HandleActivation(const PendingActivation& event) {
  const int nowActive = (LOWORD(event.wParam) != 0 && HIWORD(event.wParam) == 0) ? 1 : 0;
  if (WindowSystem.creating) {
    WindowSystem.active = nowActive;
    return;
  }
  if (nowActive == WindowSystem.active) return;
  WindowSystem.active = nowActive;
  const WindowScreenHooks& screen = WindowHooks.screen;
  const int exclusive = !WindowSystem.settings.windowMode && WindowFitMode() != 0;
  if (nowActive) {
    if (exclusive && LibraryStarted() && screen.enterExclusiveFullScreen != nullptr) screen.enterExclusiveFullScreen();
    // Movies, sound and the input devices resume here once they exist.
  } else if (exclusive) {
    if (screen.leaveExclusiveFullScreen != nullptr) screen.leaveExclusiveFullScreen();
    WinAPI.ChangeDisplaySettingsW(nullptr, 0);
    WinAPI.ShowWindow(WindowSystem.mainWindow, SW_MINIMIZE);
    if (!RestoreRoutineExists()) {
      LogText(u"復元関数が登録されていないため終了します\n");
      PostCloseOnce();
    }
  }
  // Pausing movies and sound, releasing a cursor clip, the inactive-window
  // picture and the keyboard and mouse reset belong to subsystems this
  // build has not; none of them is configured.
}

// ---- The pump's questions

void SetPumpRunning(int running) { WindowSystem.pumpRunning = running; }

void HandleQueuedActivations() {
  while (WindowSystem.activationCount > 0) {
    const PendingActivation event = WindowSystem.pendingActivation[WindowSystem.activationRead];
    WindowSystem.activationRead = (WindowSystem.activationRead + 1) % kActivationRingSize;
    WindowSystem.activationCount -= 1;
    HandleActivation(event);
  }
}

int QueuedActivationCount() { return WindowSystem.activationCount; }

int MainWindowClosePosted() { return WindowSystem.closePosted; }

int MainWindowClosing() { return WindowSystem.closeState != 0; }

int DrawingInactivePicture() { return WindowSystem.drawingInactivePicture; }

void NoteAppActivation(int active) { WindowSystem.active = active; }

int TakeDeviceChange() {
  const int changed = WindowSystem.deviceChanged;
  WindowSystem.deviceChanged = 0;
  return changed;
}

void RunPendingRepaint(int now) {
  if (!WindowSystem.repaintPending || now - WindowSystem.repaintTime <= kRepaintIntervalMs) return;
  PresentLastFrame();
  WindowSystem.repaintTime = now;
  WindowSystem.repaintPending = 0;
}

// ---- Waiting for activation

int WaitUntilActive() {
  const int presenting =
      WindowHooks.screen.graphicsPresenting != nullptr ? WindowHooks.screen.graphicsPresenting() : 0;
  if (presenting || WindowSystem.painting || MainWindowIsActive() || !MainWindowExists() || !WindowGraphicsRunning()) {
    return 0;
  }
  while (LibraryPumpMessages() == 0) {
    if (MainWindowIsActive()) break;
  }
  return 0;
}

// ---- Window-system end (shutdown stage 16)

int RunWindowSystemEnd() {
  HWND hwnd = WindowSystem.mainWindow;
  if (hwnd == nullptr) {  // 1: the window system never made a window
    ReleaseInstanceLock();
    return 0;
  }
  LogText(u"ウィンドウ関連の終了処理... ");
  if (WindowSystem.closeState == 0) WindowSystem.closeState = 1;

  WinAPI.SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);  // 2

  if (MainWindowExists()) WinAPI.WINNLSEnableIME(hwnd, TRUE);  // 3
  for (int i = 0; i < kCursorCallLimit && WinAPI.ShowCursor(TRUE) < 0; ++i) {
  }
  // No keyboard hook was installed (SetMSGHookDll installs none here).

  if (MainWindowExists() && !WindowSystem.closePosted) {  // 4
    WindowSystem.closePosted = 1;
    WinAPI.PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }
  while (MainWindowExists() && !WindowSystem.windowDestroyed) {
    if (LibraryPumpMessages() != 0) break;
  }
  WinAPI.UnregisterClassW(AsWCHAR(WindowSystem.settings.className), WindowSystem.instance);
  ReleaseInstanceLock();  // the window is gone: a new copy may start

  // 5: no key-input handles, inactive-window picture or dropped files exist.

  TermFileModule();                                 // 6
  AsyncStopThreads();
  AsyncTerm();

  if (WindowSystem.timerPeriod != 0) {              // 7
    WinAPI.timeEndPeriod(static_cast<UINT>(WindowSystem.timerPeriod));
    WindowSystem.timerPeriod = 0;
  }
  // The display list serves the window until here; graphics release it too.
  if (WindowHooks.screen.releaseDisplayList != nullptr) WindowHooks.screen.releaseDisplayList();

  LogText(u"完了\n");                               // 8
  // A window that outlived the close is destroyed by the shutdown's last stages.
  if (WindowSystem.windowDestroyed) WindowSystem.mainWindow = nullptr;
  return 0;
}

int UnregisterMainWindowClass() {
  WinAPI.UnregisterClassW(AsWCHAR(WindowSystem.settings.className), WindowSystem.instance);
  return 0;
}

int DestroyLingeringMainWindow() {
  for (int attempt = 0; attempt < 50 && WindowSystem.mainWindow != nullptr &&
                        WinAPI.FindWindowW(AsWCHAR(WindowSystem.settings.className), nullptr) == WindowSystem.mainWindow;
       ++attempt) {
    WinAPI.DestroyWindow(WindowSystem.mainWindow);
    WinAPI.Sleep(100);
  }
  WindowSystem.mainWindow = nullptr;
  return 0;
}

// ---- Exported: the Windows-key hook

extern "C" int SetMSGHookDll(int, void** hookHandle, int enable) {
  // Windows installs a system-wide low-level keyboard hook here that
  // swallows the Windows keys and Ctrl+Esc. X11 has no system-wide
  // keyboard hook, so installing fails (0); removing leaves no hook, which
  // is what the caller asked for (1).
  (void)hookHandle;
  return enable != 0 ? 0 : 1;
}

// ---- Title and class name (settings)

int32_t SetMainWindowTitleW(const char16_t* title) {
  if (title == nullptr) return -1;
  CopyWindowText(WindowSystem.settings.title, title);
  if (MainWindowExists()) WinAPI.SetWindowTextW(WindowSystem.mainWindow, AsWCHAR(WindowSystem.settings.title));
  return 0;
}

int32_t SetMainWindowTitle(const char* title) {
  if (title == nullptr) return -1;
  char16_t wide[kWindowTextUnits];
  ConvertString(title, -1, GetNarrowCharCode(), wide, sizeof(wide), GetWideCharCode());
  return SetMainWindowTitleW(wide);
}

int32_t SetMainWindowClassNameW(const char16_t* className) {
  // The running window's class is unregistered by its name at the end.
  if (className == nullptr || MainWindowExists()) return -1;
  CopyWindowText(WindowSystem.settings.className, className);
  return 0;
}

int32_t SetMainWindowClassName(const char* className) {
  if (className == nullptr) return -1;
  char16_t wide[kWindowTextUnits];
  ConvertString(className, -1, GetNarrowCharCode(), wide, sizeof(wide), GetWideCharCode());
  return SetMainWindowClassNameW(wide);
}

// ---- Foreground (start-up stage 24)

int BringWindowToForeground() {
  if (!MainWindowExists()) return 0;
  WinAPI.SetForegroundWindow(WindowSystem.mainWindow);
  return 0;
}

// ---- Queries

int MainWindowExists() { return WindowSystem.mainWindow != nullptr && !WindowSystem.windowDestroyed; }

int MainWindowIsActive() { return WindowSystem.active && !WindowSystem.minimised; }

int IsWindowLayerThread() {
  EnsureSystemApi();
  return WinAPI.GetCurrentThreadId() == WindowSystem.mainThreadId;
}

// ---- Helpers shared with the pump and the mode switch

void RefreshClientScreenRect() {
  if (!MainWindowExists()) return;
  RECT client{};
  WinAPI.GetClientRect(WindowSystem.mainWindow, &client);
  POINT origin{0, 0};
  WinAPI.ClientToScreen(WindowSystem.mainWindow, &origin);
  WindowSystem.clientScreenRect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

// Shown with the always-show setting, or in window mode; the pointer
// position over the client area is not known to the window layer here.
// Applied on changes only: every ShowCursor call moves the OS count.
void ApplyCursorVisibility(int requestHidden) {
  const WindowSettings& s = WindowSystem.settings;
  const int show = s.alwaysShowCursor || (!requestHidden && s.windowMode);
  if (show == WindowSystem.cursorShown) return;
  if (show) {
    for (int i = 0; i < kCursorCallLimit && WinAPI.ShowCursor(TRUE) < 0; ++i) {
    }
  } else {
    for (int i = 0; i < kCursorCallLimit && WinAPI.ShowCursor(FALSE) >= 0; ++i) {
    }
  }
  WindowSystem.cursorShown = show;
}

// A full-screen window covers its display; only a window-mode window
// follows the screen size.
void FitWindowSize() {
  if (!MainWindowExists() || WindowSystem.fitting || WindowSystem.minimised || !WindowSystem.settings.windowMode) return;
  HWND hwnd = WindowSystem.mainWindow;
  if (WindowSystem.maximised) {
    // A maximised window keeps its size; the scale follows it.
    RECT client{};
    WinAPI.GetClientRect(hwnd, &client);
    int screenWidth, screenHeight;
    GetWindowScreenSize(&screenWidth, &screenHeight);
    const double sx = static_cast<double>(client.right - 1) / screenWidth;
    const double sy = static_cast<double>(client.bottom - 1) / screenHeight;
    WindowSystem.windowScaleX = WindowSystem.windowScaleY = sx < sy ? sx : sy;
    RefreshClientScreenRect();
    return;
  }
  int width, height;
  GetScaledClientSize(&width, &height);
  width += WindowSystem.frameLeft + WindowSystem.frameRight;
  height += WindowSystem.frameTop + WindowSystem.frameBottom;
  RECT outer{};
  WinAPI.GetWindowRect(hwnd, &outer);
  if (outer.right - outer.left != width || outer.bottom - outer.top != height) {
    WindowSystem.fitting = 1;
    WinAPI.SetWindowPos(hwnd, nullptr, outer.left, outer.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    WindowSystem.fitting = 0;
  }
  RefreshClientScreenRect();
}

void GetWindowScreenSize(int* width, int* height) {
  if (WindowHooks.screen.emulate320x240 != nullptr && WindowHooks.screen.emulate320x240()) {
    *width = 640;
    *height = 480;
    return;
  }
  int32_t w, h;
  GetScreenSize(&w, &h);
  *width = w;
  *height = h;
}

void GetScaledClientSize(int* width, int* height) {
  int screenWidth, screenHeight;
  GetWindowScreenSize(&screenWidth, &screenHeight);
  const double sx = WindowSystem.windowScaleX > 0 ? WindowSystem.windowScaleX : 1.0;
  const double sy = WindowSystem.windowScaleY > 0 ? WindowSystem.windowScaleY : 1.0;
  *width = static_cast<int>(screenWidth * sx);
  *height = static_cast<int>(screenHeight * sy);
}

// ---- Internal helpers

namespace {

int WindowModeOrDesktopFit() { return WindowSystem.settings.windowMode || WindowFitMode() == 0; }

// Without graphics nothing needs restoring, so nothing forces an end.
int RestoreRoutineExists() {
  return WindowHooks.screen.restoreRoutineExists != nullptr ? WindowHooks.screen.restoreRoutineExists() : 1;
}

int PresentLastFrame() {
  return WindowHooks.screen.presentLastFrame != nullptr ? WindowHooks.screen.presentLastFrame() : 0;
}

void ReportMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (WinAPI.GlobalMemoryStatusEx == nullptr || !WinAPI.GlobalMemoryStatusEx(&status)) return;
  WindowSystem.totalMemoryMB = static_cast<double>(status.ullTotalPhys) / 1048576.0;
  WindowSystem.freeMemoryMB = static_cast<double>(status.ullAvailPhys) / 1048576.0;
  LogFormat(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", WindowSystem.totalMemoryMB, WindowSystem.freeMemoryMB);
}

// The performance counter serves the time stamps unless the millisecond
// clock turns out to change more often.
void ChooseTimer() {
  LARGE_INTEGER frequency{};
  WinAPI.QueryPerformanceFrequency(&frequency);
  const int counterAvailable = frequency.QuadPart != 0 ? 1 : 0;
  RecordLibraryTimerChoice(frequency.QuadPart, counterAvailable);
  TIMECAPS caps{};
  if (WinAPI.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR && WinAPI.timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR) {
    WindowSystem.timerPeriod = static_cast<int>(caps.wPeriodMin);
  }
  if (!counterAvailable) return;

  LogText(u"タイマーの精度を検査します\n");
  int clockChanges = 0, counterChanges = 0;
  DWORD lastClock = WinAPI.timeGetTime();
  LARGE_INTEGER lastCounter{};
  WinAPI.QueryPerformanceCounter(&lastCounter);
  const int start = GetMillisecondClock();
  while (clockChanges < 60 && counterChanges < 60 && GetMillisecondClock() - start < 1000) {
    const DWORD clock = WinAPI.timeGetTime();
    LARGE_INTEGER counter{};
    WinAPI.QueryPerformanceCounter(&counter);
    if (clock != lastClock) ++clockChanges, lastClock = clock;
    if (counter.QuadPart != lastCounter.QuadPart) ++counterChanges, lastCounter = counter;
  }
  LogFormat(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", clockChanges, counterChanges);
  char16_t choice[256];
  if (counterChanges < clockChanges) {
    WideFormatN(choice, 256, u" Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(caps.wPeriodMin));
    RecordLibraryTimerChoice(frequency.QuadPart, 0);
  } else {
    WideFormatN(choice, 256, u" パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                static_cast<double>(frequency.QuadPart) / 1000.0);
  }
  LogText(choice);
  LogText(u" \n");
}

// Taking the class's named mutex is the check across processes, so two
// copies started at once cannot both pass; the window lookup adds windows of
// the class that another program made.
int CheckSecondInstance() {
  LogText(u"ソフトの二重起動検査... ");
  ReleaseInstanceLock();
  char16_t lockName[sizeof(WindowSystem.settings.className) / sizeof(char16_t) + 16] = u"VantleInstance:";
  size_t at = 0;
  while (lockName[at] != 0) ++at;
  for (const char16_t* c = WindowSystem.settings.className; *c != 0 && at + 1 < sizeof(lockName) / sizeof(char16_t); ++c)
    lockName[at++] = *c;
  lockName[at] = 0;
  HANDLE lock = WinAPI.CreateMutexW(nullptr, FALSE, AsWCHAR(lockName));
  const bool lockHeld = lock != nullptr && WinAPI.GetLastError() == ERROR_ALREADY_EXISTS;
  if (lock != nullptr && !lockHeld) WindowSystem.instanceLock = lock;
  else if (lock != nullptr) WinAPI.CloseHandle(lock);

  const bool running = lockHeld || WinAPI.FindWindowW(AsWCHAR(WindowSystem.settings.className), nullptr) != nullptr;
  if (!running) {
    LogText(lock == nullptr ? u"検査用のロックを作成できないため、他のプロセスの二重起動は検査しません\n"
                            : u"二重起動はされていませんでした\n");
    LogReleaseFile(1);  // this copy runs: its log may replace the old one now
    return 0;
  }
  ReleaseInstanceLock();
  if (WindowSystem.settings.allowDoubleStart) {
    LogText(u"二重起動されていますが続行します\n");
    LogReleaseFile(1);
    return 0;
  }
  const char16_t* refusal = u"二重起動されています、ソフトを終了します\n";
  // The running copy's Log.txt stays as it is; the refusal reaches stderr
  // through the failed start-up and the debugger through the log.
  LogErrorText(VN_ERROR_SECOND_INSTANCE, refusal);
  LogReleaseFile(0);
  RequestLibraryEnd();
  return -1;
}

void ReleaseInstanceLock() {
  if (WindowSystem.instanceLock == nullptr) return;
  WinAPI.CloseHandle(WindowSystem.instanceLock);
  WindowSystem.instanceLock = nullptr;
}

void RegisterMainWindowClass() {
  WindowSystem.creating = 1;
  LogText(u"ウインドウクラスを登録します... ");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = WindowSystem.instance;
  wc.hIcon = WinAPI.LoadIconW(WindowSystem.instance, MAKEINTRESOURCEW(kApplicationIconId));
  wc.hCursor = WinAPI.LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(WinAPI.GetStockObject(NULL_BRUSH));
  wc.lpszClassName = AsWCHAR(WindowSystem.settings.className);
  if (WinAPI.RegisterClassExW(&wc) != 0) {
    LogText(u"登録に成功しました\n");
  } else {
    RequestLibraryEnd();
  }
}

HWND CreateMainWindow() {
  const WindowSettings& s = WindowSystem.settings;
  // The mode's line comes first: asking for the used display may build
  // (and log) the display list.
  LogText(s.windowMode ? u"ウインドウモード起動用のウインドウを作成します\n" : u"フルスクリーンモード用のウインドウを作成します\n");
  RECT monitor{};
  int dpiX = 0, dpiY = 0;
  const int haveDisplay = WindowUsedDisplay(&monitor, &dpiX, &dpiY) == 0;
  if (!haveDisplay) monitor = RECT{0, 0, WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN)};
  // The DPI factor applies to both modes, so that a later switch to
  // window mode gets the same size.
  ComputeWindowScale(haveDisplay, dpiX, dpiY);

  if (s.windowMode) {
    int width = 0, height = 0;
    MeasureWindowModeFrame(kWindowModeStyle, &width, &height);
    const int left = monitor.left + ((monitor.right - monitor.left) - width) / 2;
    const int top = monitor.top + ((monitor.bottom - monitor.top) - height) / 2;
    LogFormat(u"ウインドウ矩形 ( %d, %d )-( %d, %d )", left, top, left + width, top + height);
    return WinAPI.CreateWindowExW(kWindowModeExStyle, AsWCHAR(s.className), AsWCHAR(s.title), kWindowModeStyle, left,
                                  top, width, height, nullptr, nullptr, WindowSystem.instance, nullptr);
  }

  int modeWidth = 0, modeHeight = 0;
  WindowFullScreenModeSize(&modeWidth, &modeHeight);
  HWND hwnd = WinAPI.CreateWindowExW(kFullScreenExStyle, AsWCHAR(s.className), AsWCHAR(s.title), kFullScreenStyle, monitor.left, monitor.top,
                                     modeWidth, modeHeight, nullptr, nullptr, WindowSystem.instance, nullptr);
  WindowSystem.clientScreenRect = monitor;
  return hwnd;
}

void ComputeWindowScale(int haveDisplay, int dpiX, int dpiY) {
  const WindowSettings& s = WindowSystem.settings;
  double sx = s.windowScaleX > 0 ? s.windowScaleX : 1.0;
  double sy = s.windowScaleY > 0 ? s.windowScaleY : 1.0;
  // The setting stays as the application made it, so that a second start
  // does not scale twice.
  if (!s.noDpiScaling && haveDisplay && dpiX > 0 && dpiY > 0 && (dpiX != 96 || dpiY != 96)) {
    sx = sx * dpiX / 96.0;
    sy = sy * dpiY / 96.0;
  }
  WindowSystem.windowScaleX = sx;
  WindowSystem.windowScaleY = sy;
}

// Activation changes during a pump wait until it has drained the queue, so
// that no library state changes in the middle of the drain.
void QueueOrHandleActivation(const PendingActivation& event) {
  if (WindowSystem.pumpRunning && !WindowSystem.creating && WindowSystem.activationCount < kActivationRingSize) {
    WindowSystem.pendingActivation[WindowSystem.activationWrite] = event;
    WindowSystem.activationWrite = (WindowSystem.activationWrite + 1) % kActivationRingSize;
    WindowSystem.activationCount += 1;
    return;
  }
  HandleActivation(event);
}

// A menu or a move/size loop blocks the game loop as deactivation does.
void BeginModalLoop() {
  if (!WindowSystem.settings.windowMode || WindowSystem.modalLoop) return;
  WindowSystem.modalLoop = 1;
  HandleActivation(PendingActivation{WA_INACTIVE, 0, 0, 0});
}

void EndModalLoop() {
  if (!WindowSystem.modalLoop) return;
  WindowSystem.modalLoop = 0;
  HandleActivation(PendingActivation{WA_ACTIVE, 0, 0, 1});
}

void PostCloseOnce() {
  if (WindowSystem.closePosted || !MainWindowExists()) return;
  WindowSystem.closePosted = 1;
  WinAPI.PostMessageW(WindowSystem.mainWindow, WM_CLOSE, 0, 0);
}

void OnDestroy() {
  LogText(u"ウインドウが破棄されようとしています\n");
  WindowSystem.windowDestroyed = 1;
  WinAPI.PostQuitMessage(0);
  RequestLibraryEnd();
  LogText(u"ソフトを終了する準備が整いました\n");
}

void OnMove(HWND hwnd) {
  WinAPI.GetWindowRect(hwnd, &WindowSystem.windowRect);
  if (WindowModeOrDesktopFit() && !WindowSystem.modeSwitching) RefreshClientScreenRect();
}

void OnSize(HWND hwnd, WPARAM type) {
  const RECT before = WindowSystem.windowRect;
  WinAPI.GetWindowRect(hwnd, &WindowSystem.windowRect);
  if (type == SIZE_MAXIMIZED) {
    WindowSystem.normalRect = before;
    WindowSystem.maximised = 1;
    FitWindowSize();
  } else if (type == SIZE_RESTORED || type == SIZE_MINIMIZED) {
    WindowSystem.maximised = 0;
    WindowSystem.minimised = type == SIZE_MINIMIZED ? 1 : 0;
    FitWindowSize();
  }
}

void OnPaint(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC dc = WinAPI.BeginPaint(hwnd, &paint);
  WindowSystem.painting = 1;
  if (dc != nullptr && WindowModeOrDesktopFit()) {
    if (LibraryStarting() || !LibraryStarted()) {
      // Until the first frame exists the window shows the clear colour.
      HBRUSH brush;
      int red = 0, green = 0, blue = 0;
      const int own = WindowHooks.screen.clearColor != nullptr && WindowHooks.screen.clearColor(&red, &green, &blue);
      if (own) {
        brush = WinAPI.CreateSolidBrush(RGB(red, green, blue));
      } else {
        brush = static_cast<HBRUSH>(WinAPI.GetStockObject(BLACK_BRUSH));
      }
      WinAPI.FillRect(dc, &paint.rcPaint, brush);
      if (own && brush != nullptr) WinAPI.DeleteObject(brush);
    } else if (WindowHooks.screen.backBufferIsDrawTarget != nullptr && WindowHooks.screen.backBufferIsDrawTarget()) {
      RECT client{};
      WinAPI.GetClientRect(hwnd, &client);
      const int whole = paint.rcPaint.left <= client.left && paint.rcPaint.top <= client.top &&
                        paint.rcPaint.right >= client.right && paint.rcPaint.bottom >= client.bottom;
      const int now = GetMillisecondClock();
      if (whole) {
        PresentLastFrame();
        WindowSystem.repaintTime = now;
        WindowSystem.repaintPending = 0;
      } else {
        WindowSystem.repaintPending = 1;
        RunPendingRepaint(now);
      }
    }
  }
  WindowSystem.painting = 0;
  WinAPI.EndPaint(hwnd, &paint);
}

void OnDisplayChange(WPARAM bitsPerPixel) {
  if (WindowModeOrDesktopFit() && !WindowSystem.modeSwitching) {
    const int bits = static_cast<int>(bitsPerPixel);
    if ((bits != GetScreenColorBits() && (bits == 8 || bits == 24)) || !RestoreRoutineExists()) {
      LogText(u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
      PostCloseOnce();
    }
    // Playing movies would refresh their surfaces here.
  }
  WindowSystem.displayChanged = 1;
}

// A turn against the accumulated direction starts over.
void AccumulateWheel(int* accumulated, int delta) {
  if ((*accumulated > 0 && delta < 0) || (*accumulated < 0 && delta > 0)) {
    *accumulated = delta;
  } else {
    *accumulated += delta;
  }
}

// At most 511 units and the terminator; a surrogate pair is not split. Not
// inlined: GCC would check the cut at unit 511 against a short literal source.
[[gnu::noinline]] int CopyWindowText(char16_t* dest, const char16_t* src) {
  int n = 0;
  while (n < kWindowTextUnits - 1 && src[n] != 0) {
    dest[n] = src[n];
    ++n;
  }
  if (n == kWindowTextUnits - 1 && src[n] != 0 && dest[n - 1] >= 0xD800 && dest[n - 1] <= 0xDBFF) --n;
  dest[n] = 0;
  return n;
}

}  // namespace
