// The cursor's display count, system cursors and icons, the screen-saver
// flag, and the input-method calls, which answer "no composition".
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

class WindowCursorImeTest : public WindowTest {};

TEST_F(WindowCursorImeTest, ShowCursorKeepsADisplayCount) {
  struct Step {
    // Argument for ShowCursor; the count beside it is what the call returns, already updated by
    // this step.
    BOOL show;
    int count;
  };
  // Visible while the count is at least 0: two hides need two shows.
  const Step steps[] = {{FALSE, -1}, {FALSE, -2}, {TRUE, -1}, {TRUE, 0}, {TRUE, 1}, {FALSE, 0}};
  // Each result builds on the one before, starting from 0, so the steps can't be reordered alone.
  // The last step brings the count back to 0, which the loop below relies on.
  for (const Step& step : steps) EXPECT_EQ(ShowCursor(step.show), step.count);
  // The library's loop: hide until the count is below 0.
  int count;
  // ShowCursor can report the count only by changing it, so the call has to come before the test.
  // Starting from 0, the first pass gives -1 and ends the loop.
  do count = ShowCursor(FALSE);
  while (count >= 0);
  EXPECT_EQ(count, -1);
}

TEST_F(WindowCursorImeTest, SystemCursorsAndIconsLoadFromNoModule) {
  const LPCWSTR cursors[] = {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_HAND, IDC_SIZEALL};
  HCURSOR previous = nullptr;
  for (LPCWSTR name : cursors) {
    HCURSOR cursor = LoadCursorW(nullptr, name);
    EXPECT_NE(cursor, nullptr);
    // This compares neighbours in the list, not every pair; the first pass compares with null.
    EXPECT_NE(cursor, previous);
    EXPECT_EQ(LoadCursorW(nullptr, name), cursor);  // the same shared cursor
    previous = cursor;
  }
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  HMODULE program = GetModuleHandleW(nullptr);
  // The program has no resources: its own icon 32512 is not there.
  EXPECT_EQ(LoadIconW(program, MAKEINTRESOURCEW(32512)), nullptr);
  // The error code has to be read straight after the failed load, before another call can replace
  // it.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);

  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  // SetCursor returns the cursor it replaces, so each line expects what the line before it set:
  // arrow, wait, then null. The last call puts the arrow back.
  EXPECT_EQ(SetCursor(wait), arrow);  // the arrow until a program sets another
  EXPECT_EQ(SetCursor(nullptr), wait);
  EXPECT_EQ(SetCursor(arrow), nullptr);
}

TEST_F(WindowCursorImeTest, ScreenSaverFlagIsKeptAndRead) {
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
  // Setting passes the new flag in the second argument with a null pointer, while reading writes
  // it through the third. Reading it back shows that the flag was stored.
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_FALSE(active);
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // The default desktop is 1080 rows high and its taskbar takes the lowest 40, which leaves 1040
  // for the work area.
  EXPECT_EQ(work.bottom, 1040);
  EXPECT_FALSE(SystemParametersInfoW(0x7777, 0, nullptr, 0));
}

TEST_F(WindowCursorImeTest, InputMethodAnswersNoComposition) {
  registerClass(u"VnIme");
  HWND hwnd = createWindow(u"VnIme", WS_POPUP, 0, 0, 0, 100, 100);
  // The return value is the previous state, not success or failure. The pair of calls leaves the
  // input method enabled again.
  EXPECT_TRUE(WINNLSEnableIME(nullptr, FALSE));   // it was enabled
  EXPECT_FALSE(WINNLSEnableIME(nullptr, TRUE));   // and then disabled
  HIMC context = ImmGetContext(hwnd);
  ASSERT_NE(context, nullptr);
  const DWORD indices[] = {GCS_COMPSTR, GCS_RESULTSTR, GCS_COMPATTR, GCS_COMPCLAUSE, GCS_CURSORPOS};
  char buffer[64];
  // Zero means a string of no bytes; the real API reports errors as negative values, so this is an
  // empty answer and not a failure.
  for (DWORD index : indices) EXPECT_EQ(ImmGetCompositionStringW(context, index, buffer, sizeof buffer), 0) << index;
  EXPECT_EQ(ImmGetCandidateListW(context, 0, nullptr, 0), 0u);
  // The 9 differs from the expected 0, so the check fails if the call leaves the variable
  // untouched.
  DWORD lists = 9;
  EXPECT_EQ(ImmGetCandidateListCountW(context, &lists), 0u);
  EXPECT_EQ(lists, 0u);
  DWORD conversion = 9, sentence = 9;
  EXPECT_TRUE(ImmGetConversionStatus(context, &conversion, &sentence));
  EXPECT_EQ(conversion, 0u);
  // The context keeps an open flag: closed at first, then set and read back.
  EXPECT_FALSE(ImmGetOpenStatus(context));
  EXPECT_TRUE(ImmSetOpenStatus(context, TRUE));
  EXPECT_TRUE(ImmGetOpenStatus(context));
  EXPECT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  EXPECT_TRUE(ImmReleaseContext(hwnd, context));
  // Detaching the context leaves the window without one until it is put back.
  EXPECT_EQ(ImmAssociateContext(hwnd, nullptr), context);
  EXPECT_EQ(ImmGetContext(hwnd), nullptr);
  // ImmAssociateContext returns the context it replaces, which is null here because the window had
  // none.
  EXPECT_EQ(ImmAssociateContext(hwnd, context), nullptr);
  EXPECT_EQ(ImmGetContext(hwnd), context);
}

TEST_F(WindowCursorImeTest, SystemLibrariesExportTheFunctions) {
  struct Case {
    // The names vary in case, and one has no ".dll" ending; all of them must resolve.
    const char16_t* module;
    const char* function;
    void* address;
  };
  const Case cases[] = {
      {u"User32.dll", "PeekMessageW", reinterpret_cast<void*>(&PeekMessageW)},
      {u"user32", "ShowCursor", reinterpret_cast<void*>(&ShowCursor)},
      {u"User32.dll", "WINNLSEnableIME", reinterpret_cast<void*>(&WINNLSEnableIME)},
      {u"gdi32.dll", "GetDeviceCaps", reinterpret_cast<void*>(&GetDeviceCaps)},
      {u"gdi32.dll", "GetStockObject", reinterpret_cast<void*>(&GetStockObject)},
      {u"Imm32.dll", "ImmGetCandidateListW", reinterpret_cast<void*>(&ImmGetCandidateListW)},
      {u"Imm32.dll", "ImmAssociateContext", reinterpret_cast<void*>(&ImmAssociateContext)},
  };
  for (const Case& c : cases) {
    HMODULE module = LoadLibraryW(c.module);
    ASSERT_NE(module, nullptr);
    // The looked-up address must equal the one this program is linked to, so that both ways of
    // calling reach the same function.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, c.function)), c.address) << c.function;
    // Balances the LoadLibraryW of this pass, so the module's reference count ends where it began.
    FreeLibrary(module);
  }
}

}  // namespace
