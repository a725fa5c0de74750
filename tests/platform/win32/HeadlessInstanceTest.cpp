// Second-instance detection on the headless display: FindWindowW in one
// process sees a top-level window of the class in another, for as long as
// that window exists, also when its process dies without cleaning up.
#include <signal.h>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

class HeadlessInstanceTest : public WindowTest {
 protected:
  // Runs the "find" helper; true when it saw a window of the class.
  bool otherProcessFinds(const char* className) {
    ChildProcess child("find", {{"VN_DISPLAY", "headless"}, {"VN_HELPER_CLASS", className}});
    const int code = child.wait(10000);
    EXPECT_TRUE(code == 0 || code == 1) << child.out() << child.err();
    return code == 0;
  }
};

TEST_F(HeadlessInstanceTest, AnotherProcessSeesTheWindowWhileItExists) {
  registerClass(u"Q123987Z");
  struct Step {
    const char* what;
    std::function<void()> action;
    const char* searched;
    bool found;
  };
  HWND hwnd = nullptr;
  const Step steps[] = {
      {"class only", [] {}, "Q123987Z", false},
      {"hidden window", [&] { hwnd = createWindow(u"Q123987Z", WS_POPUP, 0, 0, 0, 100, 100); }, "Q123987Z", true},
      {"other case", [] {}, "q123987z", true},
      {"other class", [] {}, "Q123987", false},
      {"shown", [&] { ShowWindow(hwnd, SW_SHOW); }, "Q123987Z", true},
      {"destroyed", [&] { DestroyWindow(hwnd); }, "Q123987Z", false},
      {"again", [&] { hwnd = createWindow(u"Q123987Z", WS_POPUP, 0, 0, 0, 100, 100); }, "Q123987Z", true},
  };
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(otherProcessFinds(step.searched), step.found) << step.what;
  }
  // In its own process FindWindowW answers the window itself.
  EXPECT_EQ(FindWindowW(u"Q123987Z", nullptr), hwnd);
  EXPECT_EQ(FindWindowW(u"Q123987Z", u"Vantle test"), hwnd);
  EXPECT_EQ(FindWindowW(u"Q123987Z", u"Another title"), nullptr);
}

// A named mutex exists for every later taker, in this process and in
// another, until its first holder closes it.
TEST_F(HeadlessInstanceTest, ANamedMutexIsTakenOnceAcrossProcesses) {
  // The case of no usable lock folder is an end-to-end case of the
  // application: the test runner sets the runtime folder itself.
  auto otherProcessTakes = [] {
    ChildProcess child("mutex", {{"VN_DISPLAY", "headless"}, {"VN_HELPER_CLASS", "VnNamedMutex"}});
    return child.wait(10000);
  };
  EXPECT_EQ(otherProcessTakes(), 0);  // nobody holds it
  HANDLE first = CreateMutexW(nullptr, FALSE, u"VnNamedMutex");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, FALSE, u"VnNamedMutex");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(otherProcessTakes(), 1);
  CloseHandle(second);
  EXPECT_EQ(otherProcessTakes(), 1);  // the first holder still has it
  CloseHandle(first);
  EXPECT_EQ(otherProcessTakes(), 0);
}

TEST_F(HeadlessInstanceTest, AWindowOfAnotherProcessIsFoundAndGoneWithIt) {
  ChildProcess holder("hold", {{"VN_DISPLAY", "headless"}, {"VN_HELPER_CLASS", "VnHeld"}});
  ASSERT_TRUE(holder.waitForLine("READY", 10000)) << holder.out() << holder.err();
  HWND other = FindWindowW(u"VnHeld", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(IsWindow(other));
  WCHAR name[32];
  EXPECT_EQ(GetClassNameW(other, name, 32), 6);
  EXPECT_EQ(std::u16string(name), u"VnHeld");
  EXPECT_EQ(FindWindowW(u"VnHeld", nullptr), other);  // the same handle again

  // A crash leaves nothing behind: the lock goes with the process.
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(5000), -2);
  EXPECT_FALSE(IsWindow(other));
  EXPECT_EQ(FindWindowW(u"VnHeld", nullptr), nullptr);
  EXPECT_FALSE(otherProcessFinds("VnHeld"));
}

TEST_F(HeadlessInstanceTest, TwoProcessesMayHoldTheSameClass) {
  registerClass(u"VnShared");
  HWND mine = createWindow(u"VnShared", WS_POPUP, 0, 0, 0, 10, 10);
  ASSERT_TRUE(mine);
  ChildProcess holder("hold", {{"VN_DISPLAY", "headless"}, {"VN_HELPER_CLASS", "VnShared"}});
  ASSERT_TRUE(holder.waitForLine("READY", 10000)) << holder.out() << holder.err();
  DestroyWindow(mine);
  // Ours is gone; the other process's window still is there.
  EXPECT_NE(FindWindowW(u"VnShared", nullptr), nullptr);
  holder.kill(SIGTERM);
  holder.wait(5000);
  EXPECT_EQ(FindWindowW(u"VnShared", nullptr), nullptr);
}

}  // namespace
