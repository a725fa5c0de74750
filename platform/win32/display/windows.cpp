// Window classes and windows: creation and destruction with their message
// order, showing, minimising and restoring, activation, placement, window
// longs, titles, FindWindowW (also across processes through the backend).
//
// Window procedures run on the window's thread and never under the lock;
// each function gathers what it needs under the lock, lets go, then sends.
#include "user_internal.h"

#include <algorithm>
#include <cstring>

namespace vn::user {
namespace {

// These three bits live as separate booleans in Window, so they are stripped from the style
// whenever it is stored and put back by composedStyle when it is read.
constexpr DWORD kStateStyles = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
constexpr int kCascadeStep = 26;
// Counts default-placed overlapped windows. CreateWindowExW reads and advances it while holding
// the lock.
int gCascade = 0;

// The caller holds the lock. Null if the class is not registered. The atom test has to come before
// wideString, because an atom passed as a name is a small integer and not a pointer that can be
// read.
std::shared_ptr<WindowClass> findClassLocked(LPCWSTR name) {
  UserState& s = state();
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    // The map is keyed by name, so finding an atom takes a scan over the classes.
    for (auto& [key, cls] : s.classes)
      if (cls->atom == atom) return cls;
    return nullptr;
  }
  auto it = s.classes.find(classKey(wideString(name)));
  return it == s.classes.end() ? nullptr : it->second;
}

// Rebuilds the style an application expects to see from the stored bits and the three state
// booleans. A visible, minimised popup gives WS_POPUP | WS_VISIBLE | WS_MINIMIZE.
DWORD composedStyle(const Window& w) {
  return w.style | (w.visible ? WS_VISIBLE : 0) | (w.minimized ? WS_MINIMIZE : 0) | (w.maximized ? WS_MAXIMIZE : 0);
}

// Returns handles and not pointers, since the callers send messages after letting go of the lock
// and a window may be gone by then. Windows already being destroyed are left out.
std::vector<HWND> topLevelWindowsOfThreadLocked(DWORD thread) {
  std::vector<HWND> list;
  for (auto& slot : state().slots)
    if (slot && !slot->foreign && slot->topLevel() && slot->thread == thread && !slot->destroying) list.push_back(slot->handle);
  return list;
}

// Windows in the middle of destruction still count until their handle is released. Creation
// compares the result with 1 and finishDestroy with 0 to tell the backend when a class gains its
// first or loses its last top-level window.
int classTopLevelCountLocked(const std::shared_ptr<WindowClass>& cls) {
  int count = 0;
  for (auto& slot : state().slots)
    if (slot && !slot->foreign && slot->topLevel() && slot->windowClass == cls) ++count;
  return count;
}

// Sends WM_WINDOWPOSCHANGED for a change the application did not ask for
// (minimise, restore, the window manager), with the Windows flags telling
// whether the client area moved or changed size.
void sendPositionChanged(HWND hwnd, const RECT& oldClient, UINT extraFlags) {
  WINDOWPOS pos{};
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto w = findWindowLocked(hwnd);
    if (!w) return;
    // The caller took oldClient before changing the window, and this is the same rectangle after
    // the change. The flags come from comparing the two. Moving a client area from
    // (10,10)-(110,60) to (30,10)-(130,60) leaves the move flags clear and sets the no-size flags,
    // as it is still 100 by 50.
    const RECT client = clientScreenRectLocked(*w);
    pos.hwnd = hwnd;
    pos.x = w->rect.left;
    pos.y = w->rect.top;
    pos.cx = w->rect.right - w->rect.left;
    pos.cy = w->rect.bottom - w->rect.top;
    pos.flags = SWP_NOZORDER | SWP_NOACTIVATE | extraFlags;
    if (client.left == oldClient.left && client.top == oldClient.top) pos.flags |= SWP_NOCLIENTMOVE | SWP_NOMOVE;
    // A state change keeps the no-size flags clear even if the size is equal, so minimising and
    // restoring still reach the window as a size change.
    if (client.right - client.left == oldClient.right - oldClient.left &&
        client.bottom - client.top == oldClient.bottom - oldClient.top && !(extraFlags & SWP_STATECHANGED))
      pos.flags |= SWP_NOCLIENTSIZE | SWP_NOSIZE;
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Removes everything of a window once its messages are out.
void finishDestroy(HWND hwnd) {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto w = findWindowLocked(hwnd);
  if (!w) return;
  // Timers, posted messages and pending key texts are dropped from the queue of the window's own
  // thread, so nothing left in it names a handle that no longer exists.
  ThreadQueue& queue = queueLocked(w->thread);
  std::erase_if(queue.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
  std::erase_if(queue.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  std::erase_if(queue.keyTexts, [hwnd](const KeyText& k) { return k.hwnd == hwnd; });
  if (w->native || w->backendData) backendLocked().destroyWindow(*w);
  // No messages go out here. DestroyWindow has normally moved the activation already; this covers
  // a window that is still active at the end, such as a child tree's or a failed creation's.
  if (s.activeWindow == hwnd) {
    s.activeWindow = nullptr;
    s.appActive = false;
  }
  // The class and the top-level state are read before the handle is released. The count below has
  // to come after the release, or the window would count itself and the class would never reach
  // zero.
  auto cls = w->windowClass;
  const bool topLevel = w->topLevel();
  releaseHandleLocked(hwnd);
  if (cls) {
    --cls->windowCount;
    if (topLevel && classTopLevelCountLocked(cls) == 0) backendLocked().classInUse(cls->key, false);
  }
}

// The order is WM_DESTROY to the parent, then the whole of each child, then WM_NCDESTROY to the
// parent. For A with child B: A WM_DESTROY, B WM_DESTROY, B WM_NCDESTROY, A WM_NCDESTROY. A parent
// can therefore still reach its children while it handles WM_DESTROY.
void destroyTree(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto w = findWindowLocked(hwnd);
    if (!w) return;
    // Set before the first message, so that a DestroyWindow call from inside the handler returns
    // at once and the window is no longer picked for activation.
    w->destroying = true;
  }
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  {
    // The children are gathered after WM_DESTROY, because the handler may have created or
    // destroyed some. The parent field also holds the owner of a top-level window, so owned
    // windows are destroyed along with the children.
    std::lock_guard<std::mutex> guard(state().lock);
    for (auto& slot : state().slots)
      if (slot && !slot->foreign && slot->parent == hwnd && !slot->destroying) children.push_back(slot->handle);
  }
  // A child that disappeared while a sibling was being destroyed is no trouble: destroyTree looks
  // the handle up again and returns if it is unknown.
  for (HWND child : children) destroyTree(child);
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  finishDestroy(hwnd);
}

// The caller holds the lock. This accepts a window of any thread in the process and rejects
// unknown handles and proxies of foreign windows. Callers that need the calling thread to own the
// window, DestroyWindow and SetWindowPos, compare the thread themselves.
bool ownWindowOfThisThread(HWND hwnd, std::shared_ptr<Window>* out = nullptr) {
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (out) *out = w;
  return true;
}

// Gives a window of another process a local handle. An existing proxy with the same id and kind is
// reused, so finding the same window twice yields the same handle. The taskbar flag is part of the
// match, because the taskbar is stored with id 0.
std::shared_ptr<Window> foreignProxyLocked(uint64_t id, bool taskbar, const std::u16string& className) {
  for (auto& slot : state().slots)
    if (slot && slot->foreign && slot->taskbar == taskbar && slot->foreignId == id) return slot;
  auto proxy = std::make_shared<Window>();
  proxy->foreign = true;
  proxy->taskbar = taskbar;
  proxy->foreignId = id;
  proxy->className = className;
  proxy->style = WS_POPUP;
  proxy->visible = true;
  if (!allocateHandleLocked(proxy)) return nullptr;
  return proxy;
}

// The taskbar has no id to ask about, so it counts as alive as long as the backend can report its
// rectangle. The rectangle itself is thrown away.
bool foreignAliveLocked(Window& w) {
  RECT r;
  return w.taskbar ? backendLocked().taskbarRect(&r) : backendLocked().foreignWindowAlive(w.foreignId);
}

// Stores the title and passes it to the backend without sending a message, so code handling
// WM_SETTEXT can reach it without starting another WM_SETTEXT.
void setTitle(HWND hwnd, LPCWSTR text) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) return;
  w->title = wideString(text);
  if (w->native || w->backendData) backendLocked().updateTitle(*w);
}

}  // namespace

