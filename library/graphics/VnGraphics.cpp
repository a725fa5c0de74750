// The screen layer over the graphics backend: start-up with the backend
// choice, the draw targets and their draw area, clearing, the present that
// ends every frame (the sub back buffer stretched into the window's client
// area or the full-screen letterbox), the front-buffer timer, and the
// mapping of full-screen points back to screen coordinates.
#include "graphics/VnGraphics.h"

#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "graphics/VnCamera.h"
#include "graphics/VnGraphicsDraw2D.h"
#include "graphics/VnGraphicsGraph.h"
#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnScreenSettings.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "base/VnLibraryPhase.h"
#include "base/VnWinAPI.h"
#include "window/VnWindow.h"

// Runs the screen from backend start-up to shut-down and reaches the device through the function
// table in GraphicsDispatch. Graphics holds the shared state: slot 0 is the current draw target,
// and the draw area, size and started/hardwareActive flags go with it. Changing the target or the
// draw area first flushes pending draws, so that they're drawn with the settings they were issued
// under, and a target change ends by binding the new targets. A present runs from PresentFrame
// through BackendPresent, which gets its rectangles from ComputePresentRects and binds the targets
// again afterwards.
GraphicsDispatchTable GraphicsDispatch = [] {
  // The function pointers start out null, which is why code that can run before the backend has
  // filled the table tests them first.
  GraphicsDispatchTable t{};
  t.backend = -1;
  return t;
}();

GraphicsState Graphics = [] {
  GraphicsState g{};
  g.backend = VN_GRAPHICS_BACKEND_D3D11;
  g.waitForVBlank = 1;
  g.slotCount = 1;
  // Target -1 marks an empty slot; SelectRenderTargetSlot takes the same value to empty one.
  for (RenderTargetSlot& slot : g.slots) slot = RenderTargetSlot{-1, 0, 0};
  return g;
}();

namespace {

// Record sizes and the order of registration of the graphics handle types.
struct GraphicsHandleType {
  int type;
  int recordBytes;
};
constexpr GraphicsHandleType kGraphicsHandleTypes[] = {
    {VN_HANDLETYPE_GRAPH, kGraphRecordBytes},   {VN_HANDLETYPE_SHADER, 184},
    {VN_HANDLETYPE_SHADERCONSTANTBUFFER, 152}, {VN_HANDLETYPE_VERTEXBUFFER, 168},
    {VN_HANDLETYPE_INDEXBUFFER, 168},          {VN_HANDLETYPE_SHADOWMAP, 1232},
};
// Shut-down releases them in this order.
constexpr int kGraphicsHandleReleaseOrder[] = {VN_HANDLETYPE_SHADOWMAP,  VN_HANDLETYPE_VERTEXBUFFER,
                                               VN_HANDLETYPE_INDEXBUFFER, VN_HANDLETYPE_SHADER,
                                               VN_HANDLETYPE_SHADERCONSTANTBUFFER, VN_HANDLETYPE_GRAPH};
constexpr int kStartupClearPresents = 6;

void RegisterGraphicsHandleTypes();
int StartBackend();
void ResetDrawingState();
void RecordFullScreenOffsets();
int IsScreenTarget(int id);
int IsSurfacelessTarget(int id);
int ValidDrawTarget(int id);
int TargetSize(int id, int* width, int* height);
int BackendPresent();
void StartFrontBufferTimer();
void StopFrontBufferTimer();
void ClearColorAsFloats(float rgba[4]);
void MarkPipelineChanged();
int ScreenWidth();
int ScreenHeight();

// Null hooks are skipped, so the graphics start and end without a layer.
int (*layerAfterStart)() = nullptr;
void (*layerBeforeEnd)() = nullptr;

}  // namespace

// ---- Start-up and shut-down

void SetGraphicsLayerHooks(int (*afterStart)(), void (*beforeEnd)()) {
  // afterStart is called only from StartGraphics, so it has to be set before that call to take
  // effect.
  layerAfterStart = afterStart;
  layerBeforeEnd = beforeEnd;
}

