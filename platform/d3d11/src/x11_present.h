// Putting a frame read back from the device into an X11 window: MIT-SHM
// when the server offers it (VN_X11_SHM=off forces plain XPutImage).
// Xlib's types stay behind this header.
#pragma once

namespace vn::d3d {

struct X11Presenter;

// display is the Display* of the window stand-in; null when the window's
// visual is not 32-bit true colour.
X11Presenter* CreateX11Presenter(void* display, unsigned long window);
void DestroyX11Presenter(X11Presenter* presenter);
// Memory for a width x height frame, rows top first, each pixel B, G, R, X
// bytes; its bytes stay as written until the next call (the server only
// reads them). With MIT-SHM two images take turns; the call waits until
// the server has taken the frame before last out of the one it returns.
// Null when no image can be made.
unsigned char* X11PresenterFrame(X11Presenter* presenter, int width, int height);
// Sends the frame at the window's top-left corner; false on an X error.
bool X11PresenterPut(X11Presenter* presenter);
bool X11PresenterUsesShm(const X11Presenter* presenter);

}  // namespace vn::d3d
