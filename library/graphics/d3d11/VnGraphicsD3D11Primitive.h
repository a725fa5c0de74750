// The primitive path of the Direct3D 11 backend: every 2D primitive (images,
// image parts, rectangles, lines, glyph quads) is written straight into one
// mapped 64 KiB dynamic vertex buffer and drawn with one draw call when a
// state change, a target change, a clear or a present forces it out. The
// draw settings (blend mode, draw bright, alpha test, textures) become
// device state and a pixel-shader variant in ApplyDrawSettings and
// SetupFixedFunctionShader. Vertex arrays given whole go through the common
// vertex and index buffers instead.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "graphics/d3d11/VnGraphicsD3D11Link.h"

constexpr int kBatchBufferBytes = 65536;
constexpr int kCommonIndexChunk = 1000;  // indices per strip draw

#define VN_VERTEXTYPE_2D 0
#define VN_VERTEXTYPE_3D 1

#define VN_TEXTUREMODE_NONE 0
#define VN_TEXTUREMODE_ONE 1
#define VN_TEXTUREMODE_BLEND 2  // source texture plus blend texture

// ApplyDrawSettings flags: what the draw uses.
#define VN_DRAWFLAG_ALPHA_BLEND 0x1
#define VN_DRAWFLAG_ALPHA_CHANNEL 0x2
#define VN_DRAWFLAG_FOG 0x80
#define VN_DRAWFLAG_NO_2D_SHADER 0x100
#define VN_DRAWFLAG_LIGHTING 0x200
#define VN_DRAWFLAG_MUL_SPECULAR 0x400
#define VN_DRAWFLAG_DEPTH_3D 0x800
#define VN_DRAWFLAG_STAGE_ADDRESSING 0x1000
#define VN_DRAWFLAG_CULLING 0x4000
#define VN_DRAWFLAG_TEXTURE 0x8000
#define VN_DRAWFLAG_TEXTURE_ALPHA 0x10000
#define VN_DRAWFLAG_TEXTURE_ALPHATEST 0x20000
#define VN_DRAWFLAGS_IMMEDIATE_2D 0x5000
#define VN_DRAWFLAGS_IMMEDIATE_3D 0x5880

// 2D vertices as the standard layouts 0, 1 and 2 take them.
struct Vertex2D {
  float x, y, z, rhw;
  uint32_t color;
};
struct Vertex2DTextured {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};
struct Vertex2DBlend {
  float x, y, z, rhw;
  uint32_t color;
  uint32_t specular;
  float u, v;
  float u2, v2;
};
static_assert(sizeof(Vertex2D) == 20 && sizeof(Vertex2DTextured) == 28 && sizeof(Vertex2DBlend) == 40,
              "vertex sizes of the standard layouts");

// One texture piece of an image, placed relative to the draw position:
// the rectangle it covers in pixels and its texture coordinates.
struct D3D11ImagePiece {
  ID3D11ShaderResourceView* view;
  float left, top, right, bottom;
  float u0, v0, u1, v1;
};
struct D3D11Image {
  const D3D11ImagePiece* pieces;
  int pieceCount;
  int textureFlags;  // VN_DRAWFLAG_TEXTURE_ALPHA / _ALPHATEST of the texture
};

struct D3D11PrimitiveBatchRecord {
  ID3D11Buffer* buffer;            // 64 KiB, dynamic, CPU write
  unsigned char* mapped;           // write-discard base while mapped
  int writeOffset;                 // bytes from the base
  int vertexCount;
  int vertexType;                  // VN_VERTEXTYPE_*
  int textureMode;                 // VN_TEXTUREMODE_*
  D3D11_PRIMITIVE_TOPOLOGY topology;
  int invisible;                   // cross-fade fully transparent: thrown away
  uint32_t vertexColor;            // bright and alpha in the device's colour order
  int flushing;                    // a flush is drawing (setters call back in)
  ID3D11Buffer* commonVertexBuffer;
  int commonVertexBytes;
  ID3D11Buffer* commonIndexBuffer;
  int commonIndexBytes;
  DXGI_FORMAT commonIndexFormat;
  int flushCount;                  // batches drawn, for diagnostics
  int discardCount;                // invisible batches thrown away
};
extern D3D11PrimitiveBatchRecord D3D11Batch;