int StartGraphics() {
  if (Graphics.started) return 0;
  ScreenMode& mode = ScreenSettings.mode;
  // The defaults have to be in place before StartBackend, which chooses the full-screen mode.
  if (mode.width == 0 || mode.height == 0) {
    mode.width = ScreenSettings.queryWidth = 640;
    mode.height = ScreenSettings.queryHeight = 480;
  }
  if (mode.colorBits == 0) mode.colorBits = 16;
  RegisterGraphicsHandleTypes();

  // EndGraphics copes with a partial start: started is still 0 here, so the layer hook isn't
  // called, and the device is ended only if one exists.
  if (StartBackend() < 0) {
    EndGraphics();
    return -1;
  }
  // Set before the calls below, because SelectDrawTarget, SetDrawClipRect and ClearDrawTarget
  // return -1 while it is 0.
  Graphics.started = 1;
  ResetDrawingState();
  Graphics.slots[0] = RenderTargetSlot{VN_DRAWTARGET_BACK, 0, 0};
  TargetSize(VN_DRAWTARGET_BACK, &Graphics.drawWidth, &Graphics.drawHeight);
  Graphics.drawSizeValid = 1;
  // Besides choosing the target this sets the draw area, binds the targets and starts the timer
  // that presents the front buffer.
  if (SelectDrawTarget(VN_DRAWTARGET_FRONT) < 0) {
    EndGraphics();
    return -1;
  }

  // The backend starts from its default pipeline state and a cleared screen.
  GraphicsDispatch.reapplyAllState();
  float rgba[4];
  ClearColorAsFloats(rgba);
  // Depth is cleared to the far plane's value, which is 0 with reversed depth and 1 otherwise.
  GraphicsDispatch.clearScreenTarget(rgba, Transform.reverseDepth ? 0.0f : 1.0f);
  PublishGraphicsDeviceName(u"DirectX 11");

  // The window shows the clear colour from the start.
  for (int i = 0; i < kStartupClearPresents; ++i) {
    // BackendPresent is called directly because PresentFrame refuses to work until the library
    // counts as started; the frame counters stay untouched as well.
    ClearDrawTarget();
    BackendPresent();
  }
  // A layer that fails to start leaves the screen usable without it.
  if (layerAfterStart != nullptr) layerAfterStart();
  return 0;
}

// Pending draws go out first, while the targets and the device still exist. The layer, the model
// resources and the handle types are then released before the device they may depend on. Callable
// after a failed start as well, hence the null tests on the table entries.
int EndGraphics() {
  FlushPendingDraws();
  if (Graphics.started && layerBeforeEnd != nullptr) layerBeforeEnd();
  if (GraphicsDispatch.releaseModelResources != nullptr) GraphicsDispatch.releaseModelResources();
  StopFrontBufferTimer();
  for (int type : kGraphicsHandleReleaseOrder) UnregisterHandleType(type);
  if (GraphicsDispatch.hasDevice != nullptr && GraphicsDispatch.hasDevice()) GraphicsDispatch.end();
  ReleaseDisplayList();
  Graphics.started = 0;
  Graphics.hardwareActive = 0;
  Graphics.drawSizeValid = 0;
  for (RenderTargetSlot& slot : Graphics.slots) slot = RenderTargetSlot{-1, 0, 0};
  return 0;
}

// ---- Draw targets

int32_t SelectDrawTarget(int32_t target) {
  if (!Graphics.started) return -1;
  // Selecting a target blocks while the main window exists but isn't active.
  if (MainWindowExists() && !MainWindowIsActive()) WaitUntilActive();
  if (!ValidDrawTarget(target)) return -1;
  // Nothing drawn into the front buffer may be lost.
  if (Graphics.slots[0].target == VN_DRAWTARGET_FRONT) PresentFrame();

  // Draws queued for the old target must leave before slot 0 changes, or they would land in the
  // new one.
  FlushPendingDraws();
  Graphics.slots[0] = RenderTargetSlot{target, 0, 0};
  // Slot 0 and the size are set before the draw area and the camera, which are derived from them.
  TargetSize(target, &Graphics.drawWidth, &Graphics.drawHeight);
  Graphics.drawSizeValid = 1;
  MarkPipelineChanged();
  // The request as given is applied again, not the clipped area. A right edge of 800 is cut to 640
  // on a 640-wide target but becomes 800 again on a 1024-wide one.
  if (Graphics.keepDrawSettingsOnTargetChange) {
    SetDrawClipRect(Graphics.clipRequest[0], Graphics.clipRequest[1], Graphics.clipRequest[2], Graphics.clipRequest[3]);
  } else {
    SetDrawClipRect(0, 0, Graphics.drawWidth, Graphics.drawHeight);
    InstallDefaultCamera();
  }
  // Comes after SetDrawClipRect because the binding is passed the new draw area.
  RebindDrawTargets();
  if (target == VN_DRAWTARGET_FRONT) StartFrontBufferTimer();
  return 0;
}

