#version 450
// Integer vertex input: blend indices shown as colour (index / 255).
layout(location = 0) in vec2 POSITION;
layout(location = 1) in uvec4 BLENDINDICES;
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTexcoord;
void main() {
  gl_Position = vec4(POSITION, 0.5, 1.0);
  vColor = vec4(BLENDINDICES) / 255.0;
  vTexcoord = vec2(0.0);
}
