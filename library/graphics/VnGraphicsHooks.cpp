// What the camera and the colour code ask of the screen layer, answered from
// the screen state; the pending draws and the matrices go to the backend
// through the dispatch table.
#include "graphics/VnGraphicsHooks.h"

#include "graphics/VnGraphics.h"
#include "graphics/VnScreenSettings.h"

int GraphicsScreenWidth() {
  int width = 0;
  GetScreenSize(&width, nullptr);
  return width;
}

int GraphicsScreenHeight() {
  int height = 0;
  GetScreenSize(nullptr, &height);
  return height;
}

int GraphicsScreenColorBits() { return GetScreenColorBits(); }

int GraphicsDrawTargetWidth() {
  int width = 0;
  GetDrawTargetSize(&width, nullptr);
  return width;
}

int GraphicsDrawTargetHeight() {
  int height = 0;
  GetDrawTargetSize(nullptr, &height);
  return height;
}

int GraphicsHardwareActive() { return Graphics.hardwareActive; }

int GraphicsDepthRangeFromMinusOne() { return Graphics.depthRangeFromMinusOne; }

void FlushPendingDraws() {
  if (GraphicsDispatch.flushPrimitiveBatch != nullptr) GraphicsDispatch.flushPrimitiveBatch();
  if (GraphicsDispatch.flushModelDraws != nullptr) GraphicsDispatch.flushModelDraws();
}

// The camera keeps its matrices; a backend without constant buffers for
// them yet simply has no entry.
void BackendSetTransform(TransformKind kind, const Mat4f& matrix) {
  if (GraphicsDispatch.setTransform != nullptr) GraphicsDispatch.setTransform(kind, matrix);
}
