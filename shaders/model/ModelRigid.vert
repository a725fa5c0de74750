#version 450
// Rigid triangle lists: local positions through LocalWorldMatrix, the view
// and the projection to pixels, then AntiViewportMatrix to the device, as the
// 3D layouts of the standard shaders do. Lighting is per pixel: the view-space
// position and normal go to the pixel shader.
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

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR0;
layout(location = 3) in vec2 TEXCOORD0;

layout(location = 0) out vec3 vViewPosition;
layout(location = 1) out vec3 vViewNormal;
layout(location = 2) out vec4 vColor;
layout(location = 3) out vec2 vTexcoord;

void main() {
  const vec4 p = vec4(POSITION, 1.0);
  const vec4 world = vec4(dot(g_Base.LocalWorldMatrix[0], p), dot(g_Base.LocalWorldMatrix[1], p),
                          dot(g_Base.LocalWorldMatrix[2], p), 1.0);
  const vec4 view = vec4(dot(g_Base.ViewMatrix[0], world), dot(g_Base.ViewMatrix[1], world),
                         dot(g_Base.ViewMatrix[2], world), 1.0);
  const vec4 pixels = vec4(dot(g_Base.ProjectionMatrix[0], view), dot(g_Base.ProjectionMatrix[1], view),
                           dot(g_Base.ProjectionMatrix[2], view), dot(g_Base.ProjectionMatrix[3], view));
  gl_Position = vec4(dot(g_Base.AntiViewportMatrix[0], pixels), dot(g_Base.AntiViewportMatrix[1], pixels),
                     dot(g_Base.AntiViewportMatrix[2], pixels), dot(g_Base.AntiViewportMatrix[3], pixels));
  // Normals take the rotation part only; the scale is undone per pixel.
  const vec4 n = vec4(NORMAL, 0.0);
  const vec3 worldNormal = vec3(dot(g_Base.LocalWorldMatrix[0], n), dot(g_Base.LocalWorldMatrix[1], n),
                                dot(g_Base.LocalWorldMatrix[2], n));
  const vec4 wn = vec4(worldNormal, 0.0);
  vViewNormal = vec3(dot(g_Base.ViewMatrix[0], wn), dot(g_Base.ViewMatrix[1], wn), dot(g_Base.ViewMatrix[2], wn));
  vViewPosition = view.xyz;
  vColor = COLOR0;
  vTexcoord = TEXCOORD0;
}
