// Skinned triangle lists on Direct3D 11: the device vertex with its blend
// data, the input layouts per (normal map, skin type), the skinning vertex
// shaders, the palette in the skinning constant buffer, and the instance's
// dynamic copy of a CPU-skinned (type 3) list.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"
#include "model/d3d11/VnModelD3D11.h"

struct ModelD3D11SkinState {
  ID3D11InputLayout* layouts[2][2];  // [normal map][skin type 1, 2]
};
ModelD3D11SkinState ModelD3D11Skin;

namespace {

// Model package group of the skinning vertex shaders: index (type - 1) x 2 + normal map.
constexpr int kSkinVertexGroup = 2;
constexpr int kSkinPaletteRows = kTriangleListMaxBones * 3;

constexpr int kCommonBytes = 64, kTangentBytes = 24, kBlendBytes = 20;

int SkinShaderIndex(const ModelShaderKeys& keys) { return (keys.vertexType - 1) * 2 + (keys.normalMap ? 1 : 0); }
bool IsGpuSkinned(int vertexType) { return vertexType == MV1_VERTEX_SKIN4 || vertexType == MV1_VERTEX_SKIN8; }
void WriteDeviceVertex(const BaseTriangleList* list, int index, int normalMap, uint8_t* to);
void SetSlotRows(float (*rows)[4], const Matrix4x3& m);
ID3D11Buffer* CreateDynamicVertexBuffer(UINT bytes);

}  // namespace

int MV1_D3D11_DeviceVertexSize(int vertexType, int normalMap) {
  const int common = kCommonBytes + (normalMap ? kTangentBytes : 0);
  switch (vertexType) {
    case MV1_VERTEX_RIGID:
    case MV1_VERTEX_SKINFREE: return common;
    case MV1_VERTEX_SKIN4: return common + kBlendBytes;
    case MV1_VERTEX_SKIN8: return common + 2 * kBlendBytes;
    default: return -1;
  }
}

int MV1_D3D11_ListNormalMap(const BaseTriangleList* list) {
  return IsGpuSkinned(list->vertexType) && list->mesh->material->normalLayerCount > 0 ? 1 : 0;
}

uint8_t* MV1_D3D11_BuildDeviceVertices(const BaseTriangleList* list, int normalMap, size_t* bytes) {
  const int size = MV1_D3D11_DeviceVertexSize(list->vertexType, normalMap);
  if (size < 0) return nullptr;
  *bytes = static_cast<size_t>(size) * static_cast<size_t>(list->vertexCount);
  uint8_t* vertices = static_cast<uint8_t*>(VN_ALLOC_ZERO(*bytes + 1));
  if (vertices == nullptr) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(*bytes));
    return nullptr;
  }
  for (int i = 0; i < list->vertexCount; i++)
    WriteDeviceVertex(list, i, normalMap, vertices + static_cast<size_t>(i) * size);
  return vertices;
}

ID3D11VertexShader* MV1_D3D11_SkinVertexShader(const ModelShaderKeys& keys) {
  if (!IsGpuSkinned(keys.vertexType)) return nullptr;
  return Graphics_D3D11_LazyVertexShader(Graphics_D3D11_ModelShaderGroup(kSkinVertexGroup), SkinShaderIndex(keys));
}

