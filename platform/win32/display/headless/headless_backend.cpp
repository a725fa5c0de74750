// The headless display: an in-process desktop described by
// VN_HEADLESS_DESKTOP, a taskbar window where the desktop puts one, windows
// that exist only as state, input from VN_HEADLESS_SCRIPT (and from tests
// through the VnHeadless* functions), and second-instance detection across
// processes through per-user lock files.
#include "headless_parse.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vn::win32 {
// Runs a desktop without a screen: monitor modes are plain data, window updates do nothing, and
// input comes from a script or from the VnHeadless functions. Both sources lead to the same post
// helpers, which queue messages for the target window. Script items are released by poll,
// according to the time since the main window was shown, and by presented, according to its frame
// count; a shot needs the pixels that only presented receives. Separately, lock files named after
// window classes let processes see each other. The backend's lock_ guards its own data and may be
// taken while the UserState lock is held, so code holding lock_ must not take the UserState lock.
std::string userLockDirectory();
}

namespace vn::headless {
namespace {

using namespace vn::user;

// ---- second instance ---------------------------------------------------------------
// A process holding a top-level window of a class keeps a shared flock on
// a file named after the class; FindWindowW in another process sees the
// lock. The kernel drops the lock when the process ends, also by a crash,
// so no stale marker survives it.

// The kernel's choice of the user's lock folder, shared with named mutexes.
std::string lockDirectory() { return vn::win32::userLockDirectory(); }

// Mixes in one byte at a time by XOR and multiplication, wrapping at 64 bits. The result ends up
// in file names that other processes compute for themselves, so changing the constants would stop
// processes with the old and the new values from finding each other for long names.
uint64_t nameHash(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Gives the lock file for a class key, or an empty string when there is no lock folder; callers
// then do without a lock. Writing every byte as two hex digits keeps slashes and other special
// characters out of the file name: "Ab" becomes class-4162.lock.
std::string lockPath(const std::u16string& key) {
  const std::string dir = lockDirectory();
  if (dir.empty()) return {};
  const std::string name = toUtf8(key);
  std::string file = dir + "/class-";
  char hex[17];
  // 100 bytes become 200 hex digits, which with prefix and suffix stays below the usual limit of
  // 255 bytes for a file name. Longer names are hashed.
  if (name.size() <= 100) {
    for (unsigned char c : name) {
      snprintf(hex, sizeof hex, "%02x", c);
      file += hex;
    }
  } else {
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nameHash(name)));
    // The letter h is not a hex digit, so a hashed name cannot equal a spelled-out one.
    file += "h";
    file += hex;
  }
  return file + ".lock";
}

// ---- the backend ---------------------------------------------------------------------

struct PendingShot {
  // The window whose next presented frame is saved; frames of other windows leave the request
  // waiting.
  HWND hwnd;
  std::string path;
};

// Keeps the simulated desktop, the two script queues and the class locks. Posting helpers are
// static and public because the VnHeadless functions call them directly, without going through a
// script item.
class HeadlessBackend final : public DisplayBackend {
 public:
  HeadlessBackend(std::vector<HeadlessMonitor> monitors, std::vector<ScriptItem> script)
      : monitors_(std::move(monitors)) {
    // current_ runs parallel to monitors_: the same index is the same monitor, with the mode in
    // force in one and the configured mode in the other.
    for (const HeadlessMonitor& m : monitors_) current_.push_back(m.mode);
    // Items run in the order they become due: by time, then as written.
    for (ScriptItem& item : script) (item.afterMilliseconds ? timed_ : framed_).push_back(std::move(item));
    auto byWhen = [](const ScriptItem& a, const ScriptItem& b) { return a.when < b.when; };
    // A stable sort keeps items with equal times in written order, so a key press and a shot due
    // at the same moment do not swap.
    std::stable_sort(timed_.begin(), timed_.end(), byWhen);
    std::stable_sort(framed_.begin(), framed_.end(), byWhen);
  }

  ~HeadlessBackend() override {
    // Closing the descriptor gives up the shared lock, after which other processes no longer find
    // the class.
    for (auto& [key, fd] : locks_) close(fd);
  }

  VnDisplayBackend kind() const override { return VnDisplayBackend::Headless; }

