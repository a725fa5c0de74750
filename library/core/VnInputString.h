// The typed-character buffer: characters, navigation keys and finished IME
// text enter one ring of UTF-16 units from the window procedure, and the
// application takes them out a byte at a time in the narrow character code.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kTypedRingUnits = 1025;  // 1024 usable

struct TypedInputState {
  char16_t ring[kTypedRingUnits];
  int readIndex, writeIndex;          // empty when equal
  unsigned char pending[16];          // bytes of the last converted character not handed out yet
  int pendingCount;
  int composing;
  int compositionCursor;              // in characters; a surrogate pair counts once
  char16_t composition[512];
  unsigned char compositionAttributes[4096];
  int attributeCount;                 // in 4-byte units
  unsigned char clauses[1024];
  int clauseCount;
  void* candidates;                   // tracked memory while a candidate window is open
  int candidateSize;
  int imeOpen;
  int useIme;                         // setting kept across start-up; off by default
  int settingOpenStatus;              // an open-status change is being applied
  HIMC savedImeContext;               // the window's IME context while it is detached
  int activeKeyInput;                 // key-input handle with the focus, -1 = none
  int started;
  int lastChar, lastCharTime;         // duplicate filter: Windows 10 sends some characters twice
  // The window layer (above core) registers the query for its main window
  // when it starts: null until created and after destruction.
  HWND (*mainWindow)();
};

extern TypedInputState TypedInput;

// ---- Ring operations
int PushTypedUnit(char16_t unit);     // 0, or -1 when the ring is full (the unit is dropped)
char16_t PopTypedUnit();              // 0 when empty
// 1 for one unit (control codes too), 2 for a surrogate pair, 0 when empty
// or when only the high half of a pair has arrived (it stays in the ring).
int PopTypedChar(char16_t* out);
int TypedRingHasRoom();

// The window layer's main-window query; kept across start-up.
void SetTypedInputWindowQuery(HWND (*mainWindow)());
int TypedInputUsesIme();

// ---- Start-up stage 22 and shutdown stage 14
int StartTypedInput();
int EndTypedInput();

// ---- Called by the window procedure and the message pump
void TypedInputKeyDown(WPARAM virtualKey);
void TypedInputChar(WPARAM unit);
// The IME messages; answers the window procedure's result.
LRESULT TypedInputImeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// At the end of every pump.
void ProcessTypedInput();
// The navigation key's control code, 0 for any other key.
int NavigationKeyCode(WPARAM virtualKey);
