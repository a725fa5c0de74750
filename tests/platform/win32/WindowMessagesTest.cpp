// Window procedures and message queues: the order of creation and
// destruction messages, sending versus posting, PeekMessageW's order and
// filters (it never blocks), WM_QUIT, WM_PAINT and timers.
#include <chrono>
#include <thread>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// WS_VISIBLE is left out, so a window with this style starts hidden unless a test adds the bit.
constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

class WindowMessagesTest : public WindowTest {};

TEST_F(WindowMessagesTest, CreationShowAndDestructionComeInWindowsOrder) {
  registerClass(u"VnOrder");
  struct Step {
    const char* what;
    // Takes a pointer to the handle, so that the create step can fill in the window that the later
    // steps use.
    std::function<void(HWND*)> action;
    std::vector<std::string> expected;
  };
  HWND hwnd = nullptr;
  const Step steps[] = {
      {"create hidden", [this](HWND* h) { *h = createWindow(u"VnOrder", kWindowStyle, WS_EX_WINDOWEDGE, 10, 20, 300, 200); },
       {"NCCREATE", "CREATE"}},
      {"show", [](HWND* h) { ShowWindow(*h, SW_SHOW); },
       {"SHOWWINDOW", "ACTIVATEAPP", "ACTIVATE", "SETFOCUS", "WINDOWPOSCHANGED", "SIZE", "MOVE"}},
      {"update", [](HWND* h) { UpdateWindow(*h); }, {"PAINT", "ERASEBKGND"}},
      {"show again", [](HWND* h) { ShowWindow(*h, SW_SHOW); }, {}},
      {"destroy", [](HWND* h) { DestroyWindow(*h); },
       {"WINDOWPOSCHANGED", "ACTIVATE", "ACTIVATEAPP", "KILLFOCUS", "DESTROY", "NCDESTROY"}},
  };
  for (const Step& step : steps) {
    // Clearing before each step ties the recorded messages to that step alone.
    recorded().clear();
    step.action(&hwnd);
    // The whole list is compared, so an extra message fails as well as a missing one. Showing a
    // window that is already visible must send nothing.
    EXPECT_EQ(recordedNames(), step.expected) << step.what;
  }
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowMessagesTest, VisibleStyleShowsDuringCreation) {
  registerClass(u"VnVisible");
  HWND hwnd = createWindow(u"VnVisible", kWindowStyle | WS_VISIBLE, 0, 0, 0, 200, 100);
  ASSERT_TRUE(hwnd);
  // One call gives the messages of the create step and then those of the show step in the test
  // above, with no ShowWindow.
  EXPECT_EQ(recordedNames(), (std::vector<std::string>{"NCCREATE", "CREATE", "SHOWWINDOW", "ACTIVATEAPP", "ACTIVATE",
                                                        "SETFOCUS", "WINDOWPOSCHANGED", "SIZE", "MOVE"}));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  // WM_SIZE carries the client size, WM_MOVE the client origin on the screen.
  const Recorded& size = recorded()[7];
  // Index 7 is SIZE and index 8 is MOVE in the list checked above; a change to that order moves
  // both.
  EXPECT_EQ(size.wParam, static_cast<WPARAM>(SIZE_RESTORED));
  // The frame takes 8 columns on each side, 31 rows above and 8 below. A 200 x 100 window
  // therefore has a 184 x 61 client area, whose origin is at (8, 31).
  EXPECT_EQ(LOWORD(size.lParam), 200 - 16);
  EXPECT_EQ(HIWORD(size.lParam), 100 - 39);
  EXPECT_EQ(GET_X_LPARAM(recorded()[8].lParam), 8);
  EXPECT_EQ(GET_Y_LPARAM(recorded()[8].lParam), 31);
}

TEST_F(WindowMessagesTest, CreationCanBeRefusedByTheProcedure) {
  registerClass(u"VnRefuse");
  struct Case {
    UINT message;
    LRESULT answer;
    std::vector<std::string> expected;
  };
  // The two messages refuse with different values, FALSE and -1. A refusal at WM_NCCREATE comes
  // before WM_CREATE, so the window gets no DESTROY; one at WM_CREATE gets both destruction
  // messages.
  const Case cases[] = {
      {WM_NCCREATE, FALSE, {"NCCREATE", "NCDESTROY"}},
      {WM_CREATE, -1, {"NCCREATE", "CREATE", "DESTROY", "NCDESTROY"}},
  };
  for (const Case& c : cases) {
    recorded().clear();
    // Returning true makes *result the procedure's answer, and false leaves the message to the
    // normal handling. Only the row's own message is answered here.
    setHook([&c](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
      if (message != c.message) return false;
      *result = c.answer;
      return true;
    });
    EXPECT_EQ(createWindow(u"VnRefuse", kWindowStyle | WS_VISIBLE, 0, 0, 0, 100, 100), nullptr);
    EXPECT_EQ(recordedNames(), c.expected) << messageName(c.message);
  }
}

