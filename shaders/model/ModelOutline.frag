#version 450
// The toon outline: the outline colour (set as the material diffuse), cut by
// the diffuse texture's alpha so that cut-out parts get no outline.
#extension GL_GOOGLE_include_directive : require
#include "ModelPixel.glsl"

layout(binding = 0) uniform sampler2D DiffuseTexture;

void main() {
  ModelWritePixel(vec4(g_Common.Material.Diffuse.rgb,
                       g_Common.Material.Diffuse.a * texture(DiffuseTexture, vTexcoord).a));
}
