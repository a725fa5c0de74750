// Vantle: a procedural game library with a flat API of functions and
// integer handles. This is the only header an application includes; it
// needs C++11 or later.
//
// Conventions of every declaration below unless its comment says otherwise:
// - int32_t results are 0 for success and -1 for failure; the reason of a
//   failure is written to Log.txt in the working folder.
// - A call that makes something answers its handle (0 or more) or -1.
//   Handles are typed ("File", "Graph", "Font", "Model"); a handle of
//   another type, or one already deleted, is refused with -1.
// - Settings (window, screen, default font) may be made before StartLibrary
//   and are kept for it. Drawing, images, fonts and models need a started
//   library and answer -1 before StartLibrary and after EndLibrary; a
//   mode switch (ChangeWindowMode or SetScreenMode after start-up) restarts
//   graphics: open models again afterwards.
// - Coordinates are pixels of the draw target, x right, y down; colours
//   come from PackColor.
// - Calls are made from the thread that called StartLibrary.
#pragma once

#include <cstdint>

// Every public declaration carries VN_EXPORT: the shared library exports these
// names and nothing else (the library is built with hidden visibility).
#if defined(_WIN32) || !defined(__GNUC__)
#define VN_EXPORT
#else
#define VN_EXPORT __attribute__((visibility("default")))
#endif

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
// Opens the main window and starts every subsystem with the settings made so
// far; the draw target afterwards is the front buffer (select
// VN_DRAWTARGET_BACK to compose frames). 0, also when already started; -1
// when a stage fails (a second copy of the program found by the window
// class name is one), after undoing the stages that ran.
VN_EXPORT int32_t StartLibrary();
// Ends every subsystem and closes the window; handles die with it. 0, also
// when not started. StartLibrary may follow again.
VN_EXPORT int32_t EndLibrary();
// Handles the window's waiting messages (input, focus, close); call once a
// frame. 0 while the program should go on, -1 once the window was closed or
// the library asked to end. Before StartLibrary (no window) it answers 0.
VN_EXPORT int32_t PumpMessages();

// ---- Data files: game data read through the archive-aware file layer, so
// that a file of a folder data reads the same from an archive DATA.VNA
// beside it. Handles are "File" handles; -1 means failure. They work from
// StartLibrary to EndLibrary.
#define VN_SEEK_SET 0
#define VN_SEEK_CUR 1
#define VN_SEEK_END 2
// async: reads run on a reader thread of the file; DataFileIdle tells when
// the bytes of the last read are in the buffer.
// Paths are relative to the working folder or absolute ('/' or '\\'). A File handle or -1.
VN_EXPORT int32_t OpenDataFile(const char* path, int32_t async);      // path in the narrow character code
VN_EXPORT int32_t OpenDataFileW(const char16_t* path, int32_t async);  // UTF-16 path
// Up to size bytes into buffer; the bytes read (0 at the end), or -1 for a
// bad handle. With async, the bytes are there once DataFileIdle answers 1.
VN_EXPORT int64_t ReadDataFile(void* buffer, int64_t size, int32_t handle);
// origin VN_SEEK_*; the position is clamped to 0 - size. 0 or -1.
VN_EXPORT int32_t SeekDataFile(int32_t handle, int64_t offset, int32_t origin);
VN_EXPORT int64_t TellDataFile(int32_t handle);   // the position in bytes, or -1
VN_EXPORT int32_t DataFileAtEnd(int32_t handle);  // 1 when nothing is left to read, 0 if more, -1 for a bad handle
VN_EXPORT int64_t DataFileSize(int32_t handle);   // bytes, or -1
VN_EXPORT int32_t DataFileIdle(int32_t handle);   // 1 when no read is in flight, 0 while one is, -1 for a bad handle
VN_EXPORT int32_t CloseDataFile(int32_t handle);  // 0, or -1 for anything but an open File handle
// The whole file in memory: a File handle (close it with CloseDataFile) or
// -1; data and size stay valid until CloseDataFile, which frees the memory.
VN_EXPORT int32_t LoadDataFileImage(const char* path, const void** data, int64_t* size);
VN_EXPORT int32_t LoadDataFileImageW(const char16_t* path, const void** data, int64_t* size);

