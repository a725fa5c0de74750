#version 450
// Positions arrive in clip space; colour and texture coordinate pass through.
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 2) in vec2 TEXCOORD0;
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTexcoord;
void main() {
  gl_Position = vec4(POSITION, 1.0);
  vColor = COLOR;
  vTexcoord = TEXCOORD0;
}
