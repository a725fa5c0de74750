// X11 windows and events. A top-level Win32 window is an X window whose
// geometry is the client area; the window manager's frame (_NET_FRAME_EXTENTS)
// makes up the difference to the outer rectangle. WM_CLASS carries the class
// name so that FindWindowW of another process finds the window.
#include "x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vn::x11 {
namespace {

using user::FrameMargins;

// Held from beginTrap to endTrap, so one trap is open at a time in the whole process. It does not
// nest: code inside a trap must not call wmPresent or anything else that opens one.
std::mutex gTrapLock;
std::atomic<bool> gTrapping{false};
std::atomic<bool> gTrapped{false};

// The handler is process-wide and replaces Xlib's default one, which ends the program on a
// protocol error. Inside a trap it just notes that something failed; outside it prints the error
// and carries on.
int onXError(Display* display, XErrorEvent* error) {
  if (gTrapping.load()) {
    gTrapped = true;
    return 0;
  }
  char text[160] = {};
  XGetErrorText(display, error->error_code, text, sizeof text - 1);
  fprintf(stderr, "X error: %s (request %d.%d)\n", text, error->request_code, error->minor_code);
  return 0;
}

// _MOTIF_WM_HINTS, the de-facto way to ask for decorations and frame buttons.
struct MotifHints {
  // Sent as a property of format 32, which Xlib reads as an array of C longs whatever their width.
  // The five fields must therefore stay longs, in this order, to match the count of 5 in
  // setStyleProperties.
  unsigned long flags, functions, decorations;
  long inputMode;
  unsigned long status;
};
constexpr unsigned long kMotifFunctions = 1, kMotifDecorations = 2;
constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
constexpr unsigned long kDecorBorder = 2, kDecorResize = 4, kDecorTitle = 8, kDecorMenu = 16, kDecorMinimize = 32,
                        kDecorMaximize = 64;

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and both must be set. A plain nonzero test
// would also give a frame to a window that has just WS_BORDER.
bool decoratedStyle(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }

// The client area in screen coordinates. The client rectangle starts at 0,0, so its right and
// bottom are the size: an outer left of 100, a left margin of 4 and a client 640 wide give 104 to
// 744.
RECT clientOf(const user::Window& w) {
  const RECT client = user::clientRectOf(w);
  return RECT{w.rect.left + w.frame.left, w.rect.top + w.frame.top, w.rect.left + w.frame.left + client.right,
              w.rect.top + w.frame.top + client.bottom};
}

// A text property as UTF-16, or an empty string when it is absent, has another type than the one
// asked for, or is not made of bytes. The length is counted in 32-bit units, so at most 4096 bytes
// are read.
std::u16string propertyText(Display* display, ::Window xid, Atom property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  std::u16string text;
  if (XGetWindowProperty(display, xid, property, 0, 1024, False, type, &actualType, &format, &count, &remaining, &data) ==
          Success &&
      data && format == 8)
    text = user::fromUtf8(std::string_view(reinterpret_cast<char*>(data), count));
  if (data) XFree(data);
  return text;
}

// Reads a format 32 property of any type. False means it is absent or has another format, and the
// list is then empty; true can still come with an empty list, so callers check the size before
// they index.
bool cardinals(Display* display, ::Window xid, Atom property, std::vector<long>* out) {
  Atom actualType;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  out->clear();
  if (XGetWindowProperty(display, xid, property, 0, 4096, False, AnyPropertyType, &actualType, &format, &count,
                         &remaining, &data) != Success ||
      !data) {
    return false;
  }
  if (format == 32) {
    // Xlib hands out format 32 items as C longs, eight bytes each on 64-bit Linux, not as 32-bit
    // integers.
    const long* values = reinterpret_cast<const long*>(data);
    out->assign(values, values + count);
  }
  XFree(data);
  return format == 32;
}

// The MK_ flags of WM_MOUSEMOVE and the button messages, from an X event's state.
WPARAM mouseKeys(unsigned int state) {
  // The state of a button event is the one just before it, so the button that changed is not
  // accounted for here; handleButton adds or removes it.
  WPARAM keys = 0;
  if (state & Button1Mask) keys |= MK_LBUTTON;
  if (state & Button2Mask) keys |= MK_MBUTTON;
  if (state & Button3Mask) keys |= MK_RBUTTON;
  if (state & ShiftMask) keys |= MK_SHIFT;
  if (state & ControlMask) keys |= MK_CONTROL;
  return keys;
}

}  // namespace

