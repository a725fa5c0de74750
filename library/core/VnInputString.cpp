// The typed-character buffer and the IME state beside it. Only the main
// thread touches it (the window procedure runs inside its pump, and the
// application reads on the same thread), so there is no lock.
#include "core/VnInputString.h"

#include <cstring>

#include "Vantle.h"
#include "core/VnChar.h"
#include "core/VnFormat.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "base/VnClock.h"
#include "base/VnLibraryPhase.h"
#include "base/VnWinAPI.h"

// Collects typed text as UTF-16 units in a ring and hands it to the application. Key, character
// and IME messages end in PushTypedUnit; ReadTypedChar takes units out as narrow bytes through the
// pending buffer, while PopTypedChar takes them unconverted, so both drain the same ring. The IME
// handlers keep composition text, cursor and candidate list in the same state, whose composing and
// imeOpen flags decide which input is let in. StartTypedInput clears this state except the IME
// setting and the window query; EndTypedInput frees the candidates and gives the window its input
// context back.
TypedInputState TypedInput = [] {
  TypedInputState s{};
  s.activeKeyInput = -1;
  return s;
}();

namespace {

constexpr int kLastRingIndex = kTypedRingUnits - 1;
constexpr int kDuplicateWindowMs = 40;

int IsWindows10OrLater();
HWND MainWindow();
int NextRingIndex(int index);
void FreeCandidates();
void FetchComposition(HIMC context);
int UnitsToChars(const char16_t* text, int units);
LRESULT OnImeComposition(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnImeNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void FetchCandidates(HWND hwnd);

}  // namespace

// ---- Reading

int32_t ReadTypedChar() {
  // Bytes left from the previous character go out first; the ring is touched again when none
  // remain.
  if (TypedInput.pendingCount == 0) {
    // A unit that converts to no bytes is skipped and the next one tried, so it does not look like
    // an empty ring.
    do {
      // Holds a surrogate pair and a zero after it.
      char16_t units[3] = {0, 0, 0};
      units[0] = PopTypedUnit();
      if (units[0] == 0) return 0;
      if (units[0] >= 0xD800 && units[0] <= 0xDBFF) units[1] = PopTypedUnit();
      TypedInput.pendingCount = ConvertString(units, -1, GetWideCharCode(), TypedInput.pending,
                                              sizeof(TypedInput.pending), GetNarrowCharCode());
    } while (TypedInput.pendingCount < 1);
  }
  const int byte = TypedInput.pending[0];
  TypedInput.pendingCount -= 1;
  std::memmove(TypedInput.pending, TypedInput.pending + 1, static_cast<size_t>(TypedInput.pendingCount));
  return byte;
}

// ---- Ring operations

int PushTypedUnit(char16_t unit) {
  if (!TypedRingHasRoom()) return -1;
  TypedInput.ring[TypedInput.writeIndex] = unit;
  TypedInput.writeIndex = NextRingIndex(TypedInput.writeIndex);
  return 0;
}

char16_t PopTypedUnit() {
  if (TypedInput.readIndex == TypedInput.writeIndex) return 0;
  const char16_t unit = TypedInput.ring[TypedInput.readIndex];
  TypedInput.readIndex = NextRingIndex(TypedInput.readIndex);
  return unit;
}

int PopTypedChar(char16_t* out) {
  if (TypedInput.readIndex == TypedInput.writeIndex) return 0;
  const char16_t first = TypedInput.ring[TypedInput.readIndex];
  if (first >= 0xD800 && first <= 0xDBFF) {
    // The read index stays put until the low half is known to be there, so a later call finds the
    // pair whole.
    const int next = NextRingIndex(TypedInput.readIndex);
    if (next == TypedInput.writeIndex) return 0;  // the low half has not arrived
    out[0] = first;
    out[1] = TypedInput.ring[next];
    TypedInput.readIndex = NextRingIndex(next);
    return 2;
  }
  out[0] = first;
  TypedInput.readIndex = NextRingIndex(TypedInput.readIndex);
  return 1;
}

// One slot stays unused, because equal indexes already mean empty. The ring is full with write 4
// and read 5, or across the wrap with write 1024 and read 0.
int TypedRingHasRoom() {
  const int read = TypedInput.readIndex;
  const int write = TypedInput.writeIndex;
  return !(write + 1 == read || (read == 0 && write == kLastRingIndex));
}

void SetTypedInputWindowQuery(HWND (*mainWindow)()) { TypedInput.mainWindow = mainWindow; }

int TypedInputUsesIme() { return TypedInput.useIme; }

// ---- Start and end

int StartTypedInput() {
  LogText(u"文字コードバッファの初期化を行います... ");
  // Must come before the memset, which would wipe the only pointer to the list.
  FreeCandidates();
  const int useIme = TypedInput.useIme;
  HWND (*mainWindow)() = TypedInput.mainWindow;
  std::memset(&TypedInput, 0, sizeof(TypedInput));
  TypedInput.useIme = useIme;
  TypedInput.mainWindow = mainWindow;
  // The query has to be restored before this call, since MainWindow reads it from the state just
  // cleared.
  HWND window = MainWindow();
  // Without IME input the window has no input context, so no composition
  // window ever opens over the game.
  if (!useIme && window != nullptr) TypedInput.savedImeContext = WinAPI.ImmAssociateContext(window, nullptr);
  // The OS text services (candidate lists through ITfUIElementSink) do not
  // exist on this platform; the buffer works without them, as on systems
  // before Vista.
  TypedInput.activeKeyInput = -1;
  TypedInput.started = 1;
  LogText(u"完了しました\n");
  return 0;
}

int EndTypedInput() {
  FreeCandidates();
  HWND window = MainWindow();
  // Without a saved context the window was not detached, and without a window there is nothing to
  // attach it to.
  if (TypedInput.savedImeContext != nullptr && window != nullptr) {
    WinAPI.ImmAssociateContext(window, TypedInput.savedImeContext);
  }
  TypedInput.savedImeContext = nullptr;
  TypedInput.started = 0;
  return 0;
}

// ---- Entry from the window procedure

void TypedInputKeyDown(WPARAM virtualKey) {
  // Tested before the duplicate filter is updated, so a key dropped for lack of room does not
  // count as the last one.
  if (!TypedRingHasRoom()) return;
  const int windows10 = IsWindows10OrLater();
  if (windows10 && TypedInput.composing) return;
  const int code = NavigationKeyCode(virtualKey);
  if (code == 0) return;
  const int now = GetMillisecondClock();
  // The filter state is shared with TypedInputChar. Keys that are not navigation keys have left
  // above and do not disturb it.
  if (windows10 && code == TypedInput.lastChar && now - TypedInput.lastCharTime <= kDuplicateWindowMs) return;
  TypedInput.lastChar = code;
  TypedInput.lastCharTime = now;
  PushTypedUnit(static_cast<char16_t>(code));
}

void TypedInputChar(WPARAM unit) {
  const int c = static_cast<int>(unit & 0xFFFF);
  // Windows 10 sends the IME's text both as composition results and as
  // characters; the characters of an open IME are the copies.
  if (IsWindows10OrLater()) {
    if (TypedInput.composing) return;
    // Text from an open IME reaches the ring through OnImeComposition. Space (32) and control
    // codes such as Enter (13) still come in here.
    if (TypedInput.useIme && TypedInput.imeOpen && c > 32) return;
  }
  const int now = GetMillisecondClock();
  // A dropped copy does not renew the time: with the same character at 0, 15, 30 and 45 ms, those
  // at 15 and 30 are dropped and the one at 45 is taken.
  if (IsWindows10OrLater() && c == TypedInput.lastChar && now - TypedInput.lastCharTime < kDuplicateWindowMs) return;
  // The filter remembers the code as it arrived, before 10 becomes 13 and even if the switch below
  // discards it.
  TypedInput.lastCharTime = now;
  TypedInput.lastChar = c;
  if (c == 10) {
    PushTypedUnit(13);
  } else if (c >= 32) {
    PushTypedUnit(static_cast<char16_t>(c));
  } else {
    switch (c) {
      // Other control codes are discarded, which keeps them from being taken for navigation codes:
      // Ctrl+Z arrives as 26, the value NavigationKeyCode gives for Home. Code 16 is let through
      // and equals the one for Delete.
      case 1: case 3: case 8: case 9: case 13: case 16: case 22: case 24: case 27:
        PushTypedUnit(static_cast<char16_t>(c));
        break;
      default:
        break;
    }
  }
}

LRESULT TypedInputImeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      TypedInput.composing = 1;
      TypedInput.compositionCursor = 0;
      break;
    case WM_IME_ENDCOMPOSITION:
      TypedInput.composition[0] = 0;
      TypedInput.composing = 0;
      break;
    case WM_IME_COMPOSITION:
      return OnImeComposition(hwnd, message, wParam, lParam);
    case WM_IME_SETCONTEXT:
      // The IME shows none of its own windows.
      return WinAPI.DefWindowProcW(hwnd, message, wParam, lParam & ~static_cast<LPARAM>(ISC_SHOWUIALL));
    case WM_IME_NOTIFY:
      return OnImeNotify(hwnd, message, wParam, lParam);
    default:
      // Reconversion requests need an active key-input handle; there is none.
      break;
  }
  return WinAPI.DefWindowProcW(hwnd, message, wParam, lParam);
}

