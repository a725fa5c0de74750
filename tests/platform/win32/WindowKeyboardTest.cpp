// Key presses and TranslateMessage: WM_KEYDOWN with the Win32 virtual key,
// WM_CHAR with the typed UTF-16 text (two surrogates outside the BMP),
// nothing for keys that type nothing, WM_SYSCHAR for Alt keys.
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

class WindowKeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    registerClass(u"VnKeys");
    hwnd_ = createWindow(u"VnKeys", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 200, 200);
    ShowWindow(hwnd_, SW_SHOW);
    // Handles what showing the window has queued. The tests that read the queue directly would
    // otherwise meet those messages before the keys.
    pumpMessages();
    recorded().clear();
  }
  // The key and character messages the window received, as "KEYDOWN 65", "CHAR 97".
  std::vector<std::string> keyLog() {
    std::vector<std::string> out;
    for (const Recorded& r : recorded()) {
      // WM_SYSKEYUP is not among the kept messages, so it would not appear in the log.
      if (r.message != WM_KEYDOWN && r.message != WM_KEYUP && r.message != WM_CHAR && r.message != WM_SYSKEYDOWN &&
          r.message != WM_SYSCHAR)
        continue;
      // The number is a virtual key for key messages but a UTF-16 unit for character messages, so
      // 'a' logs as 65 and as 97.
      out.push_back(messageName(r.message) + " " + std::to_string(r.wParam));
    }
    return out;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(WindowKeyboardTest, TypedCharactersBecomeKeyDownAndChar) {
  struct Case {
    unsigned codePoint;
    std::vector<std::string> expected;
  };
  // Upper and lower case share virtual key 65 and differ in the character alone. Character 10
  // arrives as key 231, because the Enter key types 13. For U+1F600, subtracting 0x10000 leaves
  // 0xF600: its upper part 0x3D gives 0xD83D = 55357 and its lower part 0x200 gives 0xDE00 =
  // 56832.
  const Case cases[] = {
      {'a', {"KEYDOWN 65", "CHAR 97", "KEYUP 65"}},
      {'A', {"KEYDOWN 65", "CHAR 65", "KEYUP 65"}},
      {'7', {"KEYDOWN 55", "CHAR 55", "KEYUP 55"}},
      {13, {"KEYDOWN 13", "CHAR 13", "KEYUP 13"}},
      {' ', {"KEYDOWN 32", "CHAR 32", "KEYUP 32"}},
      {10, {"KEYDOWN 231", "CHAR 10", "KEYUP 231"}},
      {0x3042, {"KEYDOWN 231", "CHAR 12354", "KEYUP 231"}},                 // あ: VK_PACKET
      {0x1F600, {"KEYDOWN 231", "CHAR 55357", "CHAR 56832", "KEYUP 231"}},  // a surrogate pair
  };
  for (const Case& c : cases) {
    // Without this the log would still hold the messages of the rows before.
    recorded().clear();
    ASSERT_EQ(VnHeadlessPostChar(hwnd_, c.codePoint), 0);
    pumpMessages();
    EXPECT_EQ(keyLog(), c.expected) << "U+" << std::hex << c.codePoint;
  }
  // Half a surrogate pair and the first value above U+10FFFF are not characters, so both are
  // refused.
  EXPECT_EQ(VnHeadlessPostChar(hwnd_, 0xD800), -1);
  EXPECT_EQ(VnHeadlessPostChar(hwnd_, 0x110000), -1);
}

TEST_F(WindowKeyboardTest, NamedKeysTypeWhatTheKeyTypes) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
  };
  // Arrow and function keys go down and up with no character between. The letter q has virtual key
  // 81 but types 113, the lower-case letter, since Shift is not held.
  const Case cases[] = {
      {"space", {"KEYDOWN 32", "CHAR 32", "KEYUP 32"}},   {"enter", {"KEYDOWN 13", "CHAR 13", "KEYUP 13"}},
      {"escape", {"KEYDOWN 27", "CHAR 27", "KEYUP 27"}},  {"tab", {"KEYDOWN 9", "CHAR 9", "KEYUP 9"}},
      {"backspace", {"KEYDOWN 8", "CHAR 8", "KEYUP 8"}},  {"left", {"KEYDOWN 37", "KEYUP 37"}},
      {"up", {"KEYDOWN 38", "KEYUP 38"}},                 {"right", {"KEYDOWN 39", "KEYUP 39"}},
      {"down", {"KEYDOWN 40", "KEYUP 40"}},               {"f1", {"KEYDOWN 112", "KEYUP 112"}},
      {"f12", {"KEYDOWN 123", "KEYUP 123"}},              {"q", {"KEYDOWN 81", "CHAR 113", "KEYUP 81"}},
      {"0", {"KEYDOWN 48", "CHAR 48", "KEYUP 48"}},
  };
  for (const Case& c : cases) {
    recorded().clear();
    ASSERT_EQ(VnHeadlessPostKey(hwnd_, c.name), 0) << c.name;
    pumpMessages();
    EXPECT_EQ(keyLog(), c.expected) << c.name;
  }
  // These lie just outside the accepted names: f1 and f12 work while f0 and f13 do not, and an
  // upper-case letter is refused.
  for (const char* bad : {"f13", "f0", "spacebar", "", "A"}) EXPECT_EQ(VnHeadlessPostKey(hwnd_, bad), -1) << bad;
}

