// Graph textures: the format by kind from the format table, the upload of
// every mip level (box-filtered on the CPU, so the chain is exact and the
// same on every driver), and the read-back through a staging copy.
#include "graphics/d3d11/VnGraphicsD3D11Texture.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11Counters.h"
#include "graphics/d3d11/VnGraphicsD3D11Device.h"

namespace {

DXGI_FORMAT ChooseFormat(int drawable, int hasAlpha);
bool SwapsRedBlue(DXGI_FORMAT format);
int FullChainLength(int width, int height);
void HalveLevel(const unsigned char* source, int width, int height, unsigned char* out, int outWidth, int outHeight);

}  // namespace

int Graphics_D3D11_CreateGraphTexture(int width, int height, int drawable, int hasAlpha, int mipLevels,
                                      D3D11GraphTextureObjects* out) {
  *out = D3D11GraphTextureObjects{};
  if (D3D11.device == nullptr) {
    LogText(u"グラフィックスデバイスが無いためテクスチャを作成できません\n");
    return -1;
  }
  // Runs before any size arithmetic, so the chain length and the unsigned casts below see positive
  // sizes within the device limits.
  if (width < 1 || height < 1 || width > D3D11.maxTextureWidth || height > D3D11.maxTextureHeight) {
    LogFormat(u"テクスチャのサイズが不正です %dx%d", width, height);
    return -1;
  }
  const int fullChain = FullChainLength(width, height);
  // Zero or less asks for the full chain, and a larger request is cut to it. A 256 x 64 texture
  // has 9 levels, so a request for 12 gives 9.
  const int levels = mipLevels <= 0 ? fullChain : mipLevels > fullChain ? fullChain : mipLevels;
  // Kept with the objects because upload and read-back decide the byte order from it.
  out->format = ChooseFormat(drawable, hasAlpha);
  out->mipLevels = levels;
  UINT bind = D3D11_BIND_SHADER_RESOURCE;
  if (drawable) bind |= D3D11_BIND_RENDER_TARGET;
  const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(levels), 1,
                                  out->format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  // Each step runs only if the one before succeeded. The null view description makes the shader
  // view cover all mip levels in the texture's own format.
  bool ok = SUCCEEDED(D3D11Device_CreateTexture2D(&desc, nullptr, &out->texture)) &&
            SUCCEEDED(D3D11Device_CreateShaderResourceView(out->texture, nullptr, &out->view));
  if (ok && drawable) {
    // The zeroed description selects mip 0, so rendering does not touch the lower levels.
    D3D11_RENDER_TARGET_VIEW_DESC view{};
    view.Format = out->format;
    view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ok = SUCCEEDED(D3D11Device_CreateRenderTargetView(out->texture, &view, &out->target));
  }
  if (!ok) {
    LogFormat(u"グラフィック用テクスチャの作成に失敗しました  SizeX:%d  SizeY:%d", width, height);
    // The structure was cleared at the start, so whatever was not created is still null here.
    Graphics_D3D11_ReleaseGraphTexture(out);
    return -1;
  }
  return 0;
}

// Releases the three objects; the structure stays the caller's, and its format and level count are
// left as they were.
void Graphics_D3D11_ReleaseGraphTexture(D3D11GraphTextureObjects* objects) {
  D3D11Release(objects->target);
  D3D11Release(objects->view);
  D3D11Release(objects->texture);
}

