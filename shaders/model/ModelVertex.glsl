// Shared by the model vertex shaders: the vertex base buffer, the matrix
// palette, the outputs every model pixel shader reads, and ModelFinishVertex,
// which a vertex shader calls with its world-space position and frame once it
// has placed the vertex (rigid, batched or skinned). VERTEX_LIGHTING 1 lights
// the vertex here; otherwise the pixel shader lights. OUTLINE 1 pushes the
// vertex out along its normal by ToonOutLineSize.x (world units).
#include "ModelCommon.glsl"
#ifndef VERTEX_LIGHTING
#define VERTEX_LIGHTING 0
#endif
#ifndef OUTLINE
#define OUTLINE 0
#endif

layout(std140, binding = 1) uniform cbD3D11_CONST_BUFFER_VS_BASE {
  vec4 AntiViewportMatrix[4];
  vec4 ProjectionMatrix[4];
  vec4 ViewMatrix[3];
  vec4 LocalWorldMatrix[3];  // float offset 44: a rigid list's world matrix
  vec4 ToonOutLineSize;
  float DiffuseSource;       // 1: the vertex colour is the diffuse, 0: the material's
  float SpecularSource;
  float MulSpecularColor;
  float Padding;
} g_Base;

// 54 matrices of three rows: skin palettes and the copies of a batch.
layout(std140, binding = 3) uniform cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX {
  vec4 Matrix[162];
} g_LocalWorldMatrix;

layout(location = 0) out vec3 vViewPosition;
layout(location = 1) out vec3 vViewNormal;
layout(location = 2) out vec4 vDiffuse;   // lit colour (vertex lighting) or the diffuse source
layout(location = 3) out vec4 vSpecular;  // lit specular (vertex lighting) or the specular source
layout(location = 4) out vec2 vTexcoord;
layout(location = 5) out vec3 vViewTangent;
layout(location = 6) out vec3 vViewBinormal;

vec3 ModelRows3(vec4 r0, vec4 r1, vec4 r2, vec4 v) { return vec3(dot(r0, v), dot(r1, v), dot(r2, v)); }

vec3 ModelToView(vec3 v, float w) {
  return ModelRows3(g_Base.ViewMatrix[0], g_Base.ViewMatrix[1], g_Base.ViewMatrix[2], vec4(v, w));
}

void ModelFinishVertex(vec3 worldPosition, vec3 worldNormal, vec3 worldTangent, vec3 worldBinormal,
                       vec4 color0, vec4 color1, vec2 texcoord) {
#if OUTLINE
  const float normalLength = length(worldNormal);
  if (normalLength > 0.0) worldPosition += worldNormal / normalLength * g_Base.ToonOutLineSize.x;
#endif
  const vec4 view = vec4(ModelToView(worldPosition, 1.0), 1.0);
  const vec4 pixels = vec4(dot(g_Base.ProjectionMatrix[0], view), dot(g_Base.ProjectionMatrix[1], view),
                           dot(g_Base.ProjectionMatrix[2], view), dot(g_Base.ProjectionMatrix[3], view));
  gl_Position = vec4(dot(g_Base.AntiViewportMatrix[0], pixels), dot(g_Base.AntiViewportMatrix[1], pixels),
                     dot(g_Base.AntiViewportMatrix[2], pixels), dot(g_Base.AntiViewportMatrix[3], pixels));
  vViewPosition = view.xyz;
  // Rotation only; a scaled frame's normals are renormalised where used.
  vViewNormal = ModelToView(worldNormal, 0.0);
  vViewTangent = ModelToView(worldTangent, 0.0);
  vViewBinormal = ModelToView(worldBinormal, 0.0);
  vTexcoord = texcoord;
  const vec4 diffuseSource = g_Base.DiffuseSource > 0.5 ? color0 : g_Common.Material.Diffuse;
  const vec4 specularSource = g_Base.SpecularSource > 0.5 ? color1 : g_Common.Material.Specular;
#if VERTEX_LIGHTING && !OUTLINE
  vec3 diffuse, specular, ambient;
  const float normalLength = length(vViewNormal);
  ModelLightTerms(view.xyz, normalLength > 0.0 ? vViewNormal / normalLength : vec3(0.0, 0.0, -1.0), diffuse,
                  specular, ambient);
  vDiffuse = ModelLitColor(diffuseSource, diffuse, ambient);
  vSpecular = vec4(specular * specularSource.rgb, 0.0);
#else
  vDiffuse = diffuseSource;
  vSpecular = specularSource;
#endif
}