// ---- shared window operations ---------------------------------------------------------

void invalidateLocked(Window& window, const RECT* rect, bool erase) {
  // The rectangle is in client coordinates, and null means the whole client area. The part outside
  // the client area is cut off, and a result that is empty leaves the pending update as it was.
  const RECT client = clientRectOf(window);
  const RECT area = rect ? intersectRect(*rect, client) : client;
  if (rectEmpty(area)) return;
  // The update area is one rectangle, so it grows to enclose both. Adding (90,90)-(100,100) to
  // (0,0)-(10,10) leaves (0,0)-(100,100) to paint.
  window.update = unionRect(window.update, area);
  // Once a background erase is asked for it stays pending; a later call with erase false does not
  // cancel it.
  window.erase = window.erase || erase;
}

// Moves the activation to the top-level window above hwnd. The shared state changes first, under
// the lock, and the messages follow from the values gathered there. fromSystem means the window
// system has already given the focus, so the backend is not asked for it again.
void activateWindow(HWND hwnd, bool fromSystem) {
  UserState& s = state();
  HWND previous = nullptr;
  bool wasAppActive;
  bool minimized;
  std::vector<HWND> topLevels;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    while (w && !w->foreign && !w->topLevel()) w = findWindowLocked(w->parent);
    if (!w || w->foreign || w->destroying) return;
    hwnd = w->handle;
    // Repeated calls for the active window send nothing. As the state is stored before any message
    // goes out, a handler that activates the same window again also ends here.
    if (s.appActive && s.activeWindow == hwnd) return;
    wasAppActive = s.appActive;
    // When the application was inactive there is no previous window, so nobody is told of losing
    // an activation that deactivateApp already took away.
    previous = s.appActive ? s.activeWindow : nullptr;
    s.appActive = true;
    s.activeWindow = hwnd;
    minimized = w->minimized;
    topLevels = topLevelWindowsOfThreadLocked(w->thread);
    if (!fromSystem && (w->native || w->backendData)) backendLocked().requestFocus(*w);
  }
  // WM_ACTIVATEAPP goes out only when the whole application becomes active. Switching from A to B
  // inside an active application skips it: A gets WM_ACTIVATE and WM_KILLFOCUS, then B gets
  // WM_ACTIVATE and WM_SETFOCUS.
  if (!wasAppActive)
    for (HWND t : topLevels) SendMessageW(t, WM_ACTIVATEAPP, TRUE, 0);
  if (previous && previous != hwnd) {
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  // The low word says how the window was activated, the high word whether it is minimised.
  SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized ? 1 : 0), reinterpret_cast<LPARAM>(previous));
  SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
}

// Takes the activation from the whole application, with no window following. It has to run on the
// active window's thread and without the lock. The state is cleared before the messages, so a
// second call, also one from a handler, returns at the first test.
void deactivateApp() {
  UserState& s = state();
  HWND active;
  bool minimized = false;
  std::vector<HWND> topLevels;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.appActive) return;
    active = s.activeWindow;
    s.appActive = false;
    s.activeWindow = nullptr;
    // If the active window is already gone, the thread's list stays empty and no WM_ACTIVATEAPP is
    // sent.
    auto w = findWindowLocked(active);
    if (w) {
      minimized = w->minimized;
      topLevels = topLevelWindowsOfThreadLocked(w->thread);
    }
  }
  if (!active) return;
  SendMessageW(active, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, minimized ? 1 : 0), 0);
  for (HWND t : topLevels) SendMessageW(t, WM_ACTIVATEAPP, FALSE, 0);
  SendMessageW(active, WM_KILLFOCUS, 0, 0);
}