// ---- Camera and transforms: left-handed, row vectors (p' = p x M, so the
// translation sits in row 3); device depth 0 at the near plane, 1 at the far.
// Setters return 0, or -1 and keep the previous state. Graphics start-up
// (StartLibrary, a mode switch) resets the camera and matrices to their
// defaults, so set them afterwards (each frame is usual). Lengths are world
// units, angles radians.
struct Vec3f { float x, y, z; };
struct Vec3d { double x, y, z; };
struct Mat4f { float m[4][4]; };   // m[row][column]
struct Mat4d { double m[4][4]; };
// -1 when eye and target coincide or the view looks straight along up.
VN_EXPORT int32_t SetCameraLookAt(const Vec3f& eye, const Vec3f& target);  // up derived from +y
VN_EXPORT int32_t SetCameraLookAtUp(const Vec3f& eye, const Vec3f& target, const Vec3f& up);
// The projection setters answer -1 for values that give no projection
// (a near plane at or beyond the far one, an empty angle or height).
VN_EXPORT int32_t SetCameraClipRange(float nearZ, float farZ);
VN_EXPORT int32_t SetCameraFieldOfView(float radians);  // vertical; perspective projection
VN_EXPORT int32_t SetCameraOrthoHeight(float height);   // world units shown top to bottom; orthographic
VN_EXPORT int32_t SetCameraProjectionMatrix(const Mat4f& matrix);
VN_EXPORT int32_t SetCameraProjectionMatrix(const Mat4d& matrix);
VN_EXPORT int32_t SetCameraAspectScale(float factor);   // multiplies draw height / draw width
VN_EXPORT int32_t SetCameraViewportCenter(double x, double y);  // pixel the camera looks at
// Matrices given directly (row vectors, as above): the world matrix of the
// following 3D draws, the view and the projection; each holds until the
// next call that sets it.
VN_EXPORT int32_t SetWorldMatrix(const Mat4f& matrix);
VN_EXPORT int32_t SetWorldMatrix(const Mat4d& matrix);
VN_EXPORT int32_t SetViewMatrix(const Mat4f& matrix);
VN_EXPORT int32_t SetViewMatrix(const Mat4d& matrix);
VN_EXPORT int32_t SetProjectionMatrix(const Mat4f& matrix);
VN_EXPORT int32_t SetProjectionMatrix(const Mat4d& matrix);
// Screen points are pixels (y down) with z the depth 0-1, by the camera's
// current matrices and the screen size.
VN_EXPORT Vec3f WorldToScreen(const Vec3f& world);
VN_EXPORT Vec3f ScreenToWorld(const Vec3f& screen);  // (-1, -1, -1) when there is no inverse

// ---- Colours: the packed colour every drawing call takes
VN_EXPORT uint32_t PackColor(int32_t r, int32_t g, int32_t b);  // channels taken mod 256
VN_EXPORT int32_t UnpackColor(uint32_t color, int32_t* r, int32_t* g, int32_t* b);  // outputs may be null

// ---- Window and mode: the main window's settings and the switch between
// window mode (1) and full screen (0, the default)
// Before StartLibrary it records the choice (0). After it, switching
// restyles the window and restarts graphics (open models again); 0, or -1
// when the switch failed. The same mode again is a 0.
VN_EXPORT int32_t ChangeWindowMode(int32_t windowMode);
// Title (default "Vantle") and class name (default: the title when one was
// set, else "Q123987Z"; a second running copy is found by it). Both are cut
// to 511 units. The class name can change only while no window exists
// (-1 then). Each answers 0, or -1 for a null text.
VN_EXPORT int32_t SetMainWindowTitle(const char* title);       // narrow character code
VN_EXPORT int32_t SetMainWindowTitleW(const char16_t* title);
VN_EXPORT int32_t SetMainWindowClassName(const char* className);
VN_EXPORT int32_t SetMainWindowClassNameW(const char16_t* className);
// Windows-key hook for callers outside the executable; on X11 there is no
// system-wide keyboard hook: it installs nothing and answers 0.
extern "C" {
VN_EXPORT int SetMSGHookDll(int unused, void** hookHandle, int enable);
}