// Width and height must be those the texture was created with. Each update replaces a whole level,
// so the source rows have to match that level's real size.
int Graphics_D3D11_UploadGraphTexture(const D3D11GraphTextureObjects& objects, int width, int height,
                                      const unsigned char* rgba) {
  if (objects.texture == nullptr || D3D11.context == nullptr || rgba == nullptr) return -1;
  // The cast comes first, so the product is formed in size_t and not in int.
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  // Level 0 in the texture's byte order, then each level halved from the previous one.
  unsigned char* level = static_cast<unsigned char*>(VN_ALLOC(bytes * 2));
  if (level == nullptr) {
    LogText(u"テクスチャへ転送する画像を変換するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // The one allocation holds two images: the current level in the first half, the halved one in
  // the second. A lower level is no larger than the one above it, so both fit.
  unsigned char* next = level + bytes;
  std::memcpy(level, rgba, bytes);
  if (SwapsRedBlue(objects.format)) {
    // Exchanges bytes 0 and 2 of each texel, turning RGBA into BGRA. This is done once, since the
    // lower levels inherit the order.
    for (size_t i = 0; i < bytes; i += 4) {
      const unsigned char red = level[i];
      level[i] = level[i + 2];
      level[i + 2] = red;
    }
  }
  int w = width, h = height;
  for (int mip = 0; mip < objects.mipLevels; ++mip) {
    // With one array slice the subresource number equals the mip number. UpdateSubresource has
    // taken its data when it returns, so the buffer can be reused for the next level.
    D3D11.context->UpdateSubresource(objects.texture, static_cast<UINT>(mip), nullptr, level, static_cast<UINT>(w * 4), 0);
    if (mip + 1 == objects.mipLevels) break;
    // Must halve the way Direct3D sizes its mip levels, rounding down and stopping at 1: 5 x 3,
    // then 2 x 1, then 1 x 1.
    const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    HalveLevel(level, w, h, next, nw, nh);
    // Moved back to the front, so each pass reads its source from the same place, packed with no
    // gaps between rows.
    std::memcpy(level, next, static_cast<size_t>(nw) * nh * 4);
    w = nw, h = nh;
  }
  VN_FREE(level);
  return 0;
}

// The texture cannot be mapped directly, so it is copied to a staging texture and read there. On
// failure -1 is returned and out is left unwritten.
int Graphics_D3D11_ReadGraphTexture(const D3D11GraphTextureObjects& objects, int width, int height,
                                    unsigned char* out) {
  if (objects.texture == nullptr || D3D11.context == nullptr || out == nullptr) return -1;
  // CopyResource needs the same size, level count and format on both sides, so the whole chain is
  // described although only level 0 is read.
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(objects.mipLevels),
                            1, objects.format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &staging))) return -1;
  D3D11.context->CopyResource(staging, objects.texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  int result = -1;
  // Mapping for read waits until the GPU has finished the copy.
  if (SUCCEEDED(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    const size_t row = static_cast<size_t>(width) * 4;
    // Copied row by row because the driver may pad its rows: RowPitch can be larger than width *
    // 4, while out is tightly packed.
    for (int y = 0; y < height; ++y)
      std::memcpy(out + row * y, static_cast<const unsigned char*>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * y,
                  row);
    D3D11.context->Unmap(staging, 0);
    const bool noAlpha = objects.format == DXGI_FORMAT_B8G8R8X8_UNORM;
    if (SwapsRedBlue(objects.format)) {
      for (size_t i = 0; i < row * height; i += 4) {
        const unsigned char blue = out[i];
        out[i] = out[i + 2];
        out[i + 2] = blue;
        // The X8 format has no meaningful fourth byte, so opaque alpha is reported. It can sit
        // inside the swap branch because that format is one of the swapped ones.
        if (noAlpha) out[i + 3] = 255;
      }
    }
    result = 0;
  }
  D3D11Release(staging);
  return result;
}

// Does nothing for a texture without a render target view. The clear goes straight to the view, so
// the current bindings do not matter.
void Graphics_D3D11_ClearGraphTexture(const D3D11GraphTextureObjects& objects) {
  if (objects.target == nullptr || D3D11.context == nullptr) return;
  const float clear[4] = {0, 0, 0, 0};
  D3D11.context->ClearRenderTargetView(objects.target, clear);
}

// ---- Internal helpers

namespace {

// A drawable texture takes the render target entry whatever hasAlpha says; the flag chooses only
// between the two plain texture kinds.
DXGI_FORMAT ChooseFormat(int drawable, int hasAlpha) {
  DXGI_FORMAT format = drawable ? D3D11Formats.renderTarget[D3D11_RT_ALPHA32]
                                : D3D11Formats.texture[hasAlpha ? D3D11_TEX_ALPHA32 : D3D11_TEX_COLOR32];
  // The upload writes 8-bit RGBA or BGRA texels only.
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      return format;
    // Any other table entry is replaced by RGBA, as the upload writes four bytes per texel.
    default:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
  }
}

bool SwapsRedBlue(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM;
}

// Counts level 0 plus each halving until both sides are 1. For 5 x 3 the sizes are 5 x 3, 2 x 1
// and 1 x 1, giving 3. The upload halves by the same rule, so its sizes agree with this count.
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
    // On a side of length 1 both indices fall on the same row or column, so those texels count
    // twice and the mean stays right. With an odd size above 1 the last row or column is not read:
    // width 5 gives 2 texels from columns 0 to 3.
    const int y0 = y * 2 < height ? y * 2 : height - 1, y1 = y * 2 + 1 < height ? y * 2 + 1 : y0;
    for (int x = 0; x < outWidth; ++x) {
      const int x0 = x * 2 < width ? x * 2 : width - 1, x1 = x * 2 + 1 < width ? x * 2 + 1 : x0;
      for (int c = 0; c < 4; ++c) {
        const int sum = source[(static_cast<size_t>(y0) * width + x0) * 4 + c] +
                        source[(static_cast<size_t>(y0) * width + x1) * 4 + c] +
                        source[(static_cast<size_t>(y1) * width + x0) * 4 + c] +
                        source[(static_cast<size_t>(y1) * width + x1) * 4 + c];
        // Adding 2 rounds to nearest: a sum of 10 gives 3, where plain division would give 2. The
        // largest sum, 1020, gives 255, so the result fits a byte.
        out[(static_cast<size_t>(y) * outWidth + x) * 4 + c] = static_cast<unsigned char>((sum + 2) / 4);
      }
    }
  }
}

}  // namespace