X11Backend::X11Backend(Display* display) : display_(display) {
  screen_ = DefaultScreen(display_);
  root_ = RootWindow(display_, screen_);
  // Installed before the first request that could fail, since the default handler would exit the
  // process.
  XSetErrorHandler(onXError);
  struct { Atom* atom; const char* name; } names[] = {
      {&atoms_.wmProtocols, "WM_PROTOCOLS"},
      {&atoms_.wmDeleteWindow, "WM_DELETE_WINDOW"},
      {&atoms_.wmState, "WM_STATE"},
      {&atoms_.wmChangeState, "WM_CHANGE_STATE"},
      {&atoms_.netWmPing, "_NET_WM_PING"},
      {&atoms_.netWmName, "_NET_WM_NAME"},
      {&atoms_.utf8String, "UTF8_STRING"},
      {&atoms_.netWmState, "_NET_WM_STATE"},
      {&atoms_.netWmStateFullscreen, "_NET_WM_STATE_FULLSCREEN"},
      {&atoms_.netWmStateAbove, "_NET_WM_STATE_ABOVE"},
      {&atoms_.netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
      {&atoms_.netFrameExtents, "_NET_FRAME_EXTENTS"},
      {&atoms_.netRequestFrameExtents, "_NET_REQUEST_FRAME_EXTENTS"},
      {&atoms_.netWorkarea, "_NET_WORKAREA"},
      {&atoms_.netCurrentDesktop, "_NET_CURRENT_DESKTOP"},
      {&atoms_.netActiveWindow, "_NET_ACTIVE_WINDOW"},
      {&atoms_.netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
      {&atoms_.netClientList, "_NET_CLIENT_LIST"},
      {&atoms_.netWmPid, "_NET_WM_PID"},
      {&atoms_.netWmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&atoms_.netWmWindowTypeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&atoms_.motifWmHints, "_MOTIF_WM_HINTS"},
      {&atoms_.wmClientMachine, "WM_CLIENT_MACHINE"},
  };
  // One round trip for all of them: one each is a wait on the server per name.
  constexpr int kAtomCount = sizeof names / sizeof names[0];
  char* atomNames[kAtomCount];
  Atom interned[kAtomCount] = {};
  for (int i = 0; i < kAtomCount; ++i) atomNames[i] = const_cast<char*>(names[i].name);
  // False creates the names the server does not know yet, so every atom is usable even when no
  // window manager has set it up.
  XInternAtoms(display_, atomNames, kAtomCount, False, interned);
  for (int i = 0; i < kAtomCount; ++i) *names[i].atom = interned[i];

  // Key repeats come as presses only, so a repeat is a press of a key that is down.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  // The built-in input method: Xutf8LookupString gives the typed text
  // (with compose sequences) without an input method server. Opening it
  // reads the locale's Compose tables (milliseconds of parsing), which no
  // one needs before the first window: it opens on a thread meanwhile.
  XSetLocaleModifiers("@im=none");
  try {
    std::thread([this] {
      // The slow call runs without imLock_; the lock is taken just to publish the result. A failed
      // open stores null, which still counts as finished.
      XIM im = XOpenIM(display_, nullptr, nullptr, nullptr);
      std::lock_guard<std::mutex> guard(imLock_);
      im_ = im;
      imOpen_ = true;
      // Notified with the lock held, so the destructor waiting in inputMethod cannot go on and
      // destroy the condition variable during this call.
      imOpened_.notify_all();
    }).detach();
  } catch (...) {
    // No thread could be started, so the input method opens here. No one else can be looking at
    // these fields yet, and setting imOpen_ keeps inputMethod from waiting forever.
    im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    imOpen_ = true;
  }

  int major = 0, minor = 0;
  // Outputs and CRTCs exist from RandR 1.2 on: 1.1 is refused, 1.2 and 2.0 are accepted. Without
  // it randr_ stays false and handleEvent does not compare against the event base.
  randr_ = XRRQueryExtension(display_, &randrEventBase_, &randrErrorBase_) && XRRQueryVersion(display_, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 2));
  if (randr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
  // Property changes of the root window tell handleEvent when the work area or the current desktop
  // changes.
  XSelectInput(display_, root_, PropertyChangeMask);

  // A depth-24 server stores 32 bits per pixel; the pixmap format says so.
  const int depth = DefaultDepth(display_, screen_);
  // The depth itself is the fallback if the server lists no format for it.
  bitsPerPixel_ = depth;
  int formatCount = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display_, &formatCount)) {
    for (int i = 0; i < formatCount; ++i)
      if (formats[i].depth == depth) bitsPerPixel_ = formats[i].bits_per_pixel;
    XFree(formats);
  }
  gc_ = XCreateGC(display_, root_, 0, nullptr);
  // refreshMonitorsLocked expects the caller to hold lock_. The mode each output has at startup is
  // then kept under the output's id, before this backend has switched any.
  std::lock_guard<std::mutex> guard(lock_);
  refreshMonitorsLocked();
  for (size_t i = 0; i < randrMonitors_.size(); ++i)
    registryModes_[randrMonitors_[i].output] = randrMonitors_[i].registryMode;
  lastScreenSaverReset_ = user::Clock::now();
}

// The input method is waited for first: the detached thread uses this object and the display, so
// neither may go before it is done. The display is closed last because every other release is a
// request on it.
X11Backend::~X11Backend() {
  inputMethod();
  for (auto& [id, cursor] : cursors_) XFreeCursor(display_, cursor);
  if (blankCursor_) XFreeCursor(display_, blankCursor_);
  if (gc_) XFreeGC(display_, gc_);
  if (im_) XCloseIM(im_);
  XCloseDisplay(display_);
}

// Blocks until the open attempt has ended and returns null if it failed. Callers then do without
// an input context, and handleKey takes its text from XLookupString.
XIM X11Backend::inputMethod() {
  std::unique_lock<std::mutex> guard(imLock_);
  imOpened_.wait(guard, [this] { return imOpen_; });
  return im_;
}

// Opens a stretch in which X errors are recorded instead of printed. Each call needs its endTrap
// on every path, or gTrapLock stays locked. If lock_ is needed too, it is taken before this.
void X11Backend::beginTrap() {
  gTrapLock.lock();
  // Errors of earlier requests arrive here, while gTrapping is still false, so they are printed
  // and not blamed on the trapped code.
  XSync(display_, False);
  gTrapped = false;
  gTrapping = true;
}

// True if no error came in since beginTrap. Requests are only buffered by Xlib, so the sync is
// what brings their errors in before the flag is read; without it a failure would show up after
// the trap.
bool X11Backend::endTrap() {
  XSync(display_, False);
  gTrapping = false;
  const bool ok = !gTrapped.load();
  gTrapLock.unlock();
  return ok;
}

// The property on the root window can outlive the window manager that set it. It counts only if
// the window it names still exists and names itself in the same property: root says 0x400021, and
// window 0x400021 must say so too. The answer is asked anew each time, at the cost of several
// round trips.
bool X11Backend::wmPresent() {
  std::vector<long> check;
  if (!cardinals(display_, root_, atoms_.netSupportingWmCheck, &check) || check.empty()) return false;
  beginTrap();
  std::vector<long> self;
  // The named window may be gone, and reading its property then raises an error, hence the trap.
  const bool own = cardinals(display_, static_cast<::Window>(check[0]), atoms_.netSupportingWmCheck, &self);
  const bool ok = endTrap();
  return ok && own && !self.empty() && self[0] == check[0];
}

// The margins last reported for a decorated window; handleProperty stores them under the same
// lock.
user::FrameMargins X11Backend::captionFrame() {
  std::lock_guard<std::mutex> guard(lock_);
  return captionFrame_;
}

