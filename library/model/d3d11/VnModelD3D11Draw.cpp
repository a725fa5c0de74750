// Model drawing on Direct3D 11: the instance's draw settings, a mesh's
// material state in the constant buffers and the pipeline, and the indexed
// draws of its triangle lists (one instance, or the copies of a batch), then
// the toon outline pass.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/VnLog.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"
#include "model/d3d11/VnModelD3D11.h"
#include "model/d3d11/VnModelD3D11Vertex.h"

// The common buffer as the model shaders declare it (ModelCommon.glsl).
struct ModelLightConstants {
  int32_t Type;
  int32_t padding0[3];
  float Position[3];
  float RangePow2;
  float Direction[3];
  float FallOff;
  float Diffuse[3];
  float SpotParam0;
  float Specular[3];
  float SpotParam1;
  float Ambient[4];
  float Attenuation0, Attenuation1, Attenuation2, padding1;
};
// Seven rows of 16 bytes, as a shader constant buffer packs them: each three-float vector shares
// its row with the scalar declared after it. Reordering or inserting a field shifts what the
// shaders read.
static_assert(sizeof(ModelLightConstants) == 112);

// The six lights take 6 * 112 = 672 bytes, which is where MaterialDiffuse must start. Three
// material vectors, the power row and 32 fog floats add 48 + 16 + 128, giving 864.
struct ModelCommonConstants {
  ModelLightConstants Light[6];
  float MaterialDiffuse[4];
  float MaterialSpecular[4];
  float MaterialAmbientEmissive[4];
  float MaterialPower;
  float MaterialTypeParam[3];
  float Fog[32];  // Fog and VerticalFog: off
};
static_assert(sizeof(ModelCommonConstants) == 864);
static_assert(offsetof(ModelCommonConstants, MaterialDiffuse) == 672);

// Set by MV1_D3D11_BeginModelDraw and read by every mesh drawn after it, so a begin has to come
// before the first MV1_D3D11_DrawMesh. The settings are kept as a copy of the caller's struct.
struct ModelD3D11DrawState {
  ModelDrawBegin begin;
  int lights;  // the light combination's index
  int64_t drawCalls;
};
ModelD3D11DrawState ModelD3D11Draw;

namespace {

void SetRows(float (*rows)[4], int rowCount, const float m[4][4]);
void WriteMaterial(const ModelMeshDraw& draw, const float diffuse[4], int outline);
void WritePixelBase(const ModelMeshDraw& draw);
int DrawList(ModelTriangleList* list, ModelShaderKeys keys, const ModelMeshDraw& draw, const float (*worlds)[4][4],
             int instanceCount);
int DrawRigidList(const BaseTriangleList* list, ModelShaderKeys keys, const float (*worlds)[4][4], int instanceCount);
int DrawSkinnedList(const BaseTriangleList* list, ModelShaderKeys keys, const ModelMeshDraw& draw,
                    const float world[4][4]);
int DrawSkinFreeList(ModelTriangleList* list, ModelShaderKeys keys);
void Draw(UINT indexCount);
D3D11_SAMPLER_DESC Sampler(int maxAnisotropy);

}  // namespace

