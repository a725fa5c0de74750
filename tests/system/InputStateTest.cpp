// Keyboard and mouse state from the main window's messages (headless, the
// same messages the X11 backend posts): held keys and buttons, the pointer
// in screen coordinates in both modes, wheel notches, the release on focus
// loss; and the public clock and random numbers.
#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>
#include <sstream>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "WindowTestSupport.h"
#include "core/VnRandom.h"

namespace {

class InputStateTest : public wintest::WindowLayerTest {
 protected:
  void Start(int windowMode, int width = 640, int height = 480) {
    SetScreenMode(width, height, 32, 60);
    ChangeWindowMode(windowMode);
    ASSERT_EQ(StartLibrary(), 0);
    PumpMessages();
  }
  // Input posted by the backend reaches the window procedure in the next pump.
  static void Pump() {
    PumpMessages();
    PumpMessages();
  }
};

TEST_F(InputStateTest, NothingIsHeldBeforeStartLibrary) {
  uint8_t state[256];
  std::fill(std::begin(state), std::end(state), 7);
  EXPECT_EQ(QueryKeyboard(state), 0);
  EXPECT_EQ(std::count(std::begin(state), std::end(state), 0), 256);
  EXPECT_EQ(QueryKeyboard(nullptr), -1);
  int32_t x = 5, y = 5;
  EXPECT_EQ(GetMousePosition(&x, &y), -1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(IsKeyDown(VN_KEY_A), 0);
  EXPECT_EQ(GetMouseButtons(), 0);
  EXPECT_EQ(ReadMouseWheel(), 0);
}

TEST_F(InputStateTest, KeysAreHeldFromDownToUp) {
  Start(1);
  const struct {
    const char* name;
    int32_t key;
  } keys[] = {{"a", VN_KEY_A},         {"z", VN_KEY_Z},           {"0", VN_KEY_0},        {"9", VN_KEY_9},
              {"f1", VN_KEY_F1},       {"f12", VN_KEY_F12},       {"left", VN_KEY_LEFT},  {"right", VN_KEY_RIGHT},
              {"up", VN_KEY_UP},       {"down", VN_KEY_DOWN},     {"space", VN_KEY_SPACE}, {"enter", VN_KEY_RETURN},
              {"escape", VN_KEY_ESCAPE}, {"shift", VN_KEY_SHIFT}, {"control", VN_KEY_CONTROL}, {"alt", VN_KEY_ALT},
              {"tab", VN_KEY_TAB},     {"backspace", VN_KEY_BACKSPACE}, {"home", VN_KEY_HOME}, {"pagedown", VN_KEY_PAGEDOWN}};
  for (const auto& k : keys) {
    ASSERT_EQ(VnHeadlessKeyChange(nullptr, k.name, 1), 0) << k.name;
    Pump();
    EXPECT_EQ(IsKeyDown(k.key), 1) << k.name;
    uint8_t state[256];
    ASSERT_EQ(QueryKeyboard(state), 0);
    EXPECT_EQ(std::count(std::begin(state), std::end(state), 1), 1) << k.name << ": only this key is held";
    EXPECT_EQ(state[k.key], 1) << k.name;
    ASSERT_EQ(VnHeadlessKeyChange(nullptr, k.name, 0), 0) << k.name;
    Pump();
    EXPECT_EQ(IsKeyDown(k.key), 0) << k.name;
  }
  // Two keys at once, as diagonal movement needs; a key press is down and up in one pump.
  VnHeadlessKeyChange(nullptr, "left", 1);
  VnHeadlessKeyChange(nullptr, "up", 1);
  VnHeadlessPostKey(nullptr, "space");
  Pump();
  EXPECT_EQ(IsKeyDown(VN_KEY_LEFT) + IsKeyDown(VN_KEY_UP), 2);
  EXPECT_EQ(IsKeyDown(VN_KEY_SPACE), 0);
  EXPECT_EQ(IsKeyDown(-1), 0);
  EXPECT_EQ(IsKeyDown(256), 0);
}

TEST_F(InputStateTest, ButtonsAndPointerInWindowMode) {
  Start(1);
  ASSERT_EQ(VnHeadlessMouseMove(nullptr, 100, 120), 0);
  Pump();
  int32_t x = -1, y = -1;
  EXPECT_EQ(GetMousePosition(&x, &y), 0);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 120);
  EXPECT_EQ(GetMousePosition(nullptr, nullptr), 0);
  const struct {
    const char* name;
    int32_t bit;
  } buttons[] = {{"left", VN_MOUSE_LEFT}, {"right", VN_MOUSE_RIGHT}, {"middle", VN_MOUSE_MIDDLE}};
  int32_t held = 0;
  for (const auto& b : buttons) {
    ASSERT_EQ(VnHeadlessMouseButton(nullptr, b.name, 1), 0);
    Pump();
    held |= b.bit;
    EXPECT_EQ(GetMouseButtons(), held) << b.name;
  }
  VnHeadlessMouseButton(nullptr, "right", 0);
  VnHeadlessMouseMove(nullptr, 639, 0);
  Pump();
  EXPECT_EQ(GetMouseButtons(), VN_MOUSE_LEFT | VN_MOUSE_MIDDLE);
  GetMousePosition(&x, &y);
  EXPECT_EQ(x, 639);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(VnHeadlessMouseButton(nullptr, "side", 1), -1);
}

// 640 x 480 letterboxed on 1920 x 1080: 2.25 display pixels per screen
// pixel, 240 display pixels of border left and right.
TEST_F(InputStateTest, FullScreenPointerHasTheLetterboxUndone) {
  Start(0);
  const struct {
    int clientX, clientY, screenX, screenY;
  } points[] = {{240, 0, 0, 0}, {465, 270, 100, 120}, {1679, 1079, 639, 479}, {0, 540, -106, 240}};
  for (const auto& p : points) {
    VnHeadlessMouseMove(nullptr, p.clientX, p.clientY);
    Pump();
    int32_t x = 0, y = 0;
    ASSERT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, p.screenX) << p.clientX << "," << p.clientY;
    EXPECT_EQ(y, p.screenY) << p.clientX << "," << p.clientY;
  }
}