// Null for the root, for windows of other programs and for ours once destroyWindow has removed
// them. The pointer is good until destroyWindow deletes the record.
NativeWindow* X11Backend::nativeOf(::Window xid) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = windows_.find(xid);
  return it == windows_.end() ? nullptr : it->second;
}

// ---- windows -----------------------------------------------------------------------

void X11Backend::createWindow(user::Window& w) {
  // X is given the client area, not the outer rectangle, and the requested values record what was
  // asked so that handleConfigure can recognize the server's answer.
  const RECT client = clientOf(w);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display_, screen_);
  attributes.border_pixel = 0;
  // Keeps the old contents at the top left during a resize; the default gravity would discard
  // them.
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          FocusChangeMask | StructureNotifyMask | ExposureMask | PropertyChangeMask;
  auto* native = new NativeWindow;
  native->hwnd = w.handle;
  native->requestedX = client.left;
  native->requestedY = client.top;
  // A window of zero width or height is an error in X, so an empty client area becomes one pixel.
  native->requestedWidth = std::max<int>(1, client.right - client.left);
  native->requestedHeight = std::max<int>(1, client.bottom - client.top);
  native->xid = XCreateWindow(display_, root_, native->requestedX, native->requestedY,
                              static_cast<unsigned>(native->requestedWidth), static_cast<unsigned>(native->requestedHeight),
                              0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWBorderPixel | CWBitGravity | CWEventMask, &attributes);
  // Both links are set before the helpers below, as updateTitle finds the window through
  // backendData and returns at once without it.
  w.native = native->xid;
  w.backendData = native;

  const std::string className = user::toUtf8(w.className);
  // The name serves as both instance and class, and findForeignWindow accepts a match on either.
  XClassHint classHint{const_cast<char*>(className.c_str()), const_cast<char*>(className.c_str())};
  XSetClassHint(display_, native->xid, &classHint);
  // With WM_DELETE_WINDOW the window manager asks for a close by message instead of cutting the
  // connection; with _NET_WM_PING it checks that the program still answers. handleClientMessage
  // deals with both.
  Atom protocols[] = {atoms_.wmDeleteWindow, atoms_.netWmPing};
  XSetWMProtocols(display_, native->xid, protocols, 2);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display_, native->xid, &hints);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display_, native->xid, atoms_.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0)
    XChangeProperty(display_, native->xid, atoms_.wmClientMachine, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(strlen(host)));
  XChangeProperty(display_, native->xid, atoms_.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atoms_.netWmWindowTypeNormal), 1);
  // This may wait for the thread started in the constructor. Without an input method, xic keeps
  // its default and handleKey uses the plain lookup.
  if (XIM im = inputMethod())
    native->xic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, native->xid,
                            XNFocusWindow, native->xid, nullptr);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // From here on nativeOf finds the window; events for an id not in the map are dropped by
    // handleEvent.
    windows_[native->xid] = native;
    // A new window starts with the cursor the others already show, because updateCursor only
    // reaches the windows that exist when it runs. cursorFor needs lock_, which is held here.
    if (!cursorVisible_ || cursor_) XDefineCursor(display_, native->xid, cursorVisible_ ? cursorFor(cursor_) : blankCursor_);
  }
  updateTitle(w);
  setStyleProperties(w, *native);
  // Ask the window manager for the frame it will draw before the window shows.
  XEvent request{};
  // The answer comes as a _NET_FRAME_EXTENTS property on the window, which handleProperty picks up
  // from the message loop.
  request.xclient.type = ClientMessage;
  request.xclient.window = native->xid;
  request.xclient.message_type = atoms_.netRequestFrameExtents;
  request.xclient.format = 32;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display_);
}

// The record leaves the map before anything is freed, so events still queued for this window find
// nothing in nativeOf. A second call returns at once, since backendData is cleared at the end.
void X11Backend::destroyWindow(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    windows_.erase(native->xid);
  }
  // The input context refers to the window and so goes before it.
  if (native->xic) XDestroyIC(native->xic);
  XDestroyWindow(display_, native->xid);
  XFlush(display_);
  delete native;
  w.backendData = nullptr;
  w.native = 0;
}

// Reads the requested geometry, so callers update those fields first.
void X11Backend::setSizeHints(const user::Window& w, NativeWindow& native) {
  XSizeHints hints{};
  // The window manager keeps the client where the program put it
  // (StaticGravity), as Windows places windows by their coordinates.
  hints.flags = PPosition | USPosition | PWinGravity;
  hints.win_gravity = StaticGravity;
  hints.x = native.requestedX;
  hints.y = native.requestedY;
  // X has no flag for a window that cannot be resized: equal minimum and maximum sizes say it. A
  // full-screen window is left out, as the limits could keep the window manager from stretching it
  // over the monitor.
  if (!(w.style & WS_THICKFRAME) && !user::isFullScreenStyle(w.style, w.exStyle)) {
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = native.requestedWidth;
    hints.min_height = hints.max_height = native.requestedHeight;
  }
  XSetWMNormalHints(display_, native.xid, &hints);
}

void X11Backend::setNetState(NativeWindow& native, Atom state, bool on, bool mapped) {
  // A mapped window's state belongs to the window manager; without one the
  // property is simply ours.
  if (mapped && wmPresent()) {
    XEvent event{};
    // The request goes to the root window, where the window manager listens, and names the target
    // in the window field. The window manager then changes the property itself.
    event.xclient.type = ClientMessage;
    event.xclient.window = native.xid;
    event.xclient.message_type = atoms_.netWmState;
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    event.xclient.data.l[1] = static_cast<long>(state);
    event.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return;
  }
  // An unmapped window's state is read by the window manager when it is mapped, so the property is
  // edited directly. The state is first dropped from the list and then added once if wanted, which
  // keeps the others and avoids duplicates.
  std::vector<long> current;
  cardinals(display_, native.xid, atoms_.netWmState, &current);
  std::vector<Atom> next;
  for (long a : current)
    if (static_cast<Atom>(a) != state) next.push_back(static_cast<Atom>(a));
  if (on) next.push_back(state);
  XChangeProperty(display_, native.xid, atoms_.netWmState, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(next.data()), static_cast<int>(next.size()));
}