// Only the minimized flag changes. The window's rectangle is left alone, so restoring needs no
// saved position. A window that is already minimised gets no second round of messages.
void minimizeWindow(HWND hwnd) {
  UserState& s = state();
  RECT oldClient;
  bool wasActive;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    if (!w || w->foreign || w->minimized) return;
    // Taken before the flag changes, because sendPositionChanged compares it with the state
    // afterwards.
    oldClient = clientScreenRectLocked(*w);
    w->minimized = true;
    if (w->native || w->backendData) backendLocked().updateVisibility(*w);
    // Only noted here, because deactivateApp takes the lock itself and sends messages.
    wasActive = s.appActive && s.activeWindow == hwnd;
  }
  sendPositionChanged(hwnd, oldClient, SWP_NOMOVE | SWP_NOCLIENTMOVE | SWP_STATECHANGED);
  if (wasActive) deactivateApp();
}

// Undoes one state per call, minimised before maximised. A window that was maximised and then
// minimised comes back maximised; a second call then returns it to normalRect.
void restoreWindow(HWND hwnd, bool activate) {
  RECT oldClient;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto w = findWindowLocked(hwnd);
    if (!w || w->foreign) return;
    oldClient = clientScreenRectLocked(*w);
    if (w->minimized) {
      w->minimized = false;
      changed = true;
      if (w->native || w->backendData) backendLocked().updateVisibility(*w);
    } else if (w->maximized) {
      w->maximized = false;
      // normalRect was saved when the window was maximised, and SetWindowPos leaves it alone while
      // the window stays maximised.
      w->rect = w->normalRect;
      changed = true;
      if (w->native || w->backendData) backendLocked().updateGeometry(*w);
    }
    if (changed) invalidateLocked(*w, nullptr, true);
  }
  if (changed) sendPositionChanged(hwnd, oldClient, SWP_STATECHANGED);
  // Activation is asked for even if there was nothing to restore.
  if (activate) activateWindow(hwnd, false);
}

// Shared by ShowWindow's commands. The order is WM_SHOWWINDOW, the change itself, activation or
// deactivation, WM_WINDOWPOSCHANGED, and on the first show WM_SIZE and WM_MOVE. The lock is taken
// anew between the messages, and each time the window is looked up again, as a handler may have
// destroyed it.
void showWindowState(HWND hwnd, bool visible, bool activate) {
  UserState& s = state();
  bool sendSizeMove = false;
  bool hiddenActive = false;
  bool unchanged;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    if (!w || w->foreign) return;
    unchanged = w->visible == visible;
  }
  // Showing a visible window sends no show messages, but may still activate it. Hiding a hidden
  // one does nothing.
  if (unchanged) {
    if (visible && activate) activateWindow(hwnd, false);
    return;
  }
  SendMessageW(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    if (!w) return;
    w->visible = visible;
    if (w->native || w->backendData) backendLocked().updateVisibility(*w);
    if (visible) {
      // The first top-level window to be shown becomes the main window, and the time is kept with
      // it. SetWindowPos does the same for windows shown through its flags.
      if (w->topLevel() && !s.mainWindow) {
        s.mainWindow = hwnd;
        s.mainShownAt = Clock::now();
      }
      invalidateLocked(*w, nullptr, true);
      // Read and set in one locked step, so a nested show from one of the handlers below does not
      // send WM_SIZE and WM_MOVE a second time.
      sendSizeMove = !w->sizeMoveSent;
      w->sizeMoveSent = true;
    } else {
      hiddenActive = s.appActive && s.activeWindow == hwnd;
    }
  }
  if (hiddenActive) deactivateApp();
  // Windows activates a window it shows between WM_SHOWWINDOW and WM_WINDOWPOSCHANGED.
  if (visible && activate) activateWindow(hwnd, false);
  // Only the visibility changed, so the flags mark position, size and order as untouched. The
  // rectangle is still filled in below for handlers that read it regardless.
  WINDOWPOS pos{hwnd, nullptr, 0, 0, 0, 0,
                static_cast<UINT>((visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER |
                                  SWP_NOACTIVATE | SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE)};
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (auto w = findWindowLocked(hwnd)) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (sendSizeMove) {
    // The first show tells the window its size and place, as Windows does.
    LPARAM sizeParam = 0, moveParam = 0;
    WPARAM type = SIZE_RESTORED;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      auto w = findWindowLocked(hwnd);
      if (!w) return;
      const RECT client = clientRectOf(*w);
      // WM_MOVE carries the client origin: in screen coordinates for a top-level window, relative
      // to the parent for a child. Only left and top of this rectangle are used.
      const RECT origin = w->topLevel() ? clientScreenRectLocked(*w)
                                        : RECT{w->rect.left + w->frame.left, w->rect.top + w->frame.top, 0, 0};
      type = w->minimized ? SIZE_MINIMIZED : (w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
      // Width goes in the low word and height in the high word: 800 by 600 becomes 0x02580320.
      sizeParam = MAKELPARAM(client.right, client.bottom);
      // Coordinates can be negative on a monitor to the left of or above the primary one. The
      // casts keep them as 16-bit signed values: -1280 is stored as 0xFB00.
      moveParam = MAKELPARAM(static_cast<short>(origin.left), static_cast<short>(origin.top));
    }
    SendMessageW(hwnd, WM_SIZE, type, sizeParam);
    SendMessageW(hwnd, WM_MOVE, 0, moveParam);
  }
}

