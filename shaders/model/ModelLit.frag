#version 450
// Per-pixel lighting: the enabled lights at the pixel (ModelCommon.glsl),
// the diffuse texture times the lit colour, specular on top. NORMAL_MAP 1
// takes the normal from the normal map (slot 1) in the vertex's tangent
// frame. FAMILY 1 (toon) lights in bands.
#extension GL_GOOGLE_include_directive : require
#ifndef NORMAL_MAP
#define NORMAL_MAP 0
#endif
#include "ModelPixel.glsl"

layout(binding = 0) uniform sampler2D DiffuseTexture;
#if NORMAL_MAP
layout(binding = 1) uniform sampler2D NormalTexture;
#endif

void main() {
  vec3 n = vViewNormal;
#if NORMAL_MAP
  const vec3 m = texture(NormalTexture, vTexcoord).xyz * 2.0 - 1.0;
  n = m.x * vViewTangent + m.y * vViewBinormal + m.z * vViewNormal;
#endif
  const float normalLength = length(n);
  n = normalLength > 0.0 ? n / normalLength : vec3(0.0, 0.0, -1.0);
  if (!gl_FrontFacing) n = -n;
  vec3 diffuse, specular, ambient;
  ModelLightTerms(vViewPosition, n, diffuse, specular, ambient);
  vec4 color = ModelLitColor(vDiffuse, diffuse, ambient);
  // Unbound (untextured) reads white: the pipeline binds a white texture.
  color *= texture(DiffuseTexture, vTexcoord);
#if USE_SPECULAR
  if (g_Common.Material.TypeParam2 < 0.5) color.rgb += specular * vSpecular.rgb;
#endif
  ModelWritePixel(color);
}
