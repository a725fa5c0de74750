#version 450
// The simple-copy pass: positions arrive in device space; the two
// coordinate sets address the first and the second source.
layout(location = 0) in vec2 POSITION;
layout(location = 1) in vec2 TEXCOORD0;
layout(location = 2) in vec2 TEXCOORD1;
layout(location = 0) out vec2 vTexcoord0;
layout(location = 1) out vec2 vTexcoord1;
void main() {
  gl_Position = vec4(POSITION, 0.0, 1.0);
  vTexcoord0 = TEXCOORD0;
  vTexcoord1 = TEXCOORD1;
}
