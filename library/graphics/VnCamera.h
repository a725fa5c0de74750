// Camera and transforms: world, view and projection matrices, the two
// viewport matrices, the camera record and the matrices derived from them
// for drawing, culling and screen/world conversion.
#pragma once

#include "Vantle.h"

#define VN_PROJECTION_PERSPECTIVE 0
#define VN_PROJECTION_ORTHO 1
#define VN_PROJECTION_USER 2

// Which setter produced the camera's view matrix.
#define VN_CAMERA_SET_BY_NONE 0
#define VN_CAMERA_SET_BY_LOOKAT 1     // position and target, up from +y
#define VN_CAMERA_SET_BY_LOOKAT_UP 2  // position, target and an up hint

// A matrix in double precision with the single-precision copy the device takes.
struct TransformMatrix {
  Mat4d d;
  Mat4f f;
};

// Inside is where a*x + b*y + c*z + d >= 0; (a, b, c) has length 1.
struct FrustumPlane {
  double a, b, c, d;
};

#define VN_FRUSTUM_NEAR 0
#define VN_FRUSTUM_FAR 1
#define VN_FRUSTUM_LEFT 2
#define VN_FRUSTUM_RIGHT 3
#define VN_FRUSTUM_TOP 4
#define VN_FRUSTUM_BOTTOM 5

struct CameraRecord {
  Vec3d eye, target, up;
  Mat4d view;  // the view this camera produced (SetViewMatrix may override it)
  int setBy;
  // Radians: horizontal 0 looks along +z and grows toward +x; vertical grows
  // looking up; twist grows as the up vector leans toward the right.
  double horizontalAngle, verticalAngle, twistAngle;
};

struct ProjectionSettings {
  int mode;
  double nearZ, farZ;
  double fov;          // vertical, radians
  double orthoHeight;
  double aspectScale;  // multiplies draw height / draw width
  Mat4d user;
};

// Recomputed on first use after a source changed.
struct DerivedTransforms {
  Mat4d worldView;
  Mat4d viewProjectionViewport;     // view x projection x camera viewport
  TransformMatrix worldToScreen;    // world x that
  Mat4d screenToWorld;
  int screenToWorldValid;           // 0 when world-to-screen is singular
  Mat4d billboard;                  // the view's rotation transposed
  // Corners 0-3 on the near plane, 4-7 on the far plane, each four in the
  // order left-top, right-top, left-bottom, right-bottom of the draw area.
  Vec3d frustumCorners[8];
  FrustumPlane frustumPlanes[6];
  int frustumValid;                 // 0 for an empty draw area or a singular chain
};

struct TransformState {
  TransformMatrix world;
  TransformMatrix view;
  TransformMatrix projection;
  CameraRecord camera;
  ProjectionSettings projectionSettings;
  TransformMatrix drawAreaViewport;
  TransformMatrix drawAreaViewportInverse;  // AntiViewportMatrix of the shaders
  int drawAreaLeft, drawAreaTop, drawAreaRight, drawAreaBottom;
  int drawAreaEmpty;
  TransformMatrix cameraViewport;
  double cameraCentreX, cameraCentreY;
  double screenScale3D;  // 3D-to-2D scale of the camera viewport's size
  int reverseDepth;      // device depth 1 at the near plane, 0 at the far one
  int derivedStale;
  DerivedTransforms derived;
};

extern TransformState Transform;

// Graphics start-up: every matrix identity, projection settings to their
// defaults; reverse depth and the 3D-to-2D scale are kept.
void ResetTransformState();
// The default 2D-compatible camera for the current draw target: a point
// (x, y, 0) of world space lands on pixel x, height - y (pixel (W/2, H/2)
// for the centre).
int InstallDefaultCamera();
// The draw area (clipped, right/bottom exclusive) from SetDrawClipRect:
// builds the draw-area viewport and its inverse unless the area is empty.
void SetDrawAreaViewport(int left, int top, int right, int bottom);
int SetReverseDepth(int on);
// 1 while device depth runs from 1 at the near plane to 0 at the far one.
int ReverseDepthIsOn();
// Marks the derived matrices for recomputation.
void MarkTransformsStale();
// What a 3D draw hands its vertex shader: the view, the projection times the
// camera viewport (view space to pixels) and pixels to the device.
void GetCameraDrawMatrices(Mat4f* view, Mat4f* projectionToPixels, Mat4f* pixelsToDevice);
// The derived matrices, brought up to date first.
const DerivedTransforms* GetDerivedTransforms();
// The projection of the current settings; -1 when they are degenerate.
int BuildCameraProjection(Mat4d* out);
