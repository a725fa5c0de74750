// How each DXGI format is stored, uploaded, read back and fed to vertex
// inputs in OpenGL.
#pragma once

#include <d3d11.h>

#include "gl_api.h"

namespace vn::d3d {

enum FormatKind : uint8_t { kFloatLike, kUint, kSint, kDepth, kDepthStencil, kTypeless };

enum FormatFlag : uint16_t {
  kFmtTexture = 1 << 0,       // can back a texture
  kFmtRender = 1 << 1,        // colour-renderable
  kFmtBlend = 1 << 2,         // blendable when renderable
  kFmtSrgb = 1 << 3,
  kFmtCompressed = 1 << 4,    // 4 x 4 blocks
  kFmtAlphaOne = 1 << 5,      // an X channel: reads as 1
  kFmtVertex = 1 << 6,        // usable as a vertex element
  kFmtIndex = 1 << 7,
  kFmtS3tc = 1 << 8,          // needs EXT_texture_compression_s3tc
  kFmtBptc = 1 << 9,          // needs ARB_texture_compression_bptc
  kFmtMultisample = 1 << 10,  // may be multisampled
};

struct FormatInfo {
  DXGI_FORMAT format;
  GLenum internalFormat;  // storage; 0 for formats that back no texture
  GLenum pixelFormat;     // client-side layout for uploads and read-back
  GLenum pixelType;
  uint8_t bytes;          // per pixel, or per 4 x 4 block when compressed
  FormatKind kind;
  uint16_t flags;
  // Vertex element form.
  GLint vertexSize;       // component count, or GL_BGRA
  GLenum vertexType;
  bool vertexNormalized;
  const char* name;
};

// Null for formats this stand-in does not know.
const FormatInfo* FindFormat(DXGI_FORMAT format);

// The storage format of a typeless or depth family for the given bind flags.
GLenum StorageFormat(const FormatInfo& info, UINT bindFlags);

// Bytes of one row (of blocks when compressed) and the number of rows.
UINT RowPitchOf(const FormatInfo& info, UINT width);
UINT RowCountOf(const FormatInfo& info, UINT height);

// True when two formats belong to the same family and may view each other.
bool FormatsCompatible(const FormatInfo& resource, const FormatInfo& view);

}  // namespace vn::d3d
