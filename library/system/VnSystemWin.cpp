// The library's front door: StartLibrary, EndLibrary and PumpMessages, and
// the start-up and shutdown stage lists. The order of the stages is the
// design: later stages rely on earlier ones, and shutdown runs roughly in
// reverse. Stages of subsystems that have not arrived yet are empty hooks
// kept at their place in the lists.
#include "VnSystem.h"

#include <cmath>
#include <cstdarg>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "core/VnInputString.h"
#include "file/VnASyncLoad.h"
#include "file/VnArchive_.h"
#include "file/VnFile.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsRestore.h"
#include "graphics/VnScreenSettings.h"
#include "model/VnModel.h"
#include "base/VnLibraryLock.h"
#include "base/VnLibraryPhase.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

LibraryState Library;
float SineTable[kSineTableLength];

namespace {

// The floors below ask about the life cycle through base/VnLibraryPhase.h;
// registered at load so that they see it before anything starts.
[[maybe_unused]] const int kPhaseHooksRegistered = [] {
  LibraryPhaseHooks hooks{};
  hooks.started = [] { return Library.started; };
  hooks.starting = [] { return Library.starting; };
  hooks.shuttingDown = [] { return Library.shuttingDown; };
  hooks.quitRequested = [] { return Library.quitRequested; };
  hooks.requestEnd = [] { Library.endRequested = Library.quitRequested = 1; };
  hooks.processorCount = [] { return SystemInfo.processorCount; };
  hooks.osCode = [] { return SystemInfo.osCode; };
  hooks.recordTimerChoice = [](int64_t frequency, int counterAvailable) {
    Library.performanceFrequency = frequency;
    Library.performanceCounterAvailable = counterAvailable;
  };
  hooks.pumpMessages = RunMessagePump;
  hooks.fatalError = FatalError;
  SetLibraryPhaseHooks(hooks);
  return 1;
}();

// ---- Stage hooks, in stage order; those of subsystems that have not
// arrived yet (input, sound, Live2D, network) return 0.
int StartArchiveLayer() { return InitArchiveModule(); }
int InstallArchiveFileAccess() { return InstallFileAccessTable(); }
int CheckScreenMode() { return CheckConfiguredScreenMode(); }  // falls back from an unsupported 640 x 480 x 16
int DesktopBitsPerPixel() { return QueryDesktopBitsPerPixel(); }  // bits x planes of the screen device context
int WindowModeOn() { return GetWindowModeFlag(); }  // window-mode flag
int EffectiveFitMode() { return GetEffectiveFitMode(); }  // full-screen fit mode
int ConfiguredColorBits() { return GetConfiguredColorBits(); }  // screen mode colour bits
int InstallGraphicsRestore() {                        // graphics restore routine
  SetGraphicsRestoreRoutine(RestoreGraphics);
  return 0;
}
int StartWindowSystem() {                             // main window, loader threads
  Library.shuttingDown = 0;
  MessagePump = MessagePumpState{};
  return RunWindowSystemStart();
}
int StartInputDevices() { return 0; }                 // keyboard, joypads
int StartSound() { return 0; }                        // audio compression manager, sound handles
int StartImageSupportAndGraphics() {                  // colour tables, SoftImage, movies, StartGraphics
  return StartGraphics() < 0 ? -1 : 0;
}
int StartTypedCharBuffer() { return StartTypedInput(); }  // typed-character buffer
int BringMainWindowToFront() {                        // full-screen start
  return !GetWindowModeFlag() && GetEffectiveFitMode() != 0 ? BringWindowToForeground() : 0;
}
int SelectInitialDrawTargets() {                      // back, then front buffer
  SelectDrawTarget(VN_DRAWTARGET_BACK);
  SelectDrawTarget(VN_DRAWTARGET_FRONT);
  return 0;
}
int StartModelSystem() { return InitModelSystem(); }  // ModelBase and Model handle types
int StartLive2D() { return 0; }

int StopAsyncLoading() { return SetUseAsyncLoad(0); }
int AsyncLoadsPending() { return AsyncQueuedCount() > 0; }
int RunDeferredDeletionsOnce() { return ProcessDeferredDeletes(0); }
int RunAsyncMainThreadShare() { return AsyncRunMainThreadShare(); }
int RunDeferredDeletionsToEnd() { return ProcessDeferredDeletes(1); }
int DeleteAllSoftImages() { return 0; }
int EndNetwork() { return 0; }
int EndLive2D() { return 0; }
int StopBackgroundMusic() { return 0; }
int EndModelSystem() { return TermModelSystem(); }
int EndGraphicsStage() { return EndGraphics(); }
int EndImageSupportAndInput() { return 0; }
int EndTypedCharBuffer() { return EndTypedInput(); }
// No sound layer yet; the stage's report stands all the same.
int EndSound() {
  LogText(u"サウンド関連の終了処理... ");
  LogText(u"完了\n");
  return 0;
}
int EndArchiveLayer() { return TermArchiveModule(); }
int MainWindowGone() { return !MainWindowExists(); }  // the window-destroyed flag

// Window system shutdown, then the timer resolution that the system
// report raised goes back.
int EndWindowSystem() {
  RunWindowSystemEnd();
  if (Library.timerPeriod != 0) {
    WinAPI.timeEndPeriod(static_cast<UINT>(Library.timerPeriod));
    Library.timerPeriod = 0;
  }
  return 0;
}

void FillSineTable() {
  for (int i = 0; i < kSineTableLength; ++i) {
    SineTable[i] = static_cast<float>(std::sin(i * 6.283185307179586 / kSineTableLength));
  }
}

// Through the file layer, as every current-directory query of the library.
void RecordStartDirectory() {
  if (GetFileAccessTable()->FileGetDirS(Library.startDirectory, sizeof(Library.startDirectory)) != 0) {
    Library.startDirectory[0] = 0;
  }
}

void RestoreStartDirectory() {
  if (Library.startDirectory[0] != 0) GetFileAccessTable()->FileChDir(Library.startDirectory);
}

void StartCom() {
  LogText(u"ＣＯＭの初期化... ");
  HRESULT hr = WinAPI.CoInitializeEx != nullptr ? WinAPI.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : E_FAIL;
  if (SUCCEEDED(hr)) {
    LogText(u"成功\n");
    Library.comInitialised = 1;
  } else {
    LogText(u"失敗\n");
  }
}

void EndCom() {
  if (Library.comInitialised && WinAPI.CoUninitialize != nullptr) WinAPI.CoUninitialize();
  Library.comInitialised = 0;
  LogText(u"ＣＯＭを終了... 完了\n");
}

// A program that fails to start may have no window and no one reading its
// log: the reason, the last error line, goes to stderr as well.
void ReportStartFailure() {
  HANDLE error = WinAPI.GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const char16_t* text = GetLastErrorCode() != 0 && GetLastErrorText()[0] != 0 ? GetLastErrorText()
                                                                                : u"Vantleライブラリの初期化処理失敗\n";
  int units = 0;
  while (text[units] != 0) ++units;
  char utf8[1024];
  const int bytes = ConvertString(text, units, VN_CHARCODE_UTF16LE, utf8, sizeof(utf8), VN_CHARCODE_UTF8);
  if (bytes <= 1) return;
  DWORD written = 0;
  WinAPI.WriteFile(error, utf8, static_cast<DWORD>(bytes - 1), &written, nullptr);
  if (utf8[bytes - 2] != '\n') WinAPI.WriteFile(error, "\n", 1, &written, nullptr);
}

int StartupFailed() {
  LogReleaseFile(1);
  RunShutdownSequence();
  LogUnindent();
  LogText(u"Vantleライブラリの初期化処理失敗\n");
  Library.starting = 0;
  return -1;
}

}  // namespace

