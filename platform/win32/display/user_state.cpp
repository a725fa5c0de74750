// The process-wide window state, the backend choice, window handles and the
// small helpers (rectangles, text) the other files share.
#include "../kernel/kernel_internal.h"
#include "user_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vn::user {

// Holds the one process-wide UserState and the helpers that work on it: backend choice, the handle
// table, thread queues, rectangle and monitor arithmetic, and text conversion. The first call to
// backendLocked() opens a display backend, which then serves every caller until
// VnWin32ShutdownDisplay() drops it and lets the next call choose again. Functions ending in
// Locked expect the caller to hold state().lock. That mutex is not recursive, so code already
// holding it must use backendLocked(), because backend() takes the lock itself.
UserState& state() {
  static UserState* instance = new UserState;  // outlives static destructors of other files
  return *instance;
}

namespace {

// Null comes back only when VN_DISPLAY asks for x11 and no display opens; backendLocked() turns
// that into NoDisplay. An empty VN_DISPLAY counts as unset, and an unknown value is reported and
// then falls through to the DISPLAY test.
std::unique_ptr<DisplayBackend> chooseBackend() {
  const char* wanted = getenv("VN_DISPLAY");
  if (wanted && *wanted) {
    if (strcmp(wanted, "headless") == 0) return createHeadlessBackend();
    if (strcmp(wanted, "x11") == 0) {
      auto x11 = createX11Backend();
      if (x11) return x11;
      fprintf(stderr, "VN_DISPLAY=x11: the X display \"%s\" cannot be opened\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
      return nullptr;
    }
    fprintf(stderr, "VN_DISPLAY=%s: unknown display backend (x11 or headless); using the default choice\n", wanted);
  }
  const char* display = getenv("DISPLAY");
  if (display && *display) {
    auto x11 = createX11Backend();
    if (x11) return x11;
  }
  return createHeadlessBackend();
}

// A backend that has nothing: used when VN_DISPLAY=x11 cannot open, so that
// window creation fails instead of silently running headless.
class NoDisplay final : public DisplayBackend {
 public:
  VnDisplayBackend kind() const override { return VnDisplayBackend::None; }
  // With an empty list, monitorIndex() and monitorIndexFromRectLocked() answer -1 for every input.
  std::vector<MonitorDesc> monitors() override { return {}; }
  LONG changeMode(size_t, const DisplayMode*) override { return DISP_CHANGE_FAILED; }
  int desktopBitsPerPixel() override { return 32; }
  bool taskbarRect(RECT*) override { return false; }
  FrameMargins captionFrame() override { return kDefaultCaptionFrame; }
  void createWindow(Window&) override {}
  void destroyWindow(Window&) override {}
  void updateStyle(Window&) override {}
  void updateGeometry(Window&) override {}
  void updateVisibility(Window&) override {}
  void updateTitle(Window&) override {}
  void raise(Window&, bool) override {}
  void requestFocus(Window&) override {}
  void updateCursor(bool, HCURSOR) override {}
  void fillRect(Window&, const RECT&, COLORREF) override {}
  void setScreenSaverActive(bool) override {}
  void poll() override {}
  bool findForeignWindow(const std::u16string&, const std::u16string*, uint64_t*) override { return false; }
  bool foreignWindowAlive(uint64_t) override { return false; }
  bool foreignWindowRect(uint64_t, RECT*) override { return false; }
  void classInUse(const std::u16string&, bool) override {}
  void presented(HWND, const VnWin32FrameSource*) override {}
};

}  // namespace

DisplayBackend& backendLocked() {
  UserState& s = state();
  if (!s.backendChosen) {
    s.backendChosen = true;
    s.backend = chooseBackend();
    if (!s.backend) s.backend = std::make_unique<NoDisplay>();
  }
  return *s.backend;
}

DisplayBackend& backend() {
  // The guard covers only the choice; it is released on return, so the caller's use of the backend
  // runs without the lock.
  std::lock_guard<std::mutex> guard(state().lock);
  return backendLocked();
}

// ---- handles -------------------------------------------------------------------
// A handle is generation << 16 | slot, as on Windows, so that a stale handle
// of a destroyed window does not name the window that reuses its slot.

std::shared_ptr<Window> findWindowLocked(HWND hwnd) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
  const size_t index = value & 0xFFFF;
  UserState& s = state();
  // The table is indexed only after the value is known to fit 32 bits and the slot to exist.
  // Handle 0x00020005 means slot 5, generation 2; once slot 5 is reused its generation is 3, and
  // the old handle fails the next test.
  if (value == 0 || value > 0xFFFFFFFFu || index >= s.slots.size()) return nullptr;
  if (((value >> 16) & 0xFFFF) != s.generations[index]) return nullptr;
  return s.slots[index];
}