int32_t SelectRenderTargetSlot(int32_t slot, int32_t target, int32_t surface, int32_t mipLevel) {
  if (!Graphics.started || slot < 0 || slot >= Graphics.slotCount) return -1;
  // Slot 0 takes the full path, with its present, draw area and camera. Past this point only slots
  // from 1 up can succeed, and those leave the draw area alone.
  if (slot == 0 && surface == 0 && mipLevel == 0) return SelectDrawTarget(target);
  if (!Graphics.hardwareActive) return -1;
  // Graphs have one surface and one mip level; the screen belongs to slot 0.
  if (surface != 0 || mipLevel != 0) return -1;
  // -1 empties the slot; any other target must be a drawable graph.
  if (target != -1 && !IsDrawableGraph(target)) return -1;
  FlushPendingDraws();
  Graphics.slots[slot] = RenderTargetSlot{target, 0, 0};
  MarkPipelineChanged();
  RebindDrawTargets();
  return 0;
}

int32_t GetDrawTarget() { return Graphics.started ? Graphics.slots[0].target : -1; }

// ---- Draw area

int32_t SetDrawClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!Graphics.started) return -1;
  FlushPendingDraws();
  // Kept unclipped so that SelectDrawTarget can apply it to a target of another size.
  Graphics.clipRequest[0] = x1;
  Graphics.clipRequest[1] = y1;
  Graphics.clipRequest[2] = x2;
  Graphics.clipRequest[3] = y2;
  int width = 0, height = 0;
  // A surface-less target measures 0 x 0, which makes its draw area empty whatever was requested.
  TargetSize(Graphics.slots[0].target, &width, &height);
  auto clamp = [](int v, int high) { return v < 0 ? 0 : v > high ? high : v; };
  RECT& area = Graphics.drawArea;
  // The corners may come in either order and may lie outside the target: x1 = 700 and x2 = -20 on
  // a 640-wide target give left 0 and right 640.
  area.left = clamp(x1 < x2 ? x1 : x2, width);
  area.right = clamp(x1 < x2 ? x2 : x1, width);
  area.top = clamp(y1 < y2 ? y1 : y2, height);
  area.bottom = clamp(y1 < y2 ? y2 : y1, height);
  SetDrawAreaViewport(area.left, area.top, area.right, area.bottom);
  Graphics.drawAreaEmpty = area.left == area.right || area.top == area.bottom;
  // The device keeps its previous viewport when the area is empty; the flag carries the state
  // instead, and RebindDrawTargets then passes no area.
  if (Graphics.drawAreaEmpty) return 0;
  if (Graphics.hardwareActive) GraphicsDispatch.setViewport(area);
  return 0;
}

int32_t GetDrawClipRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  if (!Graphics.started) return -1;
  if (left != nullptr) *left = Graphics.drawArea.left;
  if (top != nullptr) *top = Graphics.drawArea.top;
  if (right != nullptr) *right = Graphics.drawArea.right;
  if (bottom != nullptr) *bottom = Graphics.drawArea.bottom;
  return 0;
}

// ---- Clear and present

int32_t ClearDrawTarget() {
  if (!Graphics.started || !Graphics.hardwareActive) return -1;
  float rgba[4];
  ClearColorAsFloats(rgba);
  const float depth = Transform.reverseDepth ? 0.0f : 1.0f;
  const int target = Graphics.slots[0].target;
  // Surface-less targets are bound as the screen in RebindDrawTargets, so they're cleared the same
  // way.
  if (IsScreenTarget(target) || IsSurfacelessTarget(target)) {
    GraphicsDispatch.clearScreenTarget(rgba, depth);
  } else {
    FlushPendingDraws();
    const GraphRecord* graph = GetGraphRecord(target);
    if (graph != nullptr) GraphicsDispatch.clearGraphTarget(graph->texture, rgba);
    GraphicsDispatch.clearBoundDepth(depth);
  }
  // The extra slots get the same colour, and empty ones are skipped. Depth isn't cleared again
  // here, since one depth buffer was already handled with slot 0.
  for (int i = 1; i < Graphics.slotCount; ++i) {
    const GraphRecord* graph = GetGraphRecord(Graphics.slots[i].target);
    if (graph != nullptr) GraphicsDispatch.clearGraphTarget(graph->texture, rgba);
  }
  return 0;
}

