// The Direct3D 11 side of model drawing: device buffers per triangle list,
// the model shaders chosen by their keys, and the draw of one list.
#pragma once
#include "model/VnModel.h"

struct GraphTexture;
struct ID3D11VertexShader;
struct ID3D11InputLayout;

// Keys of the model shaders (shaders/README.md, the model package).
struct ModelShaderKeys {
  int alphaTestVariant;  // -1 none, 0 discard alpha <= reference, 1 the material's comparison
  int vertexType;        // MV1_VERTEX_*
  int normalMap;
  int perPixel;          // 1 per-pixel lighting, 0 per vertex
};

// Everything one triangle list is drawn with.
struct ModelListDraw {
  float world[4][4];               // row-vector world matrix of the list's frame
  float view[4][4], projectionToPixels[4][4], pixelsToDevice[4][4];
  float diffuse[4], specular[4], ambient[4];  // ambient already times the light's, plus emissive
  float power;
  float lightDirection[3];         // view space, towards the scene
  float lightDiffuse[4], lightSpecular[4];
  int alphaTestMode, alphaTestRef;
  const GraphTexture* texture;     // null: untextured
  int cullMode;                    // D3D11_CULL_*
  int blendRow;                    // the blend table row (0 none, 1 alpha)
  int depthWrite;
  int useVertexColor;              // the vertex colour stands for the material diffuse
  ModelShaderKeys keys;
  // Skinned lists: the vertex stream drawn instead of the list's own (null:
  // the list's) and its stride (0: the rigid device vertex).
  void* vertexStream;
  int vertexStride;
};

// Vertex and index buffers of every triangle list; 0 or -1 (logged, nothing kept).
int MV1_D3D11_PrepareBase(ModelBase* base);
void MV1_D3D11_ReleaseBase(ModelBase* base);
// Binds the shaders and input layout for the keys; -1 (logged) when a shader is absent.
int MV1_D3D11_ShaderSetup(const ModelShaderKeys& keys);
// One DrawIndexed of the list; 0, or -1 when it was skipped.
int MV1_D3D11_DrawTriangleList(const BaseTriangleList* list, const ModelListDraw& draw);
// Device objects of the model part that outlive one base (input layouts).
int MV1_D3D11_StartDeviceResources();
void MV1_D3D11_EndDeviceResources();

// ---- Skinned lists (VnModelD3D11Skin.cpp)
// The device vertex: POSITION 0, NORMAL 12, COLOR 0 and 1 at 24 and 28 (RGBA
// bytes), TEXCOORD 0 and 1 at 32 and 48; with a normal map TANGENT 64 and
// BINORMAL 76; then for types 1 and 2 BLENDINDICES 0 (palette slot x 3) and
// BLENDWEIGHT 0, for type 2 BLENDINDICES 1 and BLENDWEIGHT 1. Type 3 has the
// rigid form. Bytes per vertex, or -1 for an unknown type.
int MV1_D3D11_DeviceVertexSize(int vertexType, int normalMap);
// Whether a list's device vertices carry the tangent frame: skinned lists of
// types 1 and 2 whose material has a normal map.
int MV1_D3D11_ListNormalMap(const BaseTriangleList* list);
// The device vertices of a list in that form, the list's bind pose (tracked
// memory the caller frees); null (logged) on failure.
uint8_t* MV1_D3D11_BuildDeviceVertices(const BaseTriangleList* list, int normalMap, size_t* bytes);
// Skinning vertex shader and input layout of a type 1 or 2 key; null (not logged) when absent.
ID3D11VertexShader* MV1_D3D11_SkinVertexShader(const ModelShaderKeys& keys);
ID3D11InputLayout* MV1_D3D11_SkinInputLayout(const ModelShaderKeys& keys);
// A type 1 or 2 list with its palette (world-space skin matrices, slot order)
// in the skinning constant buffer; 0, or -1 when skipped.
int MV1_D3D11_DrawSkinnedList(const BaseTriangleList* list, const Matrix4x3* palette, int slotCount,
                              const ModelListDraw& draw);
// A type 3 list: the instance's CPU copy of its device vertices (made on first
// use) to blend positions and normals into, then its upload and draw.
int MV1_D3D11_BeginSkinFreeList(ModelTriangleList* list, uint8_t** vertices, int* stride);
int MV1_D3D11_DrawSkinFreeList(ModelTriangleList* list, const ModelListDraw& draw);
// Device objects of an instance (the CPU-skinned lists' buffers) and of the skinned part.
void MV1_D3D11_ReleaseInstance(ModelInstance* model);
void MV1_D3D11_EndSkinDeviceResources();
