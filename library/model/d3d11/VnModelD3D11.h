// The Direct3D 11 side of model drawing: device buffers per triangle list
// (and their batched copies), the model shaders chosen by their keys, the
// instance's draw settings, a mesh's material state and the draws of its
// lists.
#pragma once
#include "model/VnModel.h"
#include "model/d3d11/VnModelD3D11ShaderIndex.h"

struct GraphTexture;

// Keys of the model shaders (VnModelD3D11ShaderIndex.h has the table).
struct ModelShaderKeys {
  int alphaTestVariant;   // 0 discard alpha <= reference, 1 the material's comparison
  int vertexType;         // MV1_VERTEX_*; 3 draws as 0
  int batched;            // rigid copies with a matrix slot each
  int normalMap;
  int pass;               // MV1_PASS_*
  int family;             // material type: 0 normal, 1 toon; others have no shaders
  int multiTextureBlend;  // 0 one texture, else layer 1's blend type + 1
  int lights;             // Graphics_D3D11_LightIndex3 of the lights in use
  int specular;
  int perPixel;           // 1 per-pixel lighting, 0 vertex lighting
};

// One light as the shaders take it: view space, type 0 none.
struct ModelDrawLight {
  int type;
  float position[3], direction[3];
  float diffuse[4], specular[4], ambient[4];
  float range;
  float attenuation[3];
  float cosOuter, cosInner;  // of half the cone angles
  float falloff;
};

// The instance's draw settings and what the camera and the lights give.
struct ModelDrawBegin {
  float view[4][4], projectionToPixels[4][4], pixelsToDevice[4][4];
  int depthTest, depthWrite;
  int depthFunc;  // comparison 1-8, mirrored already for reverse depth
  int depthBias;
  int maxAnisotropy;  // 1-16
  int wireframe;
  int premultipliedAlpha;
  int lightingOn, perPixel;
  int lightCount;
  ModelDrawLight lights[3];  // types non-increasing
  float sceneAmbient[4];
};

// A mesh's material state (per-mesh material state of model drawing).
struct ModelMeshDraw {
  float diffuse[4], specular[4], ambient[4], emissive[4];
  float power;
  float drawColor[4];
  float addColor[4];
  int culling;    // 0 none, 1 back faces, 2 front faces
  int blendRow;   // the blend table row, -1 to keep the current one
  int specularOn;
  int useVertexDiffuse, useVertexSpecular;
  const GraphTexture* texture;        // null: white
  const GraphTexture* normalTexture;  // null: no normal map
  int alphaTestEnable, alphaTestMode, alphaTestRef;
  int family;
  int multiTextureBlend;
  // Toon outline: world width (already at least the minimum in pixels) and colour; width 0 none.
  float outlineWidth;
  float outlineColor[4];
  // Skinned lists (an instance drawn on its own): the world matrix of each
  // skin bone of the mesh's frame; type 3 lists arrive blended already.
  const Matrix4x3* skinBones;
  int skinBoneCount;
};

// Vertex and index buffers of every triangle list, and the batched copies
// when the base draws batched; 0 or -1 (logged, nothing kept).
int MV1_D3D11_PrepareBase(ModelBase* base);
void MV1_D3D11_ReleaseBase(ModelBase* base);
// The batched copies of a base prepared after its load; 0 or -1 (logged).
int MV1_D3D11_PrepareBatchedCopies(ModelBase* base);
// The number of copies one batched draw of the list holds (0: not batched).
int MV1_D3D11_BatchCapacity(const BaseTriangleList* list);
// Binds the shaders and input layout for the keys; -1 (logged) when a shader is absent.
int MV1_D3D11_ShaderSetup(const ModelShaderKeys& keys);
// The instance's settings for the meshes that follow; 0 or -1.
int MV1_D3D11_BeginModelDraw(const ModelDrawBegin& begin);
void MV1_D3D11_EndModelDraw();
// The mesh's material state, then each of its triangle lists for the
// instances whose world matrices of the mesh's frame are given (one matrix
// without batching; batched copies take one matrix each). The number of
// lists drawn.
int MV1_D3D11_DrawMesh(const ModelMesh* mesh, const ModelMeshDraw& draw, const float (*worlds)[4][4],
                       int instanceCount);
// Device objects of the model part that outlive one base (input layouts, the white texture).
int MV1_D3D11_StartDeviceResources();
void MV1_D3D11_EndDeviceResources();
// Draw calls issued by model drawing since the start (benchmarks, tests).
int64_t MV1_D3D11_DrawCallCount();

// ---- Skinned lists
// The device vertex: POSITION 0, NORMAL 12, COLOR 0 and 1 at 24 and 28 (RGBA
// bytes), TEXCOORD 0 and 1 at 32 and 48; with a normal map TANGENT 64 and
// BINORMAL 76; then for types 1 and 2 BLENDINDICES 0 (palette slot x 3) and
// BLENDWEIGHT 0, for type 2 BLENDINDICES 1 and BLENDWEIGHT 1. Type 3 has the
// rigid form. Bytes per vertex, or -1 for an unknown type.
int MV1_D3D11_DeviceVertexSize(int vertexType, int normalMap);
// Whether a list's device vertices carry the tangent frame: its material has
// a normal map and the list is not blended on the CPU (type 3).
int MV1_D3D11_ListNormalMap(const BaseTriangleList* list);
// The device vertices of a list in that form, the list's bind pose (tracked
// memory the caller frees); null (logged) on failure.
uint8_t* MV1_D3D11_BuildDeviceVertices(const BaseTriangleList* list, int normalMap, size_t* bytes);
// The palette of a type 1 or 2 list (the world matrices of its bones, slot
// order) into the skinning constant buffer; 0, or -1 without the buffer.
// A bone outside the frame's list takes meshWorld, so its vertices stay put.
int MV1_D3D11_WriteSkinPalette(const BaseTriangleList* list, const ModelMeshDraw& draw, const float meshWorld[4][4]);
// A type 3 list: the instance's CPU copy of its device vertices (made on
// first use) to blend positions and normals into, and the dynamic buffer
// that copy is uploaded to before each draw (null when it is missing).
int MV1_D3D11_BeginSkinFreeList(ModelTriangleList* list, uint8_t** vertices, int* stride);
struct ID3D11Buffer;
ID3D11Buffer* MV1_D3D11_UploadSkinFreeList(ModelTriangleList* list);
// Device objects of an instance (the CPU-skinned lists' buffers).
void MV1_D3D11_ReleaseInstance(ModelInstance* model);
