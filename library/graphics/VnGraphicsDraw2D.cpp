// The public 2D operations: image graphs loaded from files or memory, image
// draws (whole, part, stretched), rectangles and segments, the blend mode
// and the draw bright. Everything goes through the primitive batch, so that
// consecutive draws with one texture and one state cost one draw call.
#include "graphics/VnGraphicsDraw2D.h"

#include <d3d11.h>

#include "core/VnLog.h"
#include "file/VnFile.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsGraph.h"
#include "graphics/VnGraphicsHooks.h"

// Keeps the 2D draw settings and turns each public draw call into textured quads, triangles or
// lines for the backend behind GraphicsDispatch. Setters check their input, store it in Draw2D or
// Graphics and send a complete snapshot through PushDrawInput, so a draw passes only its geometry
// and colour or alpha flag and relies on the last snapshot. The image draws meet in DrawGraphRect,
// which maps the graph's part of its texture to u and v. Before a graph is deleted,
// ForgetGraphInDrawState has to run, so that no pending quad, blend setting or draw target still
// refers to it.
Draw2DState Draw2D;

namespace {

constexpr int kBlendModeCount = 38;
// Lies inside the range 0 to 37, so SetBlendMode has to refuse it separately.
constexpr int kCustomParamsRow = 32;

bool Ready();
void PushDrawInput(int colourOnly);
int DrawGraphRect(int graph, float left, float top, float right, float bottom, int srcX, int srcY, int srcWidth,
                  int srcHeight, int useAlpha);
int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

}  // namespace

// ---- Draw state

void ResetDraw2DState() {
  // Fields not named below, such as bilinear and blendParam, become 0 here. Blend mode and draw
  // bright live in Graphics and keep their values, but the push at the end sends them as well.
  Draw2D = Draw2DState{};
  Draw2D.depth2D = 0.2f;
  Draw2D.alphaTestFunction = -1;
  Draw2D.depthFunction3D = D3D11_COMPARISON_LESS_EQUAL;
  Draw2D.cullMode = D3D11_CULL_NONE;
  Draw2D.blendGraph = -1;
  Draw2D.blendFade = 255;
  Draw2D.blendBorder = 255;
  PushDrawInput(0);
}

int SetDrawBlendGraph(int graph, int type, int fade, int border, int x, int y) {
  if (!Ready()) return -1;
  // All checks come before the first store, so a refused call leaves the old blend graph active.
  // With graph -1 the type is not checked and is stored as 0.
  if (graph != -1 && (GetGraphRecord(graph) == nullptr || type < 0 || type > 2)) return -1;
  Draw2D.blendGraph = graph;
  Draw2D.blendType = graph == -1 ? 0 : type;
  Draw2D.blendFade = Clamp255(fade);
  Draw2D.blendBorder = border < 1 ? 1 : border > 255 ? 255 : border;
  Draw2D.blendX = x;
  Draw2D.blendY = y;
  PushDrawInput(0);
  return 0;
}

int SetDrawFilter(int bilinear) {
  if (!Ready()) return -1;
  bilinear = bilinear != 0;
  // The flag was reduced to 0 or 1 above, so 2 after 1 counts as unchanged and nothing is pushed.
  if (Draw2D.bilinear == bilinear) return 0;
  Draw2D.bilinear = bilinear;
  PushDrawInput(0);
  return 0;
}

int GetDrawFilter() { return Draw2D.bilinear; }

void GetDrawTint(int* red, int* green, int* blue) {
  *red = Graphics.drawBrightRed;
  *green = Graphics.drawBrightGreen;
  *blue = Graphics.drawBrightBlue;
}

void ForgetGraphInDrawState(int graph) {
  if (!Graphics.started) return;
  // Pending quads may still sample the graph's texture.
  FlushPendingDraws();
  if (Draw2D.blendGraph == graph) {
    Draw2D.blendGraph = -1;
    PushDrawInput(0);
  }
  // Slot 0 goes back to the back buffer, while the other slots are emptied with -1. A graph can
  // sit in several slots, so the loop does not stop at the first match.
  if (Graphics.slots[0].target == graph) SelectDrawTarget(VN_DRAWTARGET_BACK);
  for (int slot = 1; slot < Graphics.slotCount; ++slot)
    if (Graphics.slots[slot].target == graph) SelectRenderTargetSlot(slot, -1, 0, 0);
}

int32_t SetBlendMode(int32_t mode, int32_t param) {
  if (!Ready()) return -1;
  if (mode < 0 || mode >= kBlendModeCount || mode == kCustomParamsRow) return -1;
  param = Clamp255(param);
  // Compared after clamping: a param of 300 over a stored 255 is no change and skips the push.
  if (Graphics.blendMode == mode && Draw2D.blendParam == param) return 0;
  Graphics.blendMode = mode;
  Draw2D.blendParam = param;
  PushDrawInput(0);
  return 0;
}

int32_t SetDrawTint(int32_t r, int32_t g, int32_t b) {
  if (!Ready()) return -1;
  Graphics.drawBrightRed = Clamp255(r);
  Graphics.drawBrightGreen = Clamp255(g);
  Graphics.drawBrightBlue = Clamp255(b);
  // Per-vertex colour: the pending batch stays.
  PushDrawInput(1);
  return 0;
}

