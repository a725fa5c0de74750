// Default bodies of the graphics hooks: the screen layer, the batch and the
// backend replace them. They answer from a plain record and count the
// flushes and matrix hand-overs, so that the camera can be driven without a
// device.
#include "graphics/VnGraphicsHooks.h"

GraphicsStandInState GraphicsStandIn;

int GraphicsScreenWidth() { return GraphicsStandIn.screenWidth > 0 ? GraphicsStandIn.screenWidth : 640; }

int GraphicsScreenHeight() { return GraphicsStandIn.screenHeight > 0 ? GraphicsStandIn.screenHeight : 480; }

int GraphicsScreenColorBits() { return GraphicsStandIn.colorBits != 0 ? GraphicsStandIn.colorBits : 16; }

int GraphicsDrawTargetWidth() {
  return GraphicsStandIn.drawTargetSizeSet ? GraphicsStandIn.drawTargetWidth : GraphicsScreenWidth();
}

int GraphicsDrawTargetHeight() {
  return GraphicsStandIn.drawTargetSizeSet ? GraphicsStandIn.drawTargetHeight : GraphicsScreenHeight();
}

int GraphicsHardwareActive() { return GraphicsStandIn.hardwareActive; }

int GraphicsDepthRangeFromMinusOne() { return GraphicsStandIn.depthRangeFromMinusOne; }

void FlushPendingDraws() { GraphicsStandIn.flushCount++; }

void BackendSetTransform(TransformKind kind, const Mat4f& matrix) {
  GraphicsStandIn.transformCount++;
  if (kind >= 0 && kind < VN_TRANSFORM_KIND_COUNT) GraphicsStandIn.lastTransform[kind] = matrix;
}
