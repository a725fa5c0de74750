#version 450
// Vertex lighting: the vertex shader lit the colour; the diffuse texture
// multiplies it and the specular goes on top.
#extension GL_GOOGLE_include_directive : require
#include "ModelPixel.glsl"

layout(binding = 0) uniform sampler2D DiffuseTexture;

void main() {
  vec4 color = vDiffuse * texture(DiffuseTexture, vTexcoord);
#if USE_SPECULAR
  color.rgb += vSpecular.rgb;
#endif
  ModelWritePixel(color);
}
