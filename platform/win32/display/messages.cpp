// Message queues: PeekMessageW (never blocking), posting, sending (also
// across threads), dispatching, TranslateMessage, WM_QUIT, timers and the
// default window procedure.
//
// PeekMessageW looks in Windows' order: native events and sent messages
// first, then posted and input messages, then the quit flag, then WM_PAINT
// and WM_TIMER, which are generated only when nothing else is waiting.
#include "user_internal.h"

#include <algorithm>

namespace vn::user {
namespace {

// SetTimer clamps into this range. PeekMessageW re-arms a timer by adding its stored elapse to the
// current time, so a request for 0 ms becomes 10 ms and a timer that was just read is not due
// again at once.
constexpr UINT kMinimumTimerElapse = 10;  // USER_TIMER_MINIMUM
constexpr UINT kMaximumTimerElapse = 0x7FFFFFFF;
// Without a limit, a program that never calls TranslateMessage would grow the list with each key
// press. If a dropped press is translated after all, TranslateMessage falls back to
// characterOfVirtualKey.
constexpr size_t kKeyTextLimit = 256;     // texts of key presses never translated are dropped

// Climbs the parent links with the state lock held. The child itself does not count as its own
// descendant, so Filter::window compares for equality first. The limit of 64 steps ends the walk
// if the links ever form a loop.
bool isDescendantLocked(HWND child, HWND ancestor) {
  for (int depth = 0; child && depth < 64; ++depth) {
    auto window = findWindowLocked(child);
    if (!window) return false;
    if (window->parent == ancestor) return true;
    child = window->parent;
  }
  return false;
}

// Decides which messages a PeekMessageW call may return. It must be used under the state lock,
// because the window test can walk the window table.
struct Filter {
  HWND hwnd;
  UINT min, max;
  bool window(HWND target) const {
    if (!hwnd) return true;
    // The handle -1 selects thread messages only, which are the ones posted without a window.
    if (hwnd == reinterpret_cast<HWND>(-1)) return target == nullptr;
    return target == hwnd || isDescendantLocked(target, hwnd);
  }
  // The range includes both ends. Only 0 and 0 together mean "no filter"; a range of 0 to 5 really
  // limits the result to the ids 0 to 5.
  bool message(UINT id) const { return (min == 0 && max == 0) || (id >= min && id <= max); }
};

// Calls the window procedure for the oldest message sent to this thread and
// wakes its sender. The lock is dropped around the call: the procedure may
// send or post in turn.
void deliverFirstSent(ThreadQueue& queue, std::unique_lock<std::mutex>& guard) {
  // The message leaves the queue before the lock is dropped. The procedure may read messages or
  // send in turn, which comes back here, and an entry still in front would then be delivered
  // twice. The shared pointer keeps the entry alive even if its sender has stopped waiting.
  std::shared_ptr<SentMessage> sent = queue.sent.front();
  queue.sent.pop_front();
  guard.unlock();
  const LRESULT result = callWindowProc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  guard.lock();
  // Result and done change under the lock, so a sender that sees done also sees the result. All
  // senders wait on the same condition variable, so each one is woken and checks its own entry.
  sent->result = result;
  sent->done = true;
  state().sentDone.notify_all();
}

// Runs the system events and the messages other threads sent to this one.
void processIncoming(DWORD thread) {
  UserState& s = state();
  // Each pass takes the lock and looks at the queue afresh, since the code just run may have added
  // to it. System events go before sent messages, and the loop ends only when both lists are found
  // empty under one hold of the lock.
  for (;;) {
    std::unique_lock<std::mutex> guard(s.lock);
    ThreadQueue& queue = queueLocked(thread);
    if (!queue.systemEvents.empty()) {
      // Moved out and popped before it runs, so an event that pumps messages itself does not run a
      // second time. It runs unlocked because it may call functions that take the same
      // non-recursive mutex.
      std::function<void()> event = std::move(queue.systemEvents.front());
      queue.systemEvents.pop_front();
      guard.unlock();
      event();
      continue;
    }
    if (!queue.sent.empty()) {
      deliverFirstSent(queue, guard);
      continue;
    }
    return;
  }
}

// Used by a thread that waits in sendMessage. It answers sent messages but leaves system events
// and posted messages alone, so these do not run in the middle of whatever the waiting thread was
// doing.
void processSentOnly(DWORD thread) {
  UserState& s = state();
  for (;;) {
    std::unique_lock<std::mutex> guard(s.lock);
    ThreadQueue& queue = queueLocked(thread);
    if (queue.sent.empty()) return;
    deliverFirstSent(queue, guard);
  }
}

// Each coordinate keeps its low 16 bits, with the sign. The point (-8, -8) packs to 0xFFF8FFF8,
// and GET_X_LPARAM and GET_Y_LPARAM give -8 back.
LPARAM pointLParam(LONG x, LONG y) { return MAKELPARAM(static_cast<short>(x), static_cast<short>(y)); }

// Minimized is tested first, so a window that has both flags set reports SIZE_MINIMIZED.
WPARAM sizeType(const Window& window) {
  if (window.minimized) return SIZE_MINIMIZED;
  if (window.maximized) return SIZE_MAXIMIZED;
  return SIZE_RESTORED;
}

}  // namespace

// Reads the procedure under the lock and calls it after the lock is released, because procedures
// call back into this API. An unknown or foreign window gives 0. The thread is not checked here:
// sendMessage, DispatchMessageW and the queue code see to it that the owner thread makes the call.
LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto window = findWindowLocked(hwnd);
    if (!window || window->foreign) return 0;
    proc = window->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  UserState& s = state();
  const DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(s.lock);
  auto window = findWindowLocked(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->foreign) return 0;
  if (window->thread == me) {
    // callWindowProc takes the same mutex, so holding it here would block the thread on itself. A
    // send within one thread bypasses the queue and overtakes messages already posted.
    guard.unlock();
    return callWindowProc(hwnd, message, wParam, lParam);
  }
  // Another thread's window: its thread runs the procedure when it next
  // looks at its queue, and this one waits, answering messages sent to it
  // meanwhile so that two threads sending to each other do not deadlock.
  auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam});
  queueLocked(window->thread).sent.push_back(sent);
  while (!sent->done) {
    // The short timeout matters: sentDone is signalled when a message is finished, not when one
    // arrives for this thread. Waking after 1 ms lets the loop answer incoming sends. A wake-up
    // can also belong to another sender's message, hence the test of done.
    s.sentDone.wait_for(guard, std::chrono::milliseconds(1));
    if (sent->done) break;
    guard.unlock();
    processSentOnly(me);
    guard.lock();
    // The result is then returned as it stands. The entry may still be in the other queue; shared
    // ownership keeps it valid, and callWindowProc will answer 0 because the window is gone.
    if (!findWindowLocked(hwnd)) break;  // destroyed before its thread got to it
  }
  return sent->result;
}