// ---- Screen settings: recorded before start-up; the main window is sized
// from them. The displays and their modes come from the OS.
// Widths, heights and the refresh rate (Hz, 0 = any) are pixels; a mode the
// display lacks is letterboxed in full screen.
struct DisplayMode {
  int32_t width, height, colorBits, refreshRate;
};
// Before StartLibrary it records the mode (0); after it, it changes the
// mode and restarts graphics: 0, -2 when the library fell back to its safe
// 640 x 480 mode, -1 when nothing changed. -1 for a size of 0 or less or
// other bits.
VN_EXPORT int32_t SetScreenMode(int32_t width, int32_t height, int32_t colorBits, int32_t refreshRate);  // bits 8, 16, 32 (0 = 16)
VN_EXPORT int32_t GetScreenSize(int32_t* width, int32_t* height);  // 640 x 480 while not set
VN_EXPORT int32_t GetScreenColorBits();                            // 16 while not set
VN_EXPORT int32_t EnableEmulated320x240();                         // before start-up only (-1 after); 0
// The colour ClearDrawTarget fills with, channels 0-255; also before start-up. 0.
VN_EXPORT int32_t SetClearColor(int32_t red, int32_t green, int32_t blue, int32_t alpha);
VN_EXPORT int32_t QueryDisplayCount();                 // displays attached (1 or more), or -1; also before start-up
VN_EXPORT int32_t QueryDisplayModeCount(int32_t display);  // modes of display 0 - count-1, or -1
VN_EXPORT DisplayMode QueryDisplayMode(int32_t display, int32_t mode);  // all -1 for an invalid index

// ---- Keyboard and mouse state, kept from the main window's messages.
// Everything answers 0 (nothing held, position 0, 0) before StartLibrary
// and after EndLibrary; held keys and buttons read as released once the
// window loses focus.
// Keys: the values of the Windows virtual-key codes.
#define VN_KEY_BACKSPACE 0x08
#define VN_KEY_TAB 0x09
#define VN_KEY_RETURN 0x0D
#define VN_KEY_SHIFT 0x10
#define VN_KEY_CONTROL 0x11
#define VN_KEY_ALT 0x12
#define VN_KEY_ESCAPE 0x1B
#define VN_KEY_SPACE 0x20
#define VN_KEY_PAGEUP 0x21
#define VN_KEY_PAGEDOWN 0x22
#define VN_KEY_END 0x23
#define VN_KEY_HOME 0x24
#define VN_KEY_LEFT 0x25
#define VN_KEY_UP 0x26
#define VN_KEY_RIGHT 0x27
#define VN_KEY_DOWN 0x28
#define VN_KEY_INSERT 0x2D
#define VN_KEY_DELETE 0x2E
#define VN_KEY_0 0x30  // VN_KEY_0 + n for the digit n (0-9)
#define VN_KEY_1 0x31
#define VN_KEY_2 0x32
#define VN_KEY_3 0x33
#define VN_KEY_4 0x34
#define VN_KEY_5 0x35
#define VN_KEY_6 0x36
#define VN_KEY_7 0x37
#define VN_KEY_8 0x38
#define VN_KEY_9 0x39
#define VN_KEY_A 0x41  // VN_KEY_A + n for the n-th letter (A-Z)
#define VN_KEY_B 0x42
#define VN_KEY_C 0x43
#define VN_KEY_D 0x44
#define VN_KEY_E 0x45
#define VN_KEY_F 0x46
#define VN_KEY_G 0x47
#define VN_KEY_H 0x48
#define VN_KEY_I 0x49
#define VN_KEY_J 0x4A
#define VN_KEY_K 0x4B
#define VN_KEY_L 0x4C
#define VN_KEY_M 0x4D
#define VN_KEY_N 0x4E
#define VN_KEY_O 0x4F
#define VN_KEY_P 0x50
#define VN_KEY_Q 0x51
#define VN_KEY_R 0x52
#define VN_KEY_S 0x53
#define VN_KEY_T 0x54
#define VN_KEY_U 0x55
#define VN_KEY_V 0x56
#define VN_KEY_W 0x57
#define VN_KEY_X 0x58
#define VN_KEY_Y 0x59
#define VN_KEY_Z 0x5A
#define VN_KEY_F1 0x70  // VN_KEY_F1 + n - 1 for Fn (F1-F12)
#define VN_KEY_F2 0x71
#define VN_KEY_F3 0x72
#define VN_KEY_F4 0x73
#define VN_KEY_F5 0x74
#define VN_KEY_F6 0x75
#define VN_KEY_F7 0x76
#define VN_KEY_F8 0x77
#define VN_KEY_F9 0x78
#define VN_KEY_F10 0x79
#define VN_KEY_F11 0x7A
#define VN_KEY_F12 0x7B
// Mouse buttons: bits of GetMouseButtons.
#define VN_MOUSE_LEFT 1
#define VN_MOUSE_RIGHT 2
#define VN_MOUSE_MIDDLE 4
// key VN_KEY_* (0-255): 1 held, 0 not (also for keys outside 0-255). The
// state is as of the last PumpMessages: a press released within one frame
// reads as not held (ReadTypedChar sees such taps).
VN_EXPORT int32_t IsKeyDown(int32_t key);
// Every key at once: state[key] 1 held, 0 not. 0, or -1 for a null state.
VN_EXPORT int32_t QueryKeyboard(uint8_t state[256]);
// The pointer in screen pixels (the draw screen of SetScreenMode: window
// scale and full-screen letterbox undone; may lie outside the screen). 0, or
// -1 before StartLibrary (outputs 0); outputs may be null.
VN_EXPORT int32_t GetMousePosition(int32_t* x, int32_t* y);
VN_EXPORT int32_t GetMouseButtons();  // VN_MOUSE_* bits of the buttons held
// Wheel notches turned since the last call, net (positive away from the
// user); a part notch of a smooth wheel waits for the next call.
VN_EXPORT int32_t ReadMouseWheel();