// Translates the Win32 style into Motif hints, size hints and window states. createWindow calls it
// before the window is mapped and updateStyle whenever the style changes.
void X11Backend::setStyleProperties(user::Window& w, NativeWindow& native) {
  native.decorated = decoratedStyle(w.style);
  // Both flags are set, so a zero in decorations means no frame at all; that is how a window
  // without a caption loses it.
  MotifHints motif{kMotifFunctions | kMotifDecorations, 0, 0, 0, 0};
  if (native.decorated) {
    motif.functions = kFuncMove | kFuncClose;
    motif.decorations = kDecorBorder | kDecorTitle | kDecorMenu;
    if (w.style & WS_MINIMIZEBOX) {
      motif.functions |= kFuncMinimize;
      motif.decorations |= kDecorMinimize;
    }
    if (w.style & WS_MAXIMIZEBOX) {
      motif.functions |= kFuncMaximize;
      motif.decorations |= kDecorMaximize;
    }
    if (w.style & WS_THICKFRAME) {
      motif.functions |= kFuncResize;
      motif.decorations |= kDecorResize;
    }
  } else {
    motif.functions = kFuncMove | kFuncClose | kFuncMinimize;
  }
  XChangeProperty(display_, native.xid, atoms_.motifWmHints, atoms_.motifWmHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&motif), 5);
  setSizeHints(w, native);
  const bool fullScreen = user::isFullScreenStyle(w.style, w.exStyle);
  // Decides in setNetState between a request to the window manager and a direct write. It follows
  // the map events, not w.visible, which can be ahead of the server.
  const bool mapped = native.viewable;
  setNetState(native, atoms_.netWmStateFullscreen, fullScreen, mapped);
  // A full-screen window is not also asked to be kept above, even with WS_EX_TOPMOST.
  setNetState(native, atoms_.netWmStateAbove, (w.exStyle & WS_EX_TOPMOST) && !fullScreen, mapped);
}

void X11Backend::updateStyle(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  setStyleProperties(w, *native);
  XFlush(display_);
}

// Moves the X window to the client area of w. The requested fields are set before the request, so
// the ConfigureNotify it causes compares equal in handleConfigure and is not reported as a move by
// the user.
void X11Backend::updateGeometry(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  const RECT client = clientOf(w);
  native->requestedX = client.left;
  native->requestedY = client.top;
  native->requestedWidth = std::max<int>(1, client.right - client.left);  // X has no empty windows
  native->requestedHeight = std::max<int>(1, client.bottom - client.top);
  // The hints go out before the resize: a fixed-size window still has its old size as minimum and
  // maximum, and a window manager could hold it to that.
  setSizeHints(w, *native);
  // The serial the next request will get. If it is 120, a ConfigureNotify with serial 118
  // describes an older state and handleConfigure ignores it.
  native->configureSerial = NextRequest(display_);
  XMoveResizeWindow(display_, native->xid, native->requestedX, native->requestedY,
                    static_cast<unsigned>(native->requestedWidth), static_cast<unsigned>(native->requestedHeight));
  XFlush(display_);
}

// Turns visible and minimized into withdrawn, iconic or mapped. wantMapped and iconic hold what
// was asked for, and the event handlers compare against them to tell our own changes from those
// made by someone else.
void X11Backend::updateVisibility(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  // Taken before any of the requests below, so their map and unmap events carry this serial or a
  // later one.
  native->visibilitySerial = NextRequest(display_);
  if (!w.visible) {
    native->wantMapped = false;
    native->iconic = false;
    // Withdrawing also sends the window manager a synthetic UnmapNotify. A plain unmap of an
    // iconic window, which is already unmapped, would tell it nothing.
    XWithdrawWindow(display_, native->xid, screen_);
  } else if (w.minimized) {
    native->wantMapped = false;
    native->iconic = true;
    // Without a window manager nobody would act on the iconify request:
    // unmapping is what iconifying looks like then.
    if (wmPresent()) {
      XIconifyWindow(display_, native->xid, screen_);
    } else {
      XUnmapWindow(display_, native->xid);
    }
  } else {
    native->wantMapped = true;
    native->iconic = false;
    XMapRaised(display_, native->xid);
  }
  XFlush(display_);
}

void X11Backend::updateTitle(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  const std::string title = user::toUtf8(w.title);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  XChangeProperty(display_, native->xid, atoms_.netWmName, atoms_.utf8String, 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
  // The older property is for programs that do not read _NET_WM_NAME; findForeignWindow falls back
  // to it as well.
  XChangeProperty(display_, native->xid, XA_WM_NAME, atoms_.utf8String, 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
  XFlush(display_);
}

void X11Backend::raise(user::Window& w, bool toTop) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  if (toTop) {
    XRaiseWindow(display_, native->xid);
  } else {
    XLowerWindow(display_, native->xid);
  }
  XFlush(display_);
}

// Three ways to the focus: put off until the window is viewable, asked of the window manager, or
// set directly when there is none.
void X11Backend::requestFocus(user::Window& w) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  // The server refuses the focus to a window that is not viewable, so the wish is stored and
  // handleMap carries it out.
  if (!native->viewable) {
    native->focusWanted = true;  // at MapNotify
    return;
  }
  if (wmPresent()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = native->xid;
    event.xclient.message_type = atoms_.netActiveWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  } else {
    // The window can stop being viewable between the check and the request. The error is
    // swallowed, and the focus then stays where it was.
    beginTrap();
    XSetInputFocus(display_, native->xid, RevertToParent, CurrentTime);
    endTrap();
  }
}

