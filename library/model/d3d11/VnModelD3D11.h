// The Direct3D 11 side of model drawing: device buffers per triangle list,
// the model shaders chosen by their keys, and the draw of one list.
#pragma once
#include "model/VnModel.h"

struct GraphTexture;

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