ID3D11InputLayout* MV1_D3D11_SkinInputLayout(const ModelShaderKeys& keys) {
  if (!IsGpuSkinned(keys.vertexType)) return nullptr;
  const int normalMap = keys.normalMap ? 1 : 0;
  ID3D11InputLayout*& layout = ModelD3D11Skin.layouts[normalMap][keys.vertexType - 1];
  if (layout) return layout;
  D3D11ShaderGroup* group = Graphics_D3D11_ModelShaderGroup(kSkinVertexGroup);
  const int index = SkinShaderIndex(keys);
  if (group == nullptr || group->entries == nullptr || group->entries[index].code == nullptr) return nullptr;
  constexpr DXGI_FORMAT kColor = DXGI_FORMAT_R8G8B8A8_UNORM, kFloat3 = DXGI_FORMAT_R32G32B32_FLOAT,
                        kFloat4 = DXGI_FORMAT_R32G32B32A32_FLOAT, kSlots = DXGI_FORMAT_R8G8B8A8_UINT;
  constexpr D3D11_INPUT_CLASSIFICATION kVertex = D3D11_INPUT_PER_VERTEX_DATA;
  D3D11_INPUT_ELEMENT_DESC elements[12] = {
      {"POSITION", 0, kFloat3, 0, 0, kVertex, 0},  {"NORMAL", 0, kFloat3, 0, 12, kVertex, 0},
      {"COLOR", 0, kColor, 0, 24, kVertex, 0},     {"COLOR", 1, kColor, 0, 28, kVertex, 0},
      {"TEXCOORD", 0, kFloat4, 0, 32, kVertex, 0}, {"TEXCOORD", 1, kFloat4, 0, 48, kVertex, 0},
  };
  UINT count = 6;
  if (normalMap) {
    elements[count++] = {"TANGENT", 0, kFloat3, 0, 64, kVertex, 0};
    elements[count++] = {"BINORMAL", 0, kFloat3, 0, 76, kVertex, 0};
  }
  const UINT d = kCommonBytes + (normalMap ? kTangentBytes : 0);
  elements[count++] = {"BLENDINDICES", 0, kSlots, 0, d, kVertex, 0};
  elements[count++] = {"BLENDWEIGHT", 0, kFloat4, 0, d + 4, kVertex, 0};
  if (keys.vertexType == MV1_VERTEX_SKIN8) {
    elements[count++] = {"BLENDINDICES", 1, kSlots, 0, d + 20, kVertex, 0};
    elements[count++] = {"BLENDWEIGHT", 1, kFloat4, 0, d + 24, kVertex, 0};
  }
  const D3D11ShaderEntry& entry = group->entries[index];
  if (FAILED(D3D11Device_CreateInputLayout(elements, count, entry.code, SIZE_T(entry.size), &layout))) layout = nullptr;
  return layout;
}

int MV1_D3D11_DrawSkinnedList(const BaseTriangleList* list, const Matrix4x3* palette, int slotCount,
                              const ModelListDraw& draw) {
  D3D11ConstantBuffer* skin = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX);
  if (D3D11.device == nullptr || skin == nullptr || skin->size < kSkinPaletteRows * 16) return -1;
  float(*rows)[4] = static_cast<float(*)[4]>(skin->cpu);
  for (int s = 0; s < slotCount && s < kTriangleListMaxBones; s++) SetSlotRows(rows + 3 * s, palette[s]);
  skin->changed = 1;
  // Shader, layout and stride follow the form the list's vertices were built in.
  ModelListDraw skinned = draw;
  skinned.keys.normalMap = MV1_D3D11_ListNormalMap(list);
  skinned.vertexStride = MV1_D3D11_DeviceVertexSize(list->vertexType, skinned.keys.normalMap);
  return MV1_D3D11_DrawTriangleList(list, skinned);
}

int MV1_D3D11_BeginSkinFreeList(ModelTriangleList* list, uint8_t** vertices, int* stride) {
  if (D3D11.device == nullptr || list->base->vertexType != MV1_VERTEX_SKINFREE) return -1;
  // The copy keeps the colours and texture coordinates; each draw rewrites
  // only positions and normals.
  size_t bytes = 0;
  if (list->cpuVertices == nullptr) {
    list->cpuVertices = MV1_D3D11_BuildDeviceVertices(list->base, 0, &bytes);
    if (list->cpuVertices == nullptr) return -1;
  }
  if (list->vertexBuffer == nullptr) {
    bytes = static_cast<size_t>(MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0)) * list->base->vertexCount;
    list->vertexBuffer = CreateDynamicVertexBuffer(static_cast<UINT>(bytes));
    if (list->vertexBuffer == nullptr) return -1;
  }
  *vertices = static_cast<uint8_t*>(list->cpuVertices);
  *stride = MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0);
  return 0;
}

int MV1_D3D11_DrawSkinFreeList(ModelTriangleList* list, const ModelListDraw& draw) {
  ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(list->vertexBuffer);
  if (D3D11.device == nullptr || buffer == nullptr || list->cpuVertices == nullptr) return -1;
  const int stride = MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(D3D11.context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || mapped.pData == nullptr) return -1;
  std::memcpy(mapped.pData, list->cpuVertices, static_cast<size_t>(stride) * list->base->vertexCount);
  D3D11.context->Unmap(buffer, 0);
  ModelListDraw rigid = draw;
  rigid.keys.vertexType = MV1_VERTEX_SKINFREE;
  rigid.keys.normalMap = 0;
  rigid.vertexStream = buffer;
  rigid.vertexStride = stride;
  return MV1_D3D11_DrawTriangleList(list->base, rigid);
}