HWND allocateHandleLocked(const std::shared_ptr<Window>& window) {
  UserState& s = state();
  if (s.slots.empty()) {  // slot 0 stays unused so that no handle is null
    s.slots.emplace_back();
    s.generations.push_back(0);
  }
  size_t index;
  if (!s.freeSlots.empty()) {
    // The slot freed last is reused first, so the generation step below is what tells the new
    // window from the one just destroyed.
    index = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    // Indexes must fit the low 16 bits. The highest slot handed out is 0xFFFE, and a full table
    // gives null, with the window's handle field left alone.
    if (s.slots.size() >= 0xFFFF) return nullptr;
    index = s.slots.size();
    s.slots.emplace_back();
    s.generations.push_back(0);
  }
  uint16_t generation = static_cast<uint16_t>(s.generations[index] + 1);
  // After 0xFFFF the counter wraps to 0, which is skipped, so issued handles carry a generation
  // from 1 to 0xFFFF.
  if (generation == 0) generation = 1;
  s.generations[index] = generation;
  s.slots[index] = window;
  HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(generation) << 16 | index);
  window->handle = handle;
  return handle;
}

void releaseHandleLocked(HWND hwnd) {
  const size_t index = reinterpret_cast<uintptr_t>(hwnd) & 0xFFFF;
  UserState& s = state();
  // A stale or repeated release stops here. Otherwise the slot would enter freeSlots twice and
  // later be given to two windows.
  if (!findWindowLocked(hwnd)) return;
  // Drops only the table's reference; a caller still holding the shared_ptr keeps the Window
  // object alive.
  s.slots[index].reset();
  s.freeSlots.push_back(static_cast<uint16_t>(index));
}

std::shared_ptr<Window> windowFromNativeLocked(unsigned long native) {
  // Zero means no native window, so searching for it would match the first window that has none.
  if (native == 0) return nullptr;
  for (auto& slot : state().slots)
    if (slot && !slot->foreign && slot->native == native) return slot;
  return nullptr;
}

ThreadQueue& queueLocked(DWORD thread) {
  // The queue is created on first use. Each one sits behind a shared_ptr, so the returned
  // reference survives later map insertions and ends when shutdown clears the map.
  auto& entry = state().queues[thread];
  if (!entry) {
    entry = std::make_shared<ThreadQueue>();
    entry->thread = thread;
  }
  return *entry;
}

// ---- rectangles ------------------------------------------------------------------

bool rectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT unionRect(const RECT& a, const RECT& b) {
  // An empty rectangle adds nothing: joining (0,0,0,0) with (10,10,20,20) gives the second one,
  // not (0,0,20,20).
  if (rectEmpty(a)) return b;
  if (rectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT intersectRect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Disjoint inputs become all zero. monitorIndexFromRectLocked() relies on this, since a negative
  // width times a negative height would look like a positive area.
  if (rectEmpty(r)) return RECT{0, 0, 0, 0};
  return r;
}

RECT clientRectOf(const Window& window) {
  // An 816 x 639 window with margins 8, 31, 8, 8 has an 800 x 600 client area. A window smaller
  // than its frame is clamped to zero below.
  const LONG width = (window.rect.right - window.rect.left) - window.frame.left - window.frame.right;
  const LONG height = (window.rect.bottom - window.rect.top) - window.frame.top - window.frame.bottom;
  return RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

RECT windowScreenRectLocked(const Window& window) {
  RECT r = window.rect;
  if (!window.topLevel()) {
    if (auto parent = findWindowLocked(window.parent)) {
      // Recurses up the parent chain through clientScreenRectLocked(). A child at (10,20) in a
      // top-level window at (100,100) with margins 8 left and 31 top lands at (118,151). If the
      // parent's handle no longer resolves, the rectangle stays in parent coordinates.
      const RECT origin = clientScreenRectLocked(*parent);
      r.left += origin.left;
      r.right += origin.left;
      r.top += origin.top;
      r.bottom += origin.top;
    }
  }
  return r;
}

RECT clientScreenRectLocked(const Window& window) {
  const RECT outer = windowScreenRectLocked(window);
  const RECT client = clientRectOf(window);
  const LONG left = outer.left + window.frame.left;
  const LONG top = outer.top + window.frame.top;
  return RECT{left, top, left + client.right, top + client.bottom};
}

FrameMargins frameFor(DWORD style, DWORD exStyle, bool menu, const FrameMargins& caption) {
  FrameMargins m;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; testing for either
  // would give a plain bordered window a caption. The first matching branch decides the base
  // frame.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    m = caption;
  } else if (style & WS_THICKFRAME) {
    m = FrameMargins{8, 8, 8, 8};  // sizing border + padded border
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    m = FrameMargins{3, 3, 3, 3};
  } else if (style & WS_BORDER) {
    m = FrameMargins{1, 1, 1, 1};
  }
  if (exStyle & WS_EX_CLIENTEDGE) {
    m.left += 2;
    m.top += 2;
    m.right += 2;
    m.bottom += 2;
  }
  // The menu row and the client edge add to whichever base was chosen: a caption top of 31 becomes
  // 51 with a menu. Child windows get no menu row.
  if (menu && !(style & WS_CHILD)) m.top += 20;
  return m;
}

bool isFullScreenStyle(DWORD style, DWORD exStyle) {
  // Any one bit of the caption or sizing styles rules full screen out, so a popup with only
  // WS_BORDER does not qualify.
  return (style & WS_POPUP) && !(style & WS_CHILD) && !(style & (WS_CAPTION | WS_THICKFRAME)) && (exStyle & WS_EX_TOPMOST);
}

// ---- monitors --------------------------------------------------------------------

std::vector<MonitorDesc> monitorsLocked() { return backendLocked().monitors(); }

HMONITOR monitorHandle(int index) {
  // The index is stored plus one, so monitor 0 is 0x4D4F0001 and a zero low word can be rejected
  // in monitorIndex().
  return index < 0 ? nullptr : reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x4D4F0000u + index + 1));
}

