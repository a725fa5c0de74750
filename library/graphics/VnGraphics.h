// The screen layer: graphics start-up and shut-down with the backend choice,
// the draw targets and their draw area, clearing, the present that ends
// every frame, the mode change after start-up and the full-screen point
// mapping. The screen mode, clear colour, fit modes and displays recorded
// before start-up are VnScreenSettings.h; graphs are VnGraphicsGraph.h.
#pragma once

#include <d3d11.h>
#include <windows.h>

#include <cstdint>

#include "Vantle.h"

#define VN_GRAPHICS_BACKEND_SOFTWARE 0
#define VN_GRAPHICS_BACKEND_D3D9 1
#define VN_GRAPHICS_BACKEND_D3D11 2

// Ids SelectDrawTarget accepts besides the back and front buffers; they
// have no surface of their own (draw size 0 x 0, the screen stays bound).
#define VN_DRAWTARGET_SURFACELESS_3 (-3)
#define VN_DRAWTARGET_SURFACELESS_16 (-16)

constexpr int kMaxRenderTargetSlots = 8;
constexpr int kFrontBufferTimerId = 32767;
constexpr int kFrontBufferTimerMs = 32;

struct RenderTargetSlot {
  int target;   // a graph handle, a VN_DRAWTARGET_* id, or -1 when empty
  int surface;  // cube face or array element
  int mipLevel;
};

struct GraphicsState {
  int started;               // between StartGraphics and EndGraphics
  int backend;               // VN_GRAPHICS_BACKEND_*
  int hardwareActive;        // Direct3D 9 or 11 runs
  int depthRangeFromMinusOne;  // device depth starts at -1; no backend of this library does
  int inPresent;
  int drawingOnScreenLog;    // re-entry guard of the on-screen log inside PresentFrame
  int presentsMade;          // backend presents since start-up

  RenderTargetSlot slots[kMaxRenderTargetSlots];
  int slotCount;             // simultaneous render targets of the backend
  int drawWidth, drawHeight; // size of slot 0's target
  int drawSizeValid;         // a target is selected (else the screen size counts)
  int keepDrawSettingsOnTargetChange;  // setting without a setter in this system: off

  int clipRequest[4];        // SetDrawClipRect's arguments as given
  RECT drawArea;             // clamped to the target, right/bottom exclusive
  int drawAreaEmpty;

  int waitForVBlank;         // sync interval 1, else 0
  int frameDrawCalls;        // draw calls of the frame being composed
  int lastFrameDrawCalls;    // the count at the last present
  int64_t lastPresentTime;   // performance counter at the last present

  int frontTimerRunning;
  int fullScreenOffsetX, fullScreenOffsetY;  // the used display's top-left, recorded at start-up

  // Per-frame drawing state reset at start-up.
  int drawBrightRed, drawBrightGreen, drawBrightBlue;
  int addRed, addGreen, addBlue;
  int blendMode;             // 0 = none
  int textureAddressMode;    // u, v and w of every stage

  char16_t deviceName[64];   // the published graphics device name
};

extern GraphicsState Graphics;

// ---- The graphics backend dispatch table
//
// The screen, image, font and model layers reach the backend only through
// this table. The backend chosen at start-up fills it (the Direct3D 11 one
// with its Graphics_D3D11_ functions); an entry left null is a feature the
// backend or the build does not have yet, and callers treat it as "nothing
// to do" (flushes, parts) or as a failure (everything that answers 0 / -1).

#define VN_GRAPHTEXTURE_PLAIN 0      // sampled only, filled by uploads
#define VN_GRAPHTEXTURE_DRAWABLE 1   // also a render target

// One device texture, shared by the graphs divided from one image. The graph
// layer owns the record and its first six fields; the backend fills and
// releases the device objects.
struct GraphTexture {
  int references;        // graphs using it
  int kind;              // VN_GRAPHTEXTURE_*
  int width, height;
  int imageX, imageY;    // where the texture starts in its source image
  int restored;          // refilled by the restore in progress
  int hasAlpha;          // the image has an alpha channel worth keeping
  int mipLevels;         // wanted: 1 none, 0 the whole chain; made: the count
  DXGI_FORMAT format;    // chosen by the backend's format table
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  ID3D11RenderTargetView* target;  // drawable textures only
};

