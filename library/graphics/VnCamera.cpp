// Camera and transforms. Every matrix is composed in double precision and
// handed to the backend as floats; the combined matrices are rebuilt only
// when asked for after a source changed. A setter that really changes a
// matrix first flushes the pending batch, which was transformed with the old
// matrices.
#include "graphics/VnCamera.h"

#include <cmath>

#include "graphics/VnGraphicsHooks.h"
#include "graphics/VnMath.h"

namespace {

constexpr Mat4d kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
constexpr Mat4f kIdentityF = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
constexpr TransformMatrix kIdentityTransform = {kIdentity, kIdentityF};
// 60 degrees as the float the library was always given.
constexpr float kDefaultFov = 1.0471976f;
// Tangent of half the default 60 degree field of view; InstallDefaultCamera divides half the
// height by it to get the camera distance.
constexpr float kTan30 = 0.57735026f;

// Being constexpr, this can initialise Transform at compile time, so other static constructors may
// already use it. Value-initialising first leaves every field not named here at zero.
constexpr TransformState DefaultTransformState() {
  TransformState state{};
  state.world = state.view = state.projection = kIdentityTransform;
  state.camera.eye = Vec3d{0, 0, 0};
  state.camera.target = Vec3d{0, 0, 1};
  state.camera.up = Vec3d{0, 1, 0};
  state.camera.view = kIdentity;
  state.camera.setBy = VN_CAMERA_SET_BY_NONE;
  state.projectionSettings.mode = VN_PROJECTION_PERSPECTIVE;
  state.projectionSettings.nearZ = 10.0;
  state.projectionSettings.farZ = 10000.0;
  state.projectionSettings.fov = kDefaultFov;
  state.projectionSettings.orthoHeight = 1.0;
  state.projectionSettings.aspectScale = 1.0;
  state.projectionSettings.user = kIdentity;
  state.drawAreaViewport = state.drawAreaViewportInverse = state.cameraViewport = kIdentityTransform;
  // No frustum is reported until SetDrawAreaViewport supplies an area with some extent.
  state.drawAreaEmpty = 1;
  state.screenScale3D = 1.0;
  state.reverseDepth = 0;
  // Forces the first GetDerivedTransforms call to compute the combined matrices, which start out
  // zeroed.
  state.derivedStale = 1;
  return state;
}

}  // namespace

constinit TransformState Transform = DefaultTransformState();

namespace {
int StoreTransform(TransformMatrix* target, const Mat4d& matrix, TransformKind kind);
int LookAt(const Vec3d& eye, const Vec3d& target, const Vec3d& upHint, int setBy);
int ChangeProjectionSettings(const ProjectionSettings& settings);
void DeriveCameraAngles(CameraRecord* camera);
void UpdateDerivedTransforms();
void UpdateFrustum(DerivedTransforms* derived);
Mat4d ToDouble(const Mat4f& matrix);
}  // namespace

// ---- Camera

int32_t SetCameraLookAt(const Vec3f& eye, const Vec3f& target) {
  // With the fixed y-up hint a straight up or down view fails: eye (0,0,0) and target (0,5,0) give
  // a zero cross product, so LookAt returns -1 and the camera stays.
  return LookAt(VecToDouble(eye), VecToDouble(target), Vec3d{0, 1, 0}, VN_CAMERA_SET_BY_LOOKAT);
}

int32_t SetCameraLookAtUp(const Vec3f& eye, const Vec3f& target, const Vec3f& up) {
  return LookAt(VecToDouble(eye), VecToDouble(target), VecToDouble(up), VN_CAMERA_SET_BY_LOOKAT_UP);
}

// The mode is kept. In user mode the range is only stored and takes effect once a perspective or
// ortho setter changes the mode.
int32_t SetCameraClipRange(float nearZ, float farZ) {
  ProjectionSettings settings = Transform.projectionSettings;
  settings.nearZ = nearZ;
  settings.farZ = farZ;
  return ChangeProjectionSettings(settings);
}

