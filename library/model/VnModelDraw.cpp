// Drawing model instances: placement, the alpha test of a material, and the
// render of an instance's meshes, opaque ones first, then the semi-transparent.
#include <cmath>
#include <cstring>

#include "Vantle.h"
#include "core/VnLog.h"
#include "graphics/VnCamera.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsGraph.h"
#include "model/VnModel.h"
#include "model/VnModelSkin.h"
#include "model/d3d11/VnModelD3D11.h"

// The light models are drawn with until the lighting calls exist: one
// directional light, as the library's lighting starts.
struct ModelLightingState {
  float direction[3];
  float diffuse[4], specular[4], ambient[4];
};
ModelLightingState ModelLighting = {{1.0f, -1.0f, 1.0f}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0.33f, 0.33f, 0.33f, 0}};

namespace {
int RenderPass(ModelInstance* model, int semiTransparentPass, const Mat4f& view, const Mat4f& toPixels,
               const Mat4f& toDevice);
bool IsSemiTransparent(const ModelInstance* model, const ModelMesh& mesh);
const GraphTexture* DiffuseTexture(const ModelInstance* model, const ModelMaterial& material);
void Multiply(float out[4][4], const float a[4][4], const float b[4][4]);
}  // namespace

int32_t MV1SetAlphaTest(int32_t model, int32_t material, int32_t enable, int32_t mode, int32_t reference) {
  return MV1SetMaterialAlphaTest(model, material, enable ? 1 : 0, mode, reference);
}