// Writes what stays the same for all meshes of the instance: camera matrices, lights, depth, fill
// and samplers. Material, culling and blending are left to MV1_D3D11_DrawMesh. Returns -1 without
// a device or when a constant buffer is missing.
int MV1_D3D11_BeginModelDraw(const ModelDrawBegin& begin) {
  if (D3D11.device == nullptr) return -1;
  // Queued 2D primitives come first and must not see the model's state.
  Graphics_D3D11_FlushPrimitiveBatch();
  ModelD3D11Draw.begin = begin;
  // Unused places keep type 0, so one or two lights still give a full triple for the combination
  // lookup. Lights past the third are ignored.
  int types[3] = {0, 0, 0};
  for (int i = 0; i < begin.lightCount && i < 3; i++) types[i] = begin.lights[i].type;
  ModelD3D11Draw.lights = begin.lightingOn ? Graphics_D3D11_LightIndex3(types[0], types[1], types[2]) : 0;
  // A triple without a combination falls back to index 0, the same index as lighting off, since
  // the index later selects shaders.
  if (ModelD3D11Draw.lights < 0) ModelD3D11Draw.lights = 0;

  D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  D3D11ConstantBuffer* common = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_COMMON);
  if (vsBase == nullptr || common == nullptr) return -1;
  // Only the CPU copy is written here. The changed flag makes Draw upload it before the next
  // indexed draw.
  D3D11VertexBaseConstants* v = static_cast<D3D11VertexBaseConstants*>(vsBase->cpu);
  SetRows(v->AntiViewportMatrix, 4, begin.pixelsToDevice);
  SetRows(v->ProjectionMatrix, 4, begin.projectionToPixels);
  SetRows(v->ViewMatrix, 3, begin.view);
  vsBase->changed = 1;

  ModelCommonConstants* c = static_cast<ModelCommonConstants*>(common->cpu);
  // All six slots are cleared although at most three are filled, so a light of the previous
  // instance cannot stay on. Light ambient remains zero until WriteMaterial sets it per mesh.
  std::memset(c->Light, 0, sizeof(c->Light));
  for (int i = 0; i < begin.lightCount && i < 3 && begin.lightingOn; i++) {
    const ModelDrawLight& from = begin.lights[i];
    ModelLightConstants& to = c->Light[i];
    to.Type = from.type;
    std::memcpy(to.Position, from.position, 12);
    // Stored squared: a range of 50 becomes 2500.
    to.RangePow2 = from.range * from.range;
    std::memcpy(to.Direction, from.direction, 12);
    to.FallOff = from.falloff;
    std::memcpy(to.Diffuse, from.diffuse, 12);
    std::memcpy(to.Specular, from.specular, 12);
    to.SpotParam0 = from.cosOuter;
    // Reciprocal width of the cone's soft edge: cosines 0.9 inside and 0.8 outside give 1 / 0.1 =
    // 10. Equal or swapped cosines would divide by zero or turn the sign, so they get a very steep
    // edge instead.
    to.SpotParam1 = from.cosInner > from.cosOuter ? 1.0f / (from.cosInner - from.cosOuter) : 1e6f;
    to.Attenuation0 = from.attenuation[0];
    to.Attenuation1 = from.attenuation[1];
    to.Attenuation2 = from.attenuation[2];
  }
  std::memset(c->Fog, 0, sizeof(c->Fog));
  common->changed = 1;

  SetDepthEnable(begin.depthTest);
  SetDepthWrite(begin.depthWrite);
  SetDepthFunction(begin.depthFunc);
  SetDepthBias(begin.depthBias);
  SetFillMode(begin.wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
  const D3D11_SAMPLER_DESC sampler = Sampler(begin.maxAnisotropy);
  // All three stages share one sampler, whatever textures the meshes bind later.
  for (int stage = 0; stage < 3; stage++) SetSamplerState(stage, sampler);
  BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return 0;
}

void MV1_D3D11_EndModelDraw() {
  if (D3D11.device == nullptr) return;
  // The last mesh's normal map would otherwise stay bound in slot 1.
  BindPixelShaderResource(1, nullptr);
  // The 2D path sets its own shaders and state again before its next draw.
  Graphics_D3D11_MarkPipelineChanged();
}

