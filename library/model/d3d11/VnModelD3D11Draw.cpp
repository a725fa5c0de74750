// Model drawing on Direct3D 11: device buffers of the triangle lists, the
// model shaders by key, the input layout of the device vertex and the draw.
#include "model/d3d11/VnModelD3D11.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"

struct ModelD3D11State {
  ID3D11InputLayout* rigidLayout;  // (no normal map, rigid)
};
ModelD3D11State ModelD3D11;

namespace {

// The device vertex of a rigid list without a normal map.
struct DeviceVertexRigid {
  float position[3];
  float normal[3];
  uint8_t diffuse[4];   // R, G, B, A
  uint8_t specular[4];
  float uv0[4];
  float uv1[4];
};
static_assert(sizeof(DeviceVertexRigid) == 64);

constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr D3D11_INPUT_CLASSIFICATION kVertex = D3D11_INPUT_PER_VERTEX_DATA;
const D3D11_INPUT_ELEMENT_DESC kRigidElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, kVertex, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, kVertex, 0},
    {"COLOR", 0, kColor, 0, 24, kVertex, 0},
    {"COLOR", 1, kColor, 0, 28, kVertex, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 32, kVertex, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 48, kVertex, 0},
};

// Model package groups and indices (shaders/README.md).
constexpr int kRigidVertexGroup = 0, kRigidPixelGroup = 1;

int PrepareList(BaseTriangleList* list);
ID3D11Buffer* CreateStaticBuffer(UINT bind, const void* data, UINT bytes);
void SetRows(float (*rows)[4], int rowCount, const float m[4][4]);
ID3D11InputLayout* RigidLayout();

}  // namespace

int MV1_D3D11_StartDeviceResources() { return 0; }

void MV1_D3D11_EndDeviceResources() {
  if (ModelD3D11.rigidLayout) ForgetBoundObject(ModelD3D11.rigidLayout);
  D3D11Release(ModelD3D11.rigidLayout);
}

int MV1_D3D11_PrepareBase(ModelBase* base) {
  if (D3D11.device == nullptr) return -1;
  for (int i = 0; i < base->triangleListCount; i++) {
    if (PrepareList(&base->triangleLists[i]) != 0) {
      MV1_D3D11_ReleaseBase(base);
      return -1;
    }
  }
  return 0;
}

void MV1_D3D11_ReleaseBase(ModelBase* base) {
  for (int i = 0; i < base->triangleListCount; i++) {
    BaseTriangleList& list = base->triangleLists[i];
    ID3D11Buffer* vertices = static_cast<ID3D11Buffer*>(list.deviceVertices);
    ID3D11Buffer* indices = static_cast<ID3D11Buffer*>(list.deviceIndices);
    if (vertices) ForgetBoundObject(vertices);
    if (indices) ForgetBoundObject(indices);
    D3D11Release(vertices);
    D3D11Release(indices);
    list.deviceVertices = list.deviceIndices = nullptr;
  }
}