::Cursor X11Backend::cursorFor(HCURSOR cursor) {
  static const struct { int id; unsigned shape; } kShapes[] = {
      {32512, XC_left_ptr}, {32513, XC_xterm}, {32514, XC_watch}, {32515, XC_crosshair},
      {32516, XC_center_ptr}, {32642, XC_bottom_right_corner}, {32643, XC_bottom_left_corner},
      {32644, XC_sb_h_double_arrow}, {32645, XC_sb_v_double_arrow}, {32646, XC_fleur}, {32648, XC_X_cursor},
      {32649, XC_hand2}, {32650, XC_watch}, {32651, XC_question_arrow},
  };
  // Cursors are made once for each system id and freed in the destructor. Callers hold lock_,
  // which guards the map.
  const int id = user::systemCursorId(cursor);
  auto it = cursors_.find(id);
  if (it != cursors_.end()) return it->second;
  // An id outside the table gets the arrow, and that choice is cached under the id too.
  unsigned shape = XC_left_ptr;
  for (const auto& entry : kShapes)
    if (entry.id == id) shape = entry.shape;
  const ::Cursor made = XCreateFontCursor(display_, shape);
  cursors_[id] = made;
  return made;
}

// X sets the cursor per window, so one setting for the program is applied to every window; the
// stored values serve those createWindow makes later.
void X11Backend::updateCursor(bool visible, HCURSOR cursor) {
  std::lock_guard<std::mutex> guard(lock_);
  cursorVisible_ = visible;
  cursor_ = cursor;
  // X cannot hide the pointer through XDefineCursor, so an invisible one stands in: a single pixel
  // whose mask bit is zero. It is made on the first call, even one that shows a cursor, so it is
  // ready for createWindow.
  if (!blankCursor_) {
    static const char kEmpty[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(display_, root_, kEmpty, 1, 1);
    XColor black{};
    blankCursor_ = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display_, pixmap);
  }
  const ::Cursor shown = visible ? cursorFor(cursor) : blankCursor_;
  for (auto& [xid, native] : windows_) XDefineCursor(display_, xid, shown);
  XFlush(display_);
}

// Fills the area directly on the X window with the shared gc_; the area is in client coordinates.
void X11Backend::fillRect(user::Window& w, const RECT& area, COLORREF color) {
  auto* native = static_cast<NativeWindow*>(w.backendData);
  if (!native) return;
  Visual* visual = DefaultVisual(display_, screen_);
  // Scales 0..255 to the width of the channel and moves it into place. For mask 0xF800 the shift
  // is 11 and the width 5: 255 becomes 31 and gives 0xF800, 128 becomes 128 * 31 / 255 = 15 and
  // gives 0x7800.
  auto channel = [](unsigned value, unsigned long mask) -> unsigned long {
    // An empty mask has no lowest set bit, and the search for it below would not end properly.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    int width = 0;
    while ((bits >> width) & 1) ++width;
    return (static_cast<unsigned long>(value) * ((1ul << width) - 1) / 255) << shift;
  };
  const unsigned long pixel = channel(GetRValue(color), visual->red_mask) | channel(GetGValue(color), visual->green_mask) |
                              channel(GetBValue(color), visual->blue_mask);
  XSetForeground(display_, gc_, pixel);
  XFillRectangle(display_, native->xid, gc_, area.left, area.top, static_cast<unsigned>(area.right - area.left),
                 static_cast<unsigned>(area.bottom - area.top));
  XFlush(display_);
}

// Switching off resets the server's idle timer at once and starts the interval that poll goes on
// with. Switching on needs no request: poll simply stops resetting.
void X11Backend::setScreenSaverActive(bool active) {
  std::lock_guard<std::mutex> guard(lock_);
  screenSaverActive_ = active;
  if (!active) {
    // Keeping the server's own settings: the blanking is held off from
    // the message loop (poll) while the program wants it off.
    XResetScreenSaver(display_);
    XFlush(display_);
    lastScreenSaverReset_ = user::Clock::now();
  }
}

// ---- events ------------------------------------------------------------------------

void X11Backend::poll() {
  // Focus changes are collected over the whole batch and acted on once at the end. Moving from one
  // of our windows to another gives a FocusOut and a FocusIn, and handling each alone would
  // deactivate the application for a moment.
  HWND focusIn = nullptr;
  bool focusOut = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // The input method sees each event first. It takes the key presses that belong to an
    // unfinished compose sequence, and those must not reach handleKey.
    if (XFilterEvent(&event, None)) continue;
    handleEvent(event, &focusIn, &focusOut);
  }
  if (focusIn) {
    user::systemActivate(focusIn);
  } else if (focusOut) {
    // The focus left for a window that is not ours: the application is inactive.
    ::Window focus = 0;
    int revert;
    // Asks who has the focus now, because the events tell just that it left. No window or the
    // pointer's root is not in windows_ either, so both count as inactive.
    XGetInputFocus(display_, &focus, &revert);
    if (!nativeOf(focus)) user::systemDeactivate();
  }
  std::lock_guard<std::mutex> guard(lock_);
  // A reset only restarts the idle timer, so it has to be repeated; every 20 seconds is enough as
  // long as the server's timeout is longer. It depends on poll being called regularly.
  if (!screenSaverActive_ && user::Clock::now() - lastScreenSaverReset_ > std::chrono::seconds(20)) {
    XResetScreenSaver(display_);
    XFlush(display_);
    lastScreenSaverReset_ = user::Clock::now();
  }
}