// Brings full-screen windows back in line with their monitors after a display change. A window
// still at 1920 by 1080 on a monitor that is now 1280 by 720 is moved to the new size. The targets
// are collected under the lock and applied after it, as SetWindowPos takes the lock and sends
// messages.
void refitFullScreenWindows() {
  struct Refit { HWND hwnd; RECT rect; };
  std::vector<Refit> refits;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // The index found below points into this list, so both have to come from the same locked
    // section.
    std::vector<MonitorDesc> monitors = monitorsLocked();
    for (auto& slot : state().slots) {
      if (!slot || slot->foreign || !slot->topLevel() || !isFullScreenStyle(slot->style, slot->exStyle)) continue;
      const int index = monitorIndexFromRectLocked(slot->rect, MONITOR_DEFAULTTONEAREST);
      if (index < 0) continue;
      const RECT& target = monitors[static_cast<size_t>(index)].rect;
      // Windows that already fit are skipped and get no position messages.
      if (memcmp(&target, &slot->rect, sizeof(RECT)) != 0) refits.push_back(Refit{slot->handle, target});
    }
  }
  for (const Refit& refit : refits) {
    runOnWindowThread(refit.hwnd, [refit] {
      SetWindowPos(refit.hwnd, nullptr, refit.rect.left, refit.rect.top, refit.rect.right - refit.rect.left,
                   refit.rect.bottom - refit.rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
}

// ---- system events -------------------------------------------------------------------

void systemActivate(HWND hwnd) {
  // Passes true, because the focus has already arrived from the window system and asking for it
  // again would be pointless.
  runOnWindowThread(hwnd, [hwnd] { activateWindow(hwnd, true); });
}

void systemDeactivate() {
  HWND active;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (!state().appActive) return;
    active = state().activeWindow;
  }
  // The active window is read under the lock only to choose the thread. deactivateApp tests the
  // state again when it runs, so an activation that has ended by then sends nothing.
  runOnWindowThread(active, [] { deactivateApp(); });
}

void systemMinimize(HWND hwnd) {
  runOnWindowThread(hwnd, [hwnd] { minimizeWindow(hwnd); });
}

void systemRestore(HWND hwnd) {
  runOnWindowThread(hwnd, [hwnd] { restoreWindow(hwnd, true); });
}

void systemClose(HWND hwnd) {
  // The close button: WM_SYSCOMMAND, which DefWindowProcW turns into WM_CLOSE.
  runOnWindowThread(hwnd, [hwnd] { SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); });
}

// Takes over a client position decided outside the application, in screen coordinates. The outer
// rectangle is derived from it by adding the frame: client (100,130)-(740,610) with margins 4, 30,
// 4 and 4 (left, top, right, bottom) gives (96,100)-(744,614).
void systemClientMoved(HWND hwnd, const RECT& clientScreen) {
  runOnWindowThread(hwnd, [hwnd, clientScreen] {
    RECT oldClient;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      auto w = findWindowLocked(hwnd);
      if (!w || w->foreign || !w->topLevel()) return;
      oldClient = clientScreenRectLocked(*w);
      // A report that matches the known position is dropped, so it does not cause another
      // WM_WINDOWPOSCHANGED.
      if (memcmp(&oldClient, &clientScreen, sizeof(RECT)) == 0) return;
      w->rect = RECT{clientScreen.left - w->frame.left, clientScreen.top - w->frame.top,
                     clientScreen.right + w->frame.right, clientScreen.bottom + w->frame.bottom};
    }
    sendPositionChanged(hwnd, oldClient, 0);
  });
}

// The area is in client coordinates. It is only added to the pending update here; no message is
// sent, so there is no need to switch to the window's thread.
void systemExposed(HWND hwnd, const RECT& area) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (w && !w->foreign) invalidateLocked(*w, &area, true);
}

void systemFrameExtents(HWND hwnd, const FrameMargins& frame) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  // WS_CAPTION is made of two bits, one of which is WS_BORDER, so the test compares with the full
  // mask. A window with just a border does not take the window manager's margins.
  if (!w || w->foreign || (w->style & WS_CAPTION) != WS_CAPTION || w->frame == frame) return;
  // The client area stays where the window manager put it; the outer
  // rectangle grows or shrinks around it.
  const RECT client = clientScreenRectLocked(*w);
  w->frame = frameFor(w->style, w->exStyle, w->menu != nullptr, frame);
  w->rect = RECT{client.left - w->frame.left, client.top - w->frame.top, client.right + w->frame.right,
                 client.bottom + w->frame.bottom};
}

// Full-screen windows are refitted before the new mode is announced. Each top-level window then
// gets WM_DISPLAYCHANGE on its own thread, with the colour depth in wParam and the primary
// monitor's size in lParam.
void systemDisplayChanged() {
  refitFullScreenWindows();
  std::vector<HWND> targets;
  WPARAM bits;
  // Stays 0 if no monitor is marked as primary.
  LPARAM size = 0;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    bits = static_cast<WPARAM>(backendLocked().desktopBitsPerPixel());
    for (const MonitorDesc& m : monitorsLocked())
      if (m.primary) size = MAKELPARAM(m.rect.right - m.rect.left, m.rect.bottom - m.rect.top);
    for (auto& slot : state().slots)
      if (slot && !slot->foreign && slot->topLevel()) targets.push_back(slot->handle);
  }
  for (HWND target : targets)
    runOnWindowThread(target, [target, bits, size] { SendMessageW(target, WM_DISPLAYCHANGE, bits, size); });
}

}  // namespace vn::user

using namespace vn::user;

