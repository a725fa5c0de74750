#version 450
// Model pixel shader: the material lit by the directional light (Lambert
// diffuse, Blinn-Phong specular) times the diffuse texture; vertex colours
// stand for the material diffuse where the mesh has them. ALPHA_TEST 0: none; 1: discard alpha <= reference; 2: keep where
// alpha compares to the reference by the material's mode (Direct3D 1-8).
#extension GL_GOOGLE_include_directive : require
#include "ModelCommon.glsl"

layout(binding = 0) uniform sampler2D DiffuseTexture;

layout(location = 0) in vec3 vViewPosition;
layout(location = 1) in vec3 vViewNormal;
layout(location = 2) in vec4 vColor;
layout(location = 3) in vec2 vTexcoord;

layout(location = 0) out vec4 outColor;

bool Compare(float a, float b, int mode) {
  switch (mode) {
    case 1: return false;
    case 2: return a < b;
    case 3: return a == b;
    case 4: return a <= b;
    case 5: return a > b;
    case 6: return a != b;
    case 7: return a >= b;
    default: return true;
  }
}

void main() {
  const vec3 n = normalize(gl_FrontFacing ? vViewNormal : -vViewNormal);
  const vec3 toLight = -normalize(g_Common.LightDirection.xyz);
  const float lambert = max(dot(n, toLight), 0.0);
  const vec3 toEye = normalize(-vViewPosition);
  const vec3 halfway = normalize(toLight + toEye);
  const float power = g_Common.MaterialParams.x;
  const float highlight = power > 0.0 && lambert > 0.0 ? pow(max(dot(n, halfway), 0.0), power) : 0.0;

  vec4 texel = vec4(1.0);
  if (g_Common.MaterialParams.w > 0.5) texel = texture(DiffuseTexture, vTexcoord);
  // A mesh with vertex colours takes them as its diffuse colour (alpha included).
  vec4 diffuse = g_Common.MaterialDiffuse;
  if (g_Common.VertexColorUse.x > 0.5) diffuse = vec4(vColor.rgb, vColor.a * g_Common.MaterialDiffuse.a);
  vec3 lit = g_Common.MaterialAmbient.rgb + diffuse.rgb * g_Common.LightDiffuse.rgb * lambert;
  vec4 color = vec4(min(lit, vec3(1.0)), diffuse.a) * texel;
  color.rgb += g_Common.MaterialSpecular.rgb * g_Common.LightSpecular.rgb * highlight;

  // Eight-bit steps, as the reference is given.
  const float alpha8 = floor(color.a * 255.0 + 0.5);
  const float reference8 = floor(g_Common.MaterialParams.y * 255.0 + 0.5);
#if ALPHA_TEST == 1
  if (alpha8 <= reference8) discard;
#elif ALPHA_TEST == 2
  if (!Compare(alpha8, reference8, int(g_Common.MaterialParams.z))) discard;
#endif
  outColor = vec4(min(color.rgb, vec3(1.0)), color.a);
}
