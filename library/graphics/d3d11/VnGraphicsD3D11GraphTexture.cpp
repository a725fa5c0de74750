// The device objects of graph textures: a 2D texture with its shader view
// (and render-target view for drawable graphs), filled from top-down RGBA8
// rows and read back through a staging copy.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"
#include "graphics/d3d11/VnGraphicsD3D11Link.h"

int Graphics_D3D11_CreateGraphTexture(GraphTexture* texture) {
  if (D3D11.device == nullptr || texture == nullptr) return -1;
  UINT bind = D3D11_BIND_SHADER_RESOURCE;
  if (texture->kind == VN_GRAPHTEXTURE_DRAWABLE) bind |= D3D11_BIND_RENDER_TARGET;
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(texture->width), static_cast<UINT>(texture->height), 1, 1,
                            texture->format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  bool ok = SUCCEEDED(D3D11Device_CreateTexture2D(&desc, nullptr, &texture->texture)) &&
            SUCCEEDED(D3D11Device_CreateShaderResourceView(texture->texture, nullptr, &texture->view));
  if (ok && texture->kind == VN_GRAPHTEXTURE_DRAWABLE)
    ok = SUCCEEDED(D3D11Device_CreateRenderTargetView(texture->texture, nullptr, &texture->target));
  if (!ok) {
    Graphics_D3D11_ReleaseGraphTexture(texture);
    return -1;
  }
  return 0;
}

void Graphics_D3D11_ReleaseGraphTexture(GraphTexture* texture) {
  if (texture == nullptr) return;
  D3D11Release(texture->target);
  D3D11Release(texture->view);
  D3D11Release(texture->texture);
}

int Graphics_D3D11_UpdateGraphTexture(GraphTexture* texture, const unsigned char* rgba8, int rowBytes) {
  if (texture == nullptr || texture->texture == nullptr || rgba8 == nullptr || D3D11.context == nullptr) return -1;
  // Every kind of graph texture has default usage, so one path serves all.
  switch (texture->kind) {
    case VN_GRAPHTEXTURE_PLAIN:
    case VN_GRAPHTEXTURE_DRAWABLE:
      D3D11.context->UpdateSubresource(texture->texture, 0, nullptr, rgba8, static_cast<UINT>(rowBytes), 0);
      return 0;
    default:
      return -1;
  }
}

int Graphics_D3D11_ReadGraphTexture(const GraphTexture* texture, unsigned char** rgba8) {
  if (texture == nullptr || texture->texture == nullptr || rgba8 == nullptr || D3D11.context == nullptr) return -1;
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(texture->width), static_cast<UINT>(texture->height), 1, 1,
                            texture->format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(D3D11Device_CreateTexture2D(&desc, nullptr, &staging))) return -1;
  D3D11.context->CopyResource(staging, texture->texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  int result = -1;
  if (SUCCEEDED(D3D11.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    const size_t row = static_cast<size_t>(texture->width) * 4;
    unsigned char* out = static_cast<unsigned char*>(VN_ALLOC(row * texture->height));
    if (out != nullptr) {
      for (int y = 0; y < texture->height; ++y)
        std::memcpy(out + row * y, static_cast<const unsigned char*>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * y,
                    row);
      *rgba8 = out;
      result = 0;
    }
    D3D11.context->Unmap(staging, 0);
  }
  D3D11Release(staging);
  return result;
}

int Graphics_D3D11_MaxTextureSize(int* width, int* height) {
  if (D3D11.device == nullptr) return -1;
  if (width != nullptr) *width = D3D11.maxTextureWidth;
  if (height != nullptr) *height = D3D11.maxTextureHeight;
  return 0;
}