// ---- Clock and random numbers
// Milliseconds of a monotonic clock masked to 31 bits (wraps after about
// 24.8 days: take differences); also before StartLibrary; -1 without a timer.
VN_EXPORT int32_t GetMillisecondClock();
// The library's Mersenne Twister (MT19937, the reference seeding). StartLibrary
// seeds it from the clock; seed after start-up for a repeatable sequence. 0.
VN_EXPORT int32_t SeedRandom(uint32_t seed);
// An evenly drawn number 0 to limit - 1; -1 for a limit of 0 or less.
VN_EXPORT int32_t RandomBelow(int32_t limit);

// ---- Typed input: typed text one byte at a time in the narrow character
// code; each character is followed by one 0 (its terminator); 0 when nothing waits
// (also before StartLibrary). Control keys arrive as codes below 32
// (8 backspace, 9 tab, 13 return, 27 escape).
VN_EXPORT int32_t ReadTypedChar();

// ---- Screen and frame: draw targets, the draw area, clearing and the
// present that ends every frame (after start-up; before it they answer -1)
#define VN_DRAWTARGET_BACK (-2)   // the back buffer, the screen being composed
#define VN_DRAWTARGET_FRONT (-4)  // the front buffer: drawing shows without a present
// A draw-target id or a drawable graph (-1 for anything else). Leaving the
// front buffer presents what was drawn into it first. 0 or -1.
VN_EXPORT int32_t SelectDrawTarget(int32_t target);
// Slot 0 to the device's count - 1 (8 here) of multiple render targets (slot
// 0 is the draw target); surface and mip level 0 (a graph has one of each);
// target -1 empties a slot above 0. 0 or -1.
VN_EXPORT int32_t SelectRenderTargetSlot(int32_t slot, int32_t target, int32_t surface, int32_t mipLevel);
VN_EXPORT int32_t GetDrawTarget();  // the current draw target (after start-up: VN_DRAWTARGET_FRONT), -1 before
// Drawing is clipped to the rectangle (right and bottom exclusive), ordered
// and clamped to the draw target; an empty one draws nothing.
VN_EXPORT int32_t SetDrawClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);  // 0 or -1
VN_EXPORT int32_t GetDrawClipRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);  // as clamped; 0 or -1
VN_EXPORT int32_t ClearDrawTarget();  // the draw area: the clear colour, depth to the far plane; 0 or -1
// Shows the back buffer (the frame composed) and starts the next one; waits
// for one vertical blank unless switched off. 0 or -1.
VN_EXPORT int32_t PresentFrame();
VN_EXPORT int32_t SetPresentWaitsForVBlank(int32_t wait);  // 1 wait (default), 0 not; also recorded before start-up. 0 or -1
// A point of the full-screen display (desktop pixels) in screen coordinates
// (letterbox undone); outputs may be null. 0, or -1 before start-up or
// while no letterbox is in effect (window mode).
VN_EXPORT int32_t ScreenPointFromWindowPoint(int32_t x, int32_t y, int32_t* screenX, int32_t* screenY);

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
// ---- Fonts and text: "Font" handles (at most 256) with a glyph cache each.
// Font handle -2 means the default font, made on first use from the
// default-font settings. Positions, sizes and widths are pixels of the draw
// target. Everything answers -1 before StartLibrary, except the settings,
// which are kept for start-up.
// A font of the face (UTF-16; null or empty: the platform's default face),
// character height size (-1: 16), thickness 0-9 (-1: 6), VN_FONTTYPE_* (-1:
// normal), VN_CHARSET_* (0: not specified; 7 takes narrow text as UTF-8),
// edge width for edge types (-1: 1) and italic flag. A handle or -1.
VN_EXPORT int32_t CreateFontToHandle(const char16_t* faceName, int32_t size, int32_t thickness, int32_t fontType,
                           int32_t charSet, int32_t edgeSize, int32_t italic);
