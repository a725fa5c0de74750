// What the camera and the colour code need from the screen layer, the
// primitive batch and the backend; VnGraphicsHooks.cpp answers from the
// screen state and passes the rest on through the dispatch table.
#pragma once

#include "Vantle.h"

// Which transform BackendSetTransform hands over.
enum TransformKind {
  VN_TRANSFORM_WORLD = 0,
  VN_TRANSFORM_VIEW = 1,
  VN_TRANSFORM_PROJECTION = 2,
  VN_TRANSFORM_CAMERA_VIEWPORT = 3,
  VN_TRANSFORM_ANTI_VIEWPORT = 4,  // inverse of the draw-area viewport
  VN_TRANSFORM_KIND_COUNT = 5,
};

// Screen size as GetScreenSize reports it (640 x 480 while not set).
int GraphicsScreenWidth();
int GraphicsScreenHeight();
// Screen colour bits as GetScreenColorBits reports them (16 while not set).
int GraphicsScreenColorBits();
// Size of the current draw target (slot 0).
int GraphicsDrawTargetWidth();
int GraphicsDrawTargetHeight();
// 1 while a hardware backend (Direct3D 9 or 11) runs.
int GraphicsHardwareActive();
// 1 when device depth runs from -1 instead of 0 at the near plane.
int GraphicsDepthRangeFromMinusOne();
// Draws the pending primitive batch and the batched model draws, which were
// transformed with the state that is about to change.
void FlushPendingDraws();
// The backend takes the single-precision matrix for its constant buffers.
void BackendSetTransform(TransformKind kind, const Mat4f& matrix);