  std::vector<MonitorDesc> monitors() override {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<MonitorDesc> list;
    for (size_t i = 0; i < monitors_.size(); ++i) list.push_back(describeMonitor(monitors_[i], i, current_[i]));
    return list;
  }

  LONG changeMode(size_t monitor, const DisplayMode* mode) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (monitor >= monitors_.size()) return DISP_CHANGE_BADPARAM;
    // A null mode goes back to the configured one, which is possible because monitors_ is not
    // changed here. The new mode is stored as given, without a check of its size.
    current_[monitor] = mode ? *mode : monitors_[monitor].mode;
    return DISP_CHANGE_SUCCESSFUL;
  }

  int desktopBitsPerPixel() override {
    std::lock_guard<std::mutex> guard(lock_);
    // Monitor 0 is treated as the primary, here and for the taskbar.
    return current_.empty() ? 32 : current_[0].bits;
  }

  bool taskbarRect(RECT* rect) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (monitors_.empty() || monitors_[0].taskbarEdge == TaskbarEdge::None) return false;
    const MonitorDesc primary = describeMonitor(monitors_[0], 0, current_[0]);
    HeadlessMonitor scaled = monitors_[0];
    const bool horizontal = scaled.taskbarEdge == TaskbarEdge::Bottom || scaled.taskbarEdge == TaskbarEdge::Top;
    const int room = horizontal ? current_[0].height : current_[0].width;
    // After a change to a small mode the configured thickness could fill the screen. It is then
    // halved against the room left: 48 pixels on a height of 40 become 20. Only the local copy
    // changes, so a larger mode gets the full thickness back.
    if (scaled.taskbarThickness >= room) scaled.taskbarThickness = room / 2;
    *rect = taskbarRectOf(scaled, primary.rect);
    return true;
  }

  FrameMargins captionFrame() override { return kDefaultCaptionFrame; }

  // Headless windows are state only.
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

  void poll() override {
    HWND main;
    Clock::time_point shownAt;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      main = state().mainWindow;
      shownAt = state().mainShownAt;
    }
    // Nothing from the script is released here until there is a main window, and its times count
    // from the moment that window was shown.
    if (!main) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shownAt).count();
    for (;;) {
      ScriptItem item;
      {
        // The lock covers only taking the item out. It must be free again before run, since a shot
        // calls requestShot, which takes the same lock.
        std::lock_guard<std::mutex> guard(lock_);
        // Timed items go first: when a timed and a framed item are both due, all due timed ones
        // run before the framed one. The index moves forward under the lock, so each item runs
        // once.
        if (nextTimed_ < timed_.size() && static_cast<long long>(timed_[nextTimed_].when) <= elapsed) {
          item = timed_[nextTimed_++];
        } else if (nextFramed_ < framed_.size() && framed_[nextFramed_].when <= presented_) {
          // Only "0:" can be due before a frame: it runs once the main window shows.
          item = framed_[nextFramed_++];
        } else {
          break;
        }
      }
      // There is no frame at hand here, so a shot is put off until the next one presented.
      run(main, item, nullptr);
    }
  }

  bool findForeignWindow(const std::u16string& className, const std::u16string*, uint64_t* id) override {
    if (className.empty()) return false;
    const std::u16string key = classKey(className);
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Needed because flock works per opened file: a probe from this process would conflict with
      // its own shared lock and report our own class as foreign.
      if (locks_.count(key)) return false;  // our own windows: FindWindowW already looked at them
    }
    if (!lockHeldElsewhere(key)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    *id = nameHash(toUtf8(key));
    // A hash cannot be turned back into a name, so the key is remembered for foreignWindowAlive.
    probed_[*id] = key;
    return true;
  }

  bool foreignWindowAlive(uint64_t id) override {
    std::u16string key;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = probed_.find(id);
      if (it == probed_.end()) return false;
      key = it->second;
    }
    // Probes again on every call, so the window counts as gone once the last process holding the
    // class lock lets go of it or ends.
    return lockHeldElsewhere(key);
  }

  // A lock file carries no position, so the rectangle of a foreign window is unknown.
  bool foreignWindowRect(uint64_t, RECT*) override { return false; }

  void classInUse(const std::u16string& key, bool inUse) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = locks_.find(key);
    if (!inUse) {
      if (it != locks_.end()) {
        close(it->second);
        locks_.erase(it);
      }
      return;
    }
    // One descriptor per class is enough; a repeated call leaves the existing lock alone.
    if (it != locks_.end()) return;
    const std::string path = lockPath(key);
    if (path.empty()) return;
    // O_CLOEXEC matters for more than tidiness: a program started from here would otherwise
    // inherit the descriptor and keep the lock alive after this process ended. The mode 0600
    // limits the file to its user.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Probes hold the exclusive lock only for an instant.
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    locks_[key] = fd;
  }

  void presented(HWND hwnd, const VnWin32FrameSource* source) override {
    HWND main;
    {
      // The two locks are taken one after the other, not nested, which keeps to the lock order.
      std::lock_guard<std::mutex> guard(state().lock);
      main = state().mainWindow;
    }
    std::vector<PendingShot> shots;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Only frames of the main window advance the script, and the count goes up before due items
      // are picked: an item for frame 1 runs during the first frame and sees its pixels.
      if (hwnd && hwnd == main) ++presented_;
      for (auto it = pendingShots_.begin(); it != pendingShots_.end();) {
        if (it->hwnd == hwnd) {
          shots.push_back(*it);
          it = pendingShots_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Files are written from a local list after lock_ is released, so slow reading and encoding do
    // not hold up other threads. This happens for any window, before the main window test below.
    for (const PendingShot& shot : shots) writeShot(shot.path, source);
    if (!hwnd || hwnd != main) return;
    for (;;) {
      ScriptItem item;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // One frame can release several items; the queue is sorted, so the first one not yet due
        // ends the loop.
        if (nextFramed_ >= framed_.size() || framed_[nextFramed_].when > presented_) break;
        item = framed_[nextFramed_++];
      }
      run(main, item, source);
    }
  }

  void requestShot(HWND hwnd, const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    pendingShots_.push_back(PendingShot{hwnd, path});
  }

  // One script action on the main window. Focus, iconify and close reach the
  // window procedure through the window thread's queue, as input does.
  void run(HWND main, const ScriptItem& item, const VnWin32FrameSource* source) {
    switch (item.action) {
      case ScriptAction::Char: postChar(main, item.codePoint); break;
      case ScriptAction::Key: postKey(main, item.argument); break;
      case ScriptAction::KeyDown: postKeyChange(main, item.argument, true); break;
      case ScriptAction::KeyUp: postKeyChange(main, item.argument, false); break;
      case ScriptAction::Mouse: postMouseMove(main, item.x, item.y); break;
      case ScriptAction::Button: postButton(main, item.argument, item.down); break;
      case ScriptAction::Wheel: postWheel(main, item.x); break;
      case ScriptAction::Shot:
        // A source is at hand only when the call comes from presented. From poll or queueAction it
        // is null.
        if (source) {
          writeShot(item.argument, source);
        } else {
          requestShot(main, item.argument);  // taken from the next presented frame
        }
        break;
      case ScriptAction::Deactivate: queueDeactivate(main); break;
      // The window handle is captured by value, since the work is handed to the window's thread
      // and must not refer to this call's locals.
      case ScriptAction::Activate: runOnWindowThread(main, [main] { activateWindow(main, true); }, true); break;
      case ScriptAction::Minimize: runOnWindowThread(main, [main] { minimizeWindow(main); }, true); break;
      case ScriptAction::Restore: runOnWindowThread(main, [main] { restoreWindow(main, true); }, true); break;
      case ScriptAction::Close:
        runOnWindowThread(main, [main] { SendMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0); }, true);
        break;
    }
  }

  static void queueDeactivate(HWND hwnd) {
    runOnWindowThread(hwnd, [] { deactivateApp(); }, true);
  }

  static void postChar(HWND hwnd, uint32_t codePoint) {
    // The key of the character where a US keyboard has one, else VK_PACKET
    // as for typed Unicode input.
    UINT vk = VK_PACKET;
    // Both letter cases give the same key code: 'a' and 'A' are both key 0x41. The text passed
    // along keeps the difference, and no Shift key is simulated.
    if (codePoint >= 'a' && codePoint <= 'z') vk = codePoint - 'a' + 'A';
    else if ((codePoint >= 'A' && codePoint <= 'Z') || (codePoint >= '0' && codePoint <= '9')) vk = codePoint;
    else if (codePoint == ' ') vk = VK_SPACE;
    else if (codePoint == '\r') vk = VK_RETURN;
    else if (codePoint == 8) vk = VK_BACK;
    else if (codePoint == '\t') vk = VK_TAB;
    else if (codePoint == 27) vk = VK_ESCAPE;
    std::u16string text;
    appendUtf16(text, codePoint);
    // The text goes only with the key-down message, so a character is not typed twice.
    postInput(hwnd, WM_KEYDOWN, vk, keyLParam(vk, false, false), &text);
    postInput(hwnd, WM_KEYUP, vk, keyLParam(vk, true, false));
  }

  // A key held down (WM_KEYDOWN, typed text through TranslateMessage) or let go.
  static bool postKeyChange(HWND hwnd, std::string_view name, bool down) {
    UINT vk;
    std::u16string text;
    // An unknown key name posts nothing and returns false. Script runs ignore that result, while
    // the VnHeadless functions turn it into -1.
    if (!virtualKeyFromName(name, &vk, &text)) return false;
    if (down) {
      postInput(hwnd, WM_KEYDOWN, vk, keyLParam(vk, false, false), &text);
    } else {
      postInput(hwnd, WM_KEYUP, vk, keyLParam(vk, true, false));
    }
    return true;
  }

  // The pointer as a mouse moves it: client coordinates, the held buttons in wParam.
  static void postMouseMove(HWND hwnd, int x, int y) {
    WPARAM keys;
    {
      // Position and buttons are stored together and the buttons read back under the same lock, so
      // a message does not mix the states of two calls. Posting happens after the lock is
      // released.
      std::lock_guard<std::mutex> guard(pointerLock());
      pointer().x = x;
      pointer().y = y;
      keys = pointer().keys;
    }
    // The casts keep the low 16 bits, so -1 is sent as 0xFFFF and reads as -1 again when the
    // receiver takes it as a signed short.
    postInput(hwnd, WM_MOUSEMOVE, keys, MAKELPARAM(static_cast<short>(x), static_cast<short>(y)));
  }

  static bool postButton(HWND hwnd, std::string_view name, bool down) {
    static const struct { const char* name; UINT downMessage, upMessage; WPARAM key; } kButtons[] = {
        {"left", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
        {"right", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
        {"middle", WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
    };
    for (const auto& button : kButtons) {
      if (name != button.name) continue;
      WPARAM keys;
      POINT at;
      {
        std::lock_guard<std::mutex> guard(pointerLock());
        // The state is updated before it is sent, so a press includes its own button and a release
        // no longer does. With left held, pressing right sends MK_LBUTTON | MK_RBUTTON; letting go
        // of left then sends MK_RBUTTON alone.
        pointer().keys = down ? (pointer().keys | button.key) : (pointer().keys & ~button.key);
        keys = pointer().keys;
        at = POINT{pointer().x, pointer().y};
      }
      postInput(hwnd, down ? button.downMessage : button.upMessage, keys,
                MAKELPARAM(static_cast<short>(at.x), static_cast<short>(at.y)));
      return true;
    }
    return false;
  }

  // One WM_MOUSEWHEEL per notch, as a notched wheel sends them; the point is
  // on the screen, as Windows gives it.
  static void postWheel(HWND hwnd, int notches) {
    WPARAM keys;
    POINT at;
    {
      std::lock_guard<std::mutex> guard(pointerLock());
      keys = pointer().keys;
      at = POINT{pointer().x, pointer().y};
    }
    // Converts the remembered client position after the pointer lock is released. Unlike the other
    // mouse messages, this one carries screen coordinates.
    ClientToScreen(hwnd, &at);
    // The sign gives the direction and the loop the amount: -3 sends three messages of
    // -WHEEL_DELTA each, and 0 sends none.
    const short delta = notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i)
      postInput(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, delta), MAKELPARAM(static_cast<short>(at.x), static_cast<short>(at.y)));
  }

  static bool postKey(HWND hwnd, std::string_view name) {
    UINT vk;
    std::u16string text;
    if (!virtualKeyFromName(name, &vk, &text)) return false;
    // Press and release go out as a pair, which is what separates this from postKeyChange.
    postInput(hwnd, WM_KEYDOWN, vk, keyLParam(vk, false, false), &text);
    postInput(hwnd, WM_KEYUP, vk, keyLParam(vk, true, false));
    return true;
  }

 private:
  // One pointer for the process, shared by all windows: a button or wheel message uses the
  // position of the last move, and 0,0 before any move.
  struct Pointer {
    int x = 0, y = 0;
    WPARAM keys = 0;
  };
  static Pointer& pointer() {
    static Pointer p;
    return p;
  }
  static std::mutex& pointerLock() {
    static std::mutex m;
    return m;
  }

  static void writeShot(const std::string& path, const VnWin32FrameSource* source) {
    int width = 0, height = 0;
    unsigned char* pixels = nullptr;
    // A zero return from readPixels means success. The pixel buffer then belongs to this function,
    // which releases it with free on each path; freeing null is harmless.
    if (!source || !source->readPixels || source->readPixels(source->user, &width, &height, &pixels) != 0 || !pixels) {
      fprintf(stderr, "VN_HEADLESS_SCRIPT: shot %s: the presented frame could not be read\n", path.c_str());
      free(pixels);
      return;
    }
    if (VnWin32WritePng(path.c_str(), width, height, pixels) != 0)
      fprintf(stderr, "VN_HEADLESS_SCRIPT: shot %s: the PNG file could not be written\n", path.c_str());
    free(pixels);
  }

  // Tries for an exclusive lock, which the kernel refuses while anyone holds a shared one. The
  // file is opened without O_CREAT, so a class that never had a lock leaves no file behind and
  // counts as not held.
  static bool lockHeldElsewhere(const std::u16string& key) {
    const std::string path = lockPath(key);
    if (path.empty()) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Gives the lock back at once, so that a process just starting to use the class does not
      // have to wait in classInUse.
      flock(fd, LOCK_UN);
    } else {
      // Only "would block" means that someone holds the lock; any other error counts as not held.
      held = errno == EWOULDBLOCK;
    }
    close(fd);
    return held;
  }

  std::mutex lock_;
  std::vector<HeadlessMonitor> monitors_;
  std::vector<DisplayMode> current_;
  // Both queues are sorted by the constructor and only read afterwards; the indices below mark the
  // next item to run.
  std::vector<ScriptItem> timed_, framed_;
  size_t nextTimed_ = 0, nextFramed_ = 0;
  uint32_t presented_ = 0;
  std::vector<PendingShot> pendingShots_;
  // Class key to the open descriptor that holds its shared lock; an entry lasts as long as the
  // class is in use.
  std::map<std::u16string, int> locks_;
  std::map<uint64_t, std::u16string> probed_;
};