void postMessageLocked(ThreadQueue& queue, const MSG& msg) { queue.posted.push_back(msg); }

// Runs the event at once if the caller already is the window's thread, otherwise leaves it for
// processIncoming on that thread. With alwaysQueue even the owner defers it until its next
// PeekMessageW. For an unknown or foreign window the event is dropped without notice.
void runOnWindowThread(HWND hwnd, std::function<void()> event, bool alwaysQueue) {
  DWORD owner;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto window = findWindowLocked(hwnd);
    if (!window || window->foreign) return;
    owner = window->thread;
    if (alwaysQueue || owner != GetCurrentThreadId()) {
      queueLocked(owner).systemEvents.push_back(std::move(event));
      return;
    }
  }
  // The inner block has released the lock by now, so the event may take it.
  event();
}

void postInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const std::u16string* text) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto window = findWindowLocked(hwnd);
  if (!window || window->foreign) return;
  ThreadQueue& queue = queueLocked(window->thread);
  MSG msg{hwnd, message, wParam, lParam, messageTime(), {0, 0}};
  queue.posted.push_back(msg);
  if (text) {
    // TranslateMessage finds the text again by window, wParam, lParam and time. The time is
    // therefore copied from the message; a second call of messageTime() could give a later value
    // that never matches.
    queue.keyTexts.push_back(KeyText{hwnd, wParam, lParam, msg.time, *text});
    while (queue.keyTexts.size() > kKeyTextLimit) queue.keyTexts.pop_front();
  }
}

