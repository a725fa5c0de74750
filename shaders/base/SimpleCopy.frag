#version 450
// The plain copy: the first source as it is, alpha included.
layout(binding = 0) uniform sampler2D g_SrcTexture;
layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_SrcTexture, vTexcoord0); }
