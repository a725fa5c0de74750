// A test seam in the graphics dispatch table: entries that record what the
// screen layer and the camera hand to the backend (pending-draw flushes and
// the matrices), so tests can check when they go without a primitive path.
#pragma once

#include "Vantle.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"

struct DispatchRecord {
  int flushCount;      // flushPrimitiveBatch calls
  int transformCount;  // setTransform calls
  Mat4f lastTransform[VN_TRANSFORM_KIND_COUNT];
};
inline DispatchRecord RecordedDispatch;

inline void RecordFlush() { RecordedDispatch.flushCount++; }

inline void RecordTransform(int kind, const Mat4f& matrix) {
  RecordedDispatch.transformCount++;
  if (kind >= 0 && kind < VN_TRANSFORM_KIND_COUNT) RecordedDispatch.lastTransform[kind] = matrix;
}

// Starts a fresh record and puts the recording entries into the table.
inline void InstallDispatchRecorder() {
  RecordedDispatch = DispatchRecord{};
  GraphicsDispatch.flushPrimitiveBatch = RecordFlush;
  GraphicsDispatch.setTransform = RecordTransform;
}
