#version 450
// Rigid triangle lists: local positions through the frame's world matrix
// (LocalWorldMatrix), or, with BATCHED 1, through the matrix slot of the
// copy the vertex belongs to (BLENDINDICES0.x, the slot's first register).
// NORMAL_MAP 1 carries the tangent frame on to the pixel shader.
#extension GL_GOOGLE_include_directive : require
#ifndef BATCHED
#define BATCHED 0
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
#if BATCHED
layout(location = 7) in uvec4 BLENDINDICES0;
#endif

void main() {
#if BATCHED
  const uint slot = BLENDINDICES0.x;
  const vec4 r0 = g_LocalWorldMatrix.Matrix[slot], r1 = g_LocalWorldMatrix.Matrix[slot + 1],
             r2 = g_LocalWorldMatrix.Matrix[slot + 2];
#else
  const vec4 r0 = g_Base.LocalWorldMatrix[0], r1 = g_Base.LocalWorldMatrix[1], r2 = g_Base.LocalWorldMatrix[2];
#endif
  const vec3 world = ModelRows3(r0, r1, r2, vec4(POSITION, 1.0));
  const vec3 normal = ModelRows3(r0, r1, r2, vec4(NORMAL, 0.0));
#if NORMAL_MAP
  const vec3 tangent = ModelRows3(r0, r1, r2, vec4(TANGENT0, 0.0));
  const vec3 binormal = ModelRows3(r0, r1, r2, vec4(BINORMAL0, 0.0));
#else
  const vec3 tangent = vec3(0.0), binormal = vec3(0.0);
#endif
  ModelFinishVertex(world, normal, tangent, binormal, COLOR0, COLOR1, TEXCOORD0.xy);
}