HeadlessBackend* headlessBackend() {
  UserState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  DisplayBackend& display = backendLocked();
  // The kind is checked before the cast, so with another display the result is null and the
  // VnHeadless functions return -1.
  return display.kind() == VnDisplayBackend::Headless ? static_cast<HeadlessBackend*>(&display) : nullptr;
}

// The window an action is for: the given one, or the main window.
HWND targetWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (!hwnd) hwnd = state().mainWindow;
  auto w = findWindowLocked(hwnd);
  // Foreign and unknown windows give null, as does a missing main window, because input can only
  // be queued for a window of this process.
  return w && !w->foreign ? hwnd : nullptr;
}

int copyMessage(const ParseError& error, char* message, size_t size) {
  // Cuts a long message to the buffer and always ends it with a zero; without a buffer only the -1
  // is reported.
  if (message && size) snprintf(message, size, "%s", error.describe().c_str());
  return -1;
}

}  // namespace
}  // namespace vn::headless

namespace vn::user {

std::unique_ptr<DisplayBackend> createHeadlessBackend() {
  using namespace vn::headless;
  // A setting that cannot be parsed ends the run: a test or a demo must
  // not go on with a desktop or a script other than the one written.
  std::vector<HeadlessMonitor> monitors;
  ParseError error;
  const char* desktop = getenv("VN_HEADLESS_DESKTOP");
  // An unset variable is parsed as an empty description, so the parser decides what desktop that
  // means. An unset script, in contrast, is not parsed and leaves the queues empty.
  if (!parseDesktop(desktop ? desktop : "", &monitors, &error)) {
    fprintf(stderr, "VN_HEADLESS_DESKTOP: %s\n", error.describe().c_str());
    fflush(stderr);
    exit(2);
  }
  std::vector<ScriptItem> script;
  const char* text = getenv("VN_HEADLESS_SCRIPT");
  if (text && !parseScript(text, &script, &error)) {
    fprintf(stderr, "VN_HEADLESS_SCRIPT: %s\n", error.describe().c_str());
    fflush(stderr);
    exit(2);
  }
  return std::make_unique<HeadlessBackend>(std::move(monitors), std::move(script));
}

}  // namespace vn::user