VN_EXPORT int32_t DeleteFontHandle(int32_t font);  // 0, or -1 for anything but a live font
// The default font's settings (-1 = the default of each); an edge size above
// 1 makes the type an edge type. Re-creates the default font when it exists
// and differs. 0 or -1.
VN_EXPORT int32_t SetDefaultFontSettings(const char16_t* faceName, int32_t size, int32_t thickness, int32_t fontType,
                               int32_t charSet, int32_t edgeSize, int32_t italic);
VN_EXPORT int32_t SetDefaultCharSpacing(int32_t spacing);  // the default font's spacing (pixels, may be negative); 0 or -1
// The setters of one font answer 0, or -1 for anything but a live font.
VN_EXPORT int32_t SetFontCharSpacing(int32_t spacing, int32_t font);  // pixels added after every character
VN_EXPORT int32_t SetFontLineSpacing(int32_t spacing, int32_t font);  // pixels from one line to the next
VN_EXPORT int32_t SetFontCharCode(int32_t code, int32_t font);        // VN_CHARCODE_* of its narrow text, -1 = the font's own
VN_EXPORT int32_t QueryFontSize(int32_t font);         // the character height in pixels, or -1
VN_EXPORT int32_t QueryFontCharSpacing(int32_t font);  // the spacing in pixels, or -1
// The settings of a font; any output may be null; the face cut to faceUnits
// (terminator included). 0, or -1 for anything but a live font.
VN_EXPORT int32_t QueryFontInfo(int32_t font, char16_t* faceName, int32_t faceUnits, int32_t* thickness, int32_t* size,
                      int32_t* fontType, int32_t* charSet, int32_t* edgeSize, int32_t* italic);
VN_EXPORT int32_t IsFontValid(int32_t font);  // 1 or 0
// The character (a code point) drawn as the graph, placed at the pen plus
// the offsets and advancing by advance. At most 256 per font. 0 or -1.
VN_EXPORT int32_t AddFontImageGlyph(int32_t font, uint32_t character, int32_t graph, int32_t offsetX, int32_t offsetY,
                          int32_t advance);
// A font from a font-data image ("FNTF": glyphs and metrics made beforehand,
// no OS font needed), copied, with an edge of edgeSize pixels when above 0.
// With asynchronous loading on, the handle comes back at once and is ready
// when first used. A handle, or -1 for an image that does not check out.
VN_EXPORT int32_t CreateFontFromData(const void* image, int32_t imageSize, int32_t edgeSize);
// Windows headers name their own text call so; this library's is the one meant.
#ifdef DrawText
#undef DrawText
#endif
// Draws narrow text in the default font's code at (x, y) (the top of the
// line); a line feed starts the next line at x. The widest line's width, 0
// for nothing drawn, or -1.
VN_EXPORT int32_t DrawText(int32_t x, int32_t y, const char* text, uint32_t color);
// The same after formatting with the library's formatter (up to 2,048 bytes).
VN_EXPORT int32_t DrawTextFormat(int32_t x, int32_t y, uint32_t color, const char* format, ...);
// UTF-16 text of length units (negative: up to the terminator) in the font,
// edges of edge fonts in edgeColor. The width, 0, or -1 for an invalid font
// (logged) or a lost device.
VN_EXPORT int32_t DrawTextToFont(int32_t x, int32_t y, const char16_t* text, int32_t length, uint32_t color, int32_t font,
                       uint32_t edgeColor);
