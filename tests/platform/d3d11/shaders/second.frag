#version 450
// Texture slot 3 only: checks that slots map to their own units.
layout(binding = 3) uniform sampler2D g_Other;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexcoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_Other, vTexcoord); }