// Turns an X key event into one key message with its text. The virtual key comes from the key
// itself, the text from the input context, and either may be missing.
void X11Backend::handleKey(XKeyEvent& event, NativeWindow& native, bool press) {
  // Index 0 is the symbol without Shift, so the key that types 1 and ! has one virtual key in both
  // cases. The shifted symbol is tried only when the first one maps to nothing.
  KeySym unshifted = XLookupKeysym(&event, 0);
  UINT vk = virtualKeyFromKeysym(unshifted);
  if (!vk) vk = virtualKeyFromKeysym(XLookupKeysym(&event, 1));
  // The state does not yet contain the key being pressed, so pressing Alt itself is recognized by
  // its virtual key.
  const bool alt = (event.state & Mod1Mask) != 0 || vk == VK_MENU;
  const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT up = alt ? WM_SYSKEYUP : WM_KEYUP;
  if (!press) {
    // A release directly followed by a press of the same key at the same
    // time is a repeat on servers without detectable auto-repeat.
    if (XEventsQueued(display_, QueuedAfterReading)) {
      XEvent next;
      // XPeekEvent waits when the queue is empty, which is why the count is checked first. The
      // event stays in the queue for poll.
      XPeekEvent(display_, &next);
      // Returning here leaves the keycode in keysDown, so the press that follows is counted as a
      // repeat.
      if (next.type == KeyPress && next.xkey.keycode == event.keycode && next.xkey.time == event.time) return;
    }
    native.keysDown.erase(event.keycode);
    if (!vk) return;
    LPARAM lParam = user::keyLParam(vk, true, false);
    // Bit 29 of lParam is the context code, which says that Alt is down.
    if (alt) lParam |= 1 << 29;
    user::postInput(native.hwnd, up, vk, lParam);
    return;
  }
  // The insert fails when the keycode is already in the set, which means no release came in
  // between: the key is repeating.
  const bool repeat = !native.keysDown.insert(event.keycode).second;
  std::string text;
  char buffer[64];
  KeySym keysym = 0;
  if (native.xic) {
    Status status = 0;
    int length = Xutf8LookupString(native.xic, &event, buffer, sizeof buffer, &keysym, &status);
    if (status == XBufferOverflow) {
      // On overflow the returned length is the size needed, so the second call with a buffer of
      // exactly that size gets the whole text.
      std::string big(static_cast<size_t>(length), '\0');
      length = Xutf8LookupString(native.xic, &event, big.data(), length, &keysym, &status);
      text.assign(big.data(), static_cast<size_t>(std::max(length, 0)));
    } else if (status == XLookupChars || status == XLookupBoth) {
      text.assign(buffer, static_cast<size_t>(std::max(length, 0)));
    }
  } else {
    const int length = XLookupString(&event, buffer, sizeof buffer, &keysym, nullptr);
    for (int i = 0; i < length; ++i) {  // Latin-1
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        // A Latin-1 character from 0x80 up takes two bytes in UTF-8: 0xE9 becomes 0xC3 (0xC0 | 3)
        // and 0xA9 (0x80 | 0x29).
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  std::u16string typed = user::fromUtf8(text);
  // Windows types nothing for Delete.
  if (vk == VK_DELETE) typed.clear();
  // Neither a known key nor text: there is nothing to tell the program.
  if (!vk && typed.empty()) return;
  if (!vk) vk = VK_PACKET;  // a key of another layout that only types text
  LPARAM lParam = user::keyLParam(vk, false, repeat);
  if (alt) lParam |= 1 << 29;
  user::postInput(native.hwnd, down, vk, lParam, &typed);
}

// Sorts one event: RandR first, then the root window, then our own windows. focusIn and focusOut
// are passed through to handleFocus and evaluated by poll after the batch.
void X11Backend::handleEvent(XEvent& event, HWND* focusIn, bool* focusOut) {
  // The numbers of extension events are assigned by the server at run time, so they cannot be
  // cases of the switch below.
  if (randr_ && (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
    handleScreenChange(event);
    return;
  }
  if (event.xany.window == root_) {
    if (event.type == PropertyNotify && (event.xproperty.atom == atoms_.netWorkarea || event.xproperty.atom == atoms_.netCurrentDesktop)) {
      std::lock_guard<std::mutex> guard(lock_);
      refreshWorkAreaLocked();
    }
    return;
  }
  NativeWindow* native = nativeOf(event.xany.window);
  if (!native) return;
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      handleKey(event.xkey, *native, event.type == KeyPress);
      break;
    case ButtonPress:
    case ButtonRelease:
      handleButton(event.xbutton, native->hwnd);
      break;
    case MotionNotify: {
      const XMotionEvent& m = event.xmotion;
      // The short casts keep the sign: while a button is held the pointer can be left of the
      // window, and x = -5 must arrive as 0xFFFB.
      user::postInput(native->hwnd, WM_MOUSEMOVE, mouseKeys(m.state), MAKELPARAM(static_cast<short>(m.x), static_cast<short>(m.y)));
      break;
    }
    case FocusIn:
    case FocusOut:
      handleFocus(event.xfocus, *native, focusIn, focusOut);
      break;
    case ConfigureNotify:
      handleConfigure(event.xconfigure, *native);
      break;
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      user::systemExposed(native->hwnd, RECT{e.x, e.y, e.x + e.width, e.y + e.height});
      break;
    }
    case MapNotify:
      handleMap(event.xmap, *native);
      break;
    case UnmapNotify:
      handleUnmap(event.xunmap, *native);
      break;
    case PropertyNotify:
      handleProperty(event.xproperty, *native);
      break;
    case ClientMessage:
      handleClientMessage(event, native->hwnd);
      break;
    default:
      break;
  }
}

void X11Backend::handleScreenChange(XEvent& event) {
  // Modes added or removed, a CRTC reconfigured, the screen resized.
  if (event.type == randrEventBase_ + RRScreenChangeNotify) XRRUpdateConfiguration(&event);
  bool changed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<user::MonitorDesc> before = monitors_;
    refreshMonitorsLocked();
    changed = before.size() != monitors_.size();
    // The counts were compared first, so the loop runs only when both lists have the same length
    // and the index fits both.
    for (size_t i = 0; !changed && i < before.size(); ++i)
      changed = memcmp(&before[i].rect, &monitors_[i].rect, sizeof(RECT)) != 0 || !(before[i].current == monitors_[i].current);
  }
  // Called after lock_ is released: the mutex is not recursive, and a handler that came back to a
  // method taking it would hang. It is skipped when neither a rectangle nor a mode changed, as one
  // switch can send several events.
  if (changed) user::systemDisplayChanged();
}