// What ApplyDrawSettings last decided and what SetupFixedFunctionShader
// bound; compared so that an unchanged draw costs a few comparisons.
struct D3D11DrawSettingsRecord {
  GraphicsDrawInput input;            // the draw state of the last change
  int inputChanged;                // the screen layer changed the draw state
  int lastFlags;
  int lastFlagsValid;
  int textureAlphaUsed;
  int alphaTestTexture;
  ID3D11ShaderResourceView* texture;  // bound to pixel slot 0
  int blendRow;                    // chosen row
  int alphaTestFunction;           // chosen function (D3D11_COMPARISON_*, 0 = none)
  int alphaTestIndex;
  int pixelShaderIndex;            // entry of the untextured or textured group
  int pixelShaderTextured;
  int lighting;
  int shaderChosen;                // a choice was made since the last reset
};
extern D3D11DrawSettingsRecord D3D11DrawSettings;

// ---- Life cycle (backend start and end)
int CreatePrimitiveBuffers();
void ReleasePrimitiveBuffers();

// ---- The batch
// Draws what the batch holds and maps it again. type: the new vertex type,
// or -1 to keep it. -1 without a device or when the draw fails.
int FlushPrimitiveBatch(int type);
// Makes the batch take vertices of this type, texture mode and topology,
// flushing what it holds for another kind.
int BeginPrimitiveBatch(int vertexType, int textureMode, D3D11_PRIMITIVE_TOPOLOGY topology);
// Room for count vertices of the batch's layout at the cursor (flushing
// first when they would pass the capacity); null without a device.
void* ReservePrimitiveVertices(int count);
void CommitPrimitiveVertices(int count);
// Vertex size and capacity of a standard layout.
int PrimitiveLayoutOf(int vertexType, int textureMode);
int PrimitiveVertexSize(int layout);
int PrimitiveBatchCapacity(int layout);

// ---- Draw settings
int ApplyDrawSettings(int flags);
int SetupFixedFunctionShader();
// Binds a texture to pixel slot 0 for the batch, flushing when it changes.
void BindBatchTexture(ID3D11ShaderResourceView* view);
// The vertex colour of a coloured primitive: the colour times the draw
// bright, with the alpha of the blend parameter.
uint32_t PrimitiveVertexColor(int red, int green, int blue);

// ---- Drawing
// The table's entries: quads of one texture, untextured primitives, the
// batch flush, the camera's matrices.
int Graphics_D3D11_DrawImageQuads(const GraphTexture* texture, const void* vertices, int count, int flags);
int Graphics_D3D11_DrawColoredPrimitives(int lines, const float* xy, int pointCount, int red, int green, int blue);
void Graphics_D3D11_FlushPrimitiveBatch();
void Graphics_D3D11_SetTransform(int kind, const Mat4f& matrix);
void Graphics_D3D11_SetDrawInput(const GraphicsDrawInput& input, int colourOnly);
int DrawImageQuads(const D3D11Image& image, float x, float y, int flags);
// Untextured 2D geometry into the batch: triangles (a multiple of 3) or
// lines (a multiple of 2) of one colour, modulated by the draw bright.
int DrawUntexturedBatched(D3D11_PRIMITIVE_TOPOLOGY topology, const float* xy, int vertexCount, int red, int green,
                          int blue);
// Whole vertex arrays through the common vertex buffer, drawn at once.
// texture: sampled by the draw (the textured layout), or null.
int DrawPrimitiveImmediate(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices, int count,
                           ID3D11ShaderResourceView* texture, int flags);
// A grid of columns x rows cells, its (columns + 1) x (rows + 1) vertices
// row by row, as triangle strips (one per row) indexed in chunks of at
// most 1000 indices.
int DrawStripIndexed(int vertexType, const void* vertices, int columns, int rows, ID3D11ShaderResourceView* texture,
                     int flags);
int EnsureCommonVertexBuffer(int bytes);
int EnsureCommonIndexBuffer(int bytes, DXGI_FORMAT format);
