// Vantle: a procedural game library with a flat API of functions and
// integer handles. This is the only header an application includes.
#pragma once

#include <cstdint>

// ---- Character codes: identifiers equal to code-page numbers
#define VN_CHARCODE_SHIFT_JIS 932
#define VN_CHARCODE_GB2312 936
#define VN_CHARCODE_UHC 949
#define VN_CHARCODE_BIG5 950
#define VN_CHARCODE_UTF16LE 1200
#define VN_CHARCODE_UTF16BE 1201
#define VN_CHARCODE_WINDOWS_1252 1252
#define VN_CHARCODE_ISO_8859_15 32764
#define VN_CHARCODE_ASCII 32765
#define VN_CHARCODE_UTF32LE 32766
#define VN_CHARCODE_UTF32BE 32767
#define VN_CHARCODE_UTF8 65001

// ---- Character sets kept beside the narrow character code
#define VN_CHARSET_SHIFT_JIS 1
#define VN_CHARSET_UHC 2
#define VN_CHARSET_BIG5 3
#define VN_CHARSET_GB2312 4
#define VN_CHARSET_WINDOWS_1252 5
#define VN_CHARSET_ISO_8859_15 6
#define VN_CHARSET_UTF8 7

// ---- Life cycle: start, pump, end
int32_t StartLibrary();
int32_t EndLibrary();
int32_t PumpMessages();

// ---- Data files: game data read through the archive-aware file layer, so
// that a file of a folder data reads the same from an archive DATA.VNA
// beside it. Handles are "File" handles; -1 means failure.
#define VN_SEEK_SET 0
#define VN_SEEK_CUR 1
#define VN_SEEK_END 2
// async: reads run on a reader thread of the file; DataFileIdle tells when
// the bytes of the last read are in the buffer.
int32_t OpenDataFile(const char* path, int32_t async);      // path in the narrow character code
int32_t OpenDataFileW(const char16_t* path, int32_t async);  // UTF-16 path
int64_t ReadDataFile(void* buffer, int64_t size, int32_t handle);  // bytes read
int32_t SeekDataFile(int32_t handle, int64_t offset, int32_t origin);
int64_t TellDataFile(int32_t handle);
int32_t DataFileAtEnd(int32_t handle);  // 1 when nothing is left to read
int64_t DataFileSize(int32_t handle);
int32_t DataFileIdle(int32_t handle);   // 1 when no read is in flight
int32_t CloseDataFile(int32_t handle);
// The whole file in memory; data and size stay valid until CloseDataFile.
int32_t LoadDataFileImage(const char* path, const void** data, int64_t* size);
int32_t LoadDataFileImageW(const char16_t* path, const void** data, int64_t* size);

// ---- Camera and transforms: left-handed, row vectors (p' = p x M, so the
// translation sits in row 3); device depth 0 at the near plane, 1 at the far.
// Setters return 0, or -1 and keep the previous state.
struct Vec3f { float x, y, z; };
struct Vec3d { double x, y, z; };
struct Mat4f { float m[4][4]; };   // m[row][column]
struct Mat4d { double m[4][4]; };
int32_t SetCameraLookAt(const Vec3f& eye, const Vec3f& target);  // up derived from +y
int32_t SetCameraLookAtUp(const Vec3f& eye, const Vec3f& target, const Vec3f& up);
int32_t SetCameraClipRange(float nearZ, float farZ);
int32_t SetCameraFieldOfView(float radians);  // vertical; perspective projection
int32_t SetCameraOrthoHeight(float height);   // orthographic projection
int32_t SetCameraProjectionMatrix(const Mat4f& matrix);
int32_t SetCameraProjectionMatrix(const Mat4d& matrix);
int32_t SetCameraAspectScale(float factor);   // multiplies draw height / draw width
int32_t SetCameraViewportCenter(double x, double y);  // pixel the camera looks at
int32_t SetWorldMatrix(const Mat4f& matrix);
int32_t SetWorldMatrix(const Mat4d& matrix);
int32_t SetViewMatrix(const Mat4f& matrix);
int32_t SetViewMatrix(const Mat4d& matrix);
int32_t SetProjectionMatrix(const Mat4f& matrix);
int32_t SetProjectionMatrix(const Mat4d& matrix);
// Screen points are pixels (y down) with z the depth 0-1.
Vec3f WorldToScreen(const Vec3f& world);
Vec3f ScreenToWorld(const Vec3f& screen);  // (-1, -1, -1) when there is no inverse