using namespace vn::headless;
using namespace vn::user;

int VnHeadlessPostChar(HWND hwnd, unsigned int codePoint) {
  // Refuses zero, values beyond the Unicode range and the surrogates 0xD800 to 0xDFFF, which are
  // not characters by themselves.
  if (!headlessBackend() || codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000)) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  HeadlessBackend::postChar(hwnd, codePoint);
  return 0;
}

int VnHeadlessPostKey(HWND hwnd, const char* keyName) {
  if (!headlessBackend() || !keyName) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  return HeadlessBackend::postKey(hwnd, keyName) ? 0 : -1;
}

int VnHeadlessKeyChange(HWND hwnd, const char* keyName, int down) {
  if (!headlessBackend() || !keyName) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  return HeadlessBackend::postKeyChange(hwnd, keyName, down != 0) ? 0 : -1;
}

int VnHeadlessMouseMove(HWND hwnd, int x, int y) {
  // The limits are those of a signed 16-bit number, since the message has just that much room for
  // each coordinate.
  if (!headlessBackend() || x < -32768 || x > 32767 || y < -32768 || y > 32767) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  HeadlessBackend::postMouseMove(hwnd, x, y);
  return 0;
}

int VnHeadlessMouseButton(HWND hwnd, const char* buttonName, int down) {
  if (!headlessBackend() || !buttonName) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  return HeadlessBackend::postButton(hwnd, buttonName, down != 0) ? 0 : -1;
}