int MV1_D3D11_ShaderSetup(const ModelShaderKeys& keys) {
  // Only rigid lists without normal maps on the per-pixel path have shaders yet.
  if (ExpandModelShaderPackage() != 0) return -1;
  const bool rigid = keys.vertexType == MV1_VERTEX_RIGID && !keys.normalMap;
  ID3D11VertexShader* vertexShader =
      rigid ? Graphics_D3D11_LazyVertexShader(Graphics_D3D11_ModelShaderGroup(kRigidVertexGroup), 0) : nullptr;
  if (vertexShader == nullptr) {
    LogFormat(keys.perPixel ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１"
                            : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２");
    return -1;
  }
  ID3D11PixelShader* pixelShader =
      Graphics_D3D11_LazyPixelShader(Graphics_D3D11_ModelShaderGroup(kRigidPixelGroup), keys.alphaTestVariant + 1);
  if (pixelShader == nullptr) {
    LogFormat(keys.perPixel ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１"
                            : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２");
    return -1;
  }
  ID3D11InputLayout* layout = RigidLayout();
  if (layout == nullptr) {
    LogFormat(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました");
    return -1;
  }
  BindVertexShader(vertexShader);
  BindPixelShader(pixelShader);
  BindGeometryShader(nullptr);
  BindInputLayout(layout);
  return 0;
}

int MV1_D3D11_DrawTriangleList(const BaseTriangleList* list, const ModelListDraw& draw) {
  if (D3D11.device == nullptr || list->deviceVertices == nullptr || list->indexCount == 0) return -1;
  // Queued 2D primitives come first and must not see the model's state.
  Graphics_D3D11_FlushPrimitiveBatch();
  if (MV1_D3D11_ShaderSetup(draw.keys) != 0) return -1;

  D3D11ConstantBuffer* vsBase = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_BASE);
  D3D11ConstantBuffer* common = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_COMMON);
  if (vsBase == nullptr || common == nullptr) return -1;
  D3D11VertexBaseConstants* v = static_cast<D3D11VertexBaseConstants*>(vsBase->cpu);
  SetRows(v->AntiViewportMatrix, 4, draw.pixelsToDevice);
  SetRows(v->ProjectionMatrix, 4, draw.projectionToPixels);
  SetRows(v->ViewMatrix, 3, draw.view);
  // Float offset 44: the rigid list's world matrix.
  SetRows(v->LocalWorldMatrix, 3, draw.world);
  vsBase->changed = 1;

  float* c = static_cast<float*>(common->cpu);
  std::memcpy(c + 0, draw.diffuse, 16);
  std::memcpy(c + 4, draw.specular, 16);
  std::memcpy(c + 8, draw.ambient, 16);
  c[12] = draw.power;
  c[13] = static_cast<float>(draw.alphaTestRef) / 255.0f;
  c[14] = static_cast<float>(draw.alphaTestMode);
  c[15] = draw.texture != nullptr ? 1.0f : 0.0f;
  c[16] = draw.lightDirection[0], c[17] = draw.lightDirection[1], c[18] = draw.lightDirection[2], c[19] = 0;
  std::memcpy(c + 20, draw.lightDiffuse, 16);
  std::memcpy(c + 24, draw.lightSpecular, 16);
  c[28] = draw.useVertexColor ? 1.0f : 0.0f, c[29] = c[30] = c[31] = 0;
  common->changed = 1;
  Graphics_D3D11_UpdateConstantBuffers();

  SetDepthEnable(1);
  SetDepthWrite(draw.depthWrite);
  SetDepthFunction(D3D11_COMPARISON_LESS_EQUAL);
  SetDepthBias(0);
  SetFillMode(D3D11_FILL_SOLID);
  SetCullMode(draw.cullMode);
  SetBlendRow(draw.blendRow);
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  SetSamplerState(0, sampler);
  BindPixelShaderResource(0, draw.texture ? draw.texture->view : nullptr);
  BindPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  BindVertexBuffer(static_cast<ID3D11Buffer*>(list->deviceVertices), sizeof(DeviceVertexRigid), 0);
  BindIndexBuffer(static_cast<ID3D11Buffer*>(list->deviceIndices), DXGI_FORMAT_R16_UINT);
  if (ApplyPipelineState() != 0) return -1;
  D3D11.context->DrawIndexed(list->indexCount, 0, 0);
  D3D11LinkCountDrawCall();
  // The 2D path sets its own shaders and state again before its next draw.
  Graphics_D3D11_MarkPipelineChanged();
  return 0;
}

namespace {

int PrepareList(BaseTriangleList* list) {
  if (list->deviceVertices != nullptr) return 0;
  // Skinned lists have no device form yet; they are skipped when drawn.
  if (list->vertexType != MV1_VERTEX_RIGID || list->vertexCount == 0 || list->indexCount == 0) return 0;
  const BaseMesh* mesh = list->mesh;
  const size_t bytes = sizeof(DeviceVertexRigid) * static_cast<size_t>(list->vertexCount);
  DeviceVertexRigid* vertices = static_cast<DeviceVertexRigid*>(VN_ALLOC_ZERO(bytes));
  if (vertices == nullptr) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(bytes));
    return -1;
  }
  for (int i = 0; i < list->vertexCount; i++) {
    const VertexRigid* from = reinterpret_cast<const VertexRigid*>(list->vertices + static_cast<size_t>(i) * list->vertexSize);
    const MeshVertex* meshVertex = reinterpret_cast<const MeshVertex*>(
        mesh->vertices + static_cast<size_t>(list->vertexToMeshVertex[i]) * mesh->vertexStride);
    DeviceVertexRigid& to = vertices[i];
    std::memcpy(to.position, from->position, sizeof(to.position));
    std::memcpy(to.normal, from->normal, sizeof(to.normal));
    for (int k = 0; k < 3; k++) {
      to.diffuse[k] = mesh->usesVertexColor ? meshVertex->diffuse[2 - k] : 255;
      to.specular[k] = mesh->usesVertexColor ? meshVertex->specular[2 - k] : 255;
    }
    to.diffuse[3] = mesh->usesVertexColor ? meshVertex->diffuse[3] : 255;
    to.specular[3] = mesh->usesVertexColor ? meshVertex->specular[3] : 255;
    if (mesh->uvSetCount > 0) {
      to.uv0[0] = to.uv1[0] = meshVertex->uvs[0][0];
      to.uv0[1] = to.uv1[1] = meshVertex->uvs[0][1];
    }
    if (mesh->uvSetCount > 1) {
      // The pairs run on past the declared one (the vertex's stride has room).
      const float* pairs = &meshVertex->uvs[0][0];
      to.uv1[0] = pairs[2];
      to.uv1[1] = pairs[3];
    }
  }
  ID3D11Buffer* vertexBuffer = CreateStaticBuffer(D3D11_BIND_VERTEX_BUFFER, vertices, static_cast<UINT>(bytes));
  VN_FREE(vertices);
  if (vertexBuffer == nullptr) return -1;
  // The index array may end on an odd count: copy into a padded block.
  const UINT indexBytes = (static_cast<UINT>(list->indexCount) * 2 + 3) & ~3u;
  uint16_t* indices = static_cast<uint16_t*>(VN_ALLOC_ZERO(indexBytes));
  if (indices == nullptr) {
    D3D11Release(vertexBuffer);
    return -1;
  }
  std::memcpy(indices, list->indices, static_cast<size_t>(list->indexCount) * 2);
  ID3D11Buffer* indexBuffer = CreateStaticBuffer(D3D11_BIND_INDEX_BUFFER, indices, indexBytes);
  VN_FREE(indices);
  if (indexBuffer == nullptr) {
    D3D11Release(vertexBuffer);
    return -1;
  }
  list->deviceVertices = vertexBuffer;
  list->deviceIndices = indexBuffer;
  return 0;
}