// ---- Colours: the packed colour every drawing call takes
uint32_t PackColor(int32_t r, int32_t g, int32_t b);  // channels taken mod 256
int32_t UnpackColor(uint32_t color, int32_t* r, int32_t* g, int32_t* b);  // outputs may be null

// ---- Window and mode: the main window's settings and the switch between
// window mode (1) and full screen (0, the default)
int32_t ChangeWindowMode(int32_t windowMode);
// Title (default "Vantle") and class name (default: the title when one was
// set, else "Q123987Z"; a second running copy is found by it). Both are cut
// to 511 units. The class name can change only while no window exists.
int32_t SetMainWindowTitle(const char* title);       // narrow character code
int32_t SetMainWindowTitleW(const char16_t* title);
int32_t SetMainWindowClassName(const char* className);
int32_t SetMainWindowClassNameW(const char16_t* className);
// Windows-key hook for callers outside the executable; on X11 there is no
// system-wide keyboard hook: it installs nothing and answers 0.
extern "C" int SetMSGHookDll(int unused, void** hookHandle, int enable);

// ---- Screen settings: recorded before start-up; the main window is sized
// from them. The displays and their modes come from the OS.
struct DisplayMode {
  int32_t width, height, colorBits, refreshRate;
};
int32_t SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate);  // bits 8, 16, 32 (0 = 16)
int32_t GetScreenSize(int32_t* width, int32_t* height);  // 640 x 480 while not set
int32_t GetScreenColorBits();                            // 16 while not set
int32_t EnableEmulated320x240();                         // before start-up only
int32_t SetClearColor(int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t QueryDisplayCount();
int32_t QueryDisplayModeCount(int32_t display);
DisplayMode QueryDisplayMode(int32_t display, int32_t mode);  // all -1 for an invalid index

// ---- Typed input: typed text one byte at a time in the narrow character
// code; each character is followed by one 0 (its terminator); 0 when nothing waits
int32_t ReadTypedChar();

// ---- Screen and frame: draw targets, the draw area, clearing and the
// present that ends every frame (after start-up; before it they answer -1)
#define VN_DRAWTARGET_BACK (-2)   // the back buffer, the screen being composed
#define VN_DRAWTARGET_FRONT (-4)  // the front buffer: drawing shows without a present
int32_t SelectDrawTarget(int32_t target);  // a draw-target id or a drawable graph
int32_t SelectRenderTargetSlot(int32_t slot, int32_t target, int32_t surface, int32_t mipLevel);
int32_t GetDrawTarget();
// Drawing is clipped to the rectangle (right and bottom exclusive), ordered
// and clamped to the draw target; an empty one draws nothing.
int32_t SetDrawClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t GetDrawClipRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
int32_t ClearDrawTarget();  // the clear colour, depth to the far plane
int32_t PresentFrame();     // waits for one vertical blank unless switched off
int32_t SetPresentWaitsForVBlank(int32_t wait);  // also recorded before start-up
// A point of the full-screen display in screen coordinates (letterbox undone).
int32_t ScreenPointFromWindowPoint(int32_t x, int32_t y, int32_t* screenX, int32_t* screenY);

// ---- Font types: bit 0 edge, bit 1 antialiasing, bits 4-5 supersampling
#define VN_FONTTYPE_NORMAL 0
#define VN_FONTTYPE_EDGE 1
#define VN_FONTTYPE_ANTIALIASING 2
#define VN_FONTTYPE_ANTIALIASING_EDGE 3
#define VN_FONTTYPE_ANTIALIASING_4X4 18
#define VN_FONTTYPE_ANTIALIASING_EDGE_4X4 19
#define VN_FONTTYPE_ANTIALIASING_8X8 34
#define VN_FONTTYPE_ANTIALIASING_EDGE_8X8 35
#define VN_FONTTYPE_ANTIALIASING_16X16 50
#define VN_FONTTYPE_ANTIALIASING_EDGE_16X16 51