void ProcessTypedInput() {
  // Re-applying the IME state after activation changes matters only with
  // IME input wanted, and key-input handles take characters only when one
  // has the focus; without either, every character stays for ReadTypedChar.
}

// These keys produce no character message, so they enter the ring from the key message under
// control codes.
int NavigationKeyCode(WPARAM virtualKey) {
  switch (virtualKey) {
    case VK_DELETE: return 0x10;
    case VK_LEFT: return 0x1D;
    case VK_RIGHT: return 0x1C;
    case VK_UP: return 0x1E;
    case VK_DOWN: return 0x1F;
    case VK_HOME: return 0x1A;
    case VK_END: return 0x19;
    case VK_PRIOR: return 0x17;
    case VK_NEXT: return 0x15;
    default: return 0;
  }
}

// ---- Internal helpers

namespace {

int IsWindows10OrLater() { return LibraryOsCode() >= 268; }

HWND MainWindow() { return TypedInput.mainWindow != nullptr ? TypedInput.mainWindow() : nullptr; }

int NextRingIndex(int index) { return index == kLastRingIndex ? 0 : index + 1; }

void FreeCandidates() {
  if (TypedInput.candidates != nullptr) VN_FREE(TypedInput.candidates);
  TypedInput.candidates = nullptr;
  TypedInput.candidateSize = 0;
}

void FetchComposition(HIMC context) {
  // Two bytes stay free for the terminator.
  const LONG bytes = WinAPI.ImmGetCompositionStringW(context, GCS_COMPSTR, TypedInput.composition,
                                                     sizeof(TypedInput.composition) - sizeof(char16_t));
  // The call answers in bytes, and a negative value is an error, which leaves an empty string. 6
  // bytes give 3 units; the largest answer, 1022 bytes, gives 511 and puts the terminator in the
  // last slot.
  const int units = bytes > 0 ? static_cast<int>(bytes) / 2 : 0;
  TypedInput.composition[units] = 0;
}

int UnitsToChars(const char16_t* text, int units) {
  int chars = 0;
  for (int i = 0; i < units && text[i] != 0; ++i) {
    // The low half of a pair was counted with its high half: for A, a pair and B, 4 units give 3
    // characters. A low half without a high one before it counts by itself.
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
    ++chars;
  }
  return chars;
}

// The lParam flags name the parts that changed, and one message can carry several. The composition
// text is fetched before the cursor, which is computed from it.
LRESULT OnImeComposition(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HIMC context = WinAPI.ImmGetContext(hwnd);
  if (context != nullptr) {
    if (lParam & GCS_COMPSTR) FetchComposition(context);
    if (lParam & GCS_RESULTSTR) {
      char16_t result[512];
      const LONG bytes = WinAPI.ImmGetCompositionStringW(context, GCS_RESULTSTR, result, sizeof(result));
      const int units = bytes > 0 ? static_cast<int>(bytes) / 2 : 0;
      // The byte count bounds the loop, so the result needs no terminator. Units that find the
      // ring full are dropped.
      for (int i = 0; i < units; ++i) PushTypedUnit(result[i]);
      // The finished text has left the composition, so the stored copy is read again.
      FetchComposition(context);
      FreeCandidates();
    }
    if (lParam & GCS_CURSORPOS) {
      // The position is the return value itself, in UTF-16 units, hence no buffer; UnitsToChars
      // turns it into characters.
      const LONG position = WinAPI.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
      TypedInput.compositionCursor = position > 0 ? UnitsToChars(TypedInput.composition, static_cast<int>(position)) : 0;
    }
    if (lParam & GCS_COMPATTR) {
      const LONG bytes = WinAPI.ImmGetCompositionStringW(context, GCS_COMPATTR, TypedInput.compositionAttributes,
                                                         sizeof(TypedInput.compositionAttributes));
      TypedInput.attributeCount = bytes > 0 ? static_cast<int>(bytes) / 4 : 0;
    }
    if (lParam & GCS_COMPCLAUSE) {
      const LONG bytes = WinAPI.ImmGetCompositionStringW(context, GCS_COMPCLAUSE, TypedInput.clauses, sizeof(TypedInput.clauses));
      TypedInput.clauseCount = bytes > 0 ? static_cast<int>(bytes) : 0;
    }
    WinAPI.ImmReleaseContext(hwnd, context);
  }
  return WinAPI.DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT OnImeNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case IMN_OPENCANDIDATE:
    case IMN_CHANGECANDIDATE:
    case IMN_SETCANDIDATEPOS:
      FetchCandidates(hwnd);
      break;
    case IMN_CLOSECANDIDATE:
      FreeCandidates();
      break;
    case IMN_SETOPENSTATUS: {
      // The pump below can deliver this notification again. The nested one goes straight to the
      // default handler instead of starting a second wait.
      if (TypedInput.settingOpenStatus) break;
      TypedInput.settingOpenStatus = 1;
      const LRESULT result = WinAPI.DefWindowProcW(hwnd, message, wParam, lParam);
      // Let the IME finish switching before its status is read.
      LARGE_INTEGER start{}, now{}, frequency{};
      WinAPI.QueryPerformanceFrequency(&frequency);
      WinAPI.QueryPerformanceCounter(&start);
      // Waits 2 ms while messages keep flowing: at 10,000,000 ticks a second the loop ends after
      // 20,000 ticks. With a frequency of 0 it pumps once.
      do {
        LibraryPumpMessages();
        WinAPI.QueryPerformanceCounter(&now);
      } while (frequency.QuadPart != 0 && (now.QuadPart - start.QuadPart) * 1000 < frequency.QuadPart * 2);
      HIMC context = WinAPI.ImmGetContext(hwnd);
      // Without a context the previous imeOpen value stays.
      if (context != nullptr) {
        TypedInput.imeOpen = WinAPI.ImmGetOpenStatus(context) ? 1 : 0;
        WinAPI.ImmReleaseContext(hwnd, context);
      }
      TypedInput.settingOpenStatus = 0;
      return result;
    }
    default:
      break;
  }
  return WinAPI.DefWindowProcW(hwnd, message, wParam, lParam);
}