void MV1_D3D11_ReleaseInstance(ModelInstance* model) {
  const ModelBase* base = model->base;
  if (base == nullptr || model->triangleLists == nullptr) return;
  for (int i = 0; i < base->triangleListCount; i++) {
    ModelTriangleList& list = model->triangleLists[i];
    ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(list.vertexBuffer);
    if (buffer) ForgetBoundObject(buffer);
    D3D11Release(buffer);
    list.vertexBuffer = nullptr;
    if (list.cpuVertices) VN_FREE(list.cpuVertices);
    list.cpuVertices = nullptr;
  }
}

void MV1_D3D11_EndSkinDeviceResources() {
  for (auto& byNormalMap : ModelD3D11Skin.layouts)
    for (ID3D11InputLayout*& layout : byNormalMap) {
      if (layout) ForgetBoundObject(layout);
      D3D11Release(layout);
    }
}

namespace {

// One device vertex from the list vertex (position, normal, blend data) and
// its MeshVertex (colours, texture coordinates, tangent frame).
void WriteDeviceVertex(const BaseTriangleList* list, int index, int normalMap, uint8_t* to) {
  const BaseMesh* mesh = list->mesh;
  const uint8_t* from = list->vertices + static_cast<size_t>(index) * list->vertexSize;
  const MeshVertex* meshVertex = reinterpret_cast<const MeshVertex*>(
      mesh->vertices + static_cast<size_t>(list->vertexToMeshVertex[index]) * mesh->vertexStride);
  const float *position = nullptr, *normal = nullptr, *weights = nullptr;
  const uint8_t *slots0 = nullptr, *slots1 = nullptr;
  switch (list->vertexType) {
    case MV1_VERTEX_SKIN4: {
      const VertexSkin4* v = reinterpret_cast<const VertexSkin4*>(from);
      position = v->position, normal = v->normal, weights = v->weights, slots0 = v->slots;
      break;
    }
    case MV1_VERTEX_SKIN8: {
      const VertexSkin8* v = reinterpret_cast<const VertexSkin8*>(from);
      position = v->position, normal = v->normal, weights = v->weights, slots0 = v->slots0, slots1 = v->slots1;
      break;
    }
    default:  // rigid and type 3: position, 1, normal
      position = reinterpret_cast<const float*>(from);
      normal = position + 4;
      break;
  }
  std::memcpy(to, position, 12);
  std::memcpy(to + 12, normal, 12);
  uint8_t* diffuse = to + 24;
  uint8_t* specular = to + 28;
  // MeshVertex colours are B, G, R, A; the device reads R, G, B, A.
  for (int k = 0; k < 3; k++) {
    diffuse[k] = mesh->usesVertexColor ? meshVertex->diffuse[2 - k] : 255;
    specular[k] = mesh->usesVertexColor ? meshVertex->specular[2 - k] : 255;
  }
  diffuse[3] = mesh->usesVertexColor ? meshVertex->diffuse[3] : 255;
  specular[3] = mesh->usesVertexColor ? meshVertex->specular[3] : 255;
  // UV set 1 repeats set 0 when the mesh has one set.
  const float* uvs = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(meshVertex) + kMeshVertexBaseSize);
  if (mesh->uvSetCount > 0) {
    std::memcpy(to + 32, uvs, 8);
    std::memcpy(to + 48, uvs + (mesh->uvSetCount > 1 ? 2 : 0), 8);
  }
  int at = kCommonBytes;
  if (normalMap) {
    const BaseFrame* frame = mesh->frame;
    const int n = meshVertex->normalIndex;
    if (n >= 0 && n < frame->normalCount) {
      std::memcpy(to + at, frame->normals[n].tangent, 12);
      std::memcpy(to + at + 12, frame->normals[n].binormal, 12);
    }
    at += kTangentBytes;
  }
  // Slots as the first of the bone's three rows in the palette.
  const uint8_t* slots[2] = {slots0, slots1};
  for (int half = 0; half < 2 && slots[half] != nullptr; half++, at += kBlendBytes) {
    for (int k = 0; k < 4; k++) to[at + k] = static_cast<uint8_t>(slots[half][k] * 3);
    std::memcpy(to + at + 4, weights + 4 * half, 16);
  }
}

// The three rows of a palette slot: each one column of the row-vector matrix.
void SetSlotRows(float (*rows)[4], const Matrix4x3& m) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) rows[r][c] = m.m[c][r];
}

ID3D11Buffer* CreateDynamicVertexBuffer(UINT bytes) {
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &buffer))) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(bytes));
    return nullptr;
  }
  return buffer;
}

}  // namespace