// The width the text would take in the font (its widest line); height, when
// not null, receives the total height of its lines. -1 for an invalid font.
VN_EXPORT int32_t MeasureTextWidth(const char16_t* text, int32_t length, int32_t font, int32_t* height = nullptr);
// ---- Image graphs: "Graph" handles of images loaded from files (through the
// archive-aware file layer, so a file inside DATA.VNA loads like a plain one)
// or from image files held in memory: BMP, PNG, JPEG, TGA, DDS, TIFF. All
// answer -1 before StartLibrary; a load that fails logs "Image File Load
// Error : <file>" and answers -1.
VN_EXPORT int32_t LoadImageGraph(const char* path);      // path in the narrow character code; a graph or -1
VN_EXPORT int32_t LoadImageGraphW(const char16_t* path);  // UTF-16 path; a graph or -1
VN_EXPORT int32_t LoadImageGraphFromMemory(const void* data, int64_t size);  // data must outlive the graph; a graph or -1
VN_EXPORT int32_t DeleteImageGraph(int32_t graph);        // 0, or -1 for anything but a live graph
VN_EXPORT int32_t QueryGraphSize(int32_t graph, int32_t* width, int32_t* height);  // size in pixels (outputs may be null); 0 or -1

// ---- 2D drawing into the current draw target, in pixels (x right, y down,
// right and bottom exclusive). Draws are batched: consecutive images of one
// texture with one blend mode cost one draw call. All answer -1 before
// StartLibrary; an empty draw area draws nothing and answers 0.
// An image drawn 1:1 at integer coordinates lands texel for pixel. useAlpha
// 1 blends by the image's alpha channel (with VN_BLEND_NONE too); 0 ignores it.
VN_EXPORT int32_t DrawImage(int32_t x, int32_t y, int32_t graph, int32_t useAlpha);  // 0 or -1
// The part (srcX, srcY, width, height) of the graph at (x, y); -1 when it
// reaches outside the graph.
VN_EXPORT int32_t DrawImagePart(int32_t x, int32_t y, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t graph,
                      int32_t useAlpha);
// The graph stretched over (x1, y1)-(x2, y2); x2 < x1 or y2 < y1 mirrors it.
VN_EXPORT int32_t DrawImageStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t graph, int32_t useAlpha);
// Colours from PackColor; they are multiplied by the draw tint.
VN_EXPORT int32_t DrawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t filled);  // 0 or -1
// A one-pixel line from (x1, y1) to (x2, y2), the end point not drawn.
VN_EXPORT int32_t DrawSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);  // 0 or -1