extern "C" {

// ---- classes ------------------------------------------------------------------------

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  // The structure size has to match exactly. An atom cannot serve as the name, because classes are
  // stored by name. Negative extra sizes are refused, as cbWndExtra is later converted to size_t,
  // where -1 would become a huge length.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
      !wc->lpszClassName[0] || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto cls = std::make_shared<WindowClass>();
  cls->name = wideString(wc->lpszClassName);
  cls->key = classKey(cls->name);
  // Names are compared by their key, not by their spelling. FindWindowW matches Shell_TrayWnd as
  // SHELL_TRAYWND, so names that differ only in case collide here.
  if (s.classes.count(cls->key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->classExtra = wc->cbClsExtra;
  cls->windowExtra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->smallIcon = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  cls->atom = s.nextAtom++;
  // On wrapping, the counter goes back to 0xC000, the start of the range Windows uses for string
  // atoms. It must not stay at 0, which callers read as failure.
  if (s.nextAtom == 0) s.nextAtom = 0xC000;
  s.classes[cls->key] = cls;
  return cls->atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE) {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto cls = findClassLocked(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // CreateWindowExW raises the count and finishDestroy lowers it, so a window still handling
  // WM_DESTROY keeps its class registered.
  if (cls->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(cls->key);
  return TRUE;
}

// ---- creation and destruction ---------------------------------------------------------

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  UserState& s = state();
  // The caller's style is kept for CREATESTRUCTW and for deciding at the end whether to show the
  // window, since the working copy loses WS_VISIBLE below.
  const DWORD requestedStyle = style;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    DisplayBackend& display = backendLocked();
    if (display.kind() == VnDisplayBackend::None) {  // VN_DISPLAY=x11 and no X display
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    auto cls = findClassLocked(className);
    if (!cls) {
      SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
      return nullptr;
    }
    // HWND_MESSAGE is a marker and not a real handle, so it is replaced by null before the parent
    // lookup. Such a window gets a handle and messages but no window in the backend.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly) parent = nullptr;
    if (parent && !findWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent && !messageOnly) {
      SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
      return nullptr;
    }
    // An overlapped window always has a caption, as on Windows.
    if (!(style & (WS_POPUP | WS_CHILD))) {
      style |= WS_CAPTION | WS_CLIPSIBLINGS;
      exStyle |= WS_EX_WINDOWEDGE;
    }
    // A new window starts hidden and neither minimised nor maximised. WS_VISIBLE is honoured only
    // after WM_CREATE, through ShowWindow.
    style &= ~kStateStyles;

    auto w = std::make_shared<Window>();
    w->thread = GetCurrentThreadId();
    w->windowClass = cls;
    w->className = cls->name;
    // Each window has its own copy of the procedure, so replacing it through GWLP_WNDPROC leaves
    // other windows of the class alone.
    w->proc = cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    w->parent = parent;
    w->instance = instance;
    w->title = wideString(windowName);
    w->extra.assign(static_cast<size_t>(cls->windowExtra), 0);
    // For a child window the menu argument carries its numeric id, not a menu.
    if (style & WS_CHILD) {
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->menu = menu;
    }
    if (!w->topLevel() || messageOnly) {
      // A default x also overrides y, and a default width also overrides height. Outside the
      // top-level case the defaults are simply 0.
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    } else {
      std::vector<MonitorDesc> monitors = monitorsLocked();
      // Used if no monitor is marked as primary.
      RECT work{0, 0, 1024, 768};
      for (const MonitorDesc& m : monitors)
        if (m.primary) work = m.work;
      if (x == CW_USEDEFAULT) {
        if (style & WS_POPUP) {
          x = y = 0;
        } else {
          // Overlapped windows are placed diagonally, with eight steps before starting over: the
          // first is at offset 0, the third at 52, the eighth at 182 and the ninth at 0 again.
          const int step = kCascadeStep * (gCascade++ % 8);
          x = work.left + step;
          y = work.top + step;
        }
      }
      if (width == CW_USEDEFAULT) {
        // Three quarters of the work area: 1920 by 1040 gives 1440 by 780. Popups get an empty
        // rectangle.
        width = (style & WS_POPUP) ? 0 : static_cast<int>((work.right - work.left) * 3 / 4);
        height = (style & WS_POPUP) ? 0 : static_cast<int>((work.bottom - work.top) * 3 / 4);
      }
    }
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->frame = frameFor(style, exStyle, w->menu != nullptr, display.captionFrame());
    // A window with a full-screen style takes the rectangle of the nearest monitor, whatever size
    // was asked for.
    if (w->topLevel() && !messageOnly && isFullScreenStyle(style, exStyle)) {
      const int monitor = monitorIndexFromRectLocked(w->rect, MONITOR_DEFAULTTONEAREST);
      if (monitor >= 0) w->rect = monitorsLocked()[static_cast<size_t>(monitor)].rect;
    }
    w->normalRect = w->rect;
    hwnd = allocateHandleLocked(w);
    if (!hwnd) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->imeContext = reinterpret_cast<HIMC>(hwnd);  // each window's default input context
    ++cls->windowCount;
    // The new window already has its slot, so it is included in the count, and 1 means it is the
    // first top-level window of its class. finishDestroy sends the matching false.
    if (w->topLevel() && !messageOnly) {
      display.createWindow(*w);
      if (classTopLevelCountLocked(cls) == 1) display.classInUse(cls->key, true);
    }
  }

  // CREATESTRUCTW lists height before width and y before x. The values are those after the
  // defaults were filled in, while the style is the one the caller passed.
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(requestedStyle),
                       windowName, className, exStyle};
  // Refusing WM_NCCREATE ends the window early: it gets WM_NCDESTROY but no WM_DESTROY, because
  // WM_CREATE was never sent.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    finishDestroy(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A window that answers -1 has seen both creation messages, so it goes through the full
  // destruction order.
  if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The handler may have destroyed the window itself, and so may a handler during the show below.
  // The caller then gets null and not a dead handle.
  if (!IsWindow(hwnd)) return nullptr;
  if (requestedStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  UserState& s = state();
  bool wasActive;
  HWND successor = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<Window> w;
    if (!ownWindowOfThisThread(hwnd, &w)) return FALSE;
    // The messages must run on the window's thread, so a call from another thread is refused and
    // not passed on.
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return FALSE;
    wasActive = s.appActive && s.activeWindow == hwnd;
    // The loop does not stop at the first match, so the last suitable window in slot order is
    // taken. Without one, the whole application is deactivated further down.
    if (wasActive) {
      // Another visible top-level window of the thread takes the activation.
      for (auto& slot : s.slots)
        if (slot && !slot->foreign && slot->topLevel() && slot->handle != hwnd && slot->visible && !slot->destroying &&
            slot->thread == w->thread && !slot->minimized)
          successor = slot->handle;
    }
  }
  bool visible;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    visible = w && w->visible;
    // The window is hidden before its messages start, so it is off the screen while its handlers
    // run.
    if (visible) {
      w->visible = false;
      if (w->native || w->backendData) backendLocked().updateVisibility(*w);
    }
  }
  if (visible) {
    WINDOWPOS pos{hwnd, nullptr, 0, 0, 0, 0,
                  SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE};
    SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }
  // This happens before destroyTree marks the window, while it is still a normal window that can
  // receive WM_ACTIVATE and WM_KILLFOCUS.
  if (wasActive) {
    if (successor) {
      activateWindow(successor, false);
    } else {
      deactivateApp();
    }
  }
  destroyTree(hwnd);
  return TRUE;
}

// ---- showing -------------------------------------------------------------------------

BOOL WINAPI ShowWindow(HWND hwnd, int command) {
  // The state is read before the command runs. The commands below choose by it, and the return
  // value is the earlier visibility, not a sign of success.
  bool wasVisible, minimized, maximized;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    std::shared_ptr<Window> w;
    if (!ownWindowOfThisThread(hwnd, &w)) return FALSE;
    wasVisible = w->visible;
    minimized = w->minimized;
    maximized = w->maximized;
  }
  switch (command) {
    case SW_HIDE:
      showWindowState(hwnd, false, false);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      // Minimised windows stay visible in the Win32 sense, so the window is shown first, without
      // activation, and then minimised.
      showWindowState(hwnd, true, false);
      minimizeWindow(hwnd);
      break;
    case SW_SHOWMAXIMIZED: {
      showWindowState(hwnd, true, false);
      // Uses the state from before the command. The window leaves the minimised state first; if it
      // was maximised underneath, it is then still maximised and the block below skips it.
      if (minimized) restoreWindow(hwnd, false);
      RECT oldClient{};
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(state().lock);
        auto w = findWindowLocked(hwnd);
        if (w && !w->maximized && w->topLevel()) {
          oldClient = clientScreenRectLocked(*w);
          const int monitor = monitorIndexFromRectLocked(w->rect, MONITOR_DEFAULTTONEAREST);
          if (monitor >= 0) {
            // The rectangle has to be saved before it is replaced, as restoreWindow returns to it.
            // The work area is used and not the whole monitor, so the space reserved for a taskbar
            // stays free.
            w->normalRect = w->rect;
            w->maximized = true;
            w->rect = monitorsLocked()[static_cast<size_t>(monitor)].work;
            if (w->native || w->backendData) backendLocked().updateGeometry(*w);
            invalidateLocked(*w, nullptr, true);
            changed = true;
          }
        }
      }
      if (changed) sendPositionChanged(hwnd, oldClient, SWP_STATECHANGED);
      activateWindow(hwnd, false);
      break;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      // A window in its normal state has nothing to restore, so it is only shown and activated.
      if (minimized || maximized) {
        showWindowState(hwnd, true, false);
        restoreWindow(hwnd, true);
      } else {
        showWindowState(hwnd, true, true);
      }
      break;
    case SW_SHOWNOACTIVATE:
      showWindowState(hwnd, true, false);
      if (minimized || maximized) restoreWindow(hwnd, false);
      break;
    case SW_SHOWNA:
      showWindowState(hwnd, true, false);
      break;
    case SW_SHOW:
    // Commands not listed above act like SW_SHOW.
    default:
      showWindowState(hwnd, true, true);
      break;
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    std::shared_ptr<Window> w;
    if (!ownWindowOfThisThread(hwnd, &w)) return FALSE;
    // Nothing to paint counts as success. Otherwise WM_PAINT is sent directly, so the painting is
    // done when this call returns.
    if (!w->visible || w->minimized || rectEmpty(w->update)) return TRUE;
  }
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w) return FALSE;
  // A window of another process can vanish without notice here. Its proxy is checked when asked
  // about, and a dead one gives up its handle at this point.
  if (w->foreign && !foreignAliveLocked(*w)) {
    releaseHandleLocked(hwnd);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  // A child is visible only if its ancestors are too. The walk ends at the first hidden window or
  // at the top-level one; a top-level window's owner is not considered.
  auto w = findWindowLocked(hwnd);
  while (w && w->visible && !w->foreign && !w->topLevel()) w = findWindowLocked(w->parent);
  return w && w->visible ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  return w && w->minimized ? TRUE : FALSE;
}

