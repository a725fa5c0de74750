// Skinned triangle lists on Direct3D 11: the palette of a GPU-skinned list
// in the skinning constant buffer, and the instance's dynamic copy of a
// CPU-skinned (type 3) list.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"
#include "graphics/d3d11/VnGraphicsD3D11Shader.h"
#include "graphics/d3d11/VnGraphicsD3D11State.h"
#include "model/d3d11/VnModelD3D11.h"

namespace {

// Feeds skinned geometry to the device along two separate paths. For GPU skinning, bone matrices
// are transposed into the CPU side of the skinning constant buffer, which is then flagged as
// changed. For CPU skinning, BeginSkinFreeList hands out a system-memory vertex array, the caller
// rewrites it, and UploadSkinFreeList copies the whole array into a dynamic vertex buffer. Array
// and buffer hang on the instance's list, are created on first use and stay until ReleaseInstance.
constexpr int kSkinPaletteRows = kTriangleListMaxBones * 3;

void SetSlotRows(float (*rows)[4], const Matrix4x3& m);
ID3D11Buffer* CreateDynamicVertexBuffer(UINT bytes);

}  // namespace

int MV1_D3D11_WriteSkinPalette(const BaseTriangleList* list, const ModelMeshDraw& draw, const float meshWorld[4][4]) {
  D3D11ConstantBuffer* skin = Graphics_D3D11_ConstantBuffer(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX);
  // A row is four floats, 16 bytes, so each bone takes 48 bytes; a buffer too small for the full
  // palette is refused before anything is written.
  if (skin == nullptr || skin->size < kSkinPaletteRows * 16) return -1;
  Matrix4x3 frameWorld;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) frameWorld.m[r][c] = meshWorld[r][c];
  float(*rows)[4] = static_cast<float(*)[4]>(skin->cpu);
  const int count = list->boneCount < kTriangleListMaxBones ? list->boneCount : kTriangleListMaxBones;
  for (int s = 0; s < count; s++) {
    const int bone = list->bones[s];
    // A slot whose bone index is negative or beyond skinBoneCount takes the mesh's own world
    // matrix, so its vertices follow the mesh instead of reading outside skinBones.
    SetSlotRows(rows + 3 * s, bone >= 0 && bone < draw.skinBoneCount ? draw.skinBones[bone] : frameWorld);
  }
  skin->changed = 1;
  return 0;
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
    // Computed again because bytes is still 0 when the CPU copy survived from an earlier call.
    bytes = static_cast<size_t>(MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0)) * list->base->vertexCount;
    list->vertexBuffer = CreateDynamicVertexBuffer(static_cast<UINT>(bytes));
    if (list->vertexBuffer == nullptr) return -1;
  }
  *vertices = static_cast<uint8_t*>(list->cpuVertices);
  *stride = MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0);
  return 0;
}

ID3D11Buffer* MV1_D3D11_UploadSkinFreeList(ModelTriangleList* list) {
  ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(list->vertexBuffer);
  if (D3D11.device == nullptr || buffer == nullptr || list->cpuVertices == nullptr) return nullptr;
  const size_t bytes = static_cast<size_t>(MV1_D3D11_DeviceVertexSize(MV1_VERTEX_SKINFREE, 0)) * list->base->vertexCount;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard leaves the old contents undefined, so the copy below has to cover the whole buffer,
  // not just the changed fields.
  if (FAILED(D3D11.context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || mapped.pData == nullptr)
    return nullptr;
  std::memcpy(mapped.pData, list->cpuVertices, bytes);
  D3D11.context->Unmap(buffer, 0);
  return buffer;
}

void MV1_D3D11_ReleaseInstance(ModelInstance* model) {
  const ModelBase* base = model->base;
  if (base == nullptr || model->triangleLists == nullptr) return;
  for (int i = 0; i < base->triangleListCount; i++) {
    ModelTriangleList& list = model->triangleLists[i];
    ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(list.vertexBuffer);
    // Done before the release, while the pointer still names a live buffer.
    if (buffer) ForgetBoundObject(buffer);
    D3D11Release(buffer);
    list.vertexBuffer = nullptr;
    if (list.cpuVertices) VN_FREE(list.cpuVertices);
    list.cpuVertices = nullptr;
  }
}

namespace {

// The three rows of a palette slot: each one column of the row-vector matrix.
void SetSlotRows(float (*rows)[4], const Matrix4x3& m) {
  // The translation in m[3] ends up in the fourth column: a move of (5, 6, 7) gives rows[0][3] =
  // 5, rows[1][3] = 6 and rows[2][3] = 7.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) rows[r][c] = m.m[c][r];
}

ID3D11Buffer* CreateDynamicVertexBuffer(UINT bytes) {
  // Dynamic usage with CPU write access is what lets the upload map with discard.
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &buffer))) {
    LogFormat(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(bytes));
    return nullptr;
  }
  return buffer;
}

}  // namespace