// What the 2D draws are drawn with, as the screen layer keeps it.
struct GraphicsDrawInput {
  int blendMode;           // a blend table row number; 3 draws with row 16
  int blendParam;          // 0-255
  int brightRed, brightGreen, brightBlue;
  float depth2D;           // z of 2D vertices
  int blendAlways;         // blend mode none draws with row 14
  int paramAlpha;          // vertex alpha from the parameter without a blend mode
  int alphaTestFunction;   // -1 default, else D3D11_COMPARISON_*
  int alphaTestRef;        // 0-255
  int bilinear;            // texture filtering of 2D draws
  int ignoreTextureColor;
  int keepDestinationAlpha;
  int depthEnable2D, depthWrite2D;
  int depthEnable3D, depthWrite3D, depthFunction3D, depthBias3D;
  int cullMode;            // D3D11_CULL_*
  // Blend texture (null = none), type 0-2, its parameters and where it is
  // placed on the target; the draw uses its whole size.
  const GraphTexture* blendTexture;
  int blendType;
  int blendFade;           // 0 (image hidden) - 255 (image shown)
  int blendBorder;         // 1-255, width of the cross-fade border
  int blendX, blendY;
};

struct GraphicsQuadVertex {
  float x, y;  // pixels of the draw target
  float u, v;
};
#define VN_IMAGEDRAW_USE_ALPHA 1  // the texture's alpha channel takes part

// Parts of the backend that live in their own files (primitive path,
// shader packages, model drawing). The backend runs each part's start at
// its own place in the start-up sequence and each end at its place in the
// shutdown sequence, which is not the reverse of the start.
enum GraphicsBackendPartId {
  VN_BACKEND_PART_PRIMITIVE_BUFFERS = 0,  // start step 4, first
  VN_BACKEND_PART_SHADERS = 1,            // start step 4, after the primitive buffers
  VN_BACKEND_PART_CONSTANT_BUFFERS = 2,
  VN_BACKEND_PART_INPUT_LAYOUTS = 3,
  VN_BACKEND_PART_UPLOAD_MEMORY = 4,      // end only: after the copy pass
  VN_BACKEND_PART_MODEL_RESOURCES = 5,    // end only: before everything else
  VN_BACKEND_PART_COUNT = 6,
};

struct GraphicsBackendPart {
  int (*start)();  // 0, or -1 which fails the backend start; null: nothing to create
  void (*end)();   // releases what start made; must cope with a start that never ran
};

struct GraphicsDispatchTable {
  int backend;  // VN_GRAPHICS_BACKEND_* that filled it, -1 when empty

  // Life cycle. start: 0 or -1 (partial objects released again).
  int (*start)();
  int (*end)();
  int (*isRunning)();          // hardware rendering active
  int (*hasDevice)();          // a device exists (also during a failed start)
  int (*renderTargetCount)();  // simultaneous render targets, >= 1

  // Pipeline state: issue everything again / note that the targets changed.
  int (*reapplyAllState)();
  void (*markPipelineChanged)();

  // Screen targets, graph targets and the present.
  int (*clearScreenTarget)(const float rgba[4], float depth);  // depth < 0 keeps the depth buffer
  int (*clearGraphTarget)(GraphTexture* texture, const float rgba[4]);
  int (*clearBoundDepth)(float depth);
  // Binds count targets, slot 0 first; a null texture in slot 0 is the
  // screen. The depth buffer goes with the screen or a target of its size.
  // A null viewport leaves the viewport as it is.
  int (*bindDrawTargets)(GraphTexture* const* textures, int count, const RECT* viewport);
  int (*setViewport)(const RECT& area);
  int (*beginPresent)(int* backBufferWidth, int* backBufferHeight);
  int (*presentSubBackBuffer)(const RECT* source, const RECT* destination, int nearestPoint, int syncInterval,
                              const float borderRgba[4]);

