// The Direct3D 11 backend's shaders: the embedded shader packages and the
// device shaders made from them, the shared constant buffers and the
// standard input layouts. The primitive path and the model setup choose
// their shaders through the accessors below.
//
// Start and end (backend hooks):
//   CreateBaseShaders()        expands the base, filter and named packages and
//                              creates all 259 base shaders; 0 or -1.
//   CreateConstantBuffers()    the seven library-wide constant buffers.
//   CreateInputLayouts()       the ten standard layouts.
//   ReleaseBaseShaders(), ReleaseConstantBuffers(), ReleaseInputLayouts(),
//   ReleaseShaderPackages().
//
// 2D vertex shader contract (layouts 0, 1, 2, 7): POSITION (x, y, z, rhw) is
// in pixels of the draw target; clip = (dot(M0, p), dot(M1, p), dot(M2, p),
// dot(M3, p)) with p = (x, y, z, 1) and M0..M3 the rows of
// `AntiViewportMatrix` in the vertex base buffer (each row one column of the
// library's row-vector matrix). COLOR is the diffuse colour, TEXCOORD passed.
// 3D layouts (3-6): p is taken through `LocalWorldMatrix`, `ViewMatrix`
// (4 x 3 slots), `ProjectionMatrix` (projection x camera viewport, to
// pixels) and then `AntiViewportMatrix`.
//
// Pixel shader variants of the 2D path (shaders/README.md says what each
// computes):
//   untextured  index = class x 2 + alphaTest
//   textured    index = blockBase + ((class x 4 + (ignoreColor ? 2 : 0) + alphaOff) x 2 + alphaTest),
//               blockBase 0 for one texture, 56 x (blendType + 1) with a blend texture.
//   alphaTest 0: discard unless alpha > AlphaTestRef (a negative reference
//   disables it); 1: keep when alpha compares to AlphaTestRef by
//   AlphaTestCmpMode (D3D11_COMPARISON_*). Both compare 8-bit steps.
#pragma once

#include <d3d11.h>

#include <cstdint>

// ---- Package sizes and groups
#define D3D11_BASE_SHADER_COUNT 259
#define D3D11_STANDARD_VS_COUNT 8
#define D3D11_UNTEXTURED_PS_COUNT 14
#define D3D11_TEXTURED_PS_COUNT 224
#define D3D11_TEXTURED_PS_BLOCK 56  // one texture, then blend types 0, 1, 2
#define D3D11_MASK_PS_GROUP_COUNT 4
#define D3D11_BLEND_CLASS_COUNT 7
#define D3D11_FILTER_SHADER_COUNT 512
#define D3D11_3D_SHADER_COUNT 2822
#define D3D11_MODEL_SHADER_COUNT 2476
#define D3D11_3D_SHADER_GROUP_COUNT 8
#define D3D11_MODEL_SHADER_GROUP_COUNT 18
#define D3D11_BASE_SHADER_GROUP_COUNT 10

enum D3D11ShaderStage { D3D11_SHADER_VERTEX = 0, D3D11_SHADER_PIXEL = 1 };

struct D3D11PackageGroup {
  int count;
  int stage;  // D3D11ShaderStage
};

// Groups in storage order. The generator of the packages reads the same
// tables, so the runtime and the build cannot disagree.
extern const D3D11PackageGroup kD3D11BaseShaderGroups[D3D11_BASE_SHADER_GROUP_COUNT];
extern const D3D11PackageGroup kD3D11Shader3DGroups[D3D11_3D_SHADER_GROUP_COUNT];
extern const D3D11PackageGroup kD3D11ModelShaderGroups[D3D11_MODEL_SHADER_GROUP_COUNT];

enum D3D11BaseShaderGroup {
  D3D11_BASE_STANDARD_VS,
  D3D11_BASE_UNTEXTURED_PS,
  D3D11_BASE_TEXTURED_PS,
  D3D11_BASE_MASK_PS,
  D3D11_BASE_INVERSE_MASK_PS,
  D3D11_BASE_MASK_GROUP_PS,
  D3D11_BASE_INVERSE_MASK_GROUP_PS,
  D3D11_BASE_COPY_VS,
  D3D11_BASE_COPY8_VS,
  D3D11_BASE_COPY_PS,
};