TEST_F(InputStateTest, WheelNotchesAreReadOnce) {
  Start(1);
  ASSERT_EQ(VnHeadlessWheel(nullptr, 3), 0);
  Pump();
  EXPECT_EQ(ReadMouseWheel(), 3);
  EXPECT_EQ(ReadMouseWheel(), 0);
  VnHeadlessWheel(nullptr, 2);
  VnHeadlessWheel(nullptr, -5);
  Pump();
  EXPECT_EQ(ReadMouseWheel(), -3);
  EXPECT_EQ(VnHeadlessWheel(nullptr, 0), -1);
}

TEST_F(InputStateTest, FocusLossReleasesKeysAndButtons) {
  Start(1);
  VnHeadlessKeyChange(nullptr, "right", 1);
  VnHeadlessMouseMove(nullptr, 10, 20);
  VnHeadlessMouseButton(nullptr, "left", 1);
  Pump();
  ASSERT_EQ(IsKeyDown(VN_KEY_RIGHT), 1);
  ASSERT_EQ(GetMouseButtons(), VN_MOUSE_LEFT);
  // The key and the button go up while another window has the focus: this
  // window never hears of it. The pump waits until the focus is back.
  ASSERT_EQ(VnHeadlessDeactivate(nullptr), 0);
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    VnHeadlessActivate(nullptr);
  });
  Pump();
  later.join();
  Pump();
  EXPECT_EQ(IsKeyDown(VN_KEY_RIGHT), 0);
  EXPECT_EQ(GetMouseButtons(), 0);
  int32_t x = 0, y = 0;
  GetMousePosition(&x, &y);
  EXPECT_EQ(x, 10);  // the pointer stays where it was
  EXPECT_EQ(y, 20);
}

TEST_F(InputStateTest, StateStartsClearAfterARestart) {
  Start(1);
  VnHeadlessKeyChange(nullptr, "a", 1);
  VnHeadlessWheel(nullptr, 4);
  Pump();
  ASSERT_EQ(IsKeyDown(VN_KEY_A), 1);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(IsKeyDown(VN_KEY_A), 0);
  Start(1);
  EXPECT_EQ(IsKeyDown(VN_KEY_A), 0);
  EXPECT_EQ(ReadMouseWheel(), 0);
}

TEST(PublicClockAndRandom, TheClockRunsWithoutTheLibrary) {
  const int32_t before = GetMillisecondClock();
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int32_t elapsed = GetMillisecondClock() - before;
  EXPECT_GE(elapsed, 25);
  EXPECT_LT(elapsed, 5000);
}

TEST(PublicClockAndRandom, RandomBelowIsEvenAndRepeatable) {
  EXPECT_EQ(RandomBelow(0), -1);
  EXPECT_EQ(RandomBelow(-5), -1);
  // The twister against the standard library's: the state of the 1998
  // reference seeding streamed into std::mt19937 (words, then the index).
  std::ostringstream state;
  uint32_t x = 4357;
  for (int i = 0; i < 624; ++i) {
    state << ((x & 0xFFFF0000u) | ((x * 69069u + 1u) >> 16)) << ' ';
    x = x * 475559465u + 69070u;
  }
  state << 624;
  std::mt19937 reference;
  std::istringstream(state.str()) >> reference;
  ASSERT_EQ(SeedRandom(4357), 0);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(NextRandom32(), reference()) << "word " << i;
  // Powers of two take the word's low bits unchanged.
  SeedRandom(4357);
  std::istringstream(state.str()) >> reference;
  EXPECT_EQ(RandomBelow(1 << 30), static_cast<int32_t>(reference() % (1u << 30)));

  SeedRandom(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(RandomBelow(1000));
  SeedRandom(12345);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(RandomBelow(1000), first[i]);

  // Six faces, 60,000 throws: each within 5 % of its expected 10,000.
  int counts[6] = {};
  for (int i = 0; i < 60000; ++i) {
    const int32_t face = RandomBelow(6);
    ASSERT_GE(face, 0);
    ASSERT_LT(face, 6);
    ++counts[face];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
  // A plain modulo would draw the values below 2^32 - 2 x limit from three
  // words each and the rest from two: 37.5 % below 0x20000000, not a third.
  const int32_t limit = 0x60000000;
  int low = 0;
  for (int i = 0; i < 20000; ++i) low += RandomBelow(limit) < 0x20000000 ? 1 : 0;
  EXPECT_NEAR(low, 20000 / 3, 300);
  EXPECT_EQ(RandomBelow(1), 0);
}

}  // namespace