int VnHeadlessWheel(HWND hwnd, int notches) {
  // Each notch becomes a message of its own, so the limit also bounds how many one call can queue.
  if (!headlessBackend() || notches == 0 || notches < -1000 || notches > 1000) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  HeadlessBackend::postWheel(hwnd, notches);
  return 0;
}

namespace {

int queueAction(HWND hwnd, ScriptAction action) {
  HeadlessBackend* display = headlessBackend();
  if (!display) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  ScriptItem item;
  item.action = action;
  // Goes through run, the same path a script item takes, so a test and a script cause the same
  // behaviour.
  display->run(hwnd, item, nullptr);
  return 0;
}

}  // namespace

int VnHeadlessDeactivate(HWND hwnd) { return queueAction(hwnd, ScriptAction::Deactivate); }
int VnHeadlessActivate(HWND hwnd) { return queueAction(hwnd, ScriptAction::Activate); }
int VnHeadlessMinimize(HWND hwnd) { return queueAction(hwnd, ScriptAction::Minimize); }
int VnHeadlessRestore(HWND hwnd) { return queueAction(hwnd, ScriptAction::Restore); }
int VnHeadlessClose(HWND hwnd) { return queueAction(hwnd, ScriptAction::Close); }

int VnHeadlessShot(HWND hwnd, const char* path) {
  HeadlessBackend* display = headlessBackend();
  if (!display || !path || !*path) return -1;
  hwnd = targetWindow(hwnd);
  if (!hwnd) return -1;
  // Returns before the picture exists: 0 means that the request was noted, and the file is written
  // when the window next presents a frame.
  display->requestShot(hwnd, path);
  return 0;
}

int VnHeadlessCheckScript(const char* script, char* message, size_t messageSize) {
  std::vector<ScriptItem> items;
  ParseError error;
  // Checks the text without running it or touching a display. Success gives the number of items
  // and an empty message, so an empty result of 0 differs from the -1 of an error.
  if (!parseScript(script ? script : "", &items, &error)) return copyMessage(error, message, messageSize);
  if (message && messageSize) message[0] = 0;
  return static_cast<int>(items.size());
}

int VnHeadlessCheckDesktop(const char* desktop, char* message, size_t messageSize) {
  std::vector<HeadlessMonitor> monitors;
  ParseError error;
  if (!parseDesktop(desktop ? desktop : "", &monitors, &error)) return copyMessage(error, message, messageSize);
  if (message && messageSize) message[0] = 0;
  // On success, the number of monitors described.
  return static_cast<int>(monitors.size());
}