// ---- Image graphs

int32_t LoadImageGraph(const char* path) {
  char16_t wide[kPathUnits];
  if (!Ready()) return -1;
  if (!WidenNarrowPath(path, wide)) {
    LogText(u"Image File Load Error : (the path cannot be converted)\n");
    return -1;
  }
  return LoadImageGraphW(wide);
}

int32_t LoadImageGraphW(const char16_t* path) {
  if (!Ready() || path == nullptr) return -1;
  return LoadGraphFromFile(path, 0, 0);
}

int32_t LoadImageGraphFromMemory(const void* data, int64_t size) {
  if (!Ready() || data == nullptr || size <= 0) return -1;
  return LoadGraphFromMemory(data, size, 0, 0);
}

int32_t DeleteImageGraph(int32_t graph) {
  if (!Ready() || GetGraphRecord(graph) == nullptr) return -1;
  // Has to come before DeleteGraph: the flush still draws with the texture, which DeleteGraph
  // frees when this graph held the last reference.
  ForgetGraphInDrawState(graph);
  return DeleteGraph(graph);
}

int32_t QueryGraphSize(int32_t graph, int32_t* width, int32_t* height) {
  if (!Ready()) return -1;
  int w = 0, h = 0;
  if (GetGraphSize(graph, &w, &h) < 0) return -1;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

// ---- Drawing

int32_t DrawImage(int32_t x, int32_t y, int32_t graph, int32_t useAlpha) {
  const GraphRecord* record = Ready() ? GetGraphRecord(graph) : nullptr;
  if (record == nullptr) return -1;
  // The size comes from the record, not the texture, so one cell of a divided graph draws only
  // that cell.
  return DrawGraphRect(graph, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + record->width),
                       static_cast<float>(y + record->height), 0, 0, record->width, record->height, useAlpha);
}

int32_t DrawImagePart(int32_t x, int32_t y, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t graph,
                      int32_t useAlpha) {
  const GraphRecord* record = Ready() ? GetGraphRecord(graph) : nullptr;
  if (record == nullptr) return -1;
  // A source rectangle that leaves the graph is refused, not clipped. The sums are 64-bit because
  // srcX 2147483647 plus width 1 would overflow an int and could pass the test.
  if (srcX < 0 || srcY < 0 || width < 1 || height < 1 || int64_t{srcX} + width > record->width ||
      int64_t{srcY} + height > record->height)
    return -1;
  return DrawGraphRect(graph, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
                       static_cast<float>(y + height), srcX, srcY, width, height, useAlpha);
}

int32_t DrawImageStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t graph, int32_t useAlpha) {
  const GraphRecord* record = Ready() ? GetGraphRecord(graph) : nullptr;
  if (record == nullptr) return -1;
  // The corners are not sorted: the graph's left edge stays at x1, so x1 = 100 with x2 = 0 draws
  // it mirrored.
  return DrawGraphRect(graph, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                       static_cast<float>(y2), 0, 0, record->width, record->height, useAlpha);
}

int32_t DrawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t filled) {
  if (!Ready()) return -1;
  // Sorted here, so the corners may come in either order. Right and bottom are exclusive: x from
  // 10 to 12 covers columns 10 and 11, and equal edges draw nothing yet count as success.
  const float l = static_cast<float>(x1 < x2 ? x1 : x2), r = static_cast<float>(x1 < x2 ? x2 : x1);
  const float t = static_cast<float>(y1 < y2 ? y1 : y2), b = static_cast<float>(y1 < y2 ? y2 : y1);
  if (l == r || t == b || GetDrawAreaEmpty()) return 0;
  int red, green, blue;
  UnpackColor(color, &red, &green, &blue);
  // Writes two triangles of three x, y pairs each, both turning the same way.
  auto quad = [](float* out, float left, float top, float right, float bottom) {
    const float v[12] = {left, top, right, top, left, bottom, right, bottom, left, bottom, right, top};
    for (int i = 0; i < 12; ++i) out[i] = v[i];
  };
  // Room for the largest case: 4 quads of 6 vertices with 2 floats each.
  float xy[48];
  int quads = 0;
  // At a width or height of 2 or less the bands would leave no interior, and at 1 two of them
  // would fall on the same pixels and blend twice, so one quad is used.
  if (filled || r - l <= 2 || b - t <= 2) {
    quad(xy, l, t, r, b);
    quads = 1;
  } else {
    // The outline is four one-pixel bands, so every edge pixel is covered
    // exactly once (right and bottom exclusive, like the filled form).
    quad(xy, l, t, r, t + 1);
    quad(xy + 12, l, b - 1, r, b);
    quad(xy + 24, l, t + 1, l + 1, b - 1);
    quad(xy + 36, r - 1, t + 1, r, b - 1);
    // For (10, 10) to (15, 14) the bands cover 5 + 5 + 2 + 2 = 14 pixels, which is the 5 x 4 area
    // less its 3 x 2 interior.
    quads = 4;
  }
  if (GraphicsDispatch.drawColoredPrimitives == nullptr) return -1;
  // The first argument picks the primitive, 0 for triangles here and 1 for lines in DrawSegment;
  // the count is in vertices, 24 for an outline.
  return GraphicsDispatch.drawColoredPrimitives(0, xy, quads * 6, red, green, blue);
}