// Also leaves ortho or user mode. If the new volume is rejected, the previous mode comes back
// together with the previous angle.
int32_t SetCameraFieldOfView(float radians) {
  ProjectionSettings settings = Transform.projectionSettings;
  settings.mode = VN_PROJECTION_PERSPECTIVE;
  settings.fov = radians;
  return ChangeProjectionSettings(settings);
}

int32_t SetCameraOrthoHeight(float height) {
  ProjectionSettings settings = Transform.projectionSettings;
  settings.mode = VN_PROJECTION_ORTHO;
  settings.orthoHeight = height;
  return ChangeProjectionSettings(settings);
}

// The matrix is used exactly as given: clip range, aspect scale and reverse depth are not applied
// to it.
int32_t SetCameraProjectionMatrix(const Mat4d& matrix) {
  ProjectionSettings settings = Transform.projectionSettings;
  settings.mode = VN_PROJECTION_USER;
  settings.user = matrix;
  return ChangeProjectionSettings(settings);
}

int32_t SetCameraProjectionMatrix(const Mat4f& matrix) { return SetCameraProjectionMatrix(ToDouble(matrix)); }

int32_t SetCameraAspectScale(float factor) {
  ProjectionSettings settings = Transform.projectionSettings;
  settings.aspectScale = factor;
  return ChangeProjectionSettings(settings);
}

// The scale enlarges the viewport's size but not its centre. Target size and scale are read at the
// time of the call, so a later change to either needs another call to reach the matrix.
int32_t SetCameraViewportCenter(double x, double y) {
  double scale = Transform.screenScale3D;
  Mat4d viewport;
  MakeViewportMatrix(&viewport, x, y, GraphicsDrawTargetWidth() * scale, GraphicsDrawTargetHeight() * scale);
  Transform.cameraCentreX = x;
  Transform.cameraCentreY = y;
  return StoreTransform(&Transform.cameraViewport, viewport, VN_TRANSFORM_CAMERA_VIEWPORT);
}

// ---- World, view and projection

int32_t SetWorldMatrix(const Mat4d& matrix) { return StoreTransform(&Transform.world, matrix, VN_TRANSFORM_WORLD); }
int32_t SetWorldMatrix(const Mat4f& matrix) { return SetWorldMatrix(ToDouble(matrix)); }

// Replaces only the matrix. The camera record, with its eye, target and angles, keeps what the
// last successful LookAt or reset left there.
int32_t SetViewMatrix(const Mat4d& matrix) { return StoreTransform(&Transform.view, matrix, VN_TRANSFORM_VIEW); }
int32_t SetViewMatrix(const Mat4f& matrix) { return SetViewMatrix(ToDouble(matrix)); }

// Bypasses the projection settings, which stay as they are; the next settings change that succeeds
// rebuilds from them and replaces this matrix.
int32_t SetProjectionMatrix(const Mat4d& matrix) {
  return StoreTransform(&Transform.projection, matrix, VN_TRANSFORM_PROJECTION);
}
int32_t SetProjectionMatrix(const Mat4f& matrix) { return SetProjectionMatrix(ToDouble(matrix)); }

// ---- Screen and world

Vec3f WorldToScreen(const Vec3f& world) {
  const DerivedTransforms* derived = GetDerivedTransforms();
  double w;
  Vec3d screen = MatTransformPoint(derived->worldToScreen.d, VecToDouble(world), &w);
  screen = Vec3d{screen.x / w, screen.y / w, screen.z / w};
  // Under reverse depth the built-in projections yield 1 - depth. Mirroring it back gives callers
  // the same z in either mode, so a projected 0.9 is returned as 0.1.
  if (Transform.reverseDepth) screen.z = 1.0 - screen.z;
  return VecToFloat(screen);
}

Vec3f ScreenToWorld(const Vec3f& screen) {
  const DerivedTransforms* derived = GetDerivedTransforms();
  // The combined matrix has no inverse, for example when the world matrix scales an axis to zero.
  if (!derived->screenToWorldValid) return Vec3f{-1.0f, -1.0f, -1.0f};
  Vec3d point = VecToDouble(screen);
  // Undoes the mirroring of WorldToScreen, and must come before the transform because the inverse
  // expects the projected depth.
  if (Transform.reverseDepth) point.z = 1.0 - point.z;
  double w;
  Vec3d world = MatTransformPoint(derived->screenToWorld, point, &w);
  return VecToFloat(Vec3d{world.x / w, world.y / w, world.z / w});
}