void FetchCandidates(HWND hwnd) {
  HIMC context = WinAPI.ImmGetContext(hwnd);
  if (context == nullptr) return;
  // The old list goes first, so if the new one cannot be read, no outdated list remains.
  FreeCandidates();
  // With no buffer the call answers the size needed; the second call below fills a block of that
  // size.
  const DWORD size = WinAPI.ImmGetCandidateListW(context, 0, nullptr, 0);
  // An IME without candidates answers 0: there is no list to keep.
  if (size > 0) {
    void* list = VN_ALLOC(size);
    if (list == nullptr) {
      WinAPI.ImmReleaseContext(hwnd, context);
      char16_t message[256];
      WideFormatN(message, 256, u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                  static_cast<int>(size));
      LibraryFatalError(message);
    }
    if (WinAPI.ImmGetCandidateListW(context, 0, static_cast<LPCANDIDATELIST>(list), size) == 0) {
      // The block is not yet in TypedInput, so FreeCandidates could not reach it.
      VN_FREE(list);
      char16_t text[128];
      WideFormatN(text, 128, u"漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
      LogText(text);
    } else {
      // From here TypedInput owns the block, until FreeCandidates releases it.
      TypedInput.candidates = list;
      TypedInput.candidateSize = static_cast<int>(size);
    }
  }
  WinAPI.ImmReleaseContext(hwnd, context);
}

}  // namespace
