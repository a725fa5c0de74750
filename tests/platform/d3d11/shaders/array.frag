#version 450
// Layer 1 of a 2D texture array.
layout(binding = 0) uniform sampler2DArray g_Layers;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexcoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_Layers, vec3(vTexcoord, 1.0)); }