// ---- Screen layer entries

void ResetTransformState() {
  // These two settings survive the reset; everything else returns to its default.
  int reverseDepth = Transform.reverseDepth;
  double screenScale3D = Transform.screenScale3D;
  Transform = DefaultTransformState();
  Transform.reverseDepth = reverseDepth;
  Transform.screenScale3D = screenScale3D;
  // Sent unconditionally. StoreTransform skips a matrix equal to the stored one, so a backend
  // still holding old values would not be corrected by setting identity later.
  BackendSetTransform(VN_TRANSFORM_WORLD, Transform.world.f);
  BackendSetTransform(VN_TRANSFORM_VIEW, Transform.view.f);
  BackendSetTransform(VN_TRANSFORM_PROJECTION, Transform.projection.f);
  BackendSetTransform(VN_TRANSFORM_CAMERA_VIEWPORT, Transform.cameraViewport.f);
  BackendSetTransform(VN_TRANSFORM_ANTI_VIEWPORT, Transform.drawAreaViewportInverse.f);
}

// Splits the path of a world-space vertex into view, then projection with camera viewport, then
// pixels to device. The world matrix is left to the caller. It reads the source matrices directly,
// so stale derived transforms do not matter.
void GetCameraDrawMatrices(Mat4f* view, Mat4f* projectionToPixels, Mat4f* pixelsToDevice) {
  Mat4d toPixels;
  // Multiplied in double and narrowed only afterwards, so rounding happens once.
  MatMul(&toPixels, Transform.projection.d, Transform.cameraViewport.d);
  *view = Transform.view.f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) projectionToPixels->m[r][c] = static_cast<float>(toPixels.m[r][c]);
  *pixelsToDevice = Transform.drawAreaViewportInverse.f;
}

int InstallDefaultCamera() {
  int width = GraphicsDrawTargetWidth();
  int height = GraphicsDrawTargetHeight();
  int result = 0;
  // Written straight into the settings; the SetCameraFieldOfView call below builds the projection
  // with it.
  Transform.projectionSettings.aspectScale = 1.0;
  // The results of these two calls can be ignored, since StoreTransform returns 0 on each of its
  // paths.
  SetWorldMatrix(kIdentity);
  SetCameraViewportCenter(width * 0.5, height * 0.5);
  // Single precision and the halved height truncated first, so that the
  // camera distance matches what 2D drawing has always assumed.
  float distance = (float)(height / 2) / kTan30;
  float centreX = width * 0.5f;
  float centreY = height * 0.5f;
  // Looks along +z from in front of the z = 0 plane. For a height of 480 the distance is 240 /
  // 0.57735, about 415.7, so half the view spans 240 units at z = 0 and one unit there covers one
  // pixel.
  if (SetCameraLookAtUp(Vec3f{centreX, centreY, -distance}, Vec3f{centreX, centreY, 1.0f - distance},
                        Vec3f{0.0f, 1.0f, 0.0f}) != 0)
    result = -1;
  if (SetCameraFieldOfView(kDefaultFov) != 0) result = -1;
  // For a height of 480 the range runs from about 41.6 to 20415.7, which keeps the z = 0 plane
  // inside the volume.
  if (SetCameraClipRange(distance * 0.1f, distance + 20000.0f) != 0) result = -1;
  return result;
}

