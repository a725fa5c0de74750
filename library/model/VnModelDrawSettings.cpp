// What callers change about how an instance draws: its placement, its
// visibility and opacity, a material's alpha test, colour and blend, and
// the base-wide material order and batched drawing. Each setter leaves
// everything as it is when nothing changes; otherwise what is queued is
// drawn first, so that it keeps the state it was queued with.
#include <cmath>
#include <cstring>

#include "Vantle.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsHooks.h"
#include "model/VnModel.h"
#include "model/d3d11/VnModelD3D11.h"

namespace {
ModelInstance* LiveModel(int handle);
ModelMaterial* LiveMaterial(int handle, int material, ModelInstance** model);
// The meshes' semi-transparent decision follows their materials and opacity.
void ForgetSemiTransparency(ModelInstance* model);
}  // namespace

int32_t MV1SetAlphaTest(int32_t model, int32_t material, int32_t enable, int32_t mode, int32_t reference) {
  ModelInstance* instance = nullptr;
  ModelMaterial* m = LiveMaterial(model, material, &instance);
  if (m == nullptr || mode < 1 || mode > 8 || reference < 0 || reference > 255) return -1;
  enable = enable ? 1 : 0;
  if (m->alphaTestEnable == enable && m->alphaTestMode == mode && m->alphaTestRef == reference) return 0;
  FlushPendingDraws();
  return MV1SetMaterialAlphaTest(model, material, enable, mode, reference);
}

int32_t MV1PlaceModel(int32_t model, const Vec3f& position, const Vec3f& rotationRadians, const Vec3f& scale) {
  ModelInstance* instance = LiveModel(model);
  if (instance == nullptr) return -1;
  // Scale, then rotation about x, y, z in that order, then translation (row vectors).
  const float cx = std::cos(rotationRadians.x), sx = std::sin(rotationRadians.x);
  const float cy = std::cos(rotationRadians.y), sy = std::sin(rotationRadians.y);
  const float cz = std::cos(rotationRadians.z), sz = std::sin(rotationRadians.z);
  const float rx[4][4] = {{1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1}};
  const float ry[4][4] = {{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}};
  const float rz[4][4] = {{cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float s[4][4] = {{scale.x, 0, 0, 0}, {0, scale.y, 0, 0}, {0, 0, scale.z, 0}, {0, 0, 0, 1}};
  float m[4][4];
  MultiplyMatrix4x4(m, s, rx);
  MultiplyMatrix4x4(m, m, ry);
  MultiplyMatrix4x4(m, m, rz);
  m[3][0] = position.x, m[3][1] = position.y, m[3][2] = position.z;
  // A queued instance keeps the matrices it was queued with.
  std::memcpy(instance->modelMatrix, m, sizeof(m));
  instance->position[0] = position.x, instance->position[1] = position.y, instance->position[2] = position.z;
  instance->scale[0] = scale.x, instance->scale[1] = scale.y, instance->scale[2] = scale.z;
  return 0;
}

int32_t MV1ShowModel(int32_t model, int32_t visible) {
  ModelInstance* instance = LiveModel(model);
  if (instance == nullptr) return -1;
  instance->visible = visible ? 1 : 0;
  return 0;
}

int32_t MV1SetModelOpacity(int32_t model, float opacity) {
  ModelInstance* instance = LiveModel(model);
  if (instance == nullptr || !(opacity >= 0.0f && opacity <= 1.0f)) return -1;
  if (instance->opacity == opacity) return 0;
  FlushPendingDraws();
  instance->opacity = opacity;
  ForgetSemiTransparency(instance);
  return 0;
}

int32_t MV1SetMaterialDiffuse(int32_t model, int32_t material, float r, float g, float b, float a) {
  ModelInstance* instance = nullptr;
  ModelMaterial* m = LiveMaterial(model, material, &instance);
  const float c[4] = {r, g, b, a};
  if (m == nullptr) return -1;
  for (float v : c)
    if (!(v >= 0.0f && v <= 1.0f)) return -1;
  if (std::memcmp(m->diffuse, c, sizeof(c)) == 0) return 0;
  FlushPendingDraws();
  std::memcpy(m->diffuse, c, sizeof(c));
  ForgetSemiTransparency(instance);
  return 0;
}

int32_t MV1SetMaterialBlend(int32_t model, int32_t material, int32_t mode, int32_t param) {
  ModelInstance* instance = nullptr;
  ModelMaterial* m = LiveMaterial(model, material, &instance);
  if (m == nullptr || mode < VN_BLEND_NONE || mode > VN_BLEND_MUL) return -1;
  param = param < 0 ? 0 : param > 255 ? 255 : param;
  if (m->blendMode == mode && m->blendParam == param) return 0;
  FlushPendingDraws();
  m->blendMode = mode;
  m->blendParam = param;
  ForgetSemiTransparency(instance);
  return 0;
}

int32_t MV1SetDrawInMaterialOrder(int32_t model, int32_t on) {
  ModelInstance* instance = LiveModel(model);
  if (instance == nullptr) return -1;
  on = on ? 1 : 0;
  if (instance->base->drawInMaterialOrder == on) return 0;
  FlushPendingDraws();
  instance->base->drawInMaterialOrder = on;
  return 0;
}

int32_t MV1SetBatchedDrawing(int32_t model, int32_t on) {
  ModelInstance* instance = LiveModel(model);
  if (instance == nullptr) return -1;
  on = on ? 1 : 0;
  ModelBase* base = instance->base;
  if (base->packDraw == on) return 0;
  FlushPendingDraws();
  // The device buffers change form: batched lists repeat their vertices per copy.
  base->packDraw = on;
  if (!GraphicsStarted()) return 0;
  if (MV1_D3D11_PrepareBatchedCopies(base) != 0) {
    base->packDraw = 0;
    MV1_D3D11_PrepareBatchedCopies(base);
    return -1;
  }
  return 0;
}

namespace {

ModelInstance* LiveModel(int handle) {
  ModelInstance* instance = GetModelInstance(handle);
  return instance != nullptr && instance->base != nullptr ? instance : nullptr;
}

ModelMaterial* LiveMaterial(int handle, int material, ModelInstance** model) {
  *model = LiveModel(handle);
  if (*model == nullptr || material < 0 || material >= (*model)->base->materialCount) return nullptr;
  return &(*model)->materials[material];
}

void ForgetSemiTransparency(ModelInstance* model) {
  for (int i = 0; i < model->base->meshCount; i++) model->meshes[i].semiTransparentValid = 0;
}


}  // namespace