// Draws every triangle list of the mesh once per world matrix and returns how many lists succeeded
// in the normal pass. Outline draws are not counted. A failing list is skipped and the rest still
// go on.
int MV1_D3D11_DrawMesh(const ModelMesh* mesh, const ModelMeshDraw& draw, const float (*worlds)[4][4],
                       int instanceCount) {
  if (D3D11.device == nullptr || instanceCount <= 0) return 0;
  // Material and pixel constants come before the lists, because each Draw uploads whatever the
  // buffers hold at that moment.
  WriteMaterial(draw, draw.diffuse, 0);
  WritePixelBase(draw);
  SetCullMode(draw.culling == 1 ? D3D11_CULL_BACK : draw.culling == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE);
  // A negative row keeps the blend state that is already set.
  if (draw.blendRow >= 0) SetBlendRow(draw.blendRow);
  BindPixelShaderResource(0, draw.texture ? draw.texture->view : ModelWhiteTextureView());
  // A mesh without a normal map binds null, which removes the one left by the mesh before.
  BindPixelShaderResource(1, draw.normalTexture ? draw.normalTexture->view : nullptr);

  // Starts zeroed. The vertex type and the batched flag depend on the list and are filled in
  // further down; the keys are passed by value, so one list's choices do not reach the next.
  ModelShaderKeys keys{};
  keys.alphaTestVariant = draw.alphaTestEnable && draw.alphaTestMode != 5 ? 1 : 0;
  keys.pass = MV1_PASS_NORMAL;
  keys.family = draw.family;
  keys.multiTextureBlend = draw.multiTextureBlend;
  keys.lights = ModelD3D11Draw.lights;
  keys.specular = draw.specularOn && ModelD3D11Draw.begin.lightingOn;
  keys.perPixel = ModelD3D11Draw.begin.perPixel;

  const BaseMesh* base = mesh->base;
  int drawn = 0;
  for (int l = 0; l < base->triangleListCount; l++) {
    // Needs both a normal texture on the mesh and a list built with the normal-map vertex form.
    // DrawSkinnedList settles the key again for its own lists.
    keys.normalMap = draw.normalTexture != nullptr && MV1_D3D11_ListNormalMap(mesh->triangleLists[l].base);
    // The comparison is evaluated first, so a list adds 1 when DrawList returns 0 and nothing when
    // it fails.
    drawn += DrawList(&mesh->triangleLists[l], keys, draw, worlds, instanceCount) == 0;
  }

  // Toon outline: the mesh again, pushed out along its normals, front faces culled.
  if ((draw.family == 1 || draw.family == 2) && draw.outlineWidth > 0.000001f) {
    // Replaces the material in the shared buffer. The next MV1_D3D11_DrawMesh writes its own
    // material and cull mode again, so the outline's values do not carry over.
    WriteMaterial(draw, draw.outlineColor, 1);
    D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
    if (vsBase != nullptr) {
      static_cast<D3D11VertexBaseConstants*>(vsBase->cpu)->ToonOutLineSize[0] = draw.outlineWidth;
      vsBase->changed = 1;
    }
    // With the front faces gone, only the far side of the enlarged mesh remains, and it shows as a
    // rim around the normal one.
    SetCullMode(D3D11_CULL_FRONT);
    keys.pass = MV1_PASS_OUTLINE;
    keys.specular = 0;
    keys.normalMap = 0;
    // Lists in the normal-map vertex form get no outline, which fits the normalMap key of 0 used
    // for this pass.
    for (int l = 0; l < base->triangleListCount; l++)
      if (!MV1_D3D11_ListNormalMap(mesh->triangleLists[l].base))
        DrawList(&mesh->triangleLists[l], keys, draw, worlds, instanceCount);
  }
  return drawn;
}

// Counts DrawIndexed calls, not meshes or instances: 40 copies in batches of 16 add three.
int64_t MV1_D3D11_DrawCallCount() { return ModelD3D11Draw.drawCalls; }

namespace {

// Each slot row holds one column of the row-vector matrix.
void SetRows(float (*rows)[4], int rowCount, const float m[4][4]) {
  // With three rows the matrix's last column is dropped, which is 0, 0, 0, 1 for an affine
  // transform. The translation moves from the bottom row to the row ends: m[3][0] lands in
  // rows[0][3].
  for (int r = 0; r < rowCount; r++)
    for (int c = 0; c < 4; c++) rows[r][c] = m[c][r];
}

// Fills the material part of the common buffer and the colour sources of the vertex buffer. The
// outline form keeps the given colour but drops specular, emissive and vertex colours, so the line
// is drawn in one flat colour apart from lighting inputs.
void WriteMaterial(const ModelMeshDraw& draw, const float diffuse[4], int outline) {
  D3D11ConstantBuffer* common = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_COMMON);
  D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  if (common == nullptr || vsBase == nullptr) return;
  const ModelDrawBegin& begin = ModelD3D11Draw.begin;
  ModelCommonConstants* c = static_cast<ModelCommonConstants*>(common->cpu);
  std::memcpy(c->MaterialDiffuse, diffuse, 16);
  for (int k = 0; k < 4; k++) {
    c->MaterialSpecular[k] = outline ? 0.0f : draw.specular[k];
    // Light that needs no light source: emissive 0.1 with ambient 0.5 under a scene ambient of 0.4
    // gives 0.1 + 0.5 * 0.4 = 0.3.
    c->MaterialAmbientEmissive[k] = outline ? 0.0f : draw.emissive[k] + draw.ambient[k] * begin.sceneAmbient[k];
  }
  // The loop computed a fourth component as well; it is cleared so the sum carries no alpha.
  c->MaterialAmbientEmissive[3] = 0;
  // Keeps the exponent above zero, also for a material whose power is zero or negative.
  c->MaterialPower = draw.power < 1e-11f ? 1e-11f : draw.power;
  c->MaterialTypeParam[0] = c->MaterialTypeParam[1] = 0;
  c->MaterialTypeParam[2] = begin.lightingOn ? 0.0f : 1.0f;
  // A light's ambient reaches a surface by the material's ambient.
  for (int i = 0; i < begin.lightCount && i < 3 && begin.lightingOn; i++)
    for (int k = 0; k < 3; k++) c->Light[i].Ambient[k] = begin.lights[i].ambient[k] * draw.ambient[k];
  common->changed = 1;