TEST_F(WindowMessagesTest, ChildWindowsAreDestroyedWithTheirParent) {
  registerClass(u"VnParent");
  HWND parent = createWindow(u"VnParent", kWindowStyle, 0, 0, 0, 300, 300);
  HWND child = createWindow(u"VnParent", WS_CHILD, 0, 10, 10, 50, 50, parent);
  ASSERT_TRUE(parent && child);
  recorded().clear();
  DestroyWindow(parent);
  std::vector<std::pair<HWND, std::string>> order;
  // The handle is kept with the name because parent and child share a class and a procedure; names
  // alone would not show whose message it was.
  for (const Recorded& r : recorded()) order.emplace_back(r.hwnd, messageName(r.message));
  // DESTROY goes from parent to child and NCDESTROY from child to parent, so the parent still
  // exists while its child is taken down.
  const std::vector<std::pair<HWND, std::string>> expected = {
      {parent, "DESTROY"}, {child, "DESTROY"}, {child, "NCDESTROY"}, {parent, "NCDESTROY"}};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowMessagesTest, SendCallsTheProcedureAtOncePostWaitsForThePump) {
  registerClass(u"VnSendPost");
  HWND hwnd = createWindow(u"VnSendPost", kWindowStyle, 0, 0, 0, 100, 100);
  // Doubling wParam gives an answer that depends on the argument, so 21 returning as 42 shows that
  // both directions work.
  setHook([](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
    if (message != WM_USER) return false;
    *result = static_cast<LRESULT>(wParam * 2);
    return true;
  });
  recorded().clear();
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 21, 0), 42);
  EXPECT_EQ(recordedNames(), std::vector<std::string>{"USER"});
  recorded().clear();
  EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 1, 1, 2));
  // Posting has only queued the message. The procedure has not run yet.
  EXPECT_TRUE(recorded().empty());
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 2);
  // Taking the message off the queue does not call the procedure either; that happens in
  // DispatchMessageW.
  EXPECT_TRUE(recorded().empty());
  DispatchMessageW(&msg);
  EXPECT_EQ(recordedNames(), std::vector<std::string>{"USER+1"});
  // No window has this handle, so the post must fail at once instead of queuing a message nobody
  // can receive.
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7FFF1234), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessagesTest, SendFromAnotherThreadRunsOnTheWindowsThread) {
  registerClass(u"VnCrossThread");
  HWND hwnd = createWindow(u"VnCrossThread", kWindowStyle, 0, 0, 0, 100, 100);
  const DWORD owner = GetCurrentThreadId();
  // Zero stands for "not run yet", and the pump below waits for it to change.
  DWORD ranOn = 0;
  setHook([&ranOn](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != WM_USER) return false;
    ranOn = GetCurrentThreadId();
    *result = 7;
    return true;
  });
  LRESULT answer = 0;
  std::thread sender([&] { answer = SendMessageW(hwnd, WM_USER, 0, 0); });
  // SendMessageW blocks the other thread until this one handles the message. Joining before
  // pumping would leave both threads waiting for each other. The limit keeps a lost message from
  // hanging the pump.
  pumpUntil([&] { return ranOn != 0; }, 5000);
  // The other thread writes answer, so it can be read only after the join.
  sender.join();
  EXPECT_EQ(ranOn, owner);
  EXPECT_EQ(answer, 7);
}

