// The 2D draw state (blend parameter, 2D depth, alpha test, filtering, the
// blend graph) beside the screen layer's draw bright and blend mode, and the
// public 2D drawing operations on the primitive path: images, parts,
// stretched images, rectangles and segments.
#pragma once

#include <cstdint>

#include "Vantle.h"

struct Draw2DState {
  int blendParam;          // 0-255
  float depth2D;           // z of 2D vertices, default 0.2
  int blendAlways;         // options without a setter in this system: off
  int paramAlpha;
  int alphaTestFunction;   // -1 = default
  int alphaTestRef;
  int bilinear;            // 0 nearest point (default), 1 bilinear
  int ignoreTextureColor;
  int keepDestinationAlpha;
  int depthEnable2D, depthWrite2D;
  int depthEnable3D, depthWrite3D, depthFunction3D, depthBias3D;
  int cullMode;
  // The blend graph laid over image draws: -1 none.
  int blendGraph;
  int blendType;           // 0-2; 1 is the cross-fade
  int blendFade;           // 0 (hidden) - 255 (shown)
  int blendBorder;         // 1-255
  int blendX, blendY;      // where the blend graph lies on the target
};
extern Draw2DState Draw2D;

// Graphics start-up: every 2D setting back to its default, told to the backend.
void ResetDraw2DState();
// The blend graph for the following image draws (-1 removes it). 0 or -1.
int SetDrawBlendGraph(int graph, int type, int fade, int border, int x, int y);
// Nearest point (0) or bilinear (1) sampling of image draws.
int SetDrawFilter(int bilinear);
// Nearest point (0) or bilinear (1), as SetDrawFilter last set it.
int GetDrawFilter();
// The draw tint (draw bright) channels, 0-255.
void GetDrawTint(int* red, int* green, int* blue);
// A graph is going away: nothing pending or selected may still use it.
void ForgetGraphInDrawState(int graph);
