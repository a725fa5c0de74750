// Where each model shader sits in the model package: the groups and the
// index formulas over the setup's keys. The package generator builds the
// entries from the same formulas (shaders/README.md shows the table).
#pragma once

// Groups of the model package used by the model renderer.
enum ModelShaderGroup {
  MV1_SHADER_GROUP_PIXEL_LIT_VS = 2,    // per-pixel path vertex shaders (all passes)
  MV1_SHADER_GROUP_VERTEX_LIT_VS = 10,  // vertex-lighting path vertex shaders
  MV1_SHADER_GROUP_VERTEX_LIT_PS = 11,  // vertex-lighting path pixel shaders
  MV1_SHADER_GROUP_OUTLINE_PS = 13,     // toon outline pixel shaders
  MV1_SHADER_GROUP_PIXEL_LIT_PS = 15,   // per-pixel path pixel shaders
  MV1_SHADER_GROUP_MULTITEX_PS = 17,    // multi-texture blends (none drawn yet)
};

// Passes of a triangle list.
enum { MV1_PASS_NORMAL = 0, MV1_PASS_OUTLINE = 1, MV1_PASS_SHADOW = 2, MV1_PASS_COUNT = 3 };

// Vertex kinds of the vertex shaders: the three vertex types and the rigid
// copies of batched drawing, which carry their copy's matrix slot.
enum { MV1_VERTEX_KIND_RIGID = 0, MV1_VERTEX_KIND_SKIN4 = 1, MV1_VERTEX_KIND_SKIN8 = 2,
       MV1_VERTEX_KIND_BATCHED = 3, MV1_VERTEX_KIND_COUNT = 4 };

constexpr int kModelLightCombinations = 20;  // Graphics_D3D11_LightIndex3
constexpr int kModelFamilies = 2;            // 0 normal, 1 toon

// Per-pixel path vertex shader: ((pass x 4 + kind) x 2 + normal map); 24 of 192.
constexpr int ModelPixelLitVertexIndex(int pass, int kind, int normalMap) {
  return (pass * MV1_VERTEX_KIND_COUNT + kind) * 2 + normalMap;
}
// Vertex-lighting path vertex shader: ((normal map x 4 + kind) x 20 + lights) x 2
// + specular; 320 of 960 (normal maps need the per-pixel path: absent).
constexpr int ModelVertexLitVertexIndex(int normalMap, int kind, int lights, int specular) {
  return ((normalMap * MV1_VERTEX_KIND_COUNT + kind) * kModelLightCombinations + lights) * 2 + specular;
}
// Per-pixel path pixel shader: ((((family x 20 + lights) x 2 + specular) x 2
// + normal map) x 2 + alpha-test variant); all 320.
constexpr int ModelPixelLitPixelIndex(int family, int lights, int specular, int normalMap, int alphaTest) {
  return (((family * kModelLightCombinations + lights) * 2 + specular) * 2 + normalMap) * 2 + alphaTest;
}
// Vertex-lighting path pixel shader: (family x 2 + specular) x 2 + alpha test; 8 of 24.
constexpr int ModelVertexLitPixelIndex(int family, int specular, int alphaTest) {
  return (family * 2 + specular) * 2 + alphaTest;
}
// Outline pixel shader: the alpha-test variant; 2 of 8.
constexpr int ModelOutlinePixelIndex(int alphaTest) { return alphaTest; }
// Multi-texture pixel shader: ((layer-1 blend + 1) x 2 + per pixel) x 2 + alpha test.
constexpr int ModelMultiTexturePixelIndex(int layerBlend, int perPixel, int alphaTest) {
  return (layerBlend * 2 + perPixel) * 2 + alphaTest;
}
