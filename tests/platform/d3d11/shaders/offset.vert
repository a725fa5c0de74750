#version 450
// Vertex-stage constant buffer at slot 2: an offset added in clip space.
layout(location = 3) in vec3 in_POSITION;
layout(location = 5) in vec4 in_COLOR0;
layout(std140, binding = 2) uniform Offset { vec4 offset; };
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTexcoord;
void main() {
  gl_Position = vec4(in_POSITION, 1.0) + offset;
  vColor = in_COLOR0;
  vTexcoord = vec2(0.0);
}