int32_t MV1PlaceModel(int32_t model, const Vec3f& position, const Vec3f& rotationRadians, const Vec3f& scale) {
  ModelInstance* instance = GetModelInstance(model);
  if (instance == nullptr || instance->base == nullptr) return -1;
  // Scale, then rotation about x, y, z in that order, then translation (row vectors).
  const float cx = std::cos(rotationRadians.x), sx = std::sin(rotationRadians.x);
  const float cy = std::cos(rotationRadians.y), sy = std::sin(rotationRadians.y);
  const float cz = std::cos(rotationRadians.z), sz = std::sin(rotationRadians.z);
  const float rx[4][4] = {{1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1}};
  const float ry[4][4] = {{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}};
  const float rz[4][4] = {{cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float s[4][4] = {{scale.x, 0, 0, 0}, {0, scale.y, 0, 0}, {0, 0, scale.z, 0}, {0, 0, 0, 1}};
  float m[4][4];
  Multiply(m, s, rx);
  Multiply(m, m, ry);
  Multiply(m, m, rz);
  m[3][0] = position.x, m[3][1] = position.y, m[3][2] = position.z;
  std::memcpy(instance->modelMatrix, m, sizeof(m));
  instance->position[0] = position.x, instance->position[1] = position.y, instance->position[2] = position.z;
  instance->scale[0] = scale.x, instance->scale[1] = scale.y, instance->scale[2] = scale.z;
  return 0;
}

int32_t MV1RenderModel(int32_t model) {
  ModelInstance* instance = GetModelInstance(model);
  if (instance == nullptr || instance->base == nullptr) return -1;
  if (!instance->visible) return 0;
  if (!GraphicsStarted()) return -1;
  Mat4f view, toPixels, toDevice;
  GetCameraDrawMatrices(&view, &toPixels, &toDevice);
  ComputeModelFrameMatrices(instance);
  if (RenderPass(instance, 0, view, toPixels, toDevice) != 0) return -1;
  return RenderPass(instance, 1, view, toPixels, toDevice);
}

namespace {

int RenderPass(ModelInstance* model, int semiTransparentPass, const Mat4f& view, const Mat4f& toPixels,
               const Mat4f& toDevice) {
  ModelBase* base = model->base;
  ModelListDraw draw{};
  std::memcpy(draw.view, view.m, sizeof(draw.view));
  std::memcpy(draw.projectionToPixels, toPixels.m, sizeof(draw.projectionToPixels));
  std::memcpy(draw.pixelsToDevice, toDevice.m, sizeof(draw.pixelsToDevice));
  // The light's direction in view space (rotation only).
  const float* d = ModelLighting.direction;
  for (int c = 0; c < 3; c++) draw.lightDirection[c] = d[0] * view.m[0][c] + d[1] * view.m[1][c] + d[2] * view.m[2][c];
  std::memcpy(draw.lightDiffuse, ModelLighting.diffuse, 16);
  std::memcpy(draw.lightSpecular, ModelLighting.specular, 16);

  for (int i = 0; i < base->meshCount; i++) {
    ModelMesh& mesh = model->meshes[i];
    if (!mesh.visible || !mesh.frame->visible) continue;
    if (IsSemiTransparent(model, mesh) != (semiTransparentPass != 0)) continue;
    const ModelMaterial& material = *mesh.material;
    const float opacity = model->opacity * mesh.opacity;
    const float alpha = material.diffuse[3] * mesh.diffuseScale[3] * model->diffuseScale[3] * opacity;
    // Fully transparent: nothing to see, and its depth must not hide what is behind.
    if (alpha <= 0.0f) continue;
    for (int c = 0; c < 3; c++) {
      draw.diffuse[c] = material.diffuse[c] * mesh.diffuseScale[c] * model->diffuseScale[c];
      draw.specular[c] = material.specular[c] * mesh.specularScale[c] * model->specularScale[c];
      draw.ambient[c] = material.ambient[c] * ModelLighting.ambient[c] + material.emissive[c] * mesh.emissiveScale[c];
    }
    draw.diffuse[3] = alpha;
    draw.power = material.power;
    draw.texture = DiffuseTexture(model, material);
    draw.alphaTestMode = material.alphaTestMode;
    draw.alphaTestRef = material.alphaTestRef;
    draw.keys.alphaTestVariant = material.alphaTestEnable ? (material.alphaTestMode == 5 ? 0 : 1) : -1;
    draw.keys.vertexType = MV1_VERTEX_RIGID;
    draw.keys.perPixel = 1;
    draw.cullMode = mesh.base->backfaceCulling == 1 ? 3 : mesh.base->backfaceCulling == 2 ? 2 : 1;  // D3D11_CULL_*
    draw.blendRow = semiTransparentPass ? VN_BLEND_ALPHA : VN_BLEND_NONE;
    draw.depthWrite = semiTransparentPass ? 0 : 1;
    draw.useVertexColor = mesh.base->usesVertexColor;
    Multiply(draw.world, mesh.frame->worldMatrix, model->modelMatrix);
    for (int l = 0; l < mesh.base->triangleListCount; l++) {
      const BaseTriangleList* list = mesh.triangleLists[l].base;
      draw.keys.vertexType = list->vertexType;
      // A list without a device form or shader is skipped (logged by the setup).
      if (list->vertexType == MV1_VERTEX_RIGID) MV1_D3D11_DrawTriangleList(list, draw);
      else DrawSkinnedTriangleList(model, &mesh.triangleLists[l], draw);
    }
  }
  return 0;
}

bool IsSemiTransparent(const ModelInstance* model, const ModelMesh& mesh) {
  const ModelMaterial& material = *mesh.material;
  if (mesh.base->semiTransparent || mesh.base->hasTranslucentVertex) return true;
  if (material.diffuse[3] * mesh.opacity * model->opacity < 1.0f) return true;
  // blendMode says how the mesh blends (1, alpha blending, is every material's
  // default), not whether it is transparent.
  if (material.diffuseLayerCount > 0) {
    const int t = material.diffuseLayers[0].texture;
    if (t >= 0 && t < model->base->textureCount) {
      const ModelTexture& texture = model->textures[t];
      // Alpha-tested cut-outs draw with the opaque meshes.
      if (texture.hasSemiTransparent || (texture.hasAlpha && !material.alphaTestEnable)) return true;
    }
  }
  return false;
}

const GraphTexture* DiffuseTexture(const ModelInstance* model, const ModelMaterial& material) {
  if (material.diffuseLayerCount <= 0) return nullptr;
  const int t = material.diffuseLayers[0].texture;
  if (t < 0 || t >= model->base->textureCount) return nullptr;
  const ModelTexture& texture = model->textures[t];
  const int graph = texture.replacementGraph != -1 ? texture.replacementGraph : texture.base->graph;
  const GraphRecord* record = GetGraphRecord(graph);
  return record ? record->texture : nullptr;
}

void Multiply(float out[4][4], const float a[4][4], const float b[4][4]) {
  float r[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  std::memcpy(out, r, sizeof(r));
}

}  // namespace