// X numbers the wheel as buttons too: 4 and 5 are vertical, 6 and 7 horizontal, 8 and 9 the side
// buttons. Button messages carry client coordinates, wheel messages screen coordinates, as Win32
// defines them.
void X11Backend::handleButton(const XButtonEvent& b, HWND hwnd) {
  const WPARAM keys = mouseKeys(b.state);
  const bool press = b.type == ButtonPress;
  const LPARAM clientPoint = MAKELPARAM(static_cast<short>(b.x), static_cast<short>(b.y));
  const LPARAM screenPoint = MAKELPARAM(static_cast<short>(b.x_root), static_cast<short>(b.y_root));
  switch (b.button) {
    case Button1:
      // The state is from before the event, so the button is added on a press and removed on a
      // release: the first left press arrives with MK_LBUTTON set, its release without it.
      user::postInput(hwnd, press ? WM_LBUTTONDOWN : WM_LBUTTONUP, press ? keys | MK_LBUTTON : keys & ~MK_LBUTTON, clientPoint);
      break;
    case Button2:
      user::postInput(hwnd, press ? WM_MBUTTONDOWN : WM_MBUTTONUP, press ? keys | MK_MBUTTON : keys & ~MK_MBUTTON, clientPoint);
      break;
    case Button3:
      user::postInput(hwnd, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, press ? keys | MK_RBUTTON : keys & ~MK_RBUTTON, clientPoint);
      break;
    case Button4:  // wheel away from the user
    case Button5:
      // Each notch is a press and a release; counting just the press gives one WHEEL_DELTA per
      // notch.
      if (press) user::postInput(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA), screenPoint);
      break;
    case 6:  // tilt left
    case 7:
      if (press) user::postInput(hwnd, WM_MOUSEHWHEEL, MAKEWPARAM(keys, b.button == 7 ? WHEEL_DELTA : -WHEEL_DELTA), screenPoint);
      break;
    case 8:
    case 9:
      user::postInput(hwnd, press ? WM_XBUTTONDOWN : WM_XBUTTONUP, MAKEWPARAM(keys, b.button == 8 ? 1 : 2), clientPoint);
      break;
    default:
      break;
  }
}

void X11Backend::handleFocus(const XFocusChangeEvent& f, NativeWindow& native, HWND* focusIn, bool* focusOut) {
  // These report the focus through the pointer's position or a move to a child window, not a
  // change of the active window.
  if (f.detail == NotifyPointer || f.detail == NotifyInferior) return;
  // A keyboard grab, such as a window manager's shortcut, takes the focus only for its duration.
  // Reacting would deactivate the program and activate it again.
  if (f.mode == NotifyGrab || f.mode == NotifyUngrab) return;
  if (f.type == FocusIn) {
    if (native.xic) XSetICFocus(native.xic);
    *focusIn = native.hwnd;
    return;
  }
  if (native.xic) XUnsetICFocus(native.xic);
  // A window that gains and loses the focus within one batch must not be activated by poll.
  // Another window's FocusIn is left alone, and poll prefers it to focusOut.
  if (*focusIn == native.hwnd) *focusIn = nullptr;
  *focusOut = true;
}

// Separates moves and resizes made by the user or the window manager from the echo of our own
// requests, and reports only the former.
void X11Backend::handleConfigure(const XConfigureEvent& c, NativeWindow& native) {
  if (c.serial < native.configureSerial) return;  // answers an older request
  int x = c.x, y = c.y;
  if (!c.send_event) {
    ::Window child;
    // A real event gives the position relative to the parent, which is the frame under a
    // reparenting window manager. Synthetic events from the window manager already carry root
    // coordinates.
    XTranslateCoordinates(display_, native.xid, root_, 0, 0, &x, &y, &child);
  }
  // Our own request coming back: the window keeps the rectangle it was
  // given (also a zero size, which X cannot show).
  if (x == native.requestedX && y == native.requestedY && c.width == native.requestedWidth &&
      c.height == native.requestedHeight)
    return;
  // The new geometry becomes the reference, so a repeat of the same event is ignored and the next
  // setSizeHints uses the actual size.
  native.requestedX = x;
  native.requestedY = y;
  native.requestedWidth = c.width;
  native.requestedHeight = c.height;
  user::systemClientMoved(native.hwnd, RECT{x, y, x + c.width, y + c.height});
}

void X11Backend::handleMap(const XMapEvent& m, NativeWindow& native) {
  // Set before the serial check below: the window is viewable whichever request caused it, and
  // requestFocus and setStyleProperties rely on that.
  native.viewable = true;
  if (native.focusWanted) {
    native.focusWanted = false;
    beginTrap();
    XSetInputFocus(display_, native.xid, RevertToParent, CurrentTime);
    endTrap();
  }
  // The answer to one of our own earlier requests says nothing about
  // what someone else did.
  if (m.serial < native.visibilitySerial) return;
  // With a window manager, restoring is read from WM_STATE in handleProperty instead, so it is not
  // reported twice.
  if (!native.wantMapped && !wmPresent()) {  // mapped by someone else: restored
    native.wantMapped = true;
    native.iconic = false;
    user::systemRestore(native.hwnd);
  }
}

// The counterpart of handleMap. updateVisibility clears wantMapped before it hides or minimizes a
// window, so an unmap while it is still set came from elsewhere.
void X11Backend::handleUnmap(const XUnmapEvent& u, NativeWindow& native) {
  native.viewable = false;
  if (u.serial < native.visibilitySerial) return;
  if (native.wantMapped && !wmPresent()) {  // unmapped by someone else: iconified
    native.wantMapped = false;
    native.iconic = true;
    user::systemMinimize(native.hwnd);
  }
}

void X11Backend::handleProperty(const XPropertyEvent& p, NativeWindow& native) {
  if (p.atom == atoms_.netFrameExtents) {
    std::vector<long> extents;
    // Undecorated windows are skipped, as their margins would replace the caption frame kept for
    // the others.
    if (cardinals(display_, native.xid, atoms_.netFrameExtents, &extents) && extents.size() >= 4 && native.decorated) {
      // The property lists left, right, top, bottom, while the margins go left, top, right,
      // bottom: 4, 4, 28, 4 becomes 4, 28, 4, 4.
      const FrameMargins frame{static_cast<int>(extents[0]), static_cast<int>(extents[2]), static_cast<int>(extents[1]),
                               static_cast<int>(extents[3])};
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Stored under lock_, which is released again before systemFrameExtents is called.
        captionFrame_ = frame;
      }
      user::systemFrameExtents(native.hwnd, frame);
    }
  } else if (p.atom == atoms_.wmState && wmPresent()) {
    std::vector<long> wmState;
    if (cardinals(display_, native.xid, atoms_.wmState, &wmState) && !wmState.empty()) {
      // iconic already holds the state when the change was our own, or when the property is
      // written again with the same value; only a difference is reported.
      if (wmState[0] == IconicState && !native.iconic) {
        native.iconic = true;
        native.wantMapped = false;
        user::systemMinimize(native.hwnd);
      } else if (wmState[0] == NormalState && native.iconic) {
        native.iconic = false;
        native.wantMapped = true;
        user::systemRestore(native.hwnd);
      }
    }
  }
}