// One shader's bytecode in an expanded package; null code = absent variant.
struct D3D11ShaderEntry {
  const void* code;
  int size;
};

// A group of entries with the device shaders created from them.
struct D3D11ShaderGroup {
  int count;
  int stage;
  D3D11ShaderEntry* entries;
  ID3D11VertexShader** vertexShaders;  // vertex groups
  ID3D11PixelShader** pixelShaders;    // pixel groups
};

// ---- Packages
int ExpandShaderPackages();
void ReleaseShaderPackages();
// Lazily, under their own lock (the loading thread may get here); 0 or -1.
int Expand3DShaderPackage();
int ExpandModelShaderPackage();
void Release3DShaderPackage();
void ReleaseModelShaderPackage();
// The steps of an expansion: a package text decoded into a tracked block
// (freed with VN_FREE) whose size is returned, or -1; and the entries of an
// expanded package's size table (absent ones null), 0, or -1 when the table
// or its sizes run past the block.
int64_t DecodeShaderPackageText(const char* text, void** image);
int FillShaderEntries(const void* image, int64_t imageSize, int count, D3D11ShaderEntry* entries);
// Groups of the packages (null index out of range).
D3D11ShaderGroup* Graphics_D3D11_BaseShaderGroup(int group);
D3D11ShaderGroup* Graphics_D3D11_FilterShaderGroup();
D3D11ShaderGroup* Graphics_D3D11_3DShaderGroup(int group);
D3D11ShaderGroup* Graphics_D3D11_ModelShaderGroup(int group);
// The named package opened as an in-memory archive; null until expanded.
struct Archive;
Archive* Graphics_D3D11_NamedShaderArchive();

// Light-type combinations (types 0-3 per slot, non-increasing from slot 0).
// Index tables of three lights, of two lights, and of three lights whose
// types are 0, 1 or 3 (type 2 counts as 3); -1 for combinations outside.
#define D3D11_LIGHT_COMBINATIONS_3 20
#define D3D11_LIGHT_COMBINATIONS_2 10
#define D3D11_LIGHT_COMBINATIONS_3_NO_SPOT 10
int Graphics_D3D11_LightIndex3(int type0, int type1, int type2);
int Graphics_D3D11_LightIndex2(int type0, int type1);
int Graphics_D3D11_LightIndex3NoSpot(int type0, int type1, int type2);
// Back from an index: the types of the three (or two) slots; -1 when out of range.
int Graphics_D3D11_LightTypes3(int index, int types[3]);
int Graphics_D3D11_LightTypes2(int index, int types[2]);
int Graphics_D3D11_LightTypes3NoSpot(int index, int types[3]);

// ---- Device shaders
int CreateBaseShaders();
void ReleaseBaseShaders();
// Created on first use and kept in the group's object array; null for an
// absent entry or a failed creation.
ID3D11VertexShader* Graphics_D3D11_LazyVertexShader(D3D11ShaderGroup* group, int index);
ID3D11PixelShader* Graphics_D3D11_LazyPixelShader(D3D11ShaderGroup* group, int index);
// The 3D draw's forms: a failure logs the 3D setup message.
ID3D11VertexShader* Graphics_D3D11_3DVertexShader(int group, int index);
ID3D11PixelShader* Graphics_D3D11_3DPixelShader(int group, int index);

