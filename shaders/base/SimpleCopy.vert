#version 450
// The simple-copy pass: positions arrive in device space. COORDS 2: the
// first and second sources' coordinates; 8: eight sets (the corner-list form).
layout(location = 0) in vec2 POSITION;
layout(location = 1) in vec2 TEXCOORD0;
layout(location = 2) in vec2 TEXCOORD1;
#if COORDS == 8
layout(location = 3) in vec2 TEXCOORD2;
layout(location = 4) in vec2 TEXCOORD3;
layout(location = 5) in vec2 TEXCOORD4;
layout(location = 6) in vec2 TEXCOORD5;
layout(location = 7) in vec2 TEXCOORD6;
layout(location = 8) in vec2 TEXCOORD7;
#endif
layout(location = 0) out vec2 vTexcoord0;
layout(location = 1) out vec2 vTexcoord1;
#if COORDS == 8
layout(location = 2) out vec2 vTexcoord2;
layout(location = 3) out vec2 vTexcoord3;
layout(location = 4) out vec2 vTexcoord4;
layout(location = 5) out vec2 vTexcoord5;
layout(location = 6) out vec2 vTexcoord6;
layout(location = 7) out vec2 vTexcoord7;
#endif
void main() {
  gl_Position = vec4(POSITION, 0.0, 1.0);
  vTexcoord0 = TEXCOORD0;
  vTexcoord1 = TEXCOORD1;
#if COORDS == 8
  vTexcoord2 = TEXCOORD2;
  vTexcoord3 = TEXCOORD3;
  vTexcoord4 = TEXCOORD4;
  vTexcoord5 = TEXCOORD5;
  vTexcoord6 = TEXCOORD6;
  vTexcoord7 = TEXCOORD7;
#endif
}
