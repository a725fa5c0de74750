#version 450
// Skinned triangle lists on the GPU. SKIN_TYPE 1: four bones per vertex,
// 2: eight; NORMAL_MAP 1 also skins the tangent frame. The weighted palette
// matrices (world space, three rows a slot) stand in for LocalWorldMatrix;
// from there on the vertex goes the rigid lists' way: view, projection to
// pixels, AntiViewportMatrix, lighting per pixel in view space. A vertex
// without weights keeps LocalWorldMatrix, its mesh frame's world matrix.
#extension GL_GOOGLE_include_directive : require
#include "ModelCommon.glsl"

layout(std140, binding = 1) uniform cbD3D11_CONST_BUFFER_VS_BASE {
  vec4 AntiViewportMatrix[4];
  vec4 ProjectionMatrix[4];
  vec4 ViewMatrix[3];
  vec4 LocalWorldMatrix[3];
  vec4 ToonOutLineSize;
  float DiffuseSource;
  float SpecularSource;
  float MulSpecularColor;
  float Padding;
} g_Base;

// 54 palette slots; BLENDINDICES hold each slot's first row.
layout(std140, binding = 3) uniform cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX {
  vec4 Rows[162];
} g_Skin;

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR0;
layout(location = 3) in vec2 TEXCOORD0;
layout(location = 4) in uvec4 BLENDINDICES0;
layout(location = 5) in vec4 BLENDWEIGHT0;
#if SKIN_TYPE == 2
layout(location = 6) in uvec4 BLENDINDICES1;
layout(location = 7) in vec4 BLENDWEIGHT1;
#endif
#if NORMAL_MAP
layout(location = 8) in vec3 TANGENT;
layout(location = 9) in vec3 BINORMAL;
#endif

layout(location = 0) out vec3 vViewPosition;
layout(location = 1) out vec3 vViewNormal;
layout(location = 2) out vec4 vColor;
layout(location = 3) out vec2 vTexcoord;
#if NORMAL_MAP
layout(location = 4) out vec3 vViewTangent;
layout(location = 5) out vec3 vViewBinormal;
#endif

vec4 g_World[3];

void AddBones(uvec4 rows, vec4 weights) {
  for (int k = 0; k < 4; k++) {
    const uint at = min(rows[k], 159u);
    g_World[0] += g_Skin.Rows[at] * weights[k];
    g_World[1] += g_Skin.Rows[at + 1u] * weights[k];
    g_World[2] += g_Skin.Rows[at + 2u] * weights[k];
  }
}

vec3 ToView(vec3 v) {
  const vec4 w = vec4(dot(g_World[0], vec4(v, 0.0)), dot(g_World[1], vec4(v, 0.0)), dot(g_World[2], vec4(v, 0.0)), 0.0);
  return vec3(dot(g_Base.ViewMatrix[0], w), dot(g_Base.ViewMatrix[1], w), dot(g_Base.ViewMatrix[2], w));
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

  const vec4 p = vec4(POSITION, 1.0);
  const vec4 world = vec4(dot(g_World[0], p), dot(g_World[1], p), dot(g_World[2], p), 1.0);
  const vec4 view = vec4(dot(g_Base.ViewMatrix[0], world), dot(g_Base.ViewMatrix[1], world),
                         dot(g_Base.ViewMatrix[2], world), 1.0);
  const vec4 pixels = vec4(dot(g_Base.ProjectionMatrix[0], view), dot(g_Base.ProjectionMatrix[1], view),
                           dot(g_Base.ProjectionMatrix[2], view), dot(g_Base.ProjectionMatrix[3], view));
  gl_Position = vec4(dot(g_Base.AntiViewportMatrix[0], pixels), dot(g_Base.AntiViewportMatrix[1], pixels),
                     dot(g_Base.AntiViewportMatrix[2], pixels), dot(g_Base.AntiViewportMatrix[3], pixels));
  // Normals take the blended rotation part only; the scale is undone per pixel.
  vViewNormal = ToView(NORMAL);
#if NORMAL_MAP
  vViewTangent = ToView(TANGENT);
  vViewBinormal = ToView(BINORMAL);
#endif
  vViewPosition = view.xyz;
  vColor = COLOR0;
  vTexcoord = TEXCOORD0;
}