LPARAM keyLParam(UINT vk, bool up, bool repeat) {
  // Set-1 scan codes of the US layout; the extended flag marks the keys
  // that share a scan code with a numeric-pad key.
  static const struct { UINT vk; UINT scan; bool extended; } kScanCodes[] = {
      {VK_ESCAPE, 0x01, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false}, {'4', 0x05, false},
      {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false}, {'8', 0x09, false}, {'9', 0x0A, false},
      {'0', 0x0B, false}, {VK_OEM_MINUS, 0x0C, false}, {VK_OEM_PLUS, 0x0D, false}, {VK_BACK, 0x0E, false},
      {VK_TAB, 0x0F, false}, {'Q', 0x10, false}, {'W', 0x11, false}, {'E', 0x12, false}, {'R', 0x13, false},
      {'T', 0x14, false}, {'Y', 0x15, false}, {'U', 0x16, false}, {'I', 0x17, false}, {'O', 0x18, false},
      {'P', 0x19, false}, {VK_OEM_4, 0x1A, false}, {VK_OEM_6, 0x1B, false}, {VK_RETURN, 0x1C, false},
      {VK_CONTROL, 0x1D, false}, {'A', 0x1E, false}, {'S', 0x1F, false}, {'D', 0x20, false}, {'F', 0x21, false},
      {'G', 0x22, false}, {'H', 0x23, false}, {'J', 0x24, false}, {'K', 0x25, false}, {'L', 0x26, false},
      {VK_OEM_1, 0x27, false}, {VK_OEM_7, 0x28, false}, {VK_OEM_3, 0x29, false}, {VK_SHIFT, 0x2A, false},
      {VK_OEM_5, 0x2B, false}, {'Z', 0x2C, false}, {'X', 0x2D, false}, {'C', 0x2E, false}, {'V', 0x2F, false},
      {'B', 0x30, false}, {'N', 0x31, false}, {'M', 0x32, false}, {VK_OEM_COMMA, 0x33, false},
      {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false}, {VK_MULTIPLY, 0x37, false}, {VK_MENU, 0x38, false},
      {VK_SPACE, 0x39, false}, {VK_CAPITAL, 0x3A, false}, {VK_F1, 0x3B, false}, {VK_F2, 0x3C, false},
      {VK_F3, 0x3D, false}, {VK_F4, 0x3E, false}, {VK_F5, 0x3F, false}, {VK_F6, 0x40, false}, {VK_F7, 0x41, false},
      {VK_F8, 0x42, false}, {VK_F9, 0x43, false}, {VK_F10, 0x44, false}, {VK_NUMLOCK, 0x45, false},
      {VK_SCROLL, 0x46, false}, {VK_NUMPAD7, 0x47, false}, {VK_NUMPAD8, 0x48, false}, {VK_NUMPAD9, 0x49, false},
      {VK_SUBTRACT, 0x4A, false}, {VK_NUMPAD4, 0x4B, false}, {VK_NUMPAD5, 0x4C, false}, {VK_NUMPAD6, 0x4D, false},
      {VK_ADD, 0x4E, false}, {VK_NUMPAD1, 0x4F, false}, {VK_NUMPAD2, 0x50, false}, {VK_NUMPAD3, 0x51, false},
      {VK_NUMPAD0, 0x52, false}, {VK_DECIMAL, 0x53, false}, {VK_F11, 0x57, false}, {VK_F12, 0x58, false},
      {VK_HOME, 0x47, true}, {VK_UP, 0x48, true}, {VK_PRIOR, 0x49, true}, {VK_LEFT, 0x4B, true},
      {VK_RIGHT, 0x4D, true}, {VK_END, 0x4F, true}, {VK_DOWN, 0x50, true}, {VK_NEXT, 0x51, true},
      {VK_INSERT, 0x52, true}, {VK_DELETE, 0x53, true}, {VK_DIVIDE, 0x35, true}, {VK_LWIN, 0x5B, true},
      {VK_RWIN, 0x5C, true}, {VK_APPS, 0x5D, true},
  };
  // A key missing from the table keeps scan code 0 and no extended flag; the rest of the value is
  // still filled in.
  UINT scan = 0;
  bool extended = false;
  for (const auto& entry : kScanCodes) {
    if (entry.vk == vk) {
      scan = entry.scan;
      extended = entry.extended;
      break;
    }
  }
  // Bits 0-15 hold a repeat count of 1, bits 16-23 the scan code, bit 24 the extended flag, bit 30
  // "was down before" and bit 31 "released". A release sets both upper bits: for VK_UP that is 1 +
  // 0x480000 + 0x1000000 + 0xC0000000 = 0xC1480001. Bit 29, the Alt state, is left clear.
  DWORD value = 1 | (scan << 16);
  if (extended) value |= 1u << 24;
  if (up || repeat) value |= 1u << 30;
  if (up) value |= 1u << 31;
  return static_cast<LPARAM>(value);
}

