// Device buffers of the model triangle lists: the device vertex of each
// list (with the tangent frame for normal-mapped materials), and, for a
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
int PrepareList(const ModelBase* base, BaseTriangleList* list, int copies);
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
    if (PrepareList(base, &base->triangleLists[i], base->packDrawMax) != 0) {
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

namespace {

int PrepareList(const ModelBase* base, BaseTriangleList* list, int copies) {
  (void)base;
  if (list->deviceVertices != nullptr) return 0;
  // Skinned lists get their device form from the skinning side; until then
  // they are skipped when drawn.
  if (list->vertexType != MV1_VERTEX_RIGID || list->vertexCount == 0 || list->indexCount == 0) return 0;
  const int batched = copies > 1;
  const int normalMap = ModelListHasNormalMap(list);
  const size_t stride = static_cast<size_t>(ModelDeviceVertexSize(normalMap, batched));
  const int copyCount = batched ? copies : 1;
  const size_t vertexBytes = stride * static_cast<size_t>(list->vertexCount) * copyCount;
  // Index blocks end on a 4-byte boundary, whatever the count.
  const size_t indexCount = static_cast<size_t>(list->indexCount) * copyCount;
  const size_t indexBytes = (indexCount * 2 + 3) & ~static_cast<size_t>(3);
  uint8_t* work = WorkBuffer(vertexBytes + indexBytes);
  if (work == nullptr) return -1;
  std::memset(work, 0, vertexBytes + indexBytes);
  for (int i = 0; i < list->vertexCount; i++) FillDeviceVertex(list, i, normalMap, work + stride * i);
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
  ID3D11Buffer* vertexBuffer = CreateStaticBuffer(D3D11_BIND_VERTEX_BUFFER, work, static_cast<UINT>(vertexBytes));
  if (vertexBuffer == nullptr) return -1;
  ID3D11Buffer* indexBuffer = CreateStaticBuffer(D3D11_BIND_INDEX_BUFFER, indices, static_cast<UINT>(indexBytes));
  if (indexBuffer == nullptr) {
    D3D11Release(vertexBuffer);
    return -1;
  }
  list->deviceVertices = vertexBuffer;
  list->deviceIndices = indexBuffer;
  return 0;
}

// POSITION, NORMAL, COLOR 0 and 1 (R, G, B, A), TEXCOORD 0 and 1, then
// TANGENT and BINORMAL with a normal map.
void FillDeviceVertex(const BaseTriangleList* list, int index, int normalMap, uint8_t* to) {
  const BaseMesh* mesh = list->mesh;
  const VertexRigid* from = reinterpret_cast<const VertexRigid*>(list->vertices + static_cast<size_t>(index) * list->vertexSize);
  const MeshVertex* meshVertex = reinterpret_cast<const MeshVertex*>(
      mesh->vertices + static_cast<size_t>(list->vertexToMeshVertex[index]) * mesh->vertexStride);
  DeviceVertexRigid* v = reinterpret_cast<DeviceVertexRigid*>(to);
  std::memcpy(v->position, from->position, sizeof(v->position));
  std::memcpy(v->normal, from->normal, sizeof(v->normal));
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
  if (normalMap) {
    const BaseFrame* frame = mesh->frame;
    float* frameVectors = reinterpret_cast<float*>(to + kDeviceVertexRigidSize);
    const int n = meshVertex->normalIndex;
    if (n >= 0 && n < frame->normalCount) {
      std::memcpy(frameVectors, frame->normals[n].tangent, 12);
      std::memcpy(frameVectors + 3, frame->normals[n].binormal, 12);
    }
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