// From (2, 3) to (6, 3) the line runs from 2.5 to 6.5 and covers pixels 2 to 5, so chained
// segments do not draw their shared point twice.
int32_t DrawSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  if (!Ready()) return -1;
  if (GetDrawAreaEmpty() || (x1 == x2 && y1 == y2)) return 0;
  int red, green, blue;
  UnpackColor(color, &red, &green, &blue);
  // Through pixel centres: the segment covers (x1, y1) up to, not
  // including, (x2, y2).
  const float xy[4] = {x1 + 0.5f, y1 + 0.5f, x2 + 0.5f, y2 + 0.5f};
  if (GraphicsDispatch.drawColoredPrimitives == nullptr) return -1;
  return GraphicsDispatch.drawColoredPrimitives(1, xy, 2, red, green, blue);
}

// ---- Internal helpers

namespace {

bool Ready() { return Graphics.started && Graphics.hardwareActive; }

void PushDrawInput(int colourOnly) {
  // Nothing is lost by returning here: the settings stay stored, and the next push sends them all.
  if (!Graphics.hardwareActive || GraphicsDispatch.setDrawInput == nullptr) return;
  GraphicsDrawInput in{};
  in.blendMode = Graphics.blendMode;
  in.blendParam = Draw2D.blendParam;
  in.brightRed = Graphics.drawBrightRed;
  in.brightGreen = Graphics.drawBrightGreen;
  in.brightBlue = Graphics.drawBrightBlue;
  in.depth2D = Draw2D.depth2D;
  in.blendAlways = Draw2D.blendAlways;
  in.paramAlpha = Draw2D.paramAlpha;
  in.alphaTestFunction = Draw2D.alphaTestFunction;
  in.alphaTestRef = Draw2D.alphaTestRef;
  in.bilinear = Draw2D.bilinear;
  in.ignoreTextureColor = Draw2D.ignoreTextureColor;
  in.keepDestinationAlpha = Draw2D.keepDestinationAlpha;
  in.depthEnable2D = Draw2D.depthEnable2D;
  in.depthWrite2D = Draw2D.depthWrite2D;
  in.depthEnable3D = Draw2D.depthEnable3D;
  in.depthWrite3D = Draw2D.depthWrite3D;
  in.depthFunction3D = Draw2D.depthFunction3D;
  in.depthBias3D = Draw2D.depthBias3D;
  in.cullMode = Draw2D.cullMode;
  // Looked up again at every push. If the graph is gone or has no texture, the blend fields keep
  // their initial values and the images draw without it.
  const GraphRecord* blend = Draw2D.blendGraph != -1 ? GetGraphRecord(Draw2D.blendGraph) : nullptr;
  if (blend != nullptr && blend->texture != nullptr) {
    in.blendTexture = blend->texture;
    in.blendType = Draw2D.blendType;
    in.blendFade = Draw2D.blendFade;
    in.blendBorder = Draw2D.blendBorder;
    in.blendX = Draw2D.blendX;
    in.blendY = Draw2D.blendY;
  }
  GraphicsDispatch.setDrawInput(in, colourOnly);
}

int DrawGraphRect(int graph, float left, float top, float right, float bottom, int srcX, int srcY, int srcWidth,
                  int srcHeight, int useAlpha) {
  const GraphRecord* record = GetGraphRecord(graph);
  if (record == nullptr || record->texture == nullptr) return -1;
  if (GetDrawAreaEmpty()) return 0;
  // A graph that is the draw target cannot be sampled while it is drawn into.
  for (int slot = 0; slot < Graphics.slotCount; ++slot)
    if (Graphics.slots[slot].target == graph) return -1;
  const GraphTexture* texture = record->texture;
  if (GraphicsDispatch.drawImageQuads == nullptr) return -1;
  const float tw = static_cast<float>(texture->width), th = static_cast<float>(texture->height);
  // Record offsets are added because several graphs may share a texture. For a 32 x 48 cell at
  // (64, 48) in a 128 x 96 texture, u runs from 0.5 to 0.75 and v from 0.5 to 1.
  const float u0 = static_cast<float>(record->x + srcX) / tw, v0 = static_cast<float>(record->y + srcY) / th;
  const float u1 = static_cast<float>(record->x + srcX + srcWidth) / tw;
  const float v1 = static_cast<float>(record->y + srcY + srcHeight) / th;
  const GraphicsQuadVertex quad[4] = {
      {left, top, u0, v0}, {right, top, u1, v0}, {left, bottom, u0, v1}, {right, bottom, u1, v1}};
  return GraphicsDispatch.drawImageQuads(texture, quad, 1, useAlpha ? VN_IMAGEDRAW_USE_ALPHA : 0);
}

}  // namespace