// Letter and digit key codes equal the ASCII capitals and digits, so 'A' (0x41) only needs
// shifting to 'a'. The result is 0 for keys without a character, such as arrows and function keys,
// and TranslateMessage then posts nothing.
char16_t characterOfVirtualKey(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<char16_t>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char16_t>('0' + (vk - VK_NUMPAD0));
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 8;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
    case VK_OEM_1: return u';';
    case VK_OEM_PLUS: return u'=';
    case VK_OEM_COMMA: return u',';
    case VK_OEM_MINUS: return u'-';
    case VK_OEM_PERIOD: return u'.';
    case VK_OEM_2: return u'/';
    case VK_OEM_3: return u'`';
    case VK_OEM_4: return u'[';
    case VK_OEM_5: return u'\\';
    case VK_OEM_6: return u']';
    case VK_OEM_7: return u'\'';
    default: return 0;
  }
}

bool virtualKeyFromName(std::string_view name, UINT* vk, std::u16string* text) {
  static const struct { const char* name; UINT vk; char16_t text; } kNamed[] = {
      {"space", VK_SPACE, u' '}, {"enter", VK_RETURN, u'\r'}, {"escape", VK_ESCAPE, 27},
      {"left", VK_LEFT, 0},      {"right", VK_RIGHT, 0},      {"up", VK_UP, 0},
      {"down", VK_DOWN, 0},      {"tab", VK_TAB, u'\t'},      {"backspace", VK_BACK, 8},
      {"shift", VK_SHIFT, 0},    {"control", VK_CONTROL, 0},  {"alt", VK_MENU, 0},
      {"home", VK_HOME, 0},      {"end", VK_END, 0},          {"pageup", VK_PRIOR, 0},
      {"pagedown", VK_NEXT, 0},  {"insert", VK_INSERT, 0},    {"delete", VK_DELETE, 0},
  };
  // Cleared first, so a key without a character reports an empty text. On failure the text is
  // empty too, while vk keeps its old value. Names match in lower case only.
  text->clear();
  for (const auto& entry : kNamed) {
    if (name == entry.name) {
      *vk = entry.vk;
      if (entry.text) *text += entry.text;
      return true;
    }
  }
  // The key code is the capital letter while the text stays as typed: "a" gives code 0x41 and text
  // "a", "7" gives code 0x37 and text "7".
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    *vk = (name[0] >= 'a') ? static_cast<UINT>(name[0] - 'a' + 'A') : static_cast<UINT>(name[0]);
    *text += static_cast<char16_t>(name[0]);
    return true;
  }
  // A lone "f" was taken as a letter above. The first digit must not be 0, so "f0" and "f01" fail.
  // "f12" gives 1 * 10 + 2 = 12 and thus VK_F1 + 11, while "f13" is out of range.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
    int number = name[1] - '0';
    if (name.size() == 3) {
      if (name[2] < '0' || name[2] > '9') return false;
      number = number * 10 + (name[2] - '0');
    }
    if (number < 1 || number > 12) return false;
    *vk = static_cast<UINT>(VK_F1 + number - 1);
    return true;
  }
  return false;
}

}  // namespace vn::user

using namespace vn::user;

