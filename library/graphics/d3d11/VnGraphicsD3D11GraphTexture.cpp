// The device objects of graph textures: a 2D texture in the format the
// format table chose for its kind, with its shader view (and render-target
// view for drawable graphs), filled from top-down RGBA8 rows with every mip
// level (box-filtered on the CPU, so the chain is the same on every
// driver) and read back through a staging copy.
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"
#include "graphics/d3d11/VnGraphicsD3D11Primitive.h"

namespace {

// Turns a GraphTexture record into Direct3D objects, uploads pixels into them and copies them back
// out. Creation comes first: it settles texture->format and texture->mipLevels, which the later
// calls rely on, and without a texture object the uploads and the read-back return -1. The stored
// format decides, through SwapsRedBlue, whether bytes 0 and 2 of each texel trade places on the
// way in and again on the way out, so callers see RGBA order throughout. A full update rewrites
// the whole mip chain, while a rectangle update touches level 0 only.
DXGI_FORMAT ChooseFormat(const GraphTexture& texture);
bool SwapsRedBlue(DXGI_FORMAT format);
int FullChainLength(int width, int height);
void HalveLevel(const unsigned char* source, int width, int height, unsigned char* out, int outWidth, int outHeight);

}  // namespace

// Writes the format and level count really used back into the record, replacing what the caller
// asked for, even when a later step fails. Existing objects in the record are not released here,
// so it must come in without any.
int Graphics_D3D11_CreateGraphTexture(GraphTexture* texture) {
  if (D3D11.device == nullptr || texture == nullptr) return -1;
  const int drawable = texture->kind == VN_GRAPHTEXTURE_DRAWABLE;
  const int fullChain = FullChainLength(texture->width, texture->height);
  // A drawable gets a single level. Otherwise a request of zero, a negative one or one beyond the
  // full chain means the full chain: for 256 x 64 that is 9 levels, so 0 and 12 both become 9
  // while 3 stays 3.
  const int levels = drawable ? 1
                     : texture->mipLevels <= 0 || texture->mipLevels > fullChain ? fullChain
                                                                                 : texture->mipLevels;
  texture->format = ChooseFormat(*texture);
  texture->mipLevels = levels;
  UINT bind = D3D11_BIND_SHADER_RESOURCE;
  if (drawable) bind |= D3D11_BIND_RENDER_TARGET;
  // Default usage without CPU access means the pixels can't be mapped directly, which is why
  // reading goes through a staging texture.
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(texture->width), static_cast<UINT>(texture->height),
                            static_cast<UINT>(levels), 1, texture->format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  bool ok = SUCCEEDED(D3D11Device_CreateTexture2D(&desc, nullptr, &texture->texture)) &&
            SUCCEEDED(D3D11Device_CreateShaderResourceView(texture->texture, nullptr, &texture->view));
  if (ok && drawable) ok = SUCCEEDED(D3D11Device_CreateRenderTargetView(texture->texture, nullptr, &texture->target));
  if (!ok) {
    // Drops the pieces made before the step that failed.
    Graphics_D3D11_ReleaseGraphTexture(texture);
    return -1;
  }
  return 0;
}

void Graphics_D3D11_ReleaseGraphTexture(GraphTexture* texture) {
  if (texture == nullptr) return;
  // Quads still waiting in the batch may sample it.
  if (texture->view != nullptr && D3D11DrawSettings.texture == texture->view) {
    // The flush has to precede the unbinding, because the waiting quads draw with the view still
    // bound, and both have to precede the releases below.
    FlushPrimitiveBatch(-1);
    BindBatchTexture(nullptr);
  }
  D3D11Release(texture->target);
  D3D11Release(texture->view);
  D3D11Release(texture->texture);
}

