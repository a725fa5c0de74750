#version 450
// The 2D pixel shaders that stand in for the fixed-function pipeline.
// Switches (all required):
//   TEXTURED     0 untextured, 1 textured
//   BLEND_TYPE   -1 no blend texture; 0 mix, 1 cross-fade through the blend
//                image, 2 modulate by the blend image (textured only)
//   BLEND_CLASS  0-6, the shader blend class of the blend row
//   IGNORE_COLOR 1: the texture gives only its alpha (textured only)
//   ALPHA_OFF    1: the texture's alpha is not used (textured only)
//   ALPHA_TEST   0: keep alpha > AlphaTestRef; 1: compare by AlphaTestCmpMode
layout(std140, binding = 1) uniform cbD3D11_CONST_BUFFER_PS_BASE {
  vec4 FactorColor;
  float MulAlphaColor;
  float AlphaTestRef;
  float Padding0;
  float Padding1;
  int AlphaTestCmpMode;
  int Padding2;  // NoLightAngleAttenuation of the 3D shaders
  int Padding3;
  int Padding4;
  vec4 IgnoreTextureColor;
  vec4 DrawAddColor;
} g_Base;

layout(location = 0) in vec4 vDiffuse;
layout(location = 2) in vec2 vTexcoord0;
layout(location = 3) in vec2 vTexcoord1;
layout(location = 0) out vec4 outColor;

#if TEXTURED
layout(binding = 0) uniform sampler2D g_DiffuseMapTexture;
#if BLEND_TYPE >= 0
layout(binding = 1) uniform sampler2D g_BlendMapTexture;
#endif
#endif

// The fixed pipeline compared 8-bit values; so do these, which also keeps
// a reference of n / 255 from missing a texel of n by a rounding step.
bool AlphaPasses(float alpha) {
  const float a = floor(alpha * 255.0 + 0.5);
  const float ref = floor(g_Base.AlphaTestRef * 255.0 + 0.5);
#if ALPHA_TEST == 0
  return a > ref;
#else
  switch (g_Base.AlphaTestCmpMode) {
    case 1: return false;       // never
    case 2: return a < ref;     // less
    case 3: return a == ref;    // equal
    case 4: return a <= ref;    // less or equal
    case 5: return a > ref;     // greater
    case 6: return a != ref;    // not equal
    case 7: return a >= ref;    // greater or equal
    default: return true;       // always
  }
#endif
}

void main() {
  vec4 texel = vec4(1.0);
#if TEXTURED
  texel = texture(g_DiffuseMapTexture, vTexcoord0);
#if BLEND_TYPE == 0
  texel = mix(texel, texture(g_BlendMapTexture, vTexcoord1), g_Base.FactorColor.a);
#elif BLEND_TYPE == 2
  texel *= texture(g_BlendMapTexture, vTexcoord1);
#endif
#if IGNORE_COLOR
  texel.rgb = vec3(1.0);
#endif
#if ALPHA_OFF
  texel.a = 1.0;
#endif
#if BLEND_TYPE == 1
  // The fade: the blend image's value against a moving threshold; the
  // caller puts the slope in FactorColor.x and the offset in FactorColor.y.
  texel.a *= clamp(texture(g_BlendMapTexture, vTexcoord1).r * g_Base.FactorColor.x + g_Base.FactorColor.y, 0.0, 1.0);
#endif
#endif
  vec4 color = texel * vDiffuse;
  if (!AlphaPasses(color.a)) discard;

#if BLEND_CLASS == 1
  // Multiplying blend: transparent parts must multiply by white.
  color.rgb = mix(vec3(1.0), color.rgb, color.a);
#elif BLEND_CLASS == 2
  color.rgb = vec3(1.0) - color.rgb;
#elif BLEND_CLASS == 3
  color.rgb = min(color.rgb * 4.0, vec3(1.0));
#elif BLEND_CLASS == 4
  // Premultiplied texels: the draw's own alpha still has to scale the colour.
  color.rgb *= vDiffuse.a;
#elif BLEND_CLASS == 5
  color.rgb = (vec3(texel.a) - texel.rgb * vDiffuse.rgb) * vDiffuse.a;
#elif BLEND_CLASS == 6
  color.rgb = min(color.rgb * vDiffuse.a * 4.0, vec3(1.0));
#endif
  outColor = color;
}
