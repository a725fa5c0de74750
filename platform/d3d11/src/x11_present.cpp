// The X11 present path: a frame in shared memory put with XShmPutImage, or
// an ordinary XImage sent through the socket when the server lacks MIT-SHM.
#include "x11_present.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

namespace vn::d3d {

struct X11Presenter {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  bool shmAllowed = false;
  bool shm = false;          // the current image lives in a shared segment
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  bool putPending = false;   // the server may still read the image
};

namespace {

bool gShmFailed = false;
int CatchShmError(Display*, XErrorEvent*) {
  gShmFailed = true;
  return 0;
}

void ReleaseImage(X11Presenter* p) {
  if (!p->image) return;
  if (p->putPending) XSync(p->display, False);
  if (p->shm) {
    XShmDetach(p->display, &p->segment);
    XSync(p->display, False);
    XDestroyImage(p->image);  // the data pointer is the segment's: detached below
    shmdt(p->segment.shmaddr);
  } else {
    XDestroyImage(p->image);  // frees the malloc'd data too
  }
  p->image = nullptr;
  p->shm = false;
  p->putPending = false;
  p->segment = {};
}

// Shared memory the server attaches to; a remote server (or one refusing the
// segment) answers with an error, caught here, and the plain image is used.
bool CreateShmImage(X11Presenter* p, int width, int height) {
  XImage* image = XShmCreateImage(p->display, p->visual, unsigned(p->depth), ZPixmap, nullptr, &p->segment,
                                  unsigned(width), unsigned(height));
  if (!image) return false;
  const size_t bytes = size_t(image->bytes_per_line) * size_t(height);
  p->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (p->segment.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  p->segment.shmaddr = image->data = static_cast<char*>(shmat(p->segment.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes when both sides detach,
  // even if the process dies.
  shmctl(p->segment.shmid, IPC_RMID, nullptr);
  if (p->segment.shmaddr == reinterpret_cast<char*>(-1)) {
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  p->segment.readOnly = True;
  XSync(p->display, False);
  gShmFailed = false;
  XErrorHandler previous = XSetErrorHandler(CatchShmError);
  const bool attached = XShmAttach(p->display, &p->segment) && (XSync(p->display, False), !gShmFailed);
  XSetErrorHandler(previous);
  if (!attached) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(p->segment.shmaddr);
    p->segment = {};
    return false;
  }
  p->image = image;
  p->shm = true;
  return true;
}

bool CreatePlainImage(X11Presenter* p, int width, int height) {
  const size_t bytes = size_t(width) * size_t(height) * 4;
  char* data = static_cast<char*>(std::malloc(bytes));
  if (!data) return false;
  XImage* image = XCreateImage(p->display, p->visual, unsigned(p->depth), ZPixmap, 0, data, unsigned(width),
                               unsigned(height), 32, width * 4);
  if (!image) {
    std::free(data);
    return false;
  }
  p->image = image;
  return true;
}

}  // namespace

X11Presenter* CreateX11Presenter(void* nativeDisplay, unsigned long window) {
  auto* display = static_cast<Display*>(nativeDisplay);
  if (!display || !window) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
  // The frame is read back as B, G, R, X bytes: that is a 24- or 32-bit
  // true-colour visual's pixel on a little-endian client of a server of
  // the same byte order.
  const Visual* v = attributes.visual;
  const bool bgrx = v && v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff &&
                    (attributes.depth == 24 || attributes.depth == 32) && ImageByteOrder(display) == LSBFirst;
  if (!bgrx) return nullptr;
  auto* p = new X11Presenter;
  p->display = display;
  p->window = window;
  p->visual = attributes.visual;
  p->depth = attributes.depth;
  p->gc = XCreateGC(display, window, 0, nullptr);
  const char* setting = std::getenv("VN_X11_SHM");
  p->shmAllowed = XShmQueryExtension(display) && !(setting && std::strcmp(setting, "off") == 0);
  return p;
}

void DestroyX11Presenter(X11Presenter* p) {
  if (!p) return;
  ReleaseImage(p);
  if (p->gc) XFreeGC(p->display, p->gc);
  delete p;
}

unsigned char* X11PresenterFrame(X11Presenter* p, int width, int height) {
  if (!p || width <= 0 || height <= 0) return nullptr;
  if (p->image && (p->image->width != width || p->image->height != height)) ReleaseImage(p);
  if (!p->image) {
    if (!(p->shmAllowed && CreateShmImage(p, width, height)) && !CreatePlainImage(p, width, height)) return nullptr;
  }
  // The server reads the segment when it handles the request: the round
  // trip makes sure it is done before the frame is overwritten.
  if (p->putPending) {
    XSync(p->display, False);
    p->putPending = false;
  }
  if (p->image->bytes_per_line != width * 4 || p->image->bits_per_pixel != 32) return nullptr;
  return reinterpret_cast<unsigned char*>(p->image->data);
}

bool X11PresenterPut(X11Presenter* p) {
  if (!p || !p->image) return false;
  const unsigned width = unsigned(p->image->width), height = unsigned(p->image->height);
  if (p->shm)
    XShmPutImage(p->display, p->window, p->gc, p->image, 0, 0, 0, 0, width, height, False);
  else
    XPutImage(p->display, p->window, p->gc, p->image, 0, 0, 0, 0, width, height);
  XFlush(p->display);
  p->putPending = p->shm;
  return true;
}

bool X11PresenterUsesShm(const X11Presenter* p) { return p && p->shm; }

}  // namespace vn::d3d