BOOL WINAPI IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  return w && w->maximized ? TRUE : FALSE;
}

// Searches this process first, then the taskbar, then asks the backend for windows of other
// processes. A null argument matches anything, and both names are compared by key.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  DisplayBackend& display = backendLocked();
  std::u16string key;
  std::u16string name;
  if (className) {
    // An atom is turned back into a name through this process's classes, so an atom unknown here
    // finds nothing.
    if (IS_INTRESOURCE(className)) {
      auto cls = findClassLocked(className);
      if (!cls) return nullptr;
      name = cls->name;
    } else {
      name = wideString(className);
    }
    key = classKey(name);
  }
  const std::u16string title = wideString(windowName);
  const std::u16string titleKey = classKey(title);
  for (auto& slot : s.slots) {
    if (!slot || slot->foreign || !slot->topLevel() || slot->destroying) continue;
    if (className && classKey(slot->className) != key) continue;
    if (windowName && classKey(slot->title) != titleKey) continue;
    return slot->handle;
  }
  // The taskbar is represented by a proxy that exists only while the backend can report its
  // rectangle. Asking for a title as well skips this case.
  if (className && key == u"SHELL_TRAYWND" && !windowName) {
    RECT bar;
    if (!display.taskbarRect(&bar)) return nullptr;
    auto proxy = foreignProxyLocked(0, true, u"Shell_TrayWnd");
    if (!proxy) return nullptr;
    proxy->rect = bar;
    return proxy->handle;
  }
  uint64_t id = 0;
  // A null title pointer means that any title will do, which is different from searching for an
  // empty title.
  if (!display.findForeignWindow(name, windowName ? &title : nullptr, &id)) return nullptr;
  auto proxy = foreignProxyLocked(id, false, name);
  if (!proxy) return nullptr;
  if (windowName) proxy->title = title;
  return proxy->handle;
}

// ---- window longs and text ---------------------------------------------------------

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    // The cast through LONG extends the sign on 64-bit builds: WS_POPUP, 0x80000000, comes back as
    // 0xFFFFFFFF80000000.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(composedStyle(*w)));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // What remains is an offset into the window's extra bytes, and the whole value has to fit. With
  // 16 extra bytes and 8-byte values, offset 8 is accepted and 9 is refused. memcpy is used
  // because the offset need not be aligned.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  memcpy(&value, w->extra.data() + index, sizeof value);
  return value;
}