void SetDrawAreaViewport(int left, int top, int right, int bottom) {
  Transform.drawAreaLeft = left;
  Transform.drawAreaTop = top;
  Transform.drawAreaRight = right;
  Transform.drawAreaBottom = bottom;
  // A zero-sized area has no invertible viewport, so only the edges and this flag change and the
  // previous matrices stay in place.
  Transform.drawAreaEmpty = left == right || top == bottom;
  Transform.derivedStale = 1;  // the frustum follows the area
  if (Transform.drawAreaEmpty) return;
  Mat4d viewport, inverse;
  // Dividing by 2.0 keeps half pixels: edges 0 and 5 give centre 2.5. Edges 100 and 500 give
  // centre 300 and width 400.
  MakeViewportMatrix(&viewport, (right - left) / 2.0 + left, (bottom - top) / 2.0 + top, right - left, bottom - top);
  // The inverse is computed before anything is stored, so a failure leaves the old viewport and
  // its inverse as a matching pair.
  if (MatEqual(viewport, Transform.drawAreaViewport.d) || MatInverse(&inverse, viewport) != 0) return;
  FlushPendingDraws();
  Transform.drawAreaViewport.d = viewport;
  MatToFloat(&Transform.drawAreaViewport.f, viewport);
  Transform.drawAreaViewportInverse.d = inverse;
  MatToFloat(&Transform.drawAreaViewportInverse.f, inverse);
  BackendSetTransform(VN_TRANSFORM_ANTI_VIEWPORT, Transform.drawAreaViewportInverse.f);
}

int SetReverseDepth(int on) {
  // Reduces any nonzero value to 1, so that the comparison with the stored flag works.
  on = on != 0;
  if (Transform.reverseDepth == on) return 0;
  Transform.reverseDepth = on;
  // Needed besides StoreTransform, which marks the state stale only when the matrix differs. A
  // user projection does not change here, yet UpdateFrustum reads the flag.
  Transform.derivedStale = 1;
  Mat4d projection;
  if (BuildCameraProjection(&projection) == 0)
    StoreTransform(&Transform.projection, projection, VN_TRANSFORM_PROJECTION);
  return 0;
}

int ReverseDepthIsOn() { return Transform.reverseDepth; }

// For inputs that do not pass through StoreTransform, such as the depth range convention
// UpdateFrustum asks for.
void MarkTransformsStale() { Transform.derivedStale = 1; }

// The pointer refers to storage inside Transform, so its contents change when a later call
// recomputes them.
const DerivedTransforms* GetDerivedTransforms() {
  if (Transform.derivedStale) {
    UpdateDerivedTransforms();
    Transform.derivedStale = 0;
  }
  return &Transform.derived;
}

// Works from the settings stored in Transform, so a caller trying new ones must install them
// first. The output is written only on success.
int BuildCameraProjection(Mat4d* out) {
  const ProjectionSettings& settings = Transform.projectionSettings;
  if (settings.mode == VN_PROJECTION_USER) {
    *out = settings.user;
    return 0;
  }
  // The casts prevent integer division: 480 / 640 gives 0.75 instead of 0.
  double aspect = (double)GraphicsDrawTargetHeight() / (double)GraphicsDrawTargetWidth() * settings.aspectScale;
  Mat4d projection;
  int result = settings.mode == VN_PROJECTION_ORTHO
                   ? MakeOrthoMatrix(&projection, settings.orthoHeight, settings.nearZ, settings.farZ, aspect)
                   : MakePerspectiveMatrix(&projection, settings.fov, settings.nearZ, settings.farZ, aspect);
  if (result != 0) return -1;
  if (Transform.reverseDepth) {
    // depth' = 1 - depth
    constexpr Mat4d kReverse = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 1, 1}}};
    // Vectors are rows, so the reversal goes on the right: z becomes w - z, and z = 1 with w = 10
    // ends as 0.9 after the divide. The call relies on MatMul accepting its output as an input.
    MatMul(&projection, projection, kReverse);
  }
  *out = projection;
  return 0;
}

// ---- Internal helpers