// Base shaders by what they are (null before CreateBaseShaders).
ID3D11VertexShader* Graphics_D3D11_StandardVertexShader(int layout);  // 0-7
ID3D11PixelShader* Graphics_D3D11_UntexturedPixelShader(int index);   // 0-13
ID3D11PixelShader* Graphics_D3D11_TexturedPixelShader(int index);     // 0-223
// index -1: the single mask shader (drawn where the mask's red is above
// one half); 0-3: the mask value is channel index (r, g, b, a) and scales alpha.
ID3D11PixelShader* Graphics_D3D11_MaskPixelShader(int inverted, int index);
ID3D11VertexShader* Graphics_D3D11_CopyVertexShader(int eightCoordinates);
ID3D11PixelShader* Graphics_D3D11_CopyPixelShader();
// Variant numbers; -1 for arguments out of range.
int Graphics_D3D11_UntexturedShaderIndex(int blendClass, int alphaTestIndex);
int Graphics_D3D11_TexturedShaderIndex(int blendType, int blendClass, int ignoreTextureColor, int alphaOff,
                                       int alphaTestIndex);  // blendType -1: no blend texture

// ---- Constant buffers
enum D3D11ConstantBufferId {
  D3D11_CONST_BUFFER_COMMON,
  D3D11_CONST_BUFFER_VS_BASE,
  D3D11_CONST_BUFFER_VS_OTHERMATRIX,
  D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX,
  D3D11_CONST_BUFFER_PS_BASE,
  D3D11_CONST_BUFFER_PS_SHADOWMAP,
  D3D11_CONST_BUFFER_PS_FILTER,
  D3D11_CONST_BUFFER_COUNT
};

struct D3D11ConstantBuffer {
  int size;
  ID3D11Buffer* buffer;
  void* cpu;    // the CPU copy, size bytes right behind the record
  int changed;  // the CPU copy differs from the device buffer
  D3D11ConstantBuffer* previous;
  D3D11ConstantBuffer* next;
};

// The CPU copy of `cbD3D11_CONST_BUFFER_VS_BASE` (`g_Base`, vertex slot 1).
struct D3D11VertexBaseConstants {
  float AntiViewportMatrix[4][4];  // rows = columns of the row-vector matrix
  float ProjectionMatrix[4][4];
  float ViewMatrix[3][4];
  float LocalWorldMatrix[3][4];
  float ToonOutLineSize[4];
  float DiffuseSource;
  float SpecularSource;
  float MulSpecularColor;
  float padding;
};
static_assert(sizeof(D3D11VertexBaseConstants) == 256);

// The CPU copy of `cbD3D11_CONST_BUFFER_PS_BASE` (`g_Base`, pixel slot 1).
struct D3D11PixelBaseConstants {
  float FactorColor[4];
  float MulAlphaColor;
  float AlphaTestRef;  // reference / 255; -1 / 255 passes everything
  float padding0[2];
  int32_t AlphaTestCmpMode;  // D3D11_COMPARISON_* for alpha-test variant 1
  int32_t NoLightAngleAttenuation;
  float padding1[2];
  float IgnoreTextureColor[4];
  float DrawAddColor[4];
};
static_assert(sizeof(D3D11PixelBaseConstants) == 80);

// The record, or null; a size that is not a multiple of 16 is refused.
D3D11ConstantBuffer* CreateConstantBuffer(int size);
void ReleaseConstantBuffer(D3D11ConstantBuffer* buffer);
// Uploads the CPU copy when it changed; 0 or -1.
int UpdateConstantBuffer(D3D11ConstantBuffer* buffer);
// The library-wide buffers (null before CreateConstantBuffers).
D3D11ConstantBuffer* Graphics_D3D11_ConstantBuffer(int id);
// The seven in the order the draws check them: common, vertex base, other
// matrices, local world matrices, pixel base, shadow map, pixel slot 3.
int Graphics_D3D11_UpdateConstantBuffers();
// The number of buffers alive in the list.
int Graphics_D3D11_ConstantBufferCount();
int CreateConstantBuffers();
void ReleaseConstantBuffers();

// ---- Input layouts
#define D3D11_STANDARD_LAYOUT_COUNT 8
int CreateInputLayouts();
void ReleaseInputLayouts();
ID3D11InputLayout* Graphics_D3D11_StandardInputLayout(int layout);  // 0-7
ID3D11InputLayout* Graphics_D3D11_CopyInputLayout(int eightCoordinates);
int Graphics_D3D11_StandardVertexSize(int layout);  // bytes, or -1
