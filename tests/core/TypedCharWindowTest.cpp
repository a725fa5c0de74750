// Typed characters through the running main window: keyboard input of the
// headless display goes through the window procedure's entry rules into
// the ring and out of ReadTypedChar.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TypedCharSupport.h"
#include "Vantle.h"
#include "core/VnInputString.h"
#include "window/VnWindow.h"

namespace {

class TypedCharWindowTest : public TypedCharTest {
 protected:
  void SetUp() override {
    TypedCharTest::SetUp();
    StartLibraryHeadless();
    hwnd_ = WindowSystem.mainWindow;
  }
  // Posting only queues the message, so nothing is in the ring until PumpMessages has run.
  void Char(WPARAM unit) { PostMessageW(hwnd_, WM_CHAR, unit, 1); }
  void KeyDown(WPARAM vk) { PostMessageW(hwnd_, WM_KEYDOWN, vk, 1); }
  // Past the duplicate filter's window, so that cases do not meet.
  static void AfterTheFilter() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
  HWND hwnd_ = nullptr;
};

TEST_F(TypedCharWindowTest, KeysAndCharactersEnterTheRingByTheEntryRules) {
  struct Case {
    const char* name;
    std::function<void()> input;
    // What draining the ring answers. The last two zeros are the last character's terminator and
    // the first call on the empty ring; with nothing typed, both come from the empty ring.
    std::vector<int> bytes;
  };
  const Case cases[] = {
      {"Enter key", [&] { VnHeadlessPostKey(hwnd_, "enter"); }, {13, 0, 0}},
      {"Space key", [&] { VnHeadlessPostKey(hwnd_, "space"); }, {32, 0, 0}},
      {"a typed", [&] { VnHeadlessPostChar(hwnd_, 'a'); }, {97, 0, 0}},
      {"ab typed quickly", [&] { VnHeadlessPostChar(hwnd_, 'a'), VnHeadlessPostChar(hwnd_, 'b'); }, {97, 0, 98, 0, 0}},
      {"line feed arrives as 13", [&] { VnHeadlessPostChar(hwnd_, 10); }, {13, 0, 0}},
      {"Ctrl+B gives nothing", [&] { VnHeadlessPostChar(hwnd_, 2); }, {0, 0}},
      {"Left key", [&] { VnHeadlessPostKey(hwnd_, "left"); }, {0x1D, 0, 0}},
      {"Right, Up, Down keys", [&] { VnHeadlessPostKey(hwnd_, "right"), VnHeadlessPostKey(hwnd_, "up"), VnHeadlessPostKey(hwnd_, "down"); },
       {0x1C, 0, 0x1E, 0, 0x1F, 0, 0}},
      {"Delete, Home, End, Page Up, Page Down",
       [&] { KeyDown(VK_DELETE), KeyDown(VK_HOME), KeyDown(VK_END), KeyDown(VK_PRIOR), KeyDown(VK_NEXT); },
       {0x10, 0, 0x1A, 0, 0x19, 0, 0x17, 0, 0x15, 0, 0}},
      {"Backspace, Tab, Escape keep their codes",
       [&] { VnHeadlessPostKey(hwnd_, "backspace"), VnHeadlessPostKey(hwnd_, "tab"), VnHeadlessPostKey(hwnd_, "escape"); },
       {8, 0, 9, 0, 27, 0, 0}},
      {"the control codes kept", [&] { for (int c : {1, 3, 16, 22, 24}) Char(c); }, {1, 0, 3, 0, 16, 0, 22, 0, 24, 0, 0}},
      {"the control codes ignored", [&] { for (int c : {2, 4, 7, 11, 12, 14, 26, 31}) Char(c); }, {0, 0}},
      {"other keys give no code", [&] { KeyDown(VK_F1), KeyDown(VK_INSERT), KeyDown(VK_SHIFT); }, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbouring cases can share a character: "a typed" is followed by "ab typed quickly".
    // Without the wait, the second a could count as a repeat of the first and be dropped.
    AfterTheFilter();
    c.input();
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(ReadTypedBytes(), c.bytes);
  }
}

TEST_F(TypedCharWindowTest, TheSameCharacterWithin40MsArrivesOnce) {
  struct Case {
    const char* name;
    std::function<void()> input;
    std::vector<int> bytes;
  };
  // A unit is compared with the one just before it, not with everything of the last 40 ms. That is
  // why a b a arrives whole while a a loses its second a.
  const Case cases[] = {
      {"a twice at once", [&] { Char('a'), Char('a'); }, {97, 0, 0}},
      {"a, then a 60 ms later", [&] { Char('a'); PumpMessages(); AfterTheFilter(); Char('a'); }, {97, 0, 97, 0, 0}},
      {"a b a at once: only repeats are dropped", [&] { Char('a'), Char('b'), Char('a'); }, {97, 0, 98, 0, 97, 0, 0}},
      {"Left twice at once", [&] { KeyDown(VK_LEFT), KeyDown(VK_LEFT); }, {0x1D, 0, 0}},
      {"Enter twice at once", [&] { VnHeadlessPostKey(hwnd_, "enter"), VnHeadlessPostKey(hwnd_, "enter"); }, {13, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AfterTheFilter();
    c.input();
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(ReadTypedBytes(), c.bytes);
  }
}

TEST_F(TypedCharWindowTest, AFullRingDropsWhatComesAfter1024Units) {
  // The letters alternate because a run of one letter would be cut down by the duplicate filter
  // and never fill the ring. Of the 1100 units, the last 76 find no room.
  for (int i = 0; i < 1100; ++i) Char(i % 2 ? 'b' : 'a');
  ASSERT_EQ(PumpMessages(), 0);
  int characters = 0;
  // Both letters are one byte in the narrow code, so each turn takes the letter here and its
  // terminator below. A 0 at this place therefore means that the ring is empty.
  while (ReadTypedChar() != 0) {
    ++characters;
    EXPECT_EQ(ReadTypedChar(), 0);
  }
  EXPECT_EQ(characters, 1024);
}

TEST_F(TypedCharWindowTest, CharactersDuringACompositionAreLeftToTheIme) {
  // SendMessageW runs the window procedure before it returns, so the flag can be checked at once.
  // The posted characters below still need PumpMessages.
  SendMessageW(hwnd_, WM_IME_STARTCOMPOSITION, 0, 0);
  EXPECT_EQ(TypedInput.composing, 1);
  Char('k');
  KeyDown(VK_LEFT);
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(ReadTypedBytes(), (std::vector<int>{0, 0}));
  SendMessageW(hwnd_, WM_IME_ENDCOMPOSITION, 0, 0);
  EXPECT_EQ(TypedInput.composing, 0);
  // This k follows the ignored one without a wait, so it also shows that a unit left to the IME
  // does not count for the duplicate filter.
  Char('k');
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(ReadTypedBytes(), (std::vector<int>{'k', 0, 0}));
}

TEST_F(TypedCharWindowTest, StartUpClearsWhatCameBefore) {
  EndLibrary();
  VnWin32ShutdownDisplay();
  // Pushed while the library is stopped. StartLibraryHeadless does not clear the ring itself, so
  // the 0 read afterwards must come from the library's own start.
  PushTypedUnit(u'z');
  StartLibraryHeadless();
  EXPECT_EQ(ReadTypedChar(), 0);
  // The window starts with its IME context detached.
  EXPECT_NE(TypedInput.savedImeContext, nullptr);
  // The window is taken from WindowSystem because hwnd_ still holds the handle from the first
  // start.
  EXPECT_EQ(ImmGetContext(WindowSystem.mainWindow), nullptr);
}

}  // namespace
