// The model shaders' share of cbD3D11_CONST_BUFFER_COMMON (slot 0 of both
// stages): the material of the list being drawn and the one directional
// light, its direction in view space.
layout(std140, binding = 0) uniform cbD3D11_CONST_BUFFER_COMMON {
  vec4 MaterialDiffuse;
  vec4 MaterialSpecular;
  vec4 MaterialAmbient;   // material ambient x light ambient, plus the emissive
  vec4 MaterialParams;    // x power, y alpha-test reference (0-1), z comparison (1-8), w 1 with a texture
  vec4 LightDirection;    // towards the scene, view space
  vec4 LightDiffuse;
  vec4 LightSpecular;
  vec4 VertexColorUse;    // x 1: the vertex colour stands for the material diffuse
} g_Common;