int32_t StartLibrary() {
  if (Library.started) return 0;
  LibraryLockAcquire();
  int result = RunStartupSequence();
  LibraryLockRelease();
  if (result < 0) ReportStartFailure();
  return result;
}

int32_t EndLibrary() {
  if (!Library.started) return 0;
  LibraryLockAcquire();
  int result = RunShutdownSequence();
  LibraryLockRelease();
  LibraryLockDestroy();
  return result;
}

int32_t PumpMessages() {
  LibraryLockAcquire();
  int result = RunMessagePump();
  LibraryLockRelease();
  return result;
}

int RunStartupSequence() {
  if (Library.started) return 0;                                      // 1
  ResetLastError();
  LogHoldFile();  // released by the second-instance check
  LogText(u"Vantleライブラリの初期化処理開始\n");                     // 2
  LogIndent();
  EnsureSystemApi();                                                   // 3
  Library.endRequested = 0;                                            // 4
  Library.starting = 1;
  Library.quitRequested = 0;
  InitCharCodeModule();                                                // 5
  FillSineTable();                                                     // 6
  DetectNarrowCharCode();                                              // 7
  StartArchiveLayer();                                                 // 8
  InstallArchiveFileAccess();                                          // 9
  RecordStartDirectory();                                              // 10
  // 11: the log opened itself with the first line of stage 2.
  CheckScreenMode();                                                   // 12
  if ((DesktopBitsPerPixel() == 24 && (WindowModeOn() || EffectiveFitMode() == 0)) ||  // 13
      ConfiguredColorBits() == 24) {
    LogText(u"Vantleライブラリは２４ビットカラーモードに対応していません\n");
    LogUnindent();
    LogErrorText(VN_ERROR_24BIT_DESKTOP, u"Vantleライブラリの初期化処理失敗\n");
    LogReleaseFile(1);
    Library.starting = 0;
    return -1;
  }
  LARGE_INTEGER frequency;                                             // 14
  frequency.QuadPart = 0;
  WinAPI.QueryPerformanceFrequency(&frequency);
  Library.performanceFrequency = frequency.QuadPart;
  Library.performanceCounterAvailable = frequency.QuadPart != 0 ? 1 : 0;
  WriteSystemReport();                                                 // 15
  InstallGraphicsRestore();                                            // 16
  StartCom();                                                          // 17
  if (StartWindowSystem() < 0) return StartupFailed();                 // 18
  if (StartInputDevices() < 0) return StartupFailed();                 // 19
  StartSound();                                                        // 20
  if (StartImageSupportAndGraphics() < 0) return StartupFailed();      // 21
  StartTypedCharBuffer();                                              // 22
  Library.started = 1;                                                 // 23
  BringMainWindowToFront();                                            // 24
  SelectInitialDrawTargets();                                          // 25
  if (StartModelSystem() < 0) return StartupFailed();                  // 26
  StartLive2D();                                                       // 27
  Library.starting = 0;                                                // 28
  LogReleaseFile(1);  // no-op unless the window system never checked
  LogUnindent();
  LogText(u"Vantleライブラリの初期化処理終了\n");
  return 0;
}