int32_t PresentFrame() {
  // Reports success without presenting while the on-screen log is being drawn.
  if (Graphics.drawingOnScreenLog) return 0;
  if (!LibraryStarted() || LibraryQuitRequested()) return -1;
  Graphics.inPresent = 1;
  const int result = BackendPresent();
  LARGE_INTEGER now;
  // Preset so that a failed query records 0 and not an undefined value.
  now.QuadPart = 0;
  WinAPI.QueryPerformanceCounter(&now);
  Graphics.lastPresentTime = now.QuadPart;
  // Moved over after the present, so draw calls counted during it still belong to the finished
  // frame. This happens even when the present failed.
  Graphics.lastFrameDrawCalls = Graphics.frameDrawCalls;
  Graphics.frameDrawCalls = 0;
  Graphics.inPresent = 0;
  return result;
}

int32_t SetPresentWaitsForVBlank(int32_t flag) {
  // The Direct3D 11 backend chooses the sync interval per present; the
  // software renderer has none.
  if (Graphics.started && !Graphics.hardwareActive) return -1;
  // May be set before start-up; each present reads the flag afresh.
  Graphics.waitForVBlank = flag != 0;
  return 0;
}

// ---- Full-screen points

int32_t ScreenPointFromWindowPoint(int32_t x, int32_t y, int32_t* screenX, int32_t* screenY) {
  if (!Graphics.started) return -1;
  // The offsets are the monitor's top-left corner, so this turns desktop coordinates into
  // coordinates on that monitor. 64 bits leave room for the multiplications below.
  int64_t sx = x - Graphics.fullScreenOffsetX, sy = y - Graphics.fullScreenOffsetY;
  // Fit mode 2 shows the screen unscaled from the monitor's corner, so the subtraction is all it
  // needs.
  if (GetEffectiveFitMode() != 2) {
    const RECT& box = ScreenSettings.letterbox;
    if (box.right <= box.left || box.bottom <= box.top) return -1;
    // With a letterbox from 240 to 1680 and a 640-wide screen, x = 960 gives 720 * 640 / 1440 =
    // 320. Points in the bars aren't clamped: x = 0 gives -106.
    sx = (sx - box.left) * ScreenWidth() / (box.right - box.left);
    sy = (sy - box.top) * ScreenHeight() / (box.bottom - box.top);
  }
  if (screenX != nullptr) *screenX = static_cast<int32_t>(sx);
  if (screenY != nullptr) *screenY = static_cast<int32_t>(sy);
  return 0;
}

// ---- The model layer's table entries

void RegisterModelDrawing(void (*flushModelDraws)(), void (*releaseModelResources)(),
                          const GraphicsBackendPart& deviceResources) {
  // The flush and release entries are called by the screen layer; the device-side functions go
  // into the table's model part.
  GraphicsDispatch.flushModelDraws = flushModelDraws;
  GraphicsDispatch.releaseModelResources = releaseModelResources;
  GraphicsDispatch.parts[VN_BACKEND_PART_MODEL_RESOURCES] = deviceResources;
}

void SetModelDrawFlush(void (*flushModelDraws)()) { GraphicsDispatch.flushModelDraws = flushModelDraws; }

// ---- Queries for the rest of the library

int GraphicsStarted() { return Graphics.started; }

// Until a target has been selected the screen's size stands in for it.
int GetDrawTargetSize(int* width, int* height) {
  if (width != nullptr) *width = Graphics.drawSizeValid ? Graphics.drawWidth : ScreenWidth();
  if (height != nullptr) *height = Graphics.drawSizeValid ? Graphics.drawHeight : ScreenHeight();
  return 0;
}