TEST_F(WindowMessagesTest, PeekNeverBlocksAndRemovesOnlyWhenAsked) {
  registerClass(u"VnPeek");
  HWND hwnd = createWindow(u"VnPeek", kWindowStyle, 0, 0, 0, 100, 100);
  MSG msg;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The limit allows half a millisecond per peek on average; a call that waited for input would
  // soon exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  PostMessageW(hwnd, WM_USER, 1, 0);
  PostMessageW(nullptr, WM_USER + 1, 2, 0);  // a thread message
  PostMessageW(hwnd, WM_USER + 2, 3, 0);
  struct Peek {
    HWND filter;
    UINT min, max, flags;
    bool found;
    UINT message;
  };
  // The rows run in order on one queue, and each works on what the rows before left. The first
  // leaves all three messages, the second takes the last one by its number, the third takes the
  // one without a window, the fourth the remaining one, and the fifth finds nothing. Minimum and
  // maximum both 0 mean no range filter.
  const Peek peeks[] = {
      {nullptr, 0, 0, PM_NOREMOVE, true, WM_USER},                     // stays
      {nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE, true, WM_USER + 2},  // range filter
      {reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE, true, WM_USER + 1},   // thread messages only
      {hwnd, 0, 0, PM_REMOVE, true, WM_USER},
      {nullptr, 0, 0, PM_REMOVE, false, 0},
  };
  for (const Peek& p : peeks) {
    const BOOL found = PeekMessageW(&msg, p.filter, p.min, p.max, p.flags);
    EXPECT_EQ(found != FALSE, p.found) << messageName(p.message);
    // On a failed peek msg still holds an earlier message, so its number is compared only after a
    // find.
    if (found) {
      EXPECT_EQ(msg.message, p.message);
    }
  }
}