// Style changes are announced by messages before and after, so they take their own path with the
// lock released in between. The other values are swapped under a single lock without messages.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT change{};
    bool wasVisible;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      std::shared_ptr<Window> w;
      if (!ownWindowOfThisThread(hwnd, &w)) return 0;
      change.styleOld = index == GWL_STYLE ? composedStyle(*w) : w->exStyle;
      change.styleNew = static_cast<DWORD>(value);
      wasVisible = w->visible;
    }
    // The handler may edit styleNew, so the value is read from the structure again afterwards.
    SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    bool visibilityChanged = false;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      auto w = findWindowLocked(hwnd);
      if (!w) return 0;
      if (index == GWL_STYLE) {
        // The style's visible bit is the window's visibility, as on Windows;
        // the frame follows the new style at the next SetWindowPos.
        w->style = change.styleNew & ~kStateStyles;
        // The minimise and maximise bits of the new style are dropped; only the visible bit
        // affects the window's state. This path sends neither WM_SHOWWINDOW nor
        // WM_WINDOWPOSCHANGED.
        const bool visible = (change.styleNew & WS_VISIBLE) != 0;
        if (visible != wasVisible) {
          w->visible = visible;
          visibilityChanged = true;
          if (w->native || w->backendData) backendLocked().updateVisibility(*w);
          if (visible) invalidateLocked(*w, nullptr, true);
        }
      } else {
        w->exStyle = change.styleNew;
      }
    }
    SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    (void)visibilityChanged;
    // An old value of 0 looks the same as a failure, so the last error is cleared to let callers
    // tell the two apart.
    SetLastError(0);
    return static_cast<LONG_PTR>(static_cast<LONG>(change.styleOld));
  }
  std::lock_guard<std::mutex> guard(state().lock);
  std::shared_ptr<Window> w;
  if (!ownWindowOfThisThread(hwnd, &w)) return 0;
  SetLastError(0);
  LONG_PTR old;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->parent);
      // A child keeps its parent; the call then only returns the current one.
      if (w->topLevel()) w->parent = reinterpret_cast<HWND>(value);  // the owner of a top-level window
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      break;
  }
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  memcpy(&old, w->extra.data() + index, sizeof old);
  memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

LONG WINAPI GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }

LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value) {
  // Styles are bit patterns and are widened without sign, while other values keep their sign, so a
  // user value of -1 stays -1 when stored as LONG_PTR.
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, index == GWL_STYLE || index == GWL_EXSTYLE
                                                                ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                : static_cast<LONG_PTR>(value)));
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (!ownWindowOfThisThread(hwnd)) return FALSE;
  }
  // The text goes through the window procedure, so a subclassed window can see or change it. The
  // result of the message is not passed on to the caller.
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

namespace {
// The title or the class name of a window, cut to the buffer as Win32 does.
int CopyWindowText(HWND hwnd, std::u16string vn::user::Window::*field, LPWSTR buffer, int capacity) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // This test also protects the subtraction below: with a capacity of 0, capacity - 1 would become
  // a huge size_t.
  if (!buffer || capacity <= 0) return 0;
  const std::u16string& text = (*w).*field;
  // One place is kept for the terminating zero, which the return value does not count. "Notepad"
  // with a capacity of 4 gives "Not" and returns 3.
  const size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
  memcpy(buffer, text.data(), count * sizeof(WCHAR));
  buffer[count] = 0;
  return static_cast<int>(count);
}
}  // namespace

int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) {
  // Reads the stored title directly and sends no WM_GETTEXT, so it also works for a foreign proxy
  // and for windows of other threads.
  return CopyWindowText(hwnd, &vn::user::Window::title, buffer, capacity);
}

int WINAPI GetClassNameW(HWND hwnd, LPWSTR buffer, int capacity) {
  return CopyWindowText(hwnd, &vn::user::Window::className, buffer, capacity);
}

// ---- placement --------------------------------------------------------------------

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FrameMargins caption;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    caption = backendLocked().captionFrame();
  }
  // Works from the styles alone, without a window, using the same frameFor as real windows so that
  // the sizes agree. With margins 4, 30, 4 and 4, a client of (0,0)-(640,480) becomes
  // (-4,-30)-(644,484).
  const FrameMargins frame = frameFor(style, exStyle, menu != FALSE, caption);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Works in two locked steps with WM_WINDOWPOSCHANGING between them. The first fills in the
