/*
 * Translates D3D11 formats into their OpenGL equivalents and answers size and compatibility
 * questions about them. A constant table holds one row per supported DXGI_FORMAT, and FindFormat
 * turns a format number into a pointer to its row. That row is what the other functions take: they
 * choose the GL storage, work out the row pitch and row count of the pixel data, and decide
 * whether a resource can be seen through a view of another format. The only mutable state is the
 * lookup index, which the first FindFormat call fills, so no set-up call is needed.
 */
#include "formats.h"

namespace vn::d3d {
namespace {

constexpr uint16_t T = kFmtTexture, R = kFmtRender, B = kFmtBlend, S = kFmtSrgb, C = kFmtCompressed,
                   X = kFmtAlphaOne, V = kFmtVertex, I = kFmtIndex, M = kFmtMultisample;

// The braces initialise FormatInfo by position, so the argument order here must match its members.
// The format name is pasted onto DXGI_FORMAT_ for the enum value and also turned into a string, so
// the two cannot drift apart. Joining uint16_t flags with | gives an int, hence the cast. The last
// three arguments have the form of the size, type and normalized arguments of
// glVertexAttribPointer: rows without V leave them 0, 0, false, and among rows with V only UNORM
// and SNORM formats are normalized.
#define F(fmt, internal, pf, pt, bytes, kind, flags, vs, vt, vn) \
  {DXGI_FORMAT_##fmt, internal, pf, pt, bytes, kind, uint16_t(flags), vs, vt, vn, "DXGI_FORMAT_" #fmt}

// The byte count is per texel, but for compressed rows it is per 4x4 block: 8 for BC1 and BC4, 16
// for the others. Compressed rows have no pixel format or type, since GL takes such data as whole
// blocks. A typeless row borrows the storage of one member of its family, for example GL_R32F for
// R32_TYPELESS. Its kind must be kTypeless, because FormatsCompatible tests the kind and not the
// name; R24_UNORM_X8_TYPELESS is kDepth and so does not count as typeless. Row order does not
// matter to the lookup.
const FormatInfo kFormats[] = {
    F(R32G32B32A32_TYPELESS, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, kTypeless, T, 0, 0, false),
    F(R32G32B32A32_FLOAT, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, kFloatLike, T | R | B | V | M, 4, GL_FLOAT, false),
    F(R32G32B32A32_UINT, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, kUint, T | R | V | M, 4, GL_UNSIGNED_INT, false),
    F(R32G32B32A32_SINT, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 16, kSint, T | R | V | M, 4, GL_INT, false),
    F(R32G32B32_TYPELESS, GL_RGB32F, GL_RGB, GL_FLOAT, 12, kTypeless, T, 0, 0, false),
    F(R32G32B32_FLOAT, GL_RGB32F, GL_RGB, GL_FLOAT, 12, kFloatLike, T | V, 3, GL_FLOAT, false),
    F(R32G32B32_UINT, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 12, kUint, T | V, 3, GL_UNSIGNED_INT, false),
    F(R32G32B32_SINT, GL_RGB32I, GL_RGB_INTEGER, GL_INT, 12, kSint, T | V, 3, GL_INT, false),
    F(R16G16B16A16_TYPELESS, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, kTypeless, T, 0, 0, false),
    F(R16G16B16A16_FLOAT, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, kFloatLike, T | R | B | V | M, 4, GL_HALF_FLOAT, false),
    F(R16G16B16A16_UNORM, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, kFloatLike, T | R | B | V | M, 4, GL_UNSIGNED_SHORT, true),
    F(R16G16B16A16_UINT, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8, kUint, T | R | V | M, 4, GL_UNSIGNED_SHORT, false),
    F(R16G16B16A16_SNORM, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 8, kFloatLike, T | V, 4, GL_SHORT, true),
    F(R16G16B16A16_SINT, GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 8, kSint, T | R | V | M, 4, GL_SHORT, false),
    F(R32G32_TYPELESS, GL_RG32F, GL_RG, GL_FLOAT, 8, kTypeless, T, 0, 0, false),
    F(R32G32_FLOAT, GL_RG32F, GL_RG, GL_FLOAT, 8, kFloatLike, T | R | B | V | M, 2, GL_FLOAT, false),
    F(R32G32_UINT, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, kUint, T | R | V | M, 2, GL_UNSIGNED_INT, false),
    F(R32G32_SINT, GL_RG32I, GL_RG_INTEGER, GL_INT, 8, kSint, T | R | V | M, 2, GL_INT, false),
    F(R32G8X24_TYPELESS, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, kTypeless, T, 0, 0, false),
    F(D32_FLOAT_S8X24_UINT, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, kDepthStencil, T | M, 0, 0, false),
    F(R32_FLOAT_X8X24_TYPELESS, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, kDepth, T, 0, 0, false),
    F(R10G10B10A2_TYPELESS, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, kTypeless, T, 0, 0, false),
    F(R10G10B10A2_UNORM, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, kFloatLike, T | R | B | V | M, 4, GL_UNSIGNED_INT_2_10_10_10_REV, true),
    F(R10G10B10A2_UINT, GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4, kUint, T | R | M, 0, 0, false),
    F(R11G11B10_FLOAT, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 4, kFloatLike, T | R | B | M, 0, 0, false),
    F(R8G8B8A8_TYPELESS, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, kTypeless, T, 0, 0, false),
    F(R8G8B8A8_UNORM, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | V | M, 4, GL_UNSIGNED_BYTE, true),
    F(R8G8B8A8_UNORM_SRGB, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | S | M, 0, 0, false),
    F(R8G8B8A8_UINT, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, kUint, T | R | V | M, 4, GL_UNSIGNED_BYTE, false),
    F(R8G8B8A8_SNORM, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, kFloatLike, T | V, 4, GL_BYTE, true),
    F(R8G8B8A8_SINT, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4, kSint, T | R | V | M, 4, GL_BYTE, false),
    F(R16G16_TYPELESS, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, kTypeless, T, 0, 0, false),
    F(R16G16_FLOAT, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, kFloatLike, T | R | B | V | M, 2, GL_HALF_FLOAT, false),
    F(R16G16_UNORM, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, kFloatLike, T | R | B | V | M, 2, GL_UNSIGNED_SHORT, true),
    F(R16G16_UINT, GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4, kUint, T | R | V | M, 2, GL_UNSIGNED_SHORT, false),
    F(R16G16_SNORM, GL_RG16_SNORM, GL_RG, GL_SHORT, 4, kFloatLike, T | V, 2, GL_SHORT, true),
    F(R16G16_SINT, GL_RG16I, GL_RG_INTEGER, GL_SHORT, 4, kSint, T | R | V | M, 2, GL_SHORT, false),
    F(R32_TYPELESS, GL_R32F, GL_RED, GL_FLOAT, 4, kTypeless, T, 0, 0, false),
    F(D32_FLOAT, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, kDepth, T | M, 0, 0, false),
    F(R32_FLOAT, GL_R32F, GL_RED, GL_FLOAT, 4, kFloatLike, T | R | B | V | M, 1, GL_FLOAT, false),
    F(R32_UINT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, kUint, T | R | V | I | M, 1, GL_UNSIGNED_INT, false),
    F(R32_SINT, GL_R32I, GL_RED_INTEGER, GL_INT, 4, kSint, T | R | V | M, 1, GL_INT, false),
    F(R24G8_TYPELESS, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, kTypeless, T, 0, 0, false),
    F(D24_UNORM_S8_UINT, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, kDepthStencil, T | M, 0, 0, false),
    F(R24_UNORM_X8_TYPELESS, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, kDepth, T, 0, 0, false),
    F(X24_TYPELESS_G8_UINT, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, kUint, T, 0, 0, false),
    F(R8G8_TYPELESS, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, kTypeless, T, 0, 0, false),
    F(R8G8_UNORM, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, kFloatLike, T | R | B | V | M, 2, GL_UNSIGNED_BYTE, true),
    F(R8G8_UINT, GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2, kUint, T | R | V | M, 2, GL_UNSIGNED_BYTE, false),
    F(R8G8_SNORM, GL_RG8_SNORM, GL_RG, GL_BYTE, 2, kFloatLike, T | V, 2, GL_BYTE, true),
    F(R8G8_SINT, GL_RG8I, GL_RG_INTEGER, GL_BYTE, 2, kSint, T | R | V | M, 2, GL_BYTE, false),
    F(R16_TYPELESS, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, kTypeless, T, 0, 0, false),
    F(R16_FLOAT, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, kFloatLike, T | R | B | V | M, 1, GL_HALF_FLOAT, false),
    F(D16_UNORM, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, kDepth, T | M, 0, 0, false),
    F(R16_UNORM, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, kFloatLike, T | R | B | V | M, 1, GL_UNSIGNED_SHORT, true),
    F(R16_UINT, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, kUint, T | R | V | I | M, 1, GL_UNSIGNED_SHORT, false),
    F(R16_SNORM, GL_R16_SNORM, GL_RED, GL_SHORT, 2, kFloatLike, T | V, 1, GL_SHORT, true),
    F(R16_SINT, GL_R16I, GL_RED_INTEGER, GL_SHORT, 2, kSint, T | R | V | M, 1, GL_SHORT, false),
    F(R8_TYPELESS, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, kTypeless, T, 0, 0, false),
    F(R8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, kFloatLike, T | R | B | V | M, 1, GL_UNSIGNED_BYTE, true),
    F(R8_UINT, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, kUint, T | R | V | M, 1, GL_UNSIGNED_BYTE, false),
    F(R8_SNORM, GL_R8_SNORM, GL_RED, GL_BYTE, 1, kFloatLike, T | V, 1, GL_BYTE, true),
    F(R8_SINT, GL_R8I, GL_RED_INTEGER, GL_BYTE, 1, kSint, T | R | V | M, 1, GL_BYTE, false),
    F(BC1_TYPELESS, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, kTypeless, T | C | kFmtS3tc, 0, 0, false),
    F(BC1_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, kFloatLike, T | C | kFmtS3tc, 0, 0, false),
    F(BC1_UNORM_SRGB, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0, 8, kFloatLike, T | C | S | kFmtS3tc, 0, 0, false),
    F(BC2_TYPELESS, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, kTypeless, T | C | kFmtS3tc, 0, 0, false),
    F(BC2_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, kFloatLike, T | C | kFmtS3tc, 0, 0, false),
    F(BC2_UNORM_SRGB, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, 16, kFloatLike, T | C | S | kFmtS3tc, 0, 0, false),
    F(BC3_TYPELESS, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, kTypeless, T | C | kFmtS3tc, 0, 0, false),
    F(BC3_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, kFloatLike, T | C | kFmtS3tc, 0, 0, false),
    F(BC3_UNORM_SRGB, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, 16, kFloatLike, T | C | S | kFmtS3tc, 0, 0, false),
    F(BC4_TYPELESS, GL_COMPRESSED_RED_RGTC1, 0, 0, 8, kTypeless, T | C, 0, 0, false),
    F(BC4_UNORM, GL_COMPRESSED_RED_RGTC1, 0, 0, 8, kFloatLike, T | C, 0, 0, false),
    F(BC4_SNORM, GL_COMPRESSED_SIGNED_RED_RGTC1, 0, 0, 8, kFloatLike, T | C, 0, 0, false),
    F(BC5_TYPELESS, GL_COMPRESSED_RG_RGTC2, 0, 0, 16, kTypeless, T | C, 0, 0, false),
    F(BC5_UNORM, GL_COMPRESSED_RG_RGTC2, 0, 0, 16, kFloatLike, T | C, 0, 0, false),
    F(BC5_SNORM, GL_COMPRESSED_SIGNED_RG_RGTC2, 0, 0, 16, kFloatLike, T | C, 0, 0, false),
    // The B-first packed formats keep D3D's bit layout through the reversed
    // GL pixel types.
    F(B5G6R5_UNORM, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, kFloatLike, T | R | B | M, 0, 0, false),
    F(B5G5R5A1_UNORM, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, kFloatLike, T | R | B | M, 0, 0, false),
    F(B8G8R8A8_UNORM, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | V | M, GL_BGRA, GL_UNSIGNED_BYTE, true),
    F(B8G8R8X8_UNORM, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | X | M, 0, 0, false),
    F(B8G8R8A8_TYPELESS, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kTypeless, T, 0, 0, false),
    F(B8G8R8A8_UNORM_SRGB, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | S | M, 0, 0, false),
    F(B8G8R8X8_TYPELESS, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kTypeless, T, 0, 0, false),
    F(B8G8R8X8_UNORM_SRGB, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kFloatLike, T | R | B | S | X | M, 0, 0, false),
    F(BC6H_TYPELESS, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, 0, 16, kTypeless, T | C | kFmtBptc, 0, 0, false),
    F(BC6H_UF16, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, 0, 16, kFloatLike, T | C | kFmtBptc, 0, 0, false),
    F(BC6H_SF16, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 0, 0, 16, kFloatLike, T | C | kFmtBptc, 0, 0, false),
    F(BC7_TYPELESS, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, 16, kTypeless, T | C | kFmtBptc, 0, 0, false),
    F(BC7_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, 16, kFloatLike, T | C | kFmtBptc, 0, 0, false),
    F(BC7_UNORM_SRGB, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0, 16, kFloatLike, T | C | S | kFmtBptc, 0, 0, false),
    F(B4G4R4A4_UNORM, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, kFloatLike, T | R | B | M, 0, 0, false),
};
#undef F

}  // namespace

// Returns the row for a format, or nullptr when the table has none, so callers must check the
// result. The pointer refers to static constant data: it stays valid for the whole run and must
// not be freed.
const FormatInfo* FindFormat(DXGI_FORMAT format) {
  // Static storage starts zeroed, so every number without a row stays nullptr, including
  // DXGI_FORMAT_UNKNOWN, which is 0.
  static const FormatInfo* byNumber[128] = {};
  // The variable exists only so that its initialiser runs the lambda. The language runs that once,
  // on the first call, and makes concurrent first callers wait until the index is complete.
  static const bool filled = [] {
    // The enum value is the index, with no bounds check here. The highest format in the table is
    // B4G4R4A4_UNORM, number 115; a row numbered 128 or more would need a larger array and a
    // matching limit below. If a format had two rows, the later one would win.
    for (const FormatInfo& f : kFormats) byNumber[f.format] = &f;
    return true;
  }();
  (void)filled;
  // The cast to unsigned lets one comparison reject negative values as well as large ones such as
  // DXGI_FORMAT_FORCE_UINT.
  if (static_cast<unsigned>(format) >= 128) return nullptr;
  return byNumber[format];
}

// Picks the GL internal format to allocate for a resource, which depends on how it will be bound
// as well as on its format. R32_TYPELESS with the depth-stencil bind flag gives
// GL_DEPTH_COMPONENT32F; without it, the table's GL_R32F. GL cannot attach a colour format as a
// depth buffer, so the choice has to be made at allocation.
GLenum StorageFormat(const FormatInfo& info, UINT bindFlags) {
  // Typeless families that can hold depth take a depth storage only when
  // they are bound as depth; otherwise they are plain colour textures.
  if (bindFlags & D3D11_BIND_DEPTH_STENCIL) {
    // Only these two families need a switch. R24G8_TYPELESS and R32G8X24_TYPELESS already have
    // depth-stencil storage in the table, whatever the bind flags, and typed depth formats such as
    // D32_FLOAT do too.
    switch (info.format) {
      case DXGI_FORMAT_R32_TYPELESS: return GL_DEPTH_COMPONENT32F;
      case DXGI_FORMAT_R16_TYPELESS: return GL_DEPTH_COMPONENT16;
      default: break;
    }
  }
  return info.internalFormat;
}

// Bytes in one tightly packed row, or in one row of blocks for compressed formats. No padding is
// added: an R8 row 3 texels wide is 3 bytes, which agrees with GL's default unpack alignment of 4
// only when the result is a multiple of 4. The arithmetic is in UINT and would wrap for huge
// widths, but the D3D11 maximum of 16384 texels at 16 bytes gives just 262144.
UINT RowPitchOf(const FormatInfo& info, UINT width) {
  // Rounds up to whole blocks, since a partly covered block is still stored in full. BC1 at width
  // 5 gives (5 + 3) / 4 = 2 blocks of 8 bytes, so 16. The division must come before the
  // multiplication for the rounding to work.
  if (info.flags & kFmtCompressed) return ((width + 3) / 4) * info.bytes;
  return width * info.bytes;
}

// Counts the rows that RowPitchOf measures, so the product of the two is the size of one tightly
// packed image. A 10x6 BC1 image has a pitch of 3 * 8 = 24 and (6 + 3) / 4 = 2 rows, 48 bytes in
// all. A mip level 1 texel high still has one row of blocks, while a height of 0 gives 0.
UINT RowCountOf(const FormatInfo& info, UINT height) {
  return (info.flags & kFmtCompressed) ? (height + 3) / 4 : height;
}

namespace {
// The family of a format: formats of one family share a storage layout.
int FamilyOf(DXGI_FORMAT f) {
  // The numbers are only compared for equality, so their values mean nothing beyond being
  // distinct.
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS: case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT: case DXGI_FORMAT_R32G32B32A32_SINT: return 1;
    case DXGI_FORMAT_R32G32B32_TYPELESS: case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT: case DXGI_FORMAT_R32G32B32_SINT: return 2;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS: case DXGI_FORMAT_R16G16B16A16_FLOAT: case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT: case DXGI_FORMAT_R16G16B16A16_SNORM: case DXGI_FORMAT_R16G16B16A16_SINT: return 3;
    // Equal size does not make a family: R32G32 and R16G16B16A16 both take 8 bytes per texel but
    // split their channels differently, so they stay apart as 4 and 3.
    case DXGI_FORMAT_R32G32_TYPELESS: case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT: case DXGI_FORMAT_R32G32_SINT: return 4;
    case DXGI_FORMAT_R32G8X24_TYPELESS: case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS: case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT: return 5;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS: case DXGI_FORMAT_R10G10B10A2_UNORM: case DXGI_FORMAT_R10G10B10A2_UINT: return 6;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS: case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT: case DXGI_FORMAT_R8G8B8A8_SNORM: case DXGI_FORMAT_R8G8B8A8_SINT: return 7;
    case DXGI_FORMAT_R16G16_TYPELESS: case DXGI_FORMAT_R16G16_FLOAT: case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT: case DXGI_FORMAT_R16G16_SNORM: case DXGI_FORMAT_R16G16_SINT: return 8;
    // Depth and colour members share a family here, which lets an R32_TYPELESS resource be written
    // through a D32_FLOAT view and sampled through an R32_FLOAT one. The R16 family does the same
    // with D16_UNORM.
    case DXGI_FORMAT_R32_TYPELESS: case DXGI_FORMAT_D32_FLOAT: case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT: case DXGI_FORMAT_R32_SINT: return 9;
    case DXGI_FORMAT_R24G8_TYPELESS: case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS: case DXGI_FORMAT_X24_TYPELESS_G8_UINT: return 10;
    case DXGI_FORMAT_R8G8_TYPELESS: case DXGI_FORMAT_R8G8_UNORM: case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SNORM: case DXGI_FORMAT_R8G8_SINT: return 11;
    case DXGI_FORMAT_R16_TYPELESS: case DXGI_FORMAT_R16_FLOAT: case DXGI_FORMAT_D16_UNORM: case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT: case DXGI_FORMAT_R16_SNORM: case DXGI_FORMAT_R16_SINT: return 12;
    case DXGI_FORMAT_R8_TYPELESS: case DXGI_FORMAT_R8_UNORM: case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM: case DXGI_FORMAT_R8_SINT: return 13;
    case DXGI_FORMAT_BC1_TYPELESS: case DXGI_FORMAT_BC1_UNORM: case DXGI_FORMAT_BC1_UNORM_SRGB: return 14;
    case DXGI_FORMAT_BC2_TYPELESS: case DXGI_FORMAT_BC2_UNORM: case DXGI_FORMAT_BC2_UNORM_SRGB: return 15;
    case DXGI_FORMAT_BC3_TYPELESS: case DXGI_FORMAT_BC3_UNORM: case DXGI_FORMAT_BC3_UNORM_SRGB: return 16;
    case DXGI_FORMAT_BC4_TYPELESS: case DXGI_FORMAT_BC4_UNORM: case DXGI_FORMAT_BC4_SNORM: return 17;
    case DXGI_FORMAT_BC5_TYPELESS: case DXGI_FORMAT_BC5_UNORM: case DXGI_FORMAT_BC5_SNORM: return 18;
    // B8G8R8A8 and B8G8R8X8 are separate families even though their table rows share the same GL
    // storage formats.
    case DXGI_FORMAT_B8G8R8A8_TYPELESS: case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return 19;
    case DXGI_FORMAT_B8G8R8X8_TYPELESS: case DXGI_FORMAT_B8G8R8X8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB: return 20;
    case DXGI_FORMAT_BC6H_TYPELESS: case DXGI_FORMAT_BC6H_UF16: case DXGI_FORMAT_BC6H_SF16: return 21;
    case DXGI_FORMAT_BC7_TYPELESS: case DXGI_FORMAT_BC7_UNORM: case DXGI_FORMAT_BC7_UNORM_SRGB: return 22;
    // A format not listed above forms a family of its own. The offset keeps it clear of the
    // numbers 1 to 22: R11G11B10_FLOAT, number 26, becomes 126.
    default: return 100 + static_cast<int>(f);
  }
}
}  // namespace

// The arguments are not interchangeable, because only the resource may be typeless for a cast to
// another format. An R8G8B8A8_TYPELESS resource accepts an R8G8B8A8_UNORM_SRGB view, as both are
// in family 7, but an R8G8B8A8_UNORM resource refuses it. A true result does not mean that the GL
// storage is equal: R16_TYPELESS is GL_R16 in the table and R16_FLOAT is GL_R16F.
bool FormatsCompatible(const FormatInfo& resource, const FormatInfo& view) {
  // An exact match must be accepted first, since a typed resource viewed in its own format would
  // fail the typeless test below.
  if (resource.format == view.format) return true;
  // Only typeless resources may be viewed in another member of the family.
  return resource.kind == kTypeless && FamilyOf(resource.format) == FamilyOf(view.format);
}

}  // namespace vn::d3d