TEST_F(WindowMessagesTest, QuitComesAfterPostedMessagesWhateverTheFilter) {
  registerClass(u"VnQuit");
  HWND hwnd = createWindow(u"VnQuit", kWindowStyle, 0, 0, 0, 100, 100);
  // Requested before WM_USER is posted and still read after it: quitting is a pending state of the
  // thread, not an entry in its posted queue.
  PostQuitMessage(5);
  PostMessageW(hwnd, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // A filter without WM_QUIT still gets it; PM_NOREMOVE leaves it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // WM_QUIT is delivered once; the removing peek above has cleared the request.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowMessagesTest, DestroyedWindowsPostQuitThroughTheirProcedure) {
  registerClass(u"VnDestroyQuit");
  // Returning false lets the default handling continue, so the hook adds the quit request without
  // changing how the window is destroyed.
  setHook([](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return false;
  });
  HWND hwnd = createWindow(u"VnDestroyQuit", kWindowStyle | WS_VISIBLE, 0, 0, 0, 100, 100);
  PostMessageW(hwnd, WM_USER, 0, 0);  // left for a window that is gone
  // WM_CLOSE goes through DefWindowProcW to DestroyWindow.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The earlier WM_USER went away with its window, so the quit is the first message found.
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

TEST_F(WindowMessagesTest, PaintIsGeneratedWhileInvalidAndStopsOnceValidated) {
  registerClass(u"VnPaint");
  HWND hwnd = createWindow(u"VnPaint", kWindowStyle | WS_VISIBLE, 0, 0, 0, 200, 200);
  // A visible new window starts out needing a paint. It is handled here so that the checks below
  // see only their own.
  pumpMessages();  // the first paint
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));

  const RECT part{10, 20, 30, 40};
  InvalidateRect(hwnd, &part, FALSE);
  PostMessageW(hwnd, WM_USER, 0, 0);
  // Posted messages first; WM_PAINT only on an otherwise empty queue, and
  // PM_REMOVE does not take it away.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // Reading WM_PAINT twice shows that the invalid area produces it: as long as that area remains,
  // the next peek makes another.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  }
  PAINTSTRUCT paint;
  // BeginPaint reports the invalid area in rcPaint and marks it valid. That is what stops the
  // messages; removing them did not.
  ASSERT_TRUE(BeginPaint(hwnd, &paint));
  EXPECT_EQ(paint.rcPaint.left, 10);
  EXPECT_EQ(paint.rcPaint.top, 20);
  EXPECT_EQ(paint.rcPaint.right, 30);
  EXPECT_EQ(paint.rcPaint.bottom, 40);
  EndPaint(hwnd, &paint);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // A minimised or hidden window gets none.
  InvalidateRect(hwnd, nullptr, TRUE);
  ShowWindow(hwnd, SW_MINIMIZE);
  // The window is still invalid, but while it is minimised the paint is held back.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  // A null rectangle validates the whole client area, which ends the messages without any
  // painting.
  ValidateRect(hwnd, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(WindowMessagesTest, TimersFireAtTheirPeriodAndStopWhenKilled) {
  registerClass(u"VnTimer");
  HWND hwnd = createWindow(u"VnTimer", kWindowStyle, 0, 0, 0, 100, 100);
  EXPECT_EQ(SetTimer(hwnd, 7, 20, nullptr), 7u);
  // Static because a lambda without captures is needed to convert to a timer callback, and such a
  // lambda can't reach an ordinary local variable.
  static int procCalls;
  // Set on every run, since the static would keep its count when the test is repeated in one
  // process.
  procCalls = 0;
  // Without a window the ID passed in is ignored and a new one is returned, which KillTimer needs
  // later.
  const UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, [](HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER) ++procCalls;
  });
  EXPECT_NE(threadTimer, 0u);

  MSG msg;
  // Not yet due: nothing, and a peek never waits for a timer.
  EXPECT_FALSE(PeekMessageW(&msg, hwnd, 0, 0, PM_NOREMOVE));
  int windowTimers = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(230)) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && msg.hwnd == hwnd) {
        EXPECT_EQ(msg.wParam, 7u);
        ++windowTimers;
      }
      // The callback of the thread timer runs from here, so procCalls would stay 0 if messages
      // were only read.
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One WM_TIMER per period, never piled up: about 11 of 20 ms in 230 ms.
  EXPECT_GE(windowTimers, 7);
  // 230 ms hold 11 whole periods of 20 ms, and the 12 allows one more. The lower limits leave room
  // for a slow machine, as missed periods are not made up.
  EXPECT_LE(windowTimers, 12);
  EXPECT_GE(procCalls, 10);

  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  // The timer is already gone, so a second kill reports failure.
  EXPECT_FALSE(KillTimer(hwnd, 7));
  // Two periods of the window timer and four of the other: a timer still running would have fired
  // by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(WindowMessagesTest, WindowLongsKeepValuesAndStylesReportVisibility) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  // Reserves two pointer-sized slots for each window, at byte offsets 0 and sizeof(LONG_PTR).
  wc.cbWndExtra = 2 * sizeof(LONG_PTR);
  wc.lpszClassName = u"VnLongs";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // The class is registered by hand because registerClass was not used for the extra bytes, so it
  // is added to the fixture's list here.
  classes_.push_back(u"VnLongs");
  HWND hwnd = createWindow(u"VnLongs", kWindowStyle, WS_EX_WINDOWEDGE, 0, 0, 100, 100);
  struct Case { int index; LONG_PTR value; };
  // Negative indices name built-in values, while indices from 0 up are byte offsets into the extra
  // bytes. The -5 checks that the sign survives.
  const Case cases[] = {{GWLP_USERDATA, 0x1234}, {GWLP_ID, 77}, {0, -5}, {static_cast<int>(sizeof(LONG_PTR)), 99}};
  for (const Case& c : cases) {
    SetWindowLongPtrW(hwnd, c.index, c.value);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, c.index), c.value) << c.index;
  }
  // The first offset past the two slots. Zero can also be a stored value, so the error code is
  // what shows the failure.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, 2 * sizeof(LONG_PTR)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // WS_POPUP is the top bit of 32, so the value may come back sign-extended; both sides are
  // compared as 32-bit numbers.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), static_cast<DWORD>(kWindowStyle));
  ShowWindow(hwnd, SW_SHOW);
  // ShowWindow sets the visible bit in the stored style, so style and visibility agree.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), static_cast<DWORD>(kWindowStyle | WS_VISIBLE));
  recorded().clear();
  // Leaving the visible bit out of a new style hides the window, as on Windows.
  SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP);
  // Hiding through the style sends the two style messages and no SHOWWINDOW.
  EXPECT_EQ(recordedNames(), (std::vector<std::string>{"STYLECHANGING", "STYLECHANGED"}));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(WindowMessagesTest, ClassesRegisterOnceAndUnregisterWithoutWindows) {
  registerClass(u"VnClassOnce");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"vnclassonce";  // names compare without regard to case
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND hwnd = createWindow(u"VNCLASSONCE", kWindowStyle, 0, 0, 0, 10, 10);
  ASSERT_TRUE(hwnd);
  // A class can't be removed while one of its windows exists; after DestroyWindow the same call
  // succeeds.
  EXPECT_FALSE(UnregisterClassW(u"VnClassOnce", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClassW(u"VnClassOnce", nullptr));
  // With the class gone, its name no longer creates a window.
  EXPECT_EQ(createWindow(u"VnClassOnce", kWindowStyle, 0, 0, 0, 10, 10), nullptr);
}

}  // namespace
