// The X11 backend: a real top-level X window per top-level Win32 window,
// its events turned into Win32 messages, monitors and modes from XRandR.
#pragma once

#include "../user_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>
#include <mutex>
#include <condition_variable>
#include <set>
#include <vector>

namespace vn::x11 {

// The Win32 virtual key of an X key symbol, 0 when it has none.
UINT virtualKeyFromKeysym(unsigned long keysym);

// What the backend keeps per X window.
struct NativeWindow {
  ::Window xid = 0;
  HWND hwnd = nullptr;
  XIC xic = nullptr;
  bool decorated = false;
  bool wantMapped = false;        // what the application asked for (visible and not minimised)
  bool iconic = false;            // minimised as far as this backend knows
  bool viewable = false;
  bool focusWanted = false;       // give it the focus once it is viewable
  unsigned long configureSerial = 0;   // configure events older than the last request are stale
  unsigned long visibilitySerial = 0;  // so are map and unmap events older than the last map or unmap
  int requestedX = 0, requestedY = 0, requestedWidth = 0, requestedHeight = 0;
  std::set<unsigned int> keysDown;
};

// RandR names of a monitor, parallel to its mode list.
struct RandrMonitor {
  unsigned long output = 0;
  unsigned long crtc = 0;
  std::vector<unsigned long> modeIds;  // one per MonitorDesc::modes entry
  unsigned long registryMode = 0;
};

class X11Backend final : public user::DisplayBackend {
 public:
  explicit X11Backend(Display* display);
  ~X11Backend() override;

  VnDisplayBackend kind() const override { return VnDisplayBackend::X11; }
  void* nativeDisplay() override { return display_; }

  std::vector<user::MonitorDesc> monitors() override;
  LONG changeMode(size_t monitor, const user::DisplayMode* mode) override;
  int desktopBitsPerPixel() override { return bitsPerPixel_; }
  bool taskbarRect(RECT* rect) override;
  user::FrameMargins captionFrame() override;

  void createWindow(user::Window& window) override;
  void destroyWindow(user::Window& window) override;
  void updateStyle(user::Window& window) override;
  void updateGeometry(user::Window& window) override;
  void updateVisibility(user::Window& window) override;
  void updateTitle(user::Window& window) override;
  void raise(user::Window& window, bool toTop) override;
  void requestFocus(user::Window& window) override;
  void updateCursor(bool visible, HCURSOR cursor) override;
  void fillRect(user::Window& window, const RECT& clientArea, COLORREF color) override;
  void setScreenSaverActive(bool active) override;

  void poll() override;

  bool findForeignWindow(const std::u16string& className, const std::u16string* title, uint64_t* id) override;
  bool foreignWindowAlive(uint64_t id) override;
  bool foreignWindowRect(uint64_t id, RECT* rect) override;
  void classInUse(const std::u16string&, bool) override {}
  void presented(HWND, const VnWin32FrameSource*) override {}

 private:
  // Desktop (x11_desktop.cpp).
  void refreshMonitorsLocked();
  void refreshWorkAreaLocked();
  int readDpi();

  // Events (x11_backend.cpp).
  void handleEvent(XEvent& event, HWND* focusIn, bool* focusOut);
  void handleScreenChange(XEvent& event);
  void handleButton(const XButtonEvent& event, HWND hwnd);
  void handleFocus(const XFocusChangeEvent& event, NativeWindow& native, HWND* focusIn, bool* focusOut);
  void handleConfigure(const XConfigureEvent& event, NativeWindow& native);
  void handleMap(const XMapEvent& event, NativeWindow& native);
  void handleUnmap(const XUnmapEvent& event, NativeWindow& native);
  void handleProperty(const XPropertyEvent& event, NativeWindow& native);
  void handleClientMessage(const XEvent& event, HWND hwnd);
  void handleKey(XKeyEvent& event, NativeWindow& native, bool press);
  NativeWindow* nativeOf(::Window xid);

  // Properties.
  void setStyleProperties(user::Window& window, NativeWindow& native);
  void setSizeHints(const user::Window& window, NativeWindow& native);
  void setNetState(NativeWindow& native, Atom state, bool on, bool mapped);
  bool wmPresent();
  ::Cursor cursorFor(HCURSOR cursor);
  XIM inputMethod();  // once it is open (null when there is none)

  // X errors of requests that may fail (foreign windows, focus, RandR)
  // are caught instead of ending the process.
  void beginTrap();
  bool endTrap();  // true when no error came

  Display* display_;
  int screen_;
  ::Window root_;
  XIM im_ = nullptr;
  // im_ is opened on a thread of its own (detached: a process may end
  // without ever destroying the backend); imOpen_ tells it is done.
  std::mutex imLock_;
  std::condition_variable imOpened_;
  bool imOpen_ = false;
  int randrEventBase_ = -1, randrErrorBase_ = -1;
  bool randr_ = false;
  int bitsPerPixel_ = 32;
  GC gc_ = nullptr;

  std::mutex lock_;  // the members below
  std::map<::Window, NativeWindow*> windows_;
  std::vector<user::MonitorDesc> monitors_;
  std::vector<RandrMonitor> randrMonitors_;
  std::map<unsigned long, unsigned long> registryModes_;  // output -> mode at start
  user::FrameMargins captionFrame_ = user::kDefaultCaptionFrame;
  bool cursorVisible_ = true;
  HCURSOR cursor_ = nullptr;
  std::map<int, ::Cursor> cursors_;
  ::Cursor blankCursor_ = 0;
  bool screenSaverActive_ = true;
  user::Clock::time_point lastScreenSaverReset_;

  struct Atoms {
    Atom wmProtocols, wmDeleteWindow, wmState, wmChangeState, netWmPing, netWmName, utf8String, netWmState,
        netWmStateFullscreen, netWmStateAbove, netWmStateHidden, netFrameExtents, netRequestFrameExtents, netWorkarea,
        netCurrentDesktop, netActiveWindow, netSupportingWmCheck, netClientList, netWmPid, netWmWindowType,
        netWmWindowTypeNormal, motifWmHints, wmClientMachine;
  } atoms_{};
};

}  // namespace vn::x11