int GetDrawAreaEmpty() { return Graphics.drawAreaEmpty; }

void CountGraphicsDrawCall() { Graphics.frameDrawCalls++; }

// ScreenPointFromWindowPoint subtracts this corner.
void RecordFullScreenMonitorRect(const RECT& rect) {
  Graphics.fullScreenOffsetX = rect.left;
  Graphics.fullScreenOffsetY = rect.top;
}

void PublishGraphicsDeviceName(const char16_t* name) {
  const int capacity = static_cast<int>(sizeof(Graphics.deviceName) / sizeof(char16_t));
  int i = 0;
  // Names that are too long are cut so that the terminating zero fits; a null name publishes an
  // empty string.
  for (; name != nullptr && name[i] != 0 && i + 1 < capacity; ++i) Graphics.deviceName[i] = name[i];
  Graphics.deviceName[i] = 0;
}

int GetFrameDrawCallCount() { return Graphics.frameDrawCalls; }

int GetLastFrameDrawCallCount() { return Graphics.lastFrameDrawCalls; }

int RebindDrawTargets() {
  if (!Graphics.hardwareActive || GraphicsDispatch.hasDevice == nullptr || !GraphicsDispatch.hasDevice()) return -1;
  // Slot 0 null: the screen (also for the surface-less targets).
  GraphTexture* textures[kMaxRenderTargetSlots] = {};
  int count = 1;
  const int first = Graphics.slots[0].target;
  if (!IsScreenTarget(first) && !IsSurfacelessTarget(first)) {
    const GraphRecord* graph = GetGraphRecord(first);
    // A graph that no longer has a record leaves the device's current binding as it is.
    if (graph == nullptr) return -1;
    textures[0] = graph->texture;
  }
  // Binding stops at the first empty slot, so the bound textures stay contiguous: with slot 1
  // empty, a graph in slot 2 isn't bound.
  for (int i = 1; i < Graphics.slotCount; ++i) {
    const GraphRecord* graph = GetGraphRecord(Graphics.slots[i].target);
    if (graph == nullptr) break;
    textures[count++] = graph->texture;
  }
  // A null area tells the backend that the draw area is empty.
  return GraphicsDispatch.bindDrawTargets(textures, count, Graphics.drawAreaEmpty ? nullptr : &Graphics.drawArea);
}

// Works out which part of the screen image goes where in the back buffer: the letterbox or an
// unscaled copy in full screen, the scaled and centred screen in a window. Either output may be
// null; -1 means that nothing of the source is left to show.
int ComputePresentRects(int backBufferWidth, int backBufferHeight, RECT* source, RECT* destination) {
  const int screenWidth = ScreenWidth(), screenHeight = ScreenHeight();
  RECT src{0, 0, screenWidth, screenHeight};
  RECT dst{};
  const int fit = GetEffectiveFitMode();
  const int windowMode = GetWindowModeFlag();
  if (!windowMode && fit != 2) {
    // The stored letterbox is used if it has an area; otherwise one is computed from the back
    // buffer's size.
    dst = ScreenSettings.letterbox;
    if (dst.right <= dst.left || dst.bottom <= dst.top)
      dst = ComputeLetterboxRect(backBufferWidth, backBufferHeight, screenWidth, screenHeight);
  } else if (!windowMode) {
    dst = RECT{0, 0, screenWidth, screenHeight};
  } else {
    double scaleX = 1.0, scaleY = 1.0;
    GetWindowScale(&scaleX, &scaleY);
    int width = static_cast<int>(screenWidth * scaleX), height = static_cast<int>(screenHeight * scaleY);
    if (ScreenSettings.mode.emulate320x240) {
      // Only the top-left 320 x 240 of the screen is shown, at the size of a 640 x 480 one, so
      // each of its pixels is doubled before the window scale.
      src = RECT{0, 0, 320, 240};
      width = static_cast<int>(640 * scaleX);
      height = static_cast<int>(480 * scaleY);
    }
    // A window larger than the scaled screen shows it centred.
    const int left = backBufferWidth > width ? (backBufferWidth - width) / 2 : 0;
    // A 480-high image in a 600-high back buffer starts at (600 - 480) / 2 = 60. In a smaller back
    // buffer it starts at 0 and is cut below.
    const int top = backBufferHeight > height ? (backBufferHeight - height) / 2 : 0;
    dst = RECT{left, top, left + width, top + height};
  }
  // A destination past the back buffer is cut, and the source in proportion.
  const int dstWidth = dst.right - dst.left, dstHeight = dst.bottom - dst.top;
  // Cutting both sides alike keeps the scale. A 640-wide source stretched to 1280 in a 960-wide
  // back buffer loses 640 * 320 / 1280 = 160 columns, so 480 columns fill 960 pixels.
  if (dstWidth > backBufferWidth && dstWidth > 0) {
    const int extent = src.right - src.left;
    src.right = src.left + (extent - static_cast<int>(int64_t{extent} * (dstWidth - backBufferWidth) / dstWidth));
    dst.left = 0;
    dst.right = backBufferWidth;
  }
  if (dstHeight > backBufferHeight && dstHeight > 0) {
    const int extent = src.bottom - src.top;
    src.bottom = src.top + (extent - static_cast<int>(int64_t{extent} * (dstHeight - backBufferHeight) / dstHeight));
    dst.top = 0;
    dst.bottom = backBufferHeight;
  }
  if (source != nullptr) *source = src;
  if (destination != nullptr) *destination = dst;
  return src.right > src.left && src.bottom > src.top ? 0 : -1;
}

