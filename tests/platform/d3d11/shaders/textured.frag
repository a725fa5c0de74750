#version 450
// Texture slot 0 through sampler slot 0, modulated by the vertex colour.
layout(binding = 0) uniform sampler2D g_Texture;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexcoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_Texture, vTexcoord) * vColor; }