void X11Backend::handleClientMessage(const XEvent& event, HWND hwnd) {
  if (event.xclient.message_type != atoms_.wmProtocols) return;
  const Atom protocol = static_cast<Atom>(event.xclient.data.l[0]);
  if (protocol == atoms_.wmDeleteWindow) {
    // The X window stays until destroyWindow is called; this only passes the wish on.
    user::systemClose(hwnd);
  } else if (protocol == atoms_.netWmPing) {
    // The message goes back unchanged except for its window, so the window manager can match it.
    // It is answered from the message loop, so a program that stops polling appears to hang.
    XEvent reply = event;
    reply.xclient.window = root_;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
    XFlush(display_);
  }
}

// ---- other processes' windows -------------------------------------------------------

bool X11Backend::findForeignWindow(const std::u16string& className, const std::u16string* title, uint64_t* id) {
  // Without a class and a title every window would match. A null title means any title, whereas an
  // empty one looks for a window whose name reads as empty.
  if (className.empty() && !title) return false;
  const std::u16string classKey = user::classKey(className);
  const std::u16string titleKey = title ? user::classKey(*title) : std::u16string();
  // Top-level client windows: the window manager's list, else the root's
  // children and, under a reparenting manager without that list, theirs.
  std::vector<::Window> candidates;
  std::vector<long> clients;
  std::set<::Window> own;
  {
    std::lock_guard<std::mutex> guard(lock_);  // before the trap: lock_ always comes first
    for (auto& [xid, native] : windows_) own.insert(xid);
  }
  // One trap covers the whole search, since candidates can vanish at any moment. Nothing up to
  // endTrap may take lock_ or call wmPresent.
  beginTrap();
  if (cardinals(display_, root_, atoms_.netClientList, &clients) && !clients.empty()) {
    for (long c : clients) candidates.push_back(static_cast<::Window>(c));
  } else {
    ::Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        candidates.push_back(children[i]);
        ::Window* inner = nullptr;
        unsigned innerCount = 0;
        if (XQueryTree(display_, children[i], &rootReturn, &parent, &inner, &innerCount)) {
          for (unsigned k = 0; k < innerCount; ++k) candidates.push_back(inner[k]);
          if (inner) XFree(inner);
        }
      }
      if (children) XFree(children);
    }
  }
  bool found = false;
  for (::Window candidate : candidates) {
    // This process's own windows are left out of the search.
    if (own.count(candidate)) continue;
    if (!className.empty()) {
      XClassHint hint{};
      // A window without a class, or one that is gone by now, is passed over. The two strings
      // belong to us and are freed before the match is acted on.
      if (!XGetClassHint(display_, candidate, &hint)) continue;
      const bool match = (hint.res_class && user::classKey(user::fromUtf8(hint.res_class)) == classKey) ||
                         (hint.res_name && user::classKey(user::fromUtf8(hint.res_name)) == classKey);
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      if (!match) continue;
    }
    if (title) {
      std::u16string name = propertyText(display_, candidate, atoms_.netWmName, atoms_.utf8String);
      // The older name may have one of several text types, so any is accepted; the bytes are read
      // as UTF-8.
      if (name.empty()) name = propertyText(display_, candidate, XA_WM_NAME, AnyPropertyType);
      if (user::classKey(name) != titleKey) continue;
    }
    *id = candidate;
    found = true;
    break;
  }
  // The result is not looked at: an error from one vanished candidate does not spoil a match found
  // in another.
  endTrap();
  return found;
}

bool X11Backend::foreignWindowAlive(uint64_t id) {
  XWindowAttributes attributes;
  beginTrap();
  const Status ok = XGetWindowAttributes(display_, static_cast<::Window>(id), &attributes);
  // endTrap must stand first. With the operands swapped, a failed query would skip it and leave
  // gTrapLock locked.
  return endTrap() && ok;
}

// The outer rectangle of another process's window, or false if the window is gone; rect is
// untouched then.
bool X11Backend::foreignWindowRect(uint64_t id, RECT* rect) {
  XWindowAttributes attributes;
  int x = 0, y = 0;
  ::Window child;
  std::vector<long> extents;
  beginTrap();
  const Status ok = XGetWindowAttributes(display_, static_cast<::Window>(id), &attributes);
  // The attributes give the position relative to the parent, so the client's origin is translated
  // to the root for screen coordinates.
  if (ok) XTranslateCoordinates(display_, static_cast<::Window>(id), root_, 0, 0, &x, &y, &child);
  if (ok) cardinals(display_, static_cast<::Window>(id), atoms_.netFrameExtents, &extents);
  if (!endTrap() || !ok) return false;
  *rect = RECT{x, y, x + attributes.width, y + attributes.height};
  // Adds the frame around the client: a client at 104,128 of 640 by 480 with extents 4, 4, 28, 4
  // gives 100,100 to 748,612. Without the property the client area itself is the answer.
  if (extents.size() >= 4) {
    rect->left -= extents[0];
    rect->right += extents[1];
    rect->top -= extents[2];
    rect->bottom += extents[3];
  }
  return true;
}

}  // namespace vn::x11

namespace vn::user {

std::unique_ptr<DisplayBackend> createX11Backend() {
  // Once per process, before any other Xlib call: the swap chain's EGL and
  // the message loop may use the display from different threads.
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  // Opens the display named by the environment. Null means there is no X server to talk to, and
  // the caller gets no backend; otherwise the backend owns the connection and closes it.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<vn::x11::X11Backend>(display);
}

}  // namespace vn::user