int monitorIndex(HMONITOR monitor) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
  if ((value & 0xFFFF0000u) != 0x4D4F0000u || (value & 0xFFFF) == 0) return -1;
  // Needs the lock held, despite the name. The list is read afresh, so a handle past the current
  // number of monitors gives -1.
  std::vector<MonitorDesc> list = monitorsLocked();
  const int index = static_cast<int>(value & 0xFFFF) - 1;
  return index < static_cast<int>(list.size()) ? index : -1;
}

int monitorIndexFromRectLocked(const RECT& rect, DWORD flags) {
  std::vector<MonitorDesc> list = monitorsLocked();
  if (list.empty()) return -1;
  int best = -1;
  long long bestArea = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const RECT r = intersectRect(rect, list[i].rect);
    const long long area = static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    // The strict comparison keeps the lower index on equal overlap and leaves best at -1 when
    // nothing overlaps.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  // A point or an empty rectangle still lies in a monitor.
  if (best < 0) {
    for (size_t i = 0; i < list.size(); ++i) {
      const RECT& m = list[i].rect;
      if (rect.left >= m.left && rect.left < m.right && rect.top >= m.top && rect.top < m.bottom) return static_cast<int>(i);
    }
  }
  if (best >= 0) return best;
  if (flags == MONITOR_DEFAULTTONULL) return -1;
  // If no monitor is marked primary, the first one stands in.
  int primary = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].primary) primary = static_cast<int>(i);
  if (flags == MONITOR_DEFAULTTOPRIMARY) return primary;
  // Nearest: the smallest distance between the rectangle and the monitor.
  long long bestDistance = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const RECT& m = list[i].rect;
    // Right and bottom edges are exclusive, so a rectangle that only touches a monitor counts as 1
    // away. With left 2000 and a monitor ending at 1920, dx is 81; overlap on an axis gives 0.
    const long long dx = rect.right <= m.left ? m.left - rect.right + 1 : (rect.left >= m.right ? rect.left - m.right + 1 : 0);
    const long long dy = rect.bottom <= m.top ? m.top - rect.bottom + 1 : (rect.top >= m.bottom ? rect.top - m.bottom + 1 : 0);
    const long long distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// ---- text --------------------------------------------------------------------------

void appendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D
    // and lower ten bits 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// The kernel part already converts between UTF-16 and UTF-8.
std::string toUtf8(std::u16string_view text) { return vn::win32::utf16ToUtf8(text); }

std::u16string fromUtf8(std::string_view text) { return vn::win32::utf8ToUtf16(text); }

std::u16string classKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return key;
}

std::u16string wideString(LPCWSTR text) {
  if (!text) return {};
  size_t length = 0;
  while (text[length]) ++length;
  return std::u16string(text, length);
}

DWORD messageTime() { return GetTickCount(); }

}  // namespace vn::user

using namespace vn::user;

VnDisplayBackend VnWin32DisplayBackend() { return backend().kind(); }

void* VnWin32X11Display() { return backend().nativeDisplay(); }

unsigned long VnWin32X11Window(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  backendLocked();
  auto window = findWindowLocked(hwnd);
  // Zero covers an unknown handle, a foreign window and a window with no native counterpart.
  return window && !window->foreign ? window->native : 0;
}

int VnWin32ShutdownDisplay() {
  // Declared outside the block so that the backend outlives the guard.
  std::unique_ptr<DisplayBackend> closing;
  {
    UserState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& slot : s.slots)
      if (slot && !slot->foreign) return -1;
    // Generations survive, so that a handle from before stays invalid.
    s.freeSlots.clear();
    // Walks from the top slot down to 1, leaving slot 0 reserved. As allocation takes from the
    // back of freeSlots, slot 1 is handed out first again.
    for (size_t i = s.slots.size(); i-- > 1;) {
      s.slots[i].reset();
      s.freeSlots.push_back(static_cast<uint16_t>(i));
    }
    s.classes.clear();
    s.queues.clear();
    s.activeWindow = nullptr;
    s.appActive = false;
    s.mainWindow = nullptr;
    s.cursorCount = 0;
    s.cursor = nullptr;
    s.cursorSet = false;
    s.screenSaverActive = true;
    s.imeEnabled = true;
    s.imeOpen.clear();
    closing = std::move(s.backend);
    // The next backendLocked() call chooses afresh and reads the environment again.
    s.backendChosen = false;
  }
  closing.reset();  // closes the display outside the lock
  return 0;
}
