// The cursor (ShowCursor's display count, SetCursor, the system cursors and
// icons) and the input-method calls. There is no input method behind them
// yet: every context answers "no composition" and has no candidates.
#include "user_internal.h"

namespace vn::user {
namespace {

// Serves the cursor, icon and input-method calls from the shared UserState, under its one lock,
// and passes cursor changes to the display backend. System cursors and icons are looked up in
// fixed tables, where the address of an entry is the handle, so a handle can be turned back into
// its id by comparing addresses. Both ShowCursor and SetCursor end in applyCursorLocked, which
// combines the count and the current cursor into one visibility state. Input contexts are opaque
// values kept per window, with an open flag per context in a map.
struct SystemImage { int id; };

// IDC_ARROW … IDC_HELP; the handle is the address of the entry.
const SystemImage kCursors[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32642}, {32643},
                                {32644}, {32645}, {32646}, {32648}, {32649}, {32650}, {32651}};
// IDI_APPLICATION … IDI_SHIELD.
const SystemImage kIcons[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32517}, {32518}};

template <size_t N>
HICON lookup(const SystemImage (&table)[N], LPCWSTR name) {
  // A name that is a real string pointer, not a small integer id, matches no table entry.
  if (!IS_INTRESOURCE(name)) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  for (const SystemImage& image : table)
    if (image.id == id) return reinterpret_cast<HICON>(const_cast<SystemImage*>(&image));
  return nullptr;
}

// The cursor is visible only while the count is zero or more and a cursor is set: at count 0, one
// ShowCursor(FALSE) gives -1 and hides it.
void applyCursorLocked() {
  UserState& s = state();
  backendLocked().updateCursor(s.cursorCount >= 0 && currentCursorLocked() != nullptr, currentCursorLocked());
}

}  // namespace

int systemCursorId(HCURSOR cursor) {
  // Icons reuse ids such as 32512, but their entries have other addresses, so an icon handle gives
  // 0 here.
  for (const SystemImage& image : kCursors)
    if (reinterpret_cast<HCURSOR>(const_cast<SystemImage*>(&image)) == cursor) return image.id;
  return 0;
}

HCURSOR currentCursorLocked() {
  UserState& s = state();
  // The flag tells "never set" from "set to null", which must stay null and hide the cursor.
  if (!s.cursorSet) {  // the arrow until a program sets another
    s.cursor = lookup(kCursors, IDC_ARROW);
    s.cursorSet = true;
  }
  return s.cursor;
}

}  // namespace vn::user

using namespace vn::user;

extern "C" {

int WINAPI ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> guard(state().lock);
  UserState& s = state();
  s.cursorCount += show ? 1 : -1;
  applyCursorLocked();
  return s.cursorCount;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> guard(state().lock);
  // Must run before the assignment: it marks the cursor as set, and otherwise the next read would
  // replace the new cursor with the arrow.
  HCURSOR previous = currentCursorLocked();
  state().cursor = cursor;
  if (previous != cursor) applyCursorLocked();
  return previous;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Programs here carry no cursor resources: only the system cursors exist.
  HCURSOR cursor = instance ? nullptr : lookup(kCursors, name);
  if (!cursor) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return cursor;
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name) {
  HICON icon = instance ? nullptr : lookup(kIcons, name);
  if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return icon;
}

BOOL WINAPI WINNLSEnableIME(HWND, BOOL enable) {
  std::lock_guard<std::mutex> guard(state().lock);
  const BOOL previous = state().imeEnabled ? TRUE : FALSE;
  // One flag serves the whole process; the window argument is ignored.
  state().imeEnabled = enable != FALSE;
  return previous;
}

HIMC WINAPI ImmGetContext(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  return w && !w->foreign ? w->imeContext : nullptr;
}

// ImmGetContext takes no reference, so there is nothing to give back.
BOOL WINAPI ImmReleaseContext(HWND, HIMC) { return TRUE; }

HIMC WINAPI ImmAssociateContext(HWND hwnd, HIMC context) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) return nullptr;
  HIMC previous = w->imeContext;
  w->imeContext = context;
  return previous;
}

BOOL WINAPI ImmGetOpenStatus(HIMC context) {
  if (!context) return FALSE;
  std::lock_guard<std::mutex> guard(state().lock);
  // Searches with find, so that asking about a context adds no entry; one never opened reads as
  // closed.
  auto it = state().imeOpen.find(context);
  return it != state().imeOpen.end() && it->second ? TRUE : FALSE;
}

BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open) {
  if (!context) return FALSE;
  std::lock_guard<std::mutex> guard(state().lock);
  state().imeOpen[context] = open != FALSE;
  return TRUE;
}

BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) {
  if (!context) return FALSE;
  if (conversion) *conversion = 0;  // IME_CMODE_ALPHANUMERIC
  if (sentence) *sentence = 0;
  return TRUE;
}

BOOL WINAPI ImmNotifyIME(HIMC context, DWORD, DWORD, DWORD) { return context ? TRUE : FALSE; }

LONG WINAPI ImmGetCompositionStringW(HIMC context, DWORD, LPVOID, DWORD) {
  // Zero is the answer to a size query as well as to a copy.
  return context ? 0 : IMM_ERROR_GENERAL;  // no composition: nothing to copy
}

BOOL WINAPI ImmSetCompositionStringW(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return FALSE; }

DWORD WINAPI ImmGetCandidateListW(HIMC, DWORD, LPCANDIDATELIST, DWORD) { return 0; }

DWORD WINAPI ImmGetCandidateListCountW(HIMC, LPDWORD count) {
  if (count) *count = 0;
  return 0;
}

}  // extern "C"