  D3D11VertexBaseConstants* v = static_cast<D3D11VertexBaseConstants*>(vsBase->cpu);
  // 1 takes the colour from the vertex, 0 from the material.
  v->DiffuseSource = !outline && draw.useVertexDiffuse ? 1.0f : 0.0f;
  v->SpecularSource = !outline && draw.useVertexSpecular ? 1.0f : 0.0f;
  v->MulSpecularColor = 1.0f;
  vsBase->changed = 1;
}

// Uploaded only when a value moves (the alpha reference among them).
void WritePixelBase(const ModelMeshDraw& draw) {
  D3D11ConstantBuffer* psBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_PS_BASE);
  if (psBase == nullptr) return;
  D3D11PixelBaseConstants* p = static_cast<D3D11PixelBaseConstants*>(psBase->cpu);
  // Starting from the current contents keeps the fields not set here, so they compare equal below.
  // An alpha reference of 128 becomes 128 / 255, about 0.502.
  D3D11PixelBaseConstants next = *p;
  std::memcpy(next.FactorColor, draw.drawColor, 16);
  next.MulAlphaColor = ModelD3D11Draw.begin.premultipliedAlpha ? 1.0f : 0.0f;
  // Off: variant 0 with -1 / 255, which every alpha passes.
  next.AlphaTestRef = draw.alphaTestEnable ? static_cast<float>(draw.alphaTestRef) / 255.0f : -1.0f / 255.0f;
  next.AlphaTestCmpMode = draw.alphaTestEnable ? draw.alphaTestMode : D3D11_COMPARISON_ALWAYS;
  std::memcpy(next.DrawAddColor, draw.addColor, 16);
  // Equal bytes leave the changed flag alone, which spares an upload when neighbouring meshes
  // share these values.
  if (std::memcmp(&next, p, sizeof(next)) == 0) return;
  *p = next;
  psBase->changed = 1;
}

// Skinned lists come from an instance drawn on its own (a base with them is
// never batched): one world matrix, the mesh frame's.
int DrawList(ModelTriangleList* list, ModelShaderKeys keys, const ModelMeshDraw& draw, const float (*worlds)[4][4],
             int instanceCount) {
  keys.vertexType = list->base->vertexType;
  switch (list->base->vertexType) {
    case MV1_VERTEX_RIGID:
      return DrawRigidList(list->base, keys, worlds, instanceCount);
    case MV1_VERTEX_SKIN4:
    case MV1_VERTEX_SKIN8:
      // Only the first matrix is used and the instance count is not passed on.
      return DrawSkinnedList(list->base, keys, draw, worlds[0]);
    case MV1_VERTEX_SKINFREE:
      return DrawSkinFreeList(list, keys);
    default:
      return -1;
  }
}

// Draws the copies one by one when the list has no batch capacity, otherwise in groups of up to
// that many. Returns -1 before any draw if vertices, indices, shaders or a constant buffer are
// missing.
int DrawRigidList(const BaseTriangleList* list, ModelShaderKeys keys, const float (*worlds)[4][4], int instanceCount) {
  if (list->deviceVertices == nullptr || list->indexCount == 0) return -1;
  const int capacity = MV1_D3D11_BatchCapacity(list);
  keys.batched = capacity > 0;
  if (MV1_D3D11_ShaderSetup(keys) != 0) return -1;
  // The stride has to agree with the input layout that MV1_D3D11_ShaderSetup picked from the same
  // two keys.
  const UINT stride = static_cast<UINT>(ModelDeviceVertexSize(keys.normalMap, keys.batched));
  BindVertexBuffer(static_cast<ID3D11Buffer*>(list->deviceVertices), stride, 0);
  BindIndexBuffer(static_cast<ID3D11Buffer*>(list->deviceIndices), DXGI_FORMAT_R16_UINT);
  if (!keys.batched) {
    D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
    if (vsBase == nullptr) return -1;
    for (int i = 0; i < instanceCount; i++) {
      // Float offset 44: the rigid list's world matrix.
      SetRows(static_cast<D3D11VertexBaseConstants*>(vsBase->cpu)->LocalWorldMatrix, 3, worlds[i]);
      // Marked again for every copy, since Draw uploads the buffer and the next copy overwrites
      // the same matrix.
      vsBase->changed = 1;
      Draw(list->indexCount);
    }
    return 0;
  }
  D3D11ConstantBuffer* palette = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX);
  if (palette == nullptr) return -1;
  // 40 copies at a capacity of 16 start at 0, 16 and 32 and draw 16, 16 and 8. Each group reuses
  // the palette from slot 0.
  for (int first = 0; first < instanceCount; first += capacity) {
    const int count = instanceCount - first < capacity ? instanceCount - first : capacity;
    float(*slots)[4] = static_cast<float(*)[4]>(palette->cpu);
    // Three rows per copy: copy 2 begins at row 6.
    for (int i = 0; i < count; i++) SetRows(slots + 3 * i, 3, worlds[first + i]);
    palette->changed = 1;
    // The index buffer holds the list's copies one after another, so a part group draws just the
    // front of it: 300 indices and 8 copies make 2400.
    Draw(static_cast<UINT>(list->indexCount) * count);
  }
  return 0;
}