// request, the second applies whatever the handler left in pos and then rewrites pos to describe
// what really happened.
BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  UserState& s = state();
  WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
  {
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<Window> w;
    if (!ownWindowOfThisThread(hwnd, &w)) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      // Another thread's window changes when that thread looks at its queue.
      queueLocked(w->thread).systemEvents.push_back([=] { SetWindowPos(hwnd, insertAfter, x, y, cx, cy, flags); });
      // Returns success before the change has been made; the caller cannot tell from this when it
      // takes effect.
      return TRUE;
    }
    // Values the caller asked to ignore are replaced by the current ones, so the handler sees true
    // numbers and the rectangle below can be built without special cases.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));

  bool activate = false;
  bool becameVisible = false, becameHidden = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto w = findWindowLocked(hwnd);
    if (!w) return FALSE;
    DisplayBackend& display = backendLocked();
    const bool native = w->native || w->backendData;
    const RECT oldClient = clientScreenRectLocked(*w);
    const RECT oldRect = w->rect;
    bool styleChanged = false;
    // Only the two topmost markers change the extended style. For HWND_NOTOPMOST the backend
    // learns of it through updateStyle below and not through raise.
    if (!(pos.flags & SWP_NOZORDER)) {
      if (pos.hwndInsertAfter == HWND_TOPMOST) {
        styleChanged = !(w->exStyle & WS_EX_TOPMOST);
        w->exStyle |= WS_EX_TOPMOST;
      } else if (pos.hwndInsertAfter == HWND_NOTOPMOST) {
        styleChanged = (w->exStyle & WS_EX_TOPMOST) != 0;
        w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      }
      if (native && pos.hwndInsertAfter != HWND_NOTOPMOST) display.raise(*w, pos.hwndInsertAfter != HWND_BOTTOM);
    }
    const bool placed = !((pos.flags & SWP_NOMOVE) && (pos.flags & SWP_NOSIZE));
    // Style changes made through SetWindowLongPtrW reach the frame here. Calls that neither place
    // the window nor pass SWP_FRAMECHANGED keep the old margins.
    if ((pos.flags & SWP_FRAMECHANGED) || placed) {
      const FrameMargins frame = frameFor(w->style, w->exStyle, w->menu != nullptr, display.captionFrame());
      styleChanged = styleChanged || !(frame == w->frame) || (pos.flags & SWP_FRAMECHANGED);
      w->frame = frame;
    }
    RECT target{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    // Full-screen style: an undecorated topmost window covers its monitor.
    if (w->topLevel() && isFullScreenStyle(w->style, w->exStyle)) {
      const int monitor = monitorIndexFromRectLocked(target, MONITOR_DEFAULTTONEAREST);
      if (monitor >= 0) target = monitorsLocked()[static_cast<size_t>(monitor)].rect;
    }
    w->rect = target;
    // While maximised, the saved rectangle stays as it was, so restoring still has somewhere to
    // return to.
    if (!w->maximized) w->normalRect = target;
    if (native && styleChanged) display.updateStyle(*w);
    if (native) display.updateGeometry(*w);
    if ((pos.flags & SWP_SHOWWINDOW) && !w->visible) {
      w->visible = true;
      becameVisible = true;
      if (w->topLevel() && !s.mainWindow) {
        s.mainWindow = hwnd;
        s.mainShownAt = Clock::now();
      }
    }
    if ((pos.flags & SWP_HIDEWINDOW) && w->visible) {
      w->visible = false;
      becameHidden = true;
    }
    if (native && (becameVisible || becameHidden)) display.updateVisibility(*w);

    const RECT newClient = clientScreenRectLocked(*w);
    // The message reports the final rectangle and not the requested one. A full-screen window
    // asked to be 800 by 600 on a 1920 by 1080 monitor is told 1920 by 1080.
    pos.x = target.left;
    pos.y = target.top;
    pos.cx = target.right - target.left;
    pos.cy = target.bottom - target.top;
    // Flags are only added, for parts that turned out not to change. Client and outer rectangle
    // are compared separately, since a new frame can move one without the other.
    if (target.left == oldRect.left && target.top == oldRect.top) pos.flags |= SWP_NOMOVE;
    if (pos.cx == oldRect.right - oldRect.left && pos.cy == oldRect.bottom - oldRect.top) pos.flags |= SWP_NOSIZE;
    if (newClient.left == oldClient.left && newClient.top == oldClient.top) pos.flags |= SWP_NOCLIENTMOVE;
    const bool clientResized = newClient.right - newClient.left != oldClient.right - oldClient.left ||
                               newClient.bottom - newClient.top != oldClient.bottom - oldClient.top;
    if (!clientResized) pos.flags |= SWP_NOCLIENTSIZE;
    if ((clientResized || becameVisible) && !(flags & SWP_NOREDRAW)) invalidateLocked(*w, nullptr, true);
    // Activation stays within an application that is already active; placing a window never pulls
    // the application to the foreground.
    activate = !(flags & SWP_NOACTIVATE) && w->topLevel() && w->visible && s.appActive && s.activeWindow != hwnd;
  }
  if (becameHidden) {
    bool wasActive;
    {
      // Read again after the lock was released, and acted on outside it, because deactivateApp
      // locks and sends for itself.
      std::lock_guard<std::mutex> guard(s.lock);
      wasActive = s.appActive && s.activeWindow == hwnd;
    }
    if (wasActive) deactivateApp();
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (activate) activateWindow(hwnd, false);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // With repaint false the window still moves and gets its messages; only marking the client area
  // for painting is left out.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Foreign windows move without telling this process, so the rectangle is fetched on each call.
  // It is also kept in the proxy, where GetClientRect reads it.
  if (w->foreign) {
    if (w->taskbar) {
      if (!backendLocked().taskbarRect(&w->rect)) return FALSE;
    } else if (!backendLocked().foreignWindowRect(w->foreignId, &w->rect)) {
      return FALSE;
    }
    *rect = w->rect;
    return TRUE;
  }
  *rect = windowScreenRectLocked(*w);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // For a foreign window the whole last known rectangle counts as client area, moved to start at
  // 0,0. The backend is not asked here.
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->foreign ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : clientRectOf(*w);
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // With the client area starting at (104,130) on the screen, the point (10,5) becomes (114,135).
  // ScreenToClient subtracts the same origin.
  const RECT client = clientScreenRectLocked(*w);
  point->x += client.left;
  point->y += client.top;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> guard(state().lock);
  auto w = findWindowLocked(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT client = clientScreenRectLocked(*w);
  point->x -= client.left;
  point->y -= client.top;
  return TRUE;
}

// ---- activation ---------------------------------------------------------------------

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (!ownWindowOfThisThread(hwnd)) return FALSE;
  }
  // The result says only that the window exists in this process. The activation runs on the
  // window's thread, and the backend is asked for the focus there.
  runOnWindowThread(hwnd, [hwnd] { activateWindow(hwnd, false); });
  return TRUE;
}

// Knows only about this process: null while another application is active.
HWND WINAPI GetForegroundWindow(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().appActive ? state().activeWindow : nullptr;
}

HWND WINAPI GetActiveWindow(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (!state().appActive) return nullptr;
  // Unlike GetForegroundWindow, this answers only for the calling thread. If the active window
  // belongs to another thread, the result is null.
  auto w = findWindowLocked(state().activeWindow);
  return w && w->thread == GetCurrentThreadId() ? w->handle : nullptr;
}

}  // extern "C"

namespace vn::user {
void storeWindowTitle(HWND hwnd, LPCWSTR text) { setTitle(hwnd, text); }
}  // namespace vn::user
