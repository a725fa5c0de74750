#version 450
// Pixel-stage constant buffer at slot 1.
layout(std140, binding = 1) uniform Tint { vec4 tint; vec4 add; };
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexcoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor * tint + add; }