// The skinning vertex shader blends the palette; a vertex without weights
// keeps LocalWorldMatrix, the mesh frame's matrix.
int DrawSkinnedList(const BaseTriangleList* list, ModelShaderKeys keys, const ModelMeshDraw& draw,
                    const float world[4][4]) {
  if (list->deviceVertices == nullptr || list->deviceIndices == nullptr) return -1;
  D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  // The layout follows the form the vertices were built in.
  const int normalMap = MV1_D3D11_ListNormalMap(list);
  // The vertices' form decides here, even for a mesh without a normal texture, because shader,
  // layout and stride must describe the same vertex. The outline pass keeps its 0.
  if (keys.pass == MV1_PASS_NORMAL) keys.normalMap = normalMap;
  if (vsBase == nullptr || MV1_D3D11_ShaderSetup(keys) != 0) return -1;
  // Without a palette the list is not drawn, as it would be posed with the matrices of an earlier
  // one.
  if (MV1_D3D11_WriteSkinPalette(list, draw, world) != 0) return -1;
  SetRows(static_cast<D3D11VertexBaseConstants*>(vsBase->cpu)->LocalWorldMatrix, 3, world);
  vsBase->changed = 1;
  const int stride = MV1_D3D11_DeviceVertexSize(list->vertexType, normalMap);
  BindVertexBuffer(static_cast<ID3D11Buffer*>(list->deviceVertices), static_cast<UINT>(stride), 0);
  BindIndexBuffer(static_cast<ID3D11Buffer*>(list->deviceIndices), DXGI_FORMAT_R16_UINT);
  Draw(list->indexCount);
  return 0;
}

// Blended into world space already: the rigid shaders with an identity world matrix.
int DrawSkinFreeList(ModelTriangleList* list, ModelShaderKeys keys) {
  // The upload comes first because its result is the vertex buffer to bind; null ends the draw.
  ID3D11Buffer* vertices = MV1_D3D11_UploadSkinFreeList(list);
  D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  if (vertices == nullptr || list->base->deviceIndices == nullptr || vsBase == nullptr) return -1;
  // The blended vertices have no normal-map form, so the key is forced to match the stride used
  // below.
  keys.normalMap = 0;
  if (MV1_D3D11_ShaderSetup(keys) != 0) return -1;
  static const float kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // Written each time, as the buffer may still hold the world matrix of the list drawn before.
  SetRows(static_cast<D3D11VertexBaseConstants*>(vsBase->cpu)->LocalWorldMatrix, 3, kIdentity);
  vsBase->changed = 1;
  BindVertexBuffer(vertices, static_cast<UINT>(MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0)), 0);
  BindIndexBuffer(static_cast<ID3D11Buffer*>(list->base->deviceIndices), DXGI_FORMAT_R16_UINT);
  Draw(list->base->indexCount);
  return 0;
}

// Every draw of this path ends here. Constants and pipeline state must reach the context before
// DrawIndexed; if the state cannot be applied, nothing is drawn or counted.
void Draw(UINT indexCount) {
  Graphics_D3D11_UpdateConstantBuffers();
  if (ApplyPipelineState() != 0) return;
  D3D11.context->DrawIndexed(indexCount, 0, 0);
  D3D11LinkCountDrawCall();
  ModelD3D11Draw.drawCalls++;
}

D3D11_SAMPLER_DESC Sampler(int maxAnisotropy) {
  D3D11_SAMPLER_DESC sampler{};
  // Direct3D 11 takes 1 to 16: 0 becomes 1 and gives trilinear filtering, 32 becomes 16.
  const int anisotropy = maxAnisotropy < 1 ? 1 : maxAnisotropy > 16 ? 16 : maxAnisotropy;
  sampler.Filter = anisotropy > 1 ? D3D11_FILTER_ANISOTROPIC : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler.MaxAnisotropy = static_cast<UINT>(anisotropy);
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  // The zeroed description would limit sampling to the largest mip level.
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  return sampler;
}

}  // namespace