// A buffer filled once; null (logged) on failure.
ID3D11Buffer* CreateStaticBuffer(UINT bind, const void* data, UINT bytes) {
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(D3D11Device_CreateBuffer(&desc, &initial, &buffer))) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(bytes));
    return nullptr;
  }
  return buffer;
}

// Each slot row holds one column of the row-vector matrix.
void SetRows(float (*rows)[4], int rowCount, const float m[4][4]) {
  for (int r = 0; r < rowCount; r++)
    for (int c = 0; c < 4; c++) rows[r][c] = m[c][r];
}

ID3D11InputLayout* RigidLayout() {
  if (ModelD3D11.rigidLayout) return ModelD3D11.rigidLayout;
  D3D11ShaderGroup* group = Graphics_D3D11_ModelShaderGroup(kRigidVertexGroup);
  if (group == nullptr || group->entries == nullptr || group->entries[0].code == nullptr) return nullptr;
  const D3D11ShaderEntry& entry = group->entries[0];
  if (FAILED(D3D11Device_CreateInputLayout(kRigidElements, sizeof(kRigidElements) / sizeof(kRigidElements[0]),
                                           entry.code, SIZE_T(entry.size), &ModelD3D11.rigidLayout)))
    ModelD3D11.rigidLayout = nullptr;
  return ModelD3D11.rigidLayout;
}

}  // namespace