// ---- Blend mode and tint of the following draws. src is the drawn colour
// (image texel x tint), dst what the target holds, alpha the texel's alpha
// (with useAlpha) x param / 255. Reset to VN_BLEND_NONE, 255, 255, 255 when
// graphics start.
#define VN_BLEND_NONE 0   // src replaces dst (param ignored)
#define VN_BLEND_ALPHA 1  // src x alpha + dst x (1 - alpha)
#define VN_BLEND_ADD 2    // dst + src x alpha
#define VN_BLEND_SUB 3    // dst - src x alpha
#define VN_BLEND_MUL 4    // dst x src
// The further rows of the library's blend table (32 is not a mode).
#define VN_BLEND_ROW5 5  // src x alpha + dst, blending as VN_BLEND_ADD
#define VN_BLEND_ROW6 6  // blending off, as VN_BLEND_NONE
#define VN_BLEND_ROW7 7  // blending off, as VN_BLEND_NONE
#define VN_BLEND_ROW8 8  // the destination kept (nothing written)
#define VN_BLEND_ROW9 9  // src x (1 - dst colour)
#define VN_BLEND_ROW10 10  // alpha blending, shader class 2
#define VN_BLEND_ROW11 11  // dst x src, shader class 1
#define VN_BLEND_ROW12 12  // alpha blending, shader class 3
#define VN_BLEND_ROW13 13  // src x alpha + dst, shader class 3
#define VN_BLEND_ROW14 14  // src replaces dst with blending on
#define VN_BLEND_ROW15 15  // src + dst x (1 - src alpha)
#define VN_BLEND_ROW16 16  // dst - src x alpha (what VN_BLEND_SUB draws with)
#define VN_BLEND_ROW17 17  // src + dst x (1 - src alpha), shader class 4
#define VN_BLEND_ROW18 18  // src + dst, shader class 4
#define VN_BLEND_ROW19 19  // dst - src, shader class 4
#define VN_BLEND_ROW20 20  // src + dst x (1 - src alpha), shader class 5
#define VN_BLEND_ROW21 21  // src + dst x (1 - src alpha), shader class 6
#define VN_BLEND_ROW22 22  // src + dst, shader class 6
#define VN_BLEND_ROW23 23  // zero, nothing of either
#define VN_BLEND_ROW24 24  // src + dst x (1 - src alpha), no shader class
#define VN_BLEND_ROW25 25  // src + dst for colour, dst alpha kept
#define VN_BLEND_ROW26 26  // src x dst + dst x (1 - src alpha)
#define VN_BLEND_ROW27 27  // dst x (1 - src colour)
#define VN_BLEND_ROW28 28  // alpha blending for colour, premultiplied for alpha
#define VN_BLEND_ROW29 29  // src x alpha + dst for colour, src + dst for alpha
#define VN_BLEND_ROW30 30  // src x dst + dst x (1 - src alpha), alpha by inverse alpha
#define VN_BLEND_ROW31 31  // src + dst x (1 - src colour)
#define VN_BLEND_ROW33 33  // dst colour kept, alpha replaced
#define VN_BLEND_ROW34 34  // dst colour kept, alpha from (1 - dst alpha)
#define VN_BLEND_ROW35 35  // dst colour kept, alpha x src alpha
#define VN_BLEND_ROW36 36  // dst x src alpha for colour, alpha from (1 - dst alpha)
#define VN_BLEND_ROW37 37  // dst x src alpha
// mode VN_BLEND_* (0-37 but 32), param 0-255 (clamped); 0, or -1 for an unknown mode.
VN_EXPORT int32_t SetBlendMode(int32_t mode, int32_t param);
// The draw tint (draw bright) each channel multiplies by / 255; 0-255, clamped. 0 or -1.
VN_EXPORT int32_t SetDrawTint(int32_t r, int32_t g, int32_t b);

// ---- Models: "Model" handles of 3D models loaded from files (Metasequoia
// .mqo and .mqoz). Each open reads and converts the file again; textures the
// file names are loaded beside it, a missing one drawn white. All answer -1
// before StartLibrary; models die with EndLibrary and with a mode switch.
VN_EXPORT int32_t MV1OpenModel(const char* path);       // path in the narrow character code; a Model handle or -1
VN_EXPORT int32_t MV1OpenModelW(const char16_t* path);  // the same with a UTF-16 path
VN_EXPORT int32_t MV1ReleaseModel(int32_t model);       // 0, or -1 for anything but a live model
// The alpha test of one material: enable 0/1, mode a comparison 1-8 (5: keep
// alpha greater than reference), reference 0-255. 0, or -1 for a bad argument.
VN_EXPORT int32_t MV1SetAlphaTest(int32_t model, int32_t material, int32_t enable, int32_t mode, int32_t reference);
// The instance's world matrix: scale, then rotation about x, y and z, then the position. 0 or -1.
VN_EXPORT int32_t MV1PlaceModel(int32_t model, const Vec3f& position, const Vec3f& rotationRadians, const Vec3f& scale);
// Draws the model into the current draw target with the camera's matrices:
// opaque meshes first, then the semi-transparent ones. 0 (also for an
// invisible model), -1 for anything but a live model.
VN_EXPORT int32_t MV1RenderModel(int32_t model);

