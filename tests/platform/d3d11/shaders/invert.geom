#version 450
// Passes triangles through with the colour inverted, proving the stage runs.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec4 vColor[];
layout(location = 1) in vec2 vTexcoord[];
layout(location = 0) out vec4 gColor;
layout(location = 1) out vec2 gTexcoord;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    gColor = vec4(1.0 - vColor[i].rgb, vColor[i].a);
    gTexcoord = vTexcoord[i];
    EmitVertex();
  }
  EndPrimitive();
}