int RunShutdownSequence() {
  if (!Library.started) return 0;                                      // 1
  EnsureSystemApi();                                                   // 2
  StopAsyncLoading();                                                  // 3
  while (AsyncLoadsPending()) {                                        // 4
    RunDeferredDeletionsOnce();
    RunAsyncMainThreadShare();
    WinAPI.Sleep(1);
  }
  RunDeferredDeletionsToEnd();                                         // 5
  Library.shuttingDown = 1;                                            // 6
  DeleteAllSoftImages();                                               // 7
  EndNetwork();                                                        // 8
  EndLive2D();                                                         // 9
  StopBackgroundMusic();                                               // 10
  EndModelSystem();                                                    // 11
  EndGraphicsStage();                                                  // 12
  EndImageSupportAndInput();                                           // 13
  EndTypedCharBuffer();                                                // 14
  EndSound();                                                          // 15
  EndWindowSystem();                                                   // 16
  EndCom();                                                            // 17
  Library.started = 0;                                                 // 18
  while (!MainWindowGone() && !Library.endRequested) {                 // 19
    if (RunMessagePump() != 0) break;
  }
  UnregisterMainWindowClass();                                         // 20
  DestroyLingeringMainWindow();                                        // 21
  RestoreStartDirectory();                                             // 22
  EndArchiveLayer();                                                   // 23
  AsyncTerm();  // the loader's lock goes last, so a later start can init again
  DumpTrackedMemory();                                                 // 24
  LogClose();                                                          // 25
  TrackedMemoryEnd();                                                  // 26
  ReleaseSystemApi();                                                  // 27
  return 0;                                                            // 28
}

void FatalError(const char16_t* text) {
  LogText(text);
  LogText(u"\n");
  RunShutdownSequence();
  LibraryLockDestroy();
  EnsureSystemApi();
  WinAPI.ExitProcess(static_cast<UINT>(-1));
  __builtin_unreachable();
}

void FatalErrorFormat(const char16_t* format, ...) {
  char16_t text[1024];
  va_list args;
  va_start(args, format);
  FormatStringV(VN_CHARCODE_UTF16LE, 1, GetNarrowCharCode(), GetWideCharCode(), text, 1024, format, args);
  va_end(args);
  FatalError(text);
}
