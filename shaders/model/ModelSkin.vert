#version 450
// Skinned triangle lists on the GPU. SKIN_TYPE 1: four bones per vertex,
// 2: eight; NORMAL_MAP 1 also skins the tangent frame. The weighted palette
// matrices (world space, three rows a slot) stand in for LocalWorldMatrix; a
// vertex without weights keeps LocalWorldMatrix, its mesh frame's world
// matrix. ModelFinishVertex then treats the vertex as a rigid one, so both
// light and outline alike.
#extension GL_GOOGLE_include_directive : require
#ifndef SKIN_TYPE
#define SKIN_TYPE 1
#endif
#ifndef NORMAL_MAP
#define NORMAL_MAP 0
#endif
#include "ModelVertex.glsl"

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR0;
layout(location = 3) in vec4 COLOR1;
layout(location = 4) in vec4 TEXCOORD0;
#if NORMAL_MAP
layout(location = 5) in vec3 TANGENT0;
layout(location = 6) in vec3 BINORMAL0;
#endif
layout(location = 7) in uvec4 BLENDINDICES0;
layout(location = 8) in vec4 BLENDWEIGHT0;
#if SKIN_TYPE == 2
layout(location = 9) in uvec4 BLENDINDICES1;
layout(location = 10) in vec4 BLENDWEIGHT1;
#endif

vec4 g_World[3];

// BLENDINDICES hold each slot's first row; a row past the palette is clamped.
void AddBones(uvec4 rows, vec4 weights) {
  for (int k = 0; k < 4; k++) {
    const uint at = min(rows[k], 159u);
    g_World[0] += g_LocalWorldMatrix.Matrix[at] * weights[k];
    g_World[1] += g_LocalWorldMatrix.Matrix[at + 1u] * weights[k];
    g_World[2] += g_LocalWorldMatrix.Matrix[at + 2u] * weights[k];
  }
}

void main() {
  g_World[0] = g_World[1] = g_World[2] = vec4(0.0);
  AddBones(BLENDINDICES0, BLENDWEIGHT0);
  float total = dot(BLENDWEIGHT0, vec4(1.0));
#if SKIN_TYPE == 2
  AddBones(BLENDINDICES1, BLENDWEIGHT1);
  total += dot(BLENDWEIGHT1, vec4(1.0));
#endif
  if (total <= 1e-6) g_World = g_Base.LocalWorldMatrix;

  const vec3 world = ModelRows3(g_World[0], g_World[1], g_World[2], vec4(POSITION, 1.0));
  // Normals take the blended rotation part only; the scale is undone where used.
  const vec3 normal = ModelRows3(g_World[0], g_World[1], g_World[2], vec4(NORMAL, 0.0));
#if NORMAL_MAP
  const vec3 tangent = ModelRows3(g_World[0], g_World[1], g_World[2], vec4(TANGENT0, 0.0));
  const vec3 binormal = ModelRows3(g_World[0], g_World[1], g_World[2], vec4(BINORMAL0, 0.0));
#else
  const vec3 tangent = vec3(0.0), binormal = vec3(0.0);
#endif
  ModelFinishVertex(world, normal, tangent, binormal, COLOR0, COLOR1, TEXCOORD0.xy);
}