extern "C" {

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD me = GetCurrentThreadId();
  backend().poll();
  // Must run before the lock is taken below, since it locks for itself and calls window
  // procedures. It ignores the filter and PM_NOREMOVE, so even a mere peek can run the program's
  // procedures.
  processIncoming(me);

  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Checked only after the incoming messages have run, because one of them may have destroyed this
  // window.
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !findWindowLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const Filter filter{hwnd, filterMin, filterMax};
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  ThreadQueue& queue = queueLocked(me);

  // The oldest message that passes the filter is returned; older ones that do not pass stay in
  // place and keep their order.
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (filter.window(it->hwnd) && filter.message(it->message)) {
      *msg = *it;
      if (remove) queue.posted.erase(it);
      return TRUE;
    }
  }
  // WM_QUIT comes whatever the filter, once the posted messages are gone.
  if (queue.quit) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, messageTime(), {0, 0}};
    // A peek without PM_REMOVE leaves the flag set, so the quit is seen again by the next call.
    // Once removed, it is not reported again until PostQuitMessage sets it anew.
    if (remove) queue.quit = false;
    return TRUE;
  }
  // PM_REMOVE has no effect here: the message is made up from the window's update rectangle and
  // comes back on each call until painting has emptied that rectangle. With several windows
  // waiting, the first in slot order is served.
  if (filter.message(WM_PAINT)) {
    for (auto& slot : s.slots) {
      if (!slot || slot->foreign || slot->thread != me || !slot->visible || slot->minimized) continue;
      if (rectEmpty(slot->update) || !filter.window(slot->handle)) continue;
      *msg = MSG{slot->handle, WM_PAINT, 0, 0, messageTime(), {0, 0}};
      return TRUE;
    }
  }
  if (filter.message(WM_TIMER)) {
    const Clock::time_point now = Clock::now();
    for (Timer& timer : queue.timers) {
      if (timer.due > now || !filter.window(timer.hwnd)) continue;
      *msg = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), messageTime(), {0, 0}};
      // The next due time counts from now, not from the missed one. A 100 ms timer due at 1000 but
      // read at 1350 is next due at 1450, so late periods collapse into a single message. Without
      // PM_REMOVE the timer stays due.
      if (remove) timer.due = now + std::chrono::milliseconds(timer.elapse);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  const UINT id = msg->message;
  if (id != WM_KEYDOWN && id != WM_KEYUP && id != WM_SYSKEYDOWN && id != WM_SYSKEYUP) return FALSE;
  // Key releases make no characters, but TRUE still tells the caller that this was a key message.
  if (id == WM_KEYUP || id == WM_SYSKEYUP) return TRUE;

  std::lock_guard<std::mutex> guard(state().lock);
  ThreadQueue& queue = queueLocked(GetCurrentThreadId());
  std::u16string text;
  // Kept apart from the text because a recorded press may have an empty text. Such a key must
  // yield no character rather than fall back to the US layout.
  bool found = false;
  for (auto it = queue.keyTexts.begin(); it != queue.keyTexts.end(); ++it) {
    // Two presses of one key can have equal wParam and lParam, so the time tells them apart. The
    // program has to pass the message on unchanged for this to match. The entry is erased so that
    // each text is used once.
    if (it->hwnd == msg->hwnd && it->wParam == msg->wParam && it->lParam == msg->lParam && it->time == msg->time) {
      text = std::move(it->text);
      queue.keyTexts.erase(it);
      found = true;
      break;
    }
  }
  // A key message that no keyboard produced (posted by a program): the
  // character of the key on a US layout without modifiers.
  if (!found) {
    const char16_t c = characterOfVirtualKey(static_cast<UINT>(msg->wParam));
    if (c) text += c;
  }
  // The character messages are the next ones the thread reads, in order
  // (a character outside the BMP gives its two surrogates).
  const UINT charMessage = id == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // Walks backwards because each push goes to the front: for "ab" first b and then a is pushed,
  // and the thread reads a, b. Testing before the decrement ends the loop at 0 without wrapping,
  // and an empty text pushes nothing.
  for (size_t i = text.size(); i-- > 0;) {
    MSG character{msg->hwnd, charMessage, static_cast<WPARAM>(text[i]), msg->lParam, msg->time, msg->pt};
    queue.posted.push_front(character);
  }
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // PeekMessageW puts the timer's callback into lParam. This test has to come before the one for a
  // null window, since thread timers have no window but still need their callback. A timer without
  // a callback goes to the window procedure below.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto window = findWindowLocked(msg->hwnd);
    if (!window || window->foreign) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window procedure may only run on the thread that owns the window; sendMessage is the way
    // to reach another thread's window.
    if (window->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
  }
  return callWindowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const MSG msg{hwnd, message, wParam, lParam, messageTime(), {0, 0}};
  if (!hwnd) {  // a thread message of the calling thread
    postMessageLocked(queueLocked(GetCurrentThreadId()), msg);
    return TRUE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (auto& slot : s.slots) {
      if (!slot || slot->foreign || !slot->topLevel()) continue;
      // Each top-level window, visible or not, gets its own copy with its own handle, as
      // DispatchMessageW finds the procedure by that handle.
      MSG copy = msg;
      copy.hwnd = slot->handle;
      postMessageLocked(queueLocked(slot->thread), copy);
    }
    return TRUE;
  }
  auto window = findWindowLocked(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window->foreign) {  // no message path into another process
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  postMessageLocked(queueLocked(window->thread), msg);
  return TRUE;
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    // The handles are collected first because sendMessage takes the lock itself and the procedures
    // may create or destroy windows, which would disturb a walk over the slots. A window destroyed
    // meanwhile makes its send return 0, and the loop goes on.
    std::vector<HWND> targets;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      for (auto& slot : state().slots)
        if (slot && !slot->foreign && slot->topLevel()) targets.push_back(slot->handle);
    }
    for (HWND target : targets) sendMessage(target, message, wParam, lParam);
    return 0;
  }
  return sendMessage(hwnd, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> guard(state().lock);
  ThreadQueue& queue = queueLocked(GetCurrentThreadId());
  // Quitting is a flag and not a queued message, which lets messages already posted be read first.
  // A second call before the flag is read only replaces the exit code.
  queue.quit = true;
  queue.quitCode = exitCode;
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  elapse = std::clamp(elapse, kMinimumTimerElapse, kMaximumTimerElapse);
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const DWORD me = GetCurrentThreadId();
  if (hwnd) {
    auto window = findWindowLocked(hwnd);
    if (!window || window->foreign) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The timer is stored in the calling thread's queue, and only that thread's PeekMessageW looks
    // there, so the window must belong to the same thread.
    if (window->thread != me) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  ThreadQueue& queue = queueLocked(me);
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(elapse);
  if (!hwnd) {
    // Thread timers: an existing id of this thread is reset, else a new id.
    if (id) {
      for (Timer& timer : queue.timers) {
        if (!timer.hwnd && timer.id == id) {
          timer = Timer{nullptr, id, elapse, proc, due};
          return id;
        }
      }
    }
    // 0 is skipped because it is SetTimer's failure value. Ids in use by this thread's other
    // windowless timers are skipped so that KillTimer finds exactly one.
    UINT_PTR fresh;
    for (;;) {
      fresh = s.nextThreadTimer++;
      if (fresh == 0) continue;
      bool used = false;
      for (const Timer& timer : queue.timers) used = used || (!timer.hwnd && timer.id == fresh);
      if (!used) break;
    }
    queue.timers.push_back(Timer{nullptr, fresh, elapse, proc, due});
    return fresh;
  }
  // A window timer is identified by window and id together. Setting it again replaces interval and
  // callback and restarts the wait from now.
  for (Timer& timer : queue.timers) {
    if (timer.hwnd == hwnd && timer.id == id) {
      timer = Timer{hwnd, id, elapse, proc, due};
      return id ? id : 1;
    }
  }
  queue.timers.push_back(Timer{hwnd, id, elapse, proc, due});
  // A window timer may have the id 0 and is stored and killed under it; the return value is 1
  // because 0 would mean failure.
  return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> guard(state().lock);
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    auto window = findWindowLocked(hwnd);
    if (!window || window->foreign) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Unlike SetTimer, this accepts a window of another thread and searches the owner's queue.
    // WM_TIMER is generated on reading and never queued here, so no leftover message has to be
    // removed.
    thread = window->thread;
  }
  ThreadQueue& queue = queueLocked(thread);
  for (auto it = queue.timers.begin(); it != queue.timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      queue.timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off:
      // 0xF063 is treated as 0xF060, SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 says that Alt is held. The close takes the usual path through WM_SYSCOMMAND and
      // WM_CLOSE, so the program can intercept it at either step.
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Beginning and ending the paint empties the update rectangle. Without it PeekMessageW would
      // report WM_PAINT again and again for a window that does not paint itself.
      if (BeginPaint(hwnd, &paint)) EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      RECT client{};
      {
        // Brush and rectangle are copied under the lock and the filling happens outside it. A
        // result of 0 tells the caller that the background was not erased.
        std::lock_guard<std::mutex> guard(state().lock);
        auto window = findWindowLocked(hwnd);
        if (!window || !window->windowClass) return 0;
        brush = window->windowClass->background;
        client = clientRectOf(*window);
      }
      if (!brush) return 0;
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    // WM_MOVE and WM_SIZE are derived here, so a procedure that handles this message without
    // passing it on does not get them from here.
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      LPARAM moveParam = 0, sizeParam = 0;
      WPARAM type = SIZE_RESTORED;
      {
        std::lock_guard<std::mutex> guard(state().lock);
        auto window = findWindowLocked(hwnd);
        if (!window || window->foreign) return 0;
        // A top-level window reports its client origin in screen coordinates, a child relative to
        // its parent: a child at left 10 with a frame of 2 reports 12. Only left and top are used,
        // hence the zeros.
        RECT origin = window->topLevel() ? clientScreenRectLocked(*window)
                                         : RECT{window->rect.left + window->frame.left, window->rect.top + window->frame.top, 0, 0};
        moveParam = pointLParam(origin.left, origin.top);
        const RECT client = clientRectOf(*window);
        type = sizeType(*window);
        sizeParam = window->minimized ? 0 : MAKELPARAM(client.right, client.bottom);
        // Set before the messages go out, so a handler of WM_MOVE or WM_SIZE already finds it set.
        if (!(pos->flags & SWP_NOCLIENTMOVE) || !(pos->flags & SWP_NOCLIENTSIZE)) window->sizeMoveSent = true;
      }
      if (!(pos->flags & SWP_NOCLIENTMOVE)) SendMessageW(hwnd, WM_MOVE, 0, moveParam);
      if (!(pos->flags & SWP_NOCLIENTSIZE)) SendMessageW(hwnd, WM_SIZE, type, sizeParam);
      return 0;
    }
    case WM_SETCURSOR: {
      if (LOWORD(lParam) != HTCLIENT) return FALSE;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<std::mutex> guard(state().lock);
        auto window = findWindowLocked(hwnd);
        if (window && window->windowClass) cursor = window->windowClass->cursor;
      }
      if (!cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_NCHITTEST: {
      // The macros keep the sign, which matters for monitors left of or above the primary, where
      // screen coordinates are negative.
      const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      std::lock_guard<std::mutex> guard(state().lock);
      auto window = findWindowLocked(hwnd);
      if (!window) return HTNOWHERE;
      const RECT client = clientScreenRectLocked(*window);
      const RECT outer = windowScreenRectLocked(*window);
      auto inside = [&point](const RECT& r) { return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom; };
      // The client area lies within the outer rectangle and must be tested first. With the client
      // starting at y = 31, a point in the frame at y = 10 is caption, while one on the side
      // border at y = 100 gives HTNOWHERE.
      if (inside(client)) return HTCLIENT;
      if (inside(outer)) return point.y < client.top ? HTCAPTION : HTNOWHERE;
      return HTNOWHERE;
    }
    case WM_SETTEXT:
      storeWindowTitle(hwnd, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(state().lock);
      auto window = findWindowLocked(hwnd);
      return window ? static_cast<LRESULT>(window->title.size()) : 0;
    }
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    default:
      return 0;
  }
}

}  // extern "C"
