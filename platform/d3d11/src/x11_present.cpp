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

// One image the frame is read into; with MIT-SHM two of them take turns, so
// that the server can still be reading the last frame while the next one
// is written.
struct PresentImage {
  bool shm = false;          // lives in a shared segment
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  bool putPending = false;   // the server may still read it
  unsigned long putSerial = 0;  // the request that reads it
};

struct X11Presenter {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  bool shmAllowed = false;
  PresentImage images[2];
  int current = 0;           // the image of the frame being made
};

namespace {

bool gShmFailed = false;
int CatchShmError(Display*, XErrorEvent*) {
  gShmFailed = true;
  return 0;
}

// The server has handled the put once it has answered any later request or
// sent the put's completion event. Reading what has arrived is enough most
// of the time; the round trip is made only when the answer is not there yet.
void WaitForPut(X11Presenter* p, PresentImage* image) {
  if (!image->putPending) return;
  if (LastKnownRequestProcessed(p->display) < image->putSerial) XEventsQueued(p->display, QueuedAfterReading);
  if (LastKnownRequestProcessed(p->display) < image->putSerial) XSync(p->display, False);
  image->putPending = false;
}

void ReleaseImage(X11Presenter* p, PresentImage* image) {
  if (!image->image) return;
  WaitForPut(p, image);
  if (image->shm) {
    XShmDetach(p->display, &image->segment);
    XSync(p->display, False);
    XDestroyImage(image->image);  // the data pointer is the segment's: detached below
    shmdt(image->segment.shmaddr);
  } else {
    XDestroyImage(image->image);  // frees the malloc'd data too
  }
  *image = {};
}

// Shared memory the server attaches to; a remote server (or one refusing the
// segment) answers with an error, caught here, and the plain image is used.
bool CreateShmImage(X11Presenter* p, PresentImage* out, int width, int height) {
  // The image keeps a pointer to the segment record: it lives in `out`.
  XShmSegmentInfo& segment = out->segment;
  segment = {};
  XImage* image = XShmCreateImage(p->display, p->visual, unsigned(p->depth), ZPixmap, nullptr, &segment,
                                  unsigned(width), unsigned(height));
  if (!image) return false;
  const size_t bytes = size_t(image->bytes_per_line) * size_t(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    segment = {};
    return false;
  }
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes when both sides detach,
  // even if the process dies.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    image->data = nullptr;
    XDestroyImage(image);
    segment = {};
    return false;
  }
  segment.readOnly = True;
  XSync(p->display, False);
  gShmFailed = false;
  XErrorHandler previous = XSetErrorHandler(CatchShmError);
  const bool attached = XShmAttach(p->display, &segment) && (XSync(p->display, False), !gShmFailed);
  XSetErrorHandler(previous);
  if (!attached) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    segment = {};
    return false;
  }
  out->image = image;
  out->shm = true;
  return true;
}

bool CreatePlainImage(X11Presenter* p, PresentImage* out, int width, int height) {
  const size_t bytes = size_t(width) * size_t(height) * 4;
  char* data = static_cast<char*>(std::malloc(bytes));
  if (!data) return false;
  XImage* image = XCreateImage(p->display, p->visual, unsigned(p->depth), ZPixmap, 0, data, unsigned(width),
                               unsigned(height), 32, width * 4);
  if (!image) {
    std::free(data);
    return false;
  }
  out->image = image;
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
  for (PresentImage& image : p->images) ReleaseImage(p, &image);
  if (p->gc) XFreeGC(p->display, p->gc);
  delete p;
}

unsigned char* X11PresenterFrame(X11Presenter* p, int width, int height) {
  if (!p || width <= 0 || height <= 0) return nullptr;
  const XImage* first = p->images[0].image;
  if (first && (first->width != width || first->height != height)) {
    for (PresentImage& image : p->images) ReleaseImage(p, &image);
    p->current = 0;
  }
  PresentImage* image = &p->images[p->current];
  if (!image->image) {
    // A plain image is copied into the request when it is put: one is enough.
    const bool shm = p->current == 0 ? p->shmAllowed : p->images[0].shm;
    if (!(shm && CreateShmImage(p, image, width, height))) {
      if (p->current != 0) {
        p->current = 0;
        image = &p->images[0];
      } else if (!CreatePlainImage(p, image, width, height)) {
        return nullptr;
      }
    }
  }
  WaitForPut(p, image);
  if (image->image->bytes_per_line != width * 4 || image->image->bits_per_pixel != 32) return nullptr;
  return reinterpret_cast<unsigned char*>(image->image->data);
}

bool X11PresenterPut(X11Presenter* p) {
  if (!p) return false;
  PresentImage* image = &p->images[p->current];
  if (!image->image) return false;
  const unsigned width = unsigned(image->image->width), height = unsigned(image->image->height);
  if (image->shm) {
    // The completion event usually arrives before the image is needed
    // again, so that no round trip is made for it.
    image->putSerial = NextRequest(p->display);
    XShmPutImage(p->display, p->window, p->gc, image->image, 0, 0, 0, 0, width, height, True);
    image->putPending = true;
    p->current ^= 1;
  } else {
    XPutImage(p->display, p->window, p->gc, image->image, 0, 0, 0, 0, width, height);
  }
  XFlush(p->display);
  return true;
}

bool X11PresenterUsesShm(const X11Presenter* p) { return p && p->images[0].shm; }

}  // namespace vn::d3d