// Unlike PresentFrame this leaves the draw-call counts and the present time alone and doesn't ask
// about the library's state.
int PresentLastFrame() { return Graphics.started ? BackendPresent() : -1; }

// Works as a one-shot timer: it removes itself, presents, then starts again, so the interval
// counts from the end of the present. It isn't restarted once slot 0 no longer holds the front
// buffer. With an inactive window the present is skipped but the timer goes on.
void CALLBACK FrontBufferTimerTick(HWND window, UINT, UINT_PTR id, DWORD) {
  WinAPI.KillTimer(window, id);
  Graphics.frontTimerRunning = 0;
  if (!Graphics.started || Graphics.slots[0].target != VN_DRAWTARGET_FRONT || Graphics.slots[0].surface != 0) return;
  if (MainWindowIsActive()) PresentFrame();
  StartFrontBufferTimer();
}

// ---- Internal helpers

namespace {

void RegisterGraphicsHandleTypes() {
  // A type left registered by an earlier run keeps its table.
  for (const GraphicsHandleType& t : kGraphicsHandleTypes) {
    // Graphs have a registration function of their own; the other types are registered by record
    // size with no callbacks.
    if (t.type == VN_HANDLETYPE_GRAPH) {
      RegisterGraphHandleType();
    } else {
      RegisterKnownHandleType(t.type, t.recordBytes, nullptr, nullptr, nullptr);
    }
  }
}

int StartBackend() {
  // In full screen the display mode is settled before the device starts, and the offsets are read
  // afterwards because they depend on the display chosen.
  if (!GetWindowModeFlag()) {
    ScreenSettings.effectiveFitMode = ScreenSettings.requestedFitMode;
    ChooseFullScreenMode();
    RecordFullScreenOffsets();
  }
  if (!ScreenSettings.softwareOnly) {
    Graphics.backend = VN_GRAPHICS_BACKEND_D3D11;
    // The table must be filled before start() can be called through it.
    Graphics_D3D11_FillDispatch(&GraphicsDispatch);
    if (GraphicsDispatch.start() == 0) {
      Graphics.hardwareActive = 1;
      const int targets = GraphicsDispatch.renderTargetCount();
      // Held between 1 and kMaxRenderTargetSlots, so loops up to slotCount stay inside the slot
      // and texture arrays.
      Graphics.slotCount = targets < 1 ? 1 : targets > kMaxRenderTargetSlots ? kMaxRenderTargetSlots : targets;
      return 0;
    }
    // Neither Direct3D 9 nor the software renderer exists on this platform.
    Graphics.backend = VN_GRAPHICS_BACKEND_D3D9;
    LogText(u"Direct3D 9 はこのシステムでは使用できません\n");
  }
  Graphics.backend = VN_GRAPHICS_BACKEND_SOFTWARE;
  LogText(u"ソフトウエアレンダリングはこのシステムでは使用できません\n");
  return -1;
}

void ResetDrawingState() {
  ResetTransformState();
  Graphics.drawBrightRed = Graphics.drawBrightGreen = Graphics.drawBrightBlue = 255;
  Graphics.addRed = Graphics.addGreen = Graphics.addBlue = 0;
  Graphics.blendMode = 0;
  Graphics.textureAddressMode = 3;
  Graphics.frameDrawCalls = 0;
  Graphics.drawAreaEmpty = 0;
  ResetDraw2DState();
}

void RecordFullScreenOffsets() {
  const DisplayInfo* display = GetUsedDisplay();
  // Without a display the offsets become 0, and points are taken as they are.
  RecordFullScreenMonitorRect(display != nullptr ? display->monitorRect : RECT{0, 0, 0, 0});
}

int IsScreenTarget(int id) { return id == VN_DRAWTARGET_BACK || id == VN_DRAWTARGET_FRONT; }

int IsSurfacelessTarget(int id) { return id == VN_DRAWTARGET_SURFACELESS_3 || id == VN_DRAWTARGET_SURFACELESS_16; }

int ValidDrawTarget(int id) { return IsScreenTarget(id) || IsSurfacelessTarget(id) || IsDrawableGraph(id); }

// Both pointers must be non-null, as they're written at once. A surface-less target succeeds with
// 0 x 0.
int TargetSize(int id, int* width, int* height) {
  *width = *height = 0;
  if (IsScreenTarget(id)) {
    *width = ScreenWidth();
    *height = ScreenHeight();
    return 0;
  }
  if (IsSurfacelessTarget(id)) return 0;
  return GetGraphSize(id, width, height);
}

int BackendPresent() {
  if (!Graphics.hardwareActive || GraphicsDispatch.isRunning == nullptr || !GraphicsDispatch.isRunning()) return -1;
  int backBufferWidth = 0, backBufferHeight = 0;
  // The back buffer's size is taken anew for each present, since it need not match the screen's.
  if (GraphicsDispatch.beginPresent(&backBufferWidth, &backBufferHeight) < 0) return -1;
  RECT source, destination;
  if (ComputePresentRects(backBufferWidth, backBufferHeight, &source, &destination) < 0) return -1;
  float border[4];
  // The area around the image gets the same colour that ClearDrawTarget uses.
  ClearColorAsFloats(border);
  const int nearest = ScreenSettings.mode.emulate320x240 || ScreenSettings.nearestPointStretch;
  const int result = GraphicsDispatch.presentSubBackBuffer(&source, &destination, nearest,
                                                          Graphics.waitForVBlank ? 1 : 0, border);
  // The discarded back buffer unbound the targets.
  RebindDrawTargets();
  Graphics.presentsMade++;
  return result;
}

void StartFrontBufferTimer() {
  // At most one timer runs at a time, and without a main window there is nothing to attach it to.
  if (Graphics.frontTimerRunning || !MainWindowExists()) return;
  // The flag is set only when the timer was really created, so after a failure a later call can
  // try again.
  if (WinAPI.SetTimer(GetMainWindow(), kFrontBufferTimerId, kFrontBufferTimerMs, FrontBufferTimerTick) != 0)
    Graphics.frontTimerRunning = 1;
}

void StopFrontBufferTimer() {
  if (!Graphics.frontTimerRunning) return;
  WinAPI.KillTimer(GetMainWindow(), kFrontBufferTimerId);
  Graphics.frontTimerRunning = 0;
}

void ClearColorAsFloats(float rgba[4]) {
  rgba[0] = ScreenSettings.clearRed / 255.0f;
  rgba[1] = ScreenSettings.clearGreen / 255.0f;
  rgba[2] = ScreenSettings.clearBlue / 255.0f;
  rgba[3] = ScreenSettings.clearAlpha / 255.0f;
}

void MarkPipelineChanged() {
  // The entry is null until a backend has filled the table.
  if (GraphicsDispatch.markPipelineChanged != nullptr) GraphicsDispatch.markPipelineChanged();
}

int ScreenWidth() {
  int width = 0;
  GetScreenSize(&width, nullptr);
  return width;
}

int ScreenHeight() {
  int height = 0;
  GetScreenSize(nullptr, &height);
  return height;
}

}  // namespace
