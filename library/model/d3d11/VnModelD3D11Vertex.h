// The device vertex of model triangle lists, shared by the buffer side and
// the input layouts: 64 bytes rigid, 88 with the tangent frame of a normal
// map; batched copies add their matrix slot (BLENDINDICES 0) behind, skinned
// lists their blend data.
#pragma once
#include <cstdint>

#include "model/VnModel.h"

struct DeviceVertexRigid {
  float position[3];
  float normal[3];
  uint8_t diffuse[4];   // R, G, B, A
  uint8_t specular[4];
  float uv0[4];
  float uv1[4];
};
static_assert(sizeof(DeviceVertexRigid) == 64);

constexpr int kDeviceVertexRigidSize = 64;
constexpr int kDeviceVertexNormalMapSize = 88;  // + TANGENT at 64, BINORMAL at 76
constexpr int kDeviceVertexBlendSize = 20;       // BLENDINDICES + BLENDWEIGHT of four bones

int ModelDeviceVertexSize(int normalMap, int batched);
// 1 when the list's vertices carry the tangent frame for its material's normal map.
int ModelListHasNormalMap(const BaseTriangleList* list);
void MV1_D3D11_ReleaseWorkBuffer();
struct ID3D11ShaderResourceView;
// The 1 x 1 white texture untextured materials sample (null before the device resources).
ID3D11ShaderResourceView* ModelWhiteTextureView();
