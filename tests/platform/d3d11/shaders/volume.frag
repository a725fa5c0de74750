#version 450
// A 3D texture sampled at depth 0.75.
layout(binding = 0) uniform sampler3D g_Volume;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexcoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_Volume, vec3(vTexcoord, 0.75)); }
