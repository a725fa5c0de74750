// What the camera and the colour code ask of the screen layer, answered from
// the screen state. GraphicsStandIn keeps only what the hooks were asked
// (flushes and matrices handed over), for diagnostics and tests.
#include "graphics/VnGraphicsHooks.h"

#include "graphics/VnGraphics.h"
#include "graphics/VnScreenSettings.h"

GraphicsStandInState GraphicsStandIn;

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
  GraphicsStandIn.flushCount++;
  if (Graphics.flushPrimitiveBatch != nullptr) Graphics.flushPrimitiveBatch();
  if (Graphics.flushModelDraws != nullptr) Graphics.flushModelDraws();
}

// The backend's constant buffers take the matrices once they exist; until
// then the last one of each kind is kept here.
void BackendSetTransform(TransformKind kind, const Mat4f& matrix) {
  GraphicsStandIn.transformCount++;
  if (kind >= 0 && kind < VN_TRANSFORM_KIND_COUNT) GraphicsStandIn.lastTransform[kind] = matrix;
  if (Graphics.setBackendTransform != nullptr) Graphics.setBackendTransform(kind, matrix);
}
