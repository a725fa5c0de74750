#version 450
// Mask shaders: what was drawn (slot 0) is brought onto the target through
// the mask (slot 1, second coordinate set), with the copy pass.
//   INVERTED  1: the mask's effect is reversed
//   CHANNEL   -1: binary mask, drawn where red is above one half;
//             0-3: the mask value is channel r, g, b or a and scales alpha
layout(binding = 0) uniform sampler2D g_SrcTexture;
layout(binding = 1) uniform sampler2D g_MaskTexture;
layout(location = 0) in vec2 vTexcoord0;
layout(location = 1) in vec2 vTexcoord1;
layout(location = 0) out vec4 outColor;

void main() {
  const vec4 source = texture(g_SrcTexture, vTexcoord0);
  const vec4 mask = texture(g_MaskTexture, vTexcoord1);
#if CHANNEL < 0
  float value = mask.r > 0.5 ? 1.0 : 0.0;
#else
  float value = mask[CHANNEL];
#endif
#if INVERTED
  value = 1.0 - value;
#endif
#if CHANNEL < 0
  if (value < 0.5) discard;
  outColor = source;
#else
  outColor = vec4(source.rgb, source.a * value);
#endif
}