TEST_F(WindowKeyboardTest, CharactersAreTheNextMessagesRead) {
  // Posted before the key is translated, WM_USER comes after the character.
  VnHeadlessPostChar(hwnd_, 'x');
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  PostMessageW(hwnd_, WM_USER, 0, 0);
  // WM_KEYUP and WM_USER are already waiting, so plain arrival order would put the character last.
  // TranslateMessage has to place it ahead of both.
  EXPECT_TRUE(TranslateMessage(&msg));
  // The loop neither translates nor dispatches, so reading adds nothing new to the order.
  std::vector<UINT> order;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) order.push_back(msg.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_CHAR, WM_KEYUP, WM_USER}));
}

TEST_F(WindowKeyboardTest, ProgramPostedKeysTranslateByTheUsLayout) {
  struct Case {
    UINT message;
    WPARAM vk;
    std::vector<UINT> produced;  // character messages that follow
    // Runs parallel to produced: entry i is the wParam of message i.
    std::vector<WPARAM> units;
  };
  const Case cases[] = {
      {WM_KEYDOWN, 'B', {WM_CHAR}, {'b'}},
      {WM_KEYDOWN, VK_RETURN, {WM_CHAR}, {13}},
      {WM_KEYDOWN, VK_OEM_MINUS, {WM_CHAR}, {'-'}},
      {WM_KEYDOWN, VK_NUMPAD5, {WM_CHAR}, {'5'}},
      {WM_KEYDOWN, VK_LEFT, {}, {}},
      {WM_KEYDOWN, VK_SHIFT, {}, {}},
      {WM_SYSKEYDOWN, 'F', {WM_SYSCHAR}, {'f'}},
      {WM_KEYUP, 'B', {}, {}},
  };
  for (const Case& c : cases) {
    // This message is built by hand and never queued, so whatever is read afterwards came from
    // TranslateMessage. Its lParam holds a repeat count of 1 and no scan code, so the virtual key
    // must be enough.
    MSG key{hwnd_, c.message, c.vk, 1, 0, {0, 0}};
    // TRUE means that it was a key message, not that a character came out: VK_LEFT and WM_KEYUP
    // return TRUE and produce nothing.
    EXPECT_TRUE(TranslateMessage(&key));
    std::vector<UINT> produced;
    std::vector<WPARAM> units;
    MSG msg;
    // Emptying the queue also keeps one row's characters out of the next.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      produced.push_back(msg.message);
      units.push_back(msg.wParam);
    }
    EXPECT_EQ(produced, c.produced) << c.vk;
    EXPECT_EQ(units, c.units) << c.vk;
  }
  MSG other{hwnd_, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(TranslateMessage(&other));
}

TEST_F(WindowKeyboardTest, KeyLParamCarriesScanCodeAndTransitionBits) {
  VnHeadlessPostKey(hwnd_, "left");
  MSG down, up;
  ASSERT_TRUE(PeekMessageW(&down, nullptr, 0, 0, PM_REMOVE));
  // The down message was not translated, so the release is the next one in the queue.
  ASSERT_TRUE(PeekMessageW(&up, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(down.lParam & 0xFFFF, 1);                       // repeat count
  EXPECT_EQ((down.lParam >> 16) & 0xFF, 0x4B);              // scan code
  // Scan code 0x4B is shared with the 4 on the number pad; this bit tells the arrow key from it.
  EXPECT_NE(down.lParam & (1 << 24), 0);                    // extended key
  // The shift leaves bit 30, the previous state, and bit 31, the transition: 0 for a first press
  // and 3 for a release. The cast to 32 bits first drops any sign extension above bit 31.
  EXPECT_EQ(static_cast<DWORD>(down.lParam) >> 30, 0u);     // was up, goes down
  EXPECT_EQ(static_cast<DWORD>(up.lParam) >> 30, 3u);       // was down, goes up
}

}  // namespace