// Expects top-down rows spaced rowBytes apart, each with at least width * 4 readable bytes. The
// caller's pixels stay untouched, since swapping and halving happen in a private copy.
int Graphics_D3D11_UpdateGraphTexture(GraphTexture* texture, const unsigned char* rgba8, int rowBytes) {
  if (texture == nullptr || texture->texture == nullptr || rgba8 == nullptr || D3D11.context == nullptr) return -1;
  if (texture->kind != VN_GRAPHTEXTURE_PLAIN && texture->kind != VN_GRAPHTEXTURE_DRAWABLE) return -1;
  const int width = texture->width, height = texture->height;
  const size_t row = static_cast<size_t>(width) * 4, bytes = row * height;
  // Level 0 in the texture's byte order, then each level halved from the one before.
  unsigned char* level = static_cast<unsigned char*>(VN_ALLOC(bytes * 2));
  if (level == nullptr) {
    LogText(u"テクスチャへ転送する画像を変換するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // One block serves as two buffers: the first half holds the current level, the second receives
  // the next smaller one. For 5 x 3 a row is 20 bytes, a level 60 and the block 120, so next
  // starts at byte 60 and the 2 x 1 level needs just 8 bytes there.
  unsigned char* next = level + bytes;
  // Copying row by row drops any padding of the source, so from here on a row is exactly width * 4
  // bytes.
  for (int y = 0; y < height; ++y) std::memcpy(level + row * y, rgba8 + static_cast<size_t>(rowBytes) * y, row);
  // Swapping once on level 0 is enough: HalveLevel averages each channel by itself, so the smaller
  // levels inherit the byte order.
  if (SwapsRedBlue(texture->format)) {
    for (size_t i = 0; i < bytes; i += 4) {
      const unsigned char red = level[i];
      level[i] = level[i + 2];
      level[i + 2] = red;
    }
  }
  int w = width, h = height;
  for (int mip = 0; mip < texture->mipLevels; ++mip) {
    // With a single array slice the subresource index equals the mip number. The call takes its
    // copy of the data before returning, so the buffer may be overwritten for the next level.
    D3D11.context->UpdateSubresource(texture->texture, static_cast<UINT>(mip), nullptr, level, static_cast<UINT>(w * 4),
                                     0);
    if (mip + 1 == texture->mipLevels) break;
    // Odd sizes round down and a side never drops below 1, as in FullChainLength: 5 x 3 goes to 2
    // x 1 and then 1 x 1.
    const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    HalveLevel(level, w, h, next, nw, nh);
    // The result moves back to the first half so that each round reads from level and writes to
    // next, without overlap.
    std::memcpy(level, next, static_cast<size_t>(nw) * nh * 4);
    w = nw, h = nh;
  }
  VN_FREE(level);
  return 0;
}

// Here rgba8 points at the first pixel of the area, not of the whole texture. The smaller mip
// levels keep their old content.
int Graphics_D3D11_UpdateGraphTextureRect(GraphTexture* texture, const RECT& area, const unsigned char* rgba8,
                                          int rowBytes) {
  if (texture == nullptr || texture->texture == nullptr || rgba8 == nullptr || D3D11.context == nullptr) return -1;
  // Empty, inverted and partly outside rectangles are refused rather than clipped.
  if (area.left < 0 || area.top < 0 || area.right > texture->width || area.bottom > texture->height ||
      area.left >= area.right || area.top >= area.bottom)
    return -1;
  const int width = area.right - area.left, height = area.bottom - area.top;
  // Right and bottom are exclusive, as in RECT; a 2D texture has depth 0 to 1.
  const D3D11_BOX box{static_cast<UINT>(area.left), static_cast<UINT>(area.top), 0, static_cast<UINT>(area.right),
                      static_cast<UINT>(area.bottom), 1};
  // In RGBA order no conversion is needed, so the caller's rows go up directly with their own
  // spacing.
  if (!SwapsRedBlue(texture->format)) {
    D3D11.context->UpdateSubresource(texture->texture, 0, &box, rgba8, static_cast<UINT>(rowBytes), 0);
    return 0;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  unsigned char* swapped = static_cast<unsigned char*>(VN_ALLOC(row * height));
  if (swapped == nullptr) {
    LogText(u"テクスチャへ転送する画像を変換するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // Swaps while copying, leaving green and alpha in place. The output rows are packed, so the
  // upload below passes row instead of rowBytes.
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = rgba8 + static_cast<size_t>(rowBytes) * y;
    unsigned char* out = swapped + row * y;
    for (size_t i = 0; i < row; i += 4) out[i] = in[i + 2], out[i + 1] = in[i + 1], out[i + 2] = in[i], out[i + 3] = in[i + 3];
  }
  D3D11.context->UpdateSubresource(texture->texture, 0, &box, swapped, static_cast<UINT>(row), 0);
  VN_FREE(swapped);
  return 0;
}

// Returns level 0 as packed top-down RGBA rows in a VN_ALLOC block that the caller then owns. On
// failure *rgba8 is left as it was.
int Graphics_D3D11_ReadGraphTexture(const GraphTexture* texture, unsigned char** rgba8) {
  if (texture == nullptr || texture->texture == nullptr || rgba8 == nullptr || D3D11.context == nullptr) return -1;
  // CopyResource demands the same size, level count and format on both sides, so the staging
  // texture carries the whole chain although only level 0 is read. A staging texture takes no bind
  // flags.
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(texture->width),
                            static_cast<UINT>(texture->height),
                            static_cast<UINT>(texture->mipLevels < 1 ? 1 : texture->mipLevels),
                            1,
                            texture->format,
                            {1, 0},
                            D3D11_USAGE_STAGING,
                            0,
                            D3D11_CPU_ACCESS_READ,
                            0};
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &staging))) return -1;
  D3D11.context->CopyResource(staging, texture->texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  int result = -1;
  // Mapping without flags waits until the GPU has finished the copy.
  if (SUCCEEDED(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    const size_t row = static_cast<size_t>(texture->width) * 4;
    unsigned char* out = static_cast<unsigned char*>(VN_ALLOC(row * texture->height));
    if (out != nullptr) {
      // The driver's RowPitch may be larger than the row, so the rows can't be copied as one
      // block.
      for (int y = 0; y < texture->height; ++y)
        std::memcpy(out + row * y, static_cast<const unsigned char*>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * y,
                    row);
      if (SwapsRedBlue(texture->format)) {
        // The X8 format leaves its fourth byte undefined, so it is set to opaque.
        const bool noAlpha = texture->format == DXGI_FORMAT_B8G8R8X8_UNORM;
        for (size_t i = 0; i < row * texture->height; i += 4) {
          const unsigned char blue = out[i];
          out[i] = out[i + 2];
          out[i + 2] = blue;
          if (noAlpha) out[i + 3] = 255;
        }
      }
      *rgba8 = out;
      result = 0;
    }
    // Reached with or without the output block, so a failed allocation still unmaps; result is
    // then still -1.
    D3D11.context->Unmap(staging, 0);
  }
  D3D11Release(staging);
  return result;
}

// Either pointer may be null to skip that value.
int Graphics_D3D11_MaxTextureSize(int* width, int* height) {
  if (D3D11.device == nullptr) return -1;
  if (width != nullptr) *width = D3D11.maxTextureWidth;
  if (height != nullptr) *height = D3D11.maxTextureHeight;
  return 0;
}

// ---- Internal helpers

namespace {

// For a drawable the render-target entry is used and hasAlpha plays no part. A table entry of any
// other format is replaced by R8G8B8A8, which keeps every texel at 4 bytes, as the row arithmetic
// in the uploads and the read-back assumes.
DXGI_FORMAT ChooseFormat(const GraphTexture& texture) {
  const DXGI_FORMAT format = texture.kind == VN_GRAPHTEXTURE_DRAWABLE
                                 ? D3D11Formats.renderTarget[D3D11_RT_ALPHA32]
                                 : D3D11Formats.texture[texture.hasAlpha ? D3D11_TEX_ALPHA32 : D3D11_TEX_COLOR32];
  // The upload writes 8-bit RGBA or BGRA texels only.
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      return format;
    default:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
  }
}

bool SwapsRedBlue(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM;
}

// Counts halvings down to 1 x 1, plus the first level: 5 x 3, 2 x 1, 1 x 1 gives 3.
int FullChainLength(int width, int height) {
  int levels = 1;
  while (width > 1 || height > 1) {
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
    ++levels;
  }
  return levels;
}

// Each texel the rounded mean of the 2 x 2 (or 2 x 1) block above it.
void HalveLevel(const unsigned char* source, int width, int height, unsigned char* out, int outWidth, int outHeight) {
  for (int y = 0; y < outHeight; ++y) {
    // On a side of length 1 the second index falls back to the first, so the same texel counts
    // twice and the divisor of 4 still holds.
    const int y0 = y * 2 < height ? y * 2 : height - 1, y1 = y * 2 + 1 < height ? y * 2 + 1 : y0;
    for (int x = 0; x < outWidth; ++x) {
      const int x0 = x * 2 < width ? x * 2 : width - 1, x1 = x * 2 + 1 < width ? x * 2 + 1 : x0;
      for (int c = 0; c < 4; ++c) {
        // Adding 2 before the division rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2.
        // The largest case, (1020 + 2) / 4, is 255 and fits the byte.
        const int sum = source[(static_cast<size_t>(y0) * width + x0) * 4 + c] +
                        source[(static_cast<size_t>(y0) * width + x1) * 4 + c] +
                        source[(static_cast<size_t>(y1) * width + x0) * 4 + c] +
                        source[(static_cast<size_t>(y1) * width + x1) * 4 + c];
        out[(static_cast<size_t>(y) * outWidth + x) * 4 + c] = static_cast<unsigned char>((sum + 2) / 4);
      }
    }
  }
}

}  // namespace
