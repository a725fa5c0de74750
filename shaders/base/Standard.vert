#version 450
// The standard vertex shaders, one per vertex layout (LAYOUT 0-7). 2D
// positions arrive in pixels of the draw target; 3D ones in local space.
// Both leave through AntiViewportMatrix, the inverse of the draw area's
// viewport, so that 2D and 3D share pixel coordinates.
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

#if LAYOUT == 0 || LAYOUT == 1
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec4 COLOR;
#if LAYOUT == 1
layout(location = 2) in vec2 TEXCOORD0;
#endif
#elif LAYOUT == 2 || LAYOUT == 7
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec4 COLOR0;
layout(location = 2) in vec4 COLOR1;
layout(location = 3) in vec2 TEXCOORD0;
layout(location = 4) in vec2 TEXCOORD1;
#elif LAYOUT == 3 || LAYOUT == 4
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 COLOR;
#if LAYOUT == 4
layout(location = 2) in vec2 TEXCOORD0;
#endif
#elif LAYOUT == 5
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR0;
layout(location = 3) in vec4 COLOR1;
layout(location = 4) in vec2 TEXCOORD0;
layout(location = 5) in vec2 TEXCOORD1;
#elif LAYOUT == 6
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 POSITION1;
layout(location = 2) in vec3 NORMAL;
layout(location = 3) in vec3 TANGENT;
layout(location = 4) in vec3 BINORMAL;
layout(location = 5) in vec4 COLOR0;
layout(location = 6) in vec4 COLOR1;
layout(location = 7) in vec2 TEXCOORD0;
layout(location = 8) in vec2 TEXCOORD1;
#else
#error LAYOUT must be 0-7
#endif
// Layouts 5 and 6 carry normals and the tangent frame for the lit 3D
// shaders; the standard form draws them unlit.

// Every standard shader writes the same interface, so that any 2D pixel
// shader can follow any of them.
layout(location = 0) out vec4 vDiffuse;
layout(location = 1) out vec4 vSpecular;
layout(location = 2) out vec2 vTexcoord0;
layout(location = 3) out vec2 vTexcoord1;

// Matrix slots hold one column of the row-vector matrix per row.
vec4 ToDevice(vec4 pixels) {
  return vec4(dot(g_Base.AntiViewportMatrix[0], pixels), dot(g_Base.AntiViewportMatrix[1], pixels),
              dot(g_Base.AntiViewportMatrix[2], pixels), dot(g_Base.AntiViewportMatrix[3], pixels));
}

vec4 LocalToPixels(vec3 local) {
  const vec4 p = vec4(local, 1.0);
  const vec4 world = vec4(dot(g_Base.LocalWorldMatrix[0], p), dot(g_Base.LocalWorldMatrix[1], p),
                          dot(g_Base.LocalWorldMatrix[2], p), 1.0);
  const vec4 view = vec4(dot(g_Base.ViewMatrix[0], world), dot(g_Base.ViewMatrix[1], world),
                         dot(g_Base.ViewMatrix[2], world), 1.0);
  return vec4(dot(g_Base.ProjectionMatrix[0], view), dot(g_Base.ProjectionMatrix[1], view),
              dot(g_Base.ProjectionMatrix[2], view), dot(g_Base.ProjectionMatrix[3], view));
}

void main() {
  vSpecular = vec4(0.0);
  vTexcoord0 = vec2(0.0);
  vTexcoord1 = vec2(0.0);
#if LAYOUT <= 2 || LAYOUT == 7
  // rhw (w) is 1 for the library's 2D vertices; the position is used as a point.
  gl_Position = ToDevice(vec4(POSITION.xyz, 1.0));
#else
  gl_Position = ToDevice(LocalToPixels(POSITION));
#endif
#if LAYOUT == 0 || LAYOUT == 1 || LAYOUT == 3 || LAYOUT == 4
  vDiffuse = COLOR;
#else
  vDiffuse = COLOR0;
  vSpecular = COLOR1;
#endif
#if LAYOUT == 1 || LAYOUT == 4
  vTexcoord0 = TEXCOORD0;
#elif LAYOUT == 2 || LAYOUT == 5 || LAYOUT == 6 || LAYOUT == 7
  vTexcoord0 = TEXCOORD0;
  vTexcoord1 = TEXCOORD1;
#endif
}