  // Textures of graphs: create fills the device objects of a texture whose
  // kind, size and format are set; update writes top-down RGBA8 rows; read
  // answers them in a tracked block. 0 or -1.
  int (*createGraphTexture)(GraphTexture* texture);
  void (*releaseGraphTexture)(GraphTexture* texture);
  int (*updateGraphTexture)(GraphTexture* texture, const unsigned char* rgba8, int rowBytes);
  int (*readGraphTexture)(const GraphTexture* texture, unsigned char** rgba8);
  // Level 0 only, the rectangle (right and bottom exclusive) from rows that
  // start at its top-left pixel: what a glyph cache changes per batch.
  int (*updateGraphTextureRect)(GraphTexture* texture, const RECT& area, const unsigned char* rgba8, int rowBytes);
  int (*maxTextureSize)(int* width, int* height);

  // Drawing. The primitive path fills these; null until it exists.
  void (*flushPrimitiveBatch)();
  // count quads of the texture; vertices are GraphicsQuadVertex, four per
  // quad: left-top, right-top, left-bottom, right-bottom. flags
  // VN_IMAGEDRAW_*. 0 or -1.
  int (*drawImageQuads)(const GraphTexture* texture, const void* vertices, int count, int flags);
  // Untextured triangles (lines 0; a multiple of 3 points) or lines (1; a
  // multiple of 2) of one colour times the draw bright. xy in pixels. 0 or -1.
  int (*drawColoredPrimitives)(int lines, const float* xy, int pointCount, int red, int green, int blue);
  // The draw state changed; colourOnly when only the draw bright did (the
  // colour is per vertex, so the pending batch stays).
  void (*setDrawInput)(const GraphicsDrawInput& input, int colourOnly);
  // The camera's single-precision matrices for the constant buffers.
  void (*setTransform)(int kind, const Mat4f& matrix);

  // Model drawing: the batched draws and the models' resources, which go
  // before the graphics handles at the end of graphics. Set through
  // RegisterModelDrawing; a backend's fill leaves them (and the model part).
  void (*flushModelDraws)();
  void (*releaseModelResources)();

  GraphicsBackendPart parts[VN_BACKEND_PART_COUNT];
};

extern GraphicsDispatchTable GraphicsDispatch;

// The model layer's entries of the table (null to remove them): its batched
// draws, its resources at the end of graphics and the device resources the
// backend releases first at its end.
void RegisterModelDrawing(void (*flushModelDraws)(), void (*releaseModelResources)(),
                          const GraphicsBackendPart& deviceResources);
// The model layer's batched-draw flush alone (null removes it), set while the model system runs.
void SetModelDrawFlush(void (*flushModelDraws)());

// ---- Start-up and shut-down (Part of the library frame's stages)
// 0 when started (or already running), -1 when no backend could be had.
int StartGraphics();
int EndGraphics();
// The layer above graphics (fonts) starts after the screen is up and ends
// before the backend goes; null removes it.
void SetGraphicsLayerHooks(int (*afterStart)(), void (*beforeEnd)());

// The mode change: arguments of -1 keep the current value; force redoes an
// unchanged mode. Ends and starts graphics with the fall-backs, lets the
// window layer re-apply its style, pumps once and re-selects the targets.
int ChangeScreenMode(int width, int height, int colorBits, int refreshRate, int force);

// ---- Queries for the rest of the library
int GraphicsStarted();
int GetDrawTargetSize(int* width, int* height);
int GetDrawAreaEmpty();
// What the backend tells the screen layer: every draw call it issues, the
// full-screen display's rectangle at device creation, its device name.
void CountGraphicsDrawCall();
void RecordFullScreenMonitorRect(const RECT& rect);
void PublishGraphicsDeviceName(const char16_t* name);
int GetFrameDrawCallCount();
int GetLastFrameDrawCallCount();
// Binds slot 0's target (and the others) with the viewport of the draw area
// again, e.g. after the backend unbound them.
int RebindDrawTargets();
// The present source and destination rectangles for a back buffer of the
// given size in the current window mode, fit mode and scale: the letterbox,
// or the screen scaled by the window's factors (centred when the window is
// larger), cut to the back buffer with the source cut in proportion.
// 0, or -1 for an empty source.
int ComputePresentRects(int backBufferWidth, int backBufferHeight, RECT* source, RECT* destination);
// The last frame presented again (a repaint), without counting a frame.
int PresentLastFrame();
// The front-buffer timer's tick (window timer kFrontBufferTimerId).
void CALLBACK FrontBufferTimerTick(HWND window, UINT message, UINT_PTR id, DWORD time);
