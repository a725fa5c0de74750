// Shared by the model pixel shaders: the pixel base buffer and the end of
// every model pixel: draw colour, add colour, the alpha test and the
// premultiplied form. ALPHA_TEST 0 discards alpha <= AlphaTestRef (a
// reference of -1 / 255 passes everything); 1 keeps what compares true to
// it by AlphaTestCmpMode (the Direct3D comparison 1-8). Both in 8-bit steps.
#include "ModelCommon.glsl"
#ifndef ALPHA_TEST
#define ALPHA_TEST 0
#endif

layout(std140, binding = 1) uniform cbD3D11_CONST_BUFFER_PS_BASE {
  vec4 FactorColor;      // the draw colour: (1, 1, 1, blend parameter x opacity / 255)
  float MulAlphaColor;   // 1: colour leaves premultiplied by alpha
  float AlphaTestRef;
  float Padding0, Padding1;
  int AlphaTestCmpMode;
  int NoLightAngleAttenuation;
  float Padding2, Padding3;
  vec4 IgnoreTextureColor;
  vec4 DrawAddColor;
} g_Base;

layout(location = 0) in vec3 vViewPosition;
layout(location = 1) in vec3 vViewNormal;
layout(location = 2) in vec4 vDiffuse;
layout(location = 3) in vec4 vSpecular;
layout(location = 4) in vec2 vTexcoord;
layout(location = 5) in vec3 vViewTangent;
layout(location = 6) in vec3 vViewBinormal;

layout(location = 0) out vec4 outColor;

bool ModelCompare(float a, float b, int mode) {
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

void ModelWritePixel(vec4 color) {
  color *= g_Base.FactorColor;
  color.rgb = min(color.rgb + g_Base.DrawAddColor.rgb, vec3(1.0));
  const float alpha8 = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);
  const float reference8 = floor(g_Base.AlphaTestRef * 255.0 + 0.5);
#if ALPHA_TEST == 0
  if (alpha8 <= reference8) discard;
#else
  if (!ModelCompare(alpha8, reference8, g_Base.AlphaTestCmpMode)) discard;
#endif
  if (g_Base.MulAlphaColor > 0.5) color.rgb *= color.a;
  outColor = color;
}