// ---- Asynchronous loading: with the setting on (and the library started),
// MV1OpenModel returns the handle at once and a loader thread fills it. The
// first use of a handle that is still loading waits for it, running its load
// at once ahead of queued ones; a release cancels a load that has not started
// and waits for one that has. A load that fails makes the handle invalid:
// operations on it answer -1.
VN_EXPORT int32_t SetUseAsyncLoad(int32_t enable);  // 0
VN_EXPORT int32_t GetUseAsyncLoad();                // the setting, 0 or 1
VN_EXPORT int32_t IsHandleLoading(int32_t handle);  // 1 while loading, 0 when ready, -1 for no live handle
// Main thread: runs the handle's load now, ahead of queued ones, and returns once it ended; 0, or -1.
VN_EXPORT int32_t WaitHandleLoaded(int32_t handle);
// Which groups MV1RenderModel draws: both (default), only the
// semi-transparent meshes, or only the opaque ones. 0, or -1 for another value.
#define VN_MV1_DRAW_ALL 0
#define VN_MV1_DRAW_SEMITRANSPARENT 1
#define VN_MV1_DRAW_OPAQUE 2
VN_EXPORT int32_t MV1SetSemiTransparentGroups(int32_t mode);
// 1: the model's base draws its meshes in material order, opaque and
// semi-transparent together (every instance of the base). 0 or -1.
VN_EXPORT int32_t MV1SetDrawInMaterialOrder(int32_t model, int32_t on);
// 1: instances of the model's base queue up and are drawn together, as many
// per draw call as fit, when the queue fills or any draw state changes. 0 or -1.
VN_EXPORT int32_t MV1SetBatchedDrawing(int32_t model, int32_t on);
VN_EXPORT int32_t MV1ShowModel(int32_t model, int32_t visible);  // 0: MV1RenderModel draws nothing. 0 or -1.
// One material's diffuse colour, channels 0-1; alpha below 1 makes its meshes semi-transparent. 0 or -1.
VN_EXPORT int32_t MV1SetMaterialDiffuse(int32_t model, int32_t material, float r, float g, float b, float a);
// One material's blend mode (VN_BLEND_NONE, _ALPHA, _ADD, _SUB, _MUL) and parameter 0-255. 0 or -1.
VN_EXPORT int32_t MV1SetMaterialBlend(int32_t model, int32_t material, int32_t mode, int32_t param);
VN_EXPORT int32_t MV1SetModelOpacity(int32_t model, float opacity);  // 0-1 over every mesh. 0 or -1.

// ---- Lights of model drawing: six slots; slot 0, a directional light, is
// on from the start. At most three lights light one draw (the first
// enabled slots). Colours from PackColor. Setters answer 0, or -1 for a bad argument.
#define VN_LIGHT_POINT 1
#define VN_LIGHT_SPOT 2
#define VN_LIGHT_DIRECTIONAL 3
VN_EXPORT int32_t SetLightingOn(int32_t on);        // 0 draws the diffuse colours unlit
VN_EXPORT int32_t SetPerPixelLighting(int32_t on);  // 1 (default) lights per pixel, 0 per vertex
VN_EXPORT int32_t SetSceneAmbient(uint32_t color);  // ambient on every lit surface (default black)
VN_EXPORT int32_t SetLightOn(int32_t light, int32_t on);
VN_EXPORT int32_t SetLightKind(int32_t light, int32_t type);  // VN_LIGHT_*
VN_EXPORT int32_t AimLight(int32_t light, const Vec3f& direction);  // where directional and spot lights shine
VN_EXPORT int32_t PlaceLight(int32_t light, const Vec3f& position);  // where point and spot lights stand
VN_EXPORT int32_t SetLightColors(int32_t light, uint32_t diffuse, uint32_t specular, uint32_t ambient);
// Point and spot lights: nothing beyond range; brightness 1 / (constant + linear d + quadratic d^2).
VN_EXPORT int32_t SetLightReach(int32_t light, float range, float constant, float linear, float quadratic);
// Spot lights: full cone angles in radians (inner within outer) and the falloff between them.
VN_EXPORT int32_t SetLightCone(int32_t light, float outerAngle, float innerAngle, float falloff);