namespace {

// The comparison uses the double matrix, so even a change too small to show in the floats flushes
// and marks the state stale.
int StoreTransform(TransformMatrix* target, const Mat4d& matrix, TransformKind kind) {
  if (MatEqual(target->d, matrix)) return 0;
  FlushPendingDraws();
  target->d = matrix;
  MatToFloat(&target->f, matrix);
  Transform.derivedStale = 1;
  BackendSetTransform(kind, target->f);
  return 0;
}

// All checks come before the first write to Transform, so a return of -1 leaves both the camera
// record and the view matrix untouched.
int LookAt(const Vec3d& eye, const Vec3d& target, const Vec3d& upHint, int setBy) {
  Vec3d direction = VecSubD(target, eye);
  Vec3d side = VecCrossD(direction, upHint);
  // Eye on the target, or a hint along the viewing direction, has no up
  // vector; the camera stays as it was rather than turning into NaN.
  if (VecLengthD(direction) == 0.0 || VecLengthD(side) == 0.0) return -1;
  // Replaces the hint by the up vector perpendicular to the view. Direction (0,0,1) with hint
  // (0,1,1) gives side (-1,0,0) and up (0,1,0).
  Vec3d up = VecNormalizeD(VecCrossD(side, direction));
  Mat4d view;
  if (MakeLookAtMatrix(&view, eye, target, up) != 0) return -1;
  CameraRecord& camera = Transform.camera;
  camera.eye = eye;
  camera.target = target;
  camera.up = up;
  camera.setBy = setBy;
  StoreTransform(&Transform.view, view, VN_TRANSFORM_VIEW);
  // Must precede DeriveCameraAngles, which reads the axes from this copy.
  camera.view = view;
  DeriveCameraAngles(&camera);
  return 0;
}

// A degenerate volume keeps the previous projection and the settings that
// made it, so that the stored settings always describe the matrix in use.
int ChangeProjectionSettings(const ProjectionSettings& settings) {
  ProjectionSettings previous = Transform.projectionSettings;
  // Installed before it is known to be valid, because BuildCameraProjection reads the settings
  // from Transform; the saved copy restores them on failure.
  Transform.projectionSettings = settings;
  Mat4d projection;
  if (BuildCameraProjection(&projection) != 0) {
    Transform.projectionSettings = previous;
    return -1;
  }
  return StoreTransform(&Transform.projection, projection, VN_TRANSFORM_PROJECTION);
}

// Recovers the angles in radians from the view matrix, whose upper 3x3 columns are the camera axes
// in world space.
void DeriveCameraAngles(CameraRecord* camera) {
  const double(*v)[4] = camera->view.m;
  Vec3d forward{v[0][2], v[1][2], v[2][2]};
  Vec3d up{v[0][1], v[1][1], v[2][1]};
  // Zero when looking along +z, a quarter turn when looking along +x.
  double horizontal = std::atan2(forward.x, forward.z);
  camera->horizontalAngle = horizontal;
  // The second argument is never negative, so the result stays within a quarter turn up or down;
  // forward in the direction (0,1,1) gives 45 degrees.
  camera->verticalAngle = std::atan2(forward.y, std::hypot(forward.x, forward.z));
  // The right and up axes an untwisted camera would have with this heading. Measuring the real up
  // vector against them gives the twist: for forward (0,0,1), up (0,1,0) gives 0 and up (1,0,0)
  // gives 90 degrees.
  Vec3d levelRight{std::cos(horizontal), 0.0, -std::sin(horizontal)};
  Vec3d levelUp = VecCrossD(forward, levelRight);
  camera->twistAngle = std::atan2(VecDotD(levelRight, up), VecDotD(levelUp, up));
}

void UpdateDerivedTransforms() {
  DerivedTransforms* derived = &Transform.derived;
  MatMul(&derived->worldView, Transform.world.d, Transform.view.d);
  // Kept without the world matrix, because UpdateFrustum inverts this product to get back to world
  // space.
  MatMul(&derived->viewProjectionViewport, Transform.view.d, Transform.projection.d);
  MatMul(&derived->viewProjectionViewport, derived->viewProjectionViewport, Transform.cameraViewport.d);
  MatMul(&derived->worldToScreen.d, Transform.world.d, derived->viewProjectionViewport);
  MatToFloat(&derived->worldToScreen.f, derived->worldToScreen.d);
  derived->screenToWorldValid = MatInverse(&derived->screenToWorld, derived->worldToScreen.d) == 0;
  const double(*v)[4] = Transform.view.d.m;
  // The transposed rotation part of the view matrix. For a pure rotation this is its inverse, so
  // geometry multiplied by it faces the camera; the camera's translation is left out.
  derived->billboard = Mat4d{{{v[0][0], v[1][0], v[2][0], 0.0},
                              {v[0][1], v[1][1], v[2][1], 0.0},
                              {v[0][2], v[1][2], v[2][2], 0.0},
                              {0.0, 0.0, 0.0, 1.0}}};
  UpdateFrustum(derived);
}

// The draw area's corners unprojected to the near and the far plane, in
// world space, and the six planes through them facing inward.
void UpdateFrustum(DerivedTransforms* derived) {
  // Set again only at the very end, so each early return leaves the frustum marked invalid even if
  // some corners were already overwritten.
  derived->frustumValid = 0;
  if (Transform.drawAreaEmpty) return;
  // Despite its name this leads to world space, since the view matrix is part of the inverted
  // product.
  Mat4d screenToView;
  if (MatInverse(&screenToView, derived->viewProjectionViewport) != 0) return;
  double nearDepth = GraphicsDepthRangeFromMinusOne() ? -1.0 : 0.0;
  const double depths[2] = {nearDepth, 1.0};
  const double xs[2] = {(double)Transform.drawAreaLeft, (double)Transform.drawAreaRight};
  const double ys[2] = {(double)Transform.drawAreaTop, (double)Transform.drawAreaBottom};
  Vec3d centroid{0, 0, 0};
  // Bit 0 of the index picks left or right, bit 1 top or bottom, bit 2 near or far. Corner 6 is
  // thus left, bottom, far.
  for (int corner = 0; corner < 8; corner++) {
    double depth = depths[corner >> 2];
    // Matches the mirrored projection, so that corners 0 to 3 remain on the near plane.
    if (Transform.reverseDepth) depth = 1.0 - depth;
    double w;
    Vec3d point = MatTransformPoint(screenToView, Vec3d{xs[corner & 1], ys[(corner >> 1) & 1], depth}, &w);
    // Such a corner lies at infinity, and no bounded volume exists.
    if (w == 0.0) return;
    point = Vec3d{point.x / w, point.y / w, point.z / w};
    derived->frustumCorners[corner] = point;
    centroid = Vec3d{centroid.x + point.x / 8, centroid.y + point.y / 8, centroid.z + point.z / 8};
  }
  // Three corners for each plane, in the order near, far, left, right, top, bottom. The left plane
  // takes 0, 2 and 4, which all have bit 0 clear.
  static const int kPlaneCorners[6][3] = {{0, 1, 2}, {4, 5, 6}, {0, 2, 4}, {1, 3, 5}, {0, 1, 4}, {2, 3, 6}};
  for (int plane = 0; plane < 6; plane++) {
    const Vec3d& p0 = derived->frustumCorners[kPlaneCorners[plane][0]];
    const Vec3d& p1 = derived->frustumCorners[kPlaneCorners[plane][1]];
    const Vec3d& p2 = derived->frustumCorners[kPlaneCorners[plane][2]];
    Vec3d normal = VecCrossD(VecSubD(p1, p0), VecSubD(p2, p0));
    // The three corners lie on one line and define no plane.
    if (VecLengthD(normal) == 0.0) return;
    normal = VecNormalizeD(normal);
    double d = -VecDotD(normal, p0);
    // Winding differs with the viewport's y flip and reverse depth; the
    // volume's centre decides which side is inside.
    if (VecDotD(normal, centroid) + d < 0.0) {
      // Normal and offset flip together, which keeps the same plane. Normal (0,0,-1) through z = 5
      // has d = 5; a centre at z = 50 gives -45, so it becomes (0,0,1) with d = -5 and the centre
      // gives 45.
      normal = Vec3d{-normal.x, -normal.y, -normal.z};
      d = -d;
    }
    derived->frustumPlanes[plane] = FrustumPlane{normal.x, normal.y, normal.z, d};
  }
  derived->frustumValid = 1;
}

// Widening is exact, so setting the same float matrix twice compares equal in StoreTransform and
// causes no flush.
Mat4d ToDouble(const Mat4f& matrix) {
  Mat4d result;
  MatToDouble(&result, matrix);
  return result;
}

}  // namespace
