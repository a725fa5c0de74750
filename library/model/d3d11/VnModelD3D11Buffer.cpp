// Device buffers of the model triangle lists: the device vertex of each
// list (with the tangent frame for normal-mapped materials and the blend
// data of GPU-skinned lists), and, for a
// base drawn batched, the vertices and indices repeated once per copy with
// each copy's matrix slot. The work buffer stages the vertex data.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"
#include "model/d3d11/VnModelD3D11.h"
#include "model/d3d11/VnModelD3D11Vertex.h"

struct ModelD3D11BufferState {
  uint8_t* workBuffer;  // grown on demand, freed with the device resources
  size_t workBufferSize;
};
ModelD3D11BufferState ModelD3D11Buffers;

namespace {
int PrepareList(BaseTriangleList* list, int copies);
void FillDeviceVertex(const BaseTriangleList* list, int index, int normalMap, uint8_t* to);
uint8_t* WorkBuffer(size_t bytes);
ID3D11Buffer* CreateStaticBuffer(UINT bind, const void* data, UINT bytes);
int ListCapacity(const BaseTriangleList* list);
}  // namespace

int MV1_D3D11_PrepareBase(ModelBase* base) {
  if (D3D11.device == nullptr) return -1;
  if (base->packDraw) {
    // One matrix per copy: a rigid list takes its frame's matrix only.
    int capacity = kTriangleListMaxBones;
    for (int i = 0; i < base->triangleListCount; i++) {
      const BaseTriangleList& list = base->triangleLists[i];
      if (list.vertexType != MV1_VERTEX_RIGID) capacity = 0;  // skinned lists draw one instance at a time
      else if (list.vertexCount > 0 && list.indexCount > 0 && ListCapacity(&list) < capacity) capacity = ListCapacity(&list);
    }
    base->packDrawMax = capacity > 1 ? capacity : 0;
    base->packDrawMatrixCount = 1;
  } else {
    base->packDrawMax = 0;
  }
  for (int i = 0; i < base->triangleListCount; i++) {
    if (PrepareList(&base->triangleLists[i], base->packDrawMax) != 0) {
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

int MV1_D3D11_PrepareBatchedCopies(ModelBase* base) {
  MV1_D3D11_ReleaseBase(base);
  return MV1_D3D11_PrepareBase(base);
}

int MV1_D3D11_BatchCapacity(const BaseTriangleList* list) {
  const ModelBase* base = list->mesh->frame->owner;
  return base->packDraw && base->packDrawMax > 1 && list->vertexType == MV1_VERTEX_RIGID ? base->packDrawMax : 0;
}

void MV1_D3D11_ReleaseWorkBuffer() {
  VN_FREE(ModelD3D11Buffers.workBuffer);
  ModelD3D11Buffers.workBuffer = nullptr;
  ModelD3D11Buffers.workBufferSize = 0;
}

int ModelDeviceVertexSize(int normalMap, int batched) {
  return (normalMap ? kDeviceVertexNormalMapSize : kDeviceVertexRigidSize) + (batched ? 4 : 0);
}

int ModelListHasNormalMap(const BaseTriangleList* list) {
  const BaseMesh* mesh = list->mesh;
  return mesh->material != nullptr && mesh->material->normalLayerCount > 0 &&
         (mesh->frame->flags & FRAME_FLAG_TANGENTS) != 0;
}

int MV1_D3D11_ListNormalMap(const BaseTriangleList* list) {
  // The CPU blend of type 3 moves positions and normals only.
  return list->vertexType != MV1_VERTEX_SKINFREE && ModelListHasNormalMap(list) ? 1 : 0;
}

int MV1_D3D11_DeviceVertexSize(int vertexType, int normalMap) {
  const int common = normalMap ? kDeviceVertexNormalMapSize : kDeviceVertexRigidSize;
  switch (vertexType) {
    case MV1_VERTEX_RIGID:
    case MV1_VERTEX_SKINFREE: return common;
    case MV1_VERTEX_SKIN4: return common + kDeviceVertexBlendSize;
    case MV1_VERTEX_SKIN8: return common + 2 * kDeviceVertexBlendSize;
    default: return -1;
  }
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
    FillDeviceVertex(list, i, normalMap, vertices + static_cast<size_t>(i) * size);
  return vertices;
}

namespace {

int PrepareList(BaseTriangleList* list, int copies) {
  if (list->deviceIndices != nullptr || list->vertexCount == 0 || list->indexCount == 0) return 0;
  const int normalMap = MV1_D3D11_ListNormalMap(list);
  const int vertexSize = MV1_D3D11_DeviceVertexSize(list->vertexType, normalMap);
  if (vertexSize < 0) return 0;
  // Only rigid lists are batched (a base with skinned lists never is).
  const int batched = copies > 1 && list->vertexType == MV1_VERTEX_RIGID;
  const size_t stride = static_cast<size_t>(batched ? ModelDeviceVertexSize(normalMap, 1) : vertexSize);
  const int copyCount = batched ? copies : 1;
  // Type 3 is blended on the CPU into each instance's own buffer: no static vertices.
  const size_t vertexBytes =
      list->vertexType == MV1_VERTEX_SKINFREE ? 0 : stride * static_cast<size_t>(list->vertexCount) * copyCount;
  // Index blocks end on a 4-byte boundary, whatever the count.
  const size_t indexCount = static_cast<size_t>(list->indexCount) * copyCount;
  const size_t indexBytes = (indexCount * 2 + 3) & ~static_cast<size_t>(3);
  uint8_t* work = WorkBuffer(vertexBytes + indexBytes);
  if (work == nullptr) return -1;
  std::memset(work, 0, vertexBytes + indexBytes);
  for (int i = 0; i < list->vertexCount && vertexBytes > 0; i++) FillDeviceVertex(list, i, normalMap, work + stride * i);
  uint16_t* indices = reinterpret_cast<uint16_t*>(work + vertexBytes);
  std::memcpy(indices, list->indices, static_cast<size_t>(list->indexCount) * 2);
  for (int copy = 1; copy < copyCount; copy++) {
    std::memcpy(work + stride * list->vertexCount * copy, work, stride * list->vertexCount);
    uint16_t* to = indices + static_cast<size_t>(list->indexCount) * copy;
    for (int k = 0; k < list->indexCount; k++)
      to[k] = static_cast<uint16_t>(list->indices[k] + list->vertexCount * copy);
  }
  if (batched) {
    // The slot is the copy's first register in the matrix palette.
    const size_t slotOffset = stride - 4;
    for (int copy = 0; copy < copyCount; copy++)
      for (int i = 0; i < list->vertexCount; i++)
        work[stride * (static_cast<size_t>(list->vertexCount) * copy + i) + slotOffset] = static_cast<uint8_t>(copy * 3);
  }
  ID3D11Buffer* vertexBuffer = nullptr;
  if (vertexBytes > 0) {
    vertexBuffer = CreateStaticBuffer(D3D11_BIND_VERTEX_BUFFER, work, static_cast<UINT>(vertexBytes));
    if (vertexBuffer == nullptr) return -1;
  }
  ID3D11Buffer* indexBuffer = CreateStaticBuffer(D3D11_BIND_INDEX_BUFFER, indices, static_cast<UINT>(indexBytes));
  if (indexBuffer == nullptr) {
    D3D11Release(vertexBuffer);
    return -1;
  }
  list->deviceVertices = vertexBuffer;
  list->deviceIndices = indexBuffer;
  return 0;
}

// One device vertex from the list vertex (position, normal, blend data) and
// its MeshVertex (colours, texture coordinates, tangent frame).
void FillDeviceVertex(const BaseTriangleList* list, int index, int normalMap, uint8_t* to) {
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
    default: {  // rigid and type 3
      const VertexRigid* v = reinterpret_cast<const VertexRigid*>(from);
      position = v->position, normal = v->normal;
      break;
    }
  }
  DeviceVertexRigid* v = reinterpret_cast<DeviceVertexRigid*>(to);
  std::memcpy(v->position, position, sizeof(v->position));
  std::memcpy(v->normal, normal, sizeof(v->normal));
  // MeshVertex colours are B, G, R, A; the device reads R, G, B, A.
  for (int k = 0; k < 3; k++) {
    v->diffuse[k] = meshVertex->diffuse[2 - k];
    v->specular[k] = meshVertex->specular[2 - k];
  }
  v->diffuse[3] = meshVertex->diffuse[3];
  v->specular[3] = meshVertex->specular[3];
  // The UV pairs run on past the declared first one, uvSetCount of them.
  const float* uvs = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(meshVertex) + kMeshVertexBaseSize);
  if (mesh->uvSetCount > 0) {
    v->uv0[0] = v->uv1[0] = uvs[0];
    v->uv0[1] = v->uv1[1] = uvs[1];
  }
  if (mesh->uvSetCount > 1) {
    v->uv1[0] = uvs[2];
    v->uv1[1] = uvs[3];
  }
  int at = kDeviceVertexRigidSize;
  if (normalMap) {
    const BaseFrame* frame = mesh->frame;
    const int n = meshVertex->normalIndex;
    if (n >= 0 && n < frame->normalCount) {
      std::memcpy(to + at, frame->normals[n].tangent, 12);
      std::memcpy(to + at + 12, frame->normals[n].binormal, 12);
    }
    at = kDeviceVertexNormalMapSize;
  }
  // Slots as the first of the bone's three rows in the palette.
  const uint8_t* slots[2] = {slots0, slots1};
  for (int half = 0; half < 2 && slots[half] != nullptr; half++, at += kDeviceVertexBlendSize) {
    for (int k = 0; k < 4; k++) to[at + k] = static_cast<uint8_t>(slots[half][k] * 3);
    std::memcpy(to + at + 4, weights + 4 * half, 16);
  }
}

// The work buffer grows to the request plus 16384 bytes, in steps of 16.
uint8_t* WorkBuffer(size_t bytes) {
  if (bytes <= ModelD3D11Buffers.workBufferSize) return ModelD3D11Buffers.workBuffer;
  const size_t size = (bytes + 16384 + 15) & ~static_cast<size_t>(15);
  uint8_t* grown = static_cast<uint8_t*>(VN_ALLOC(size));
  if (grown == nullptr) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(size));
    return nullptr;
  }
  VN_FREE(ModelD3D11Buffers.workBuffer);
  ModelD3D11Buffers.workBuffer = grown;
  ModelD3D11Buffers.workBufferSize = size;
  return grown;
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

// 16-bit indices reach 65536 vertices; the palette holds 54 matrices.
int ListCapacity(const BaseTriangleList* list) {
  int capacity = kTriangleListMaxBones;
  if (65536 / list->vertexCount < capacity) capacity = 65536 / list->vertexCount;
  if (65536 / list->indexCount < capacity) capacity = 65536 / list->indexCount;
  return capacity;
}

}  // namespace
