// Graph textures of the Direct3D 11 backend: created in the format the
// format table chose for their kind, filled from 8-bit RGBA pixels with an
// optional mip chain, read back for checks.
#pragma once

#include <d3d11.h>

struct D3D11GraphTextureObjects {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  ID3D11RenderTargetView* target;  // drawable textures only
  DXGI_FORMAT format;
  int mipLevels;
};

// drawable: also a render target. hasAlpha: the format keeps alpha.
// mipLevels: 1 none, 0 the whole chain down to 1 x 1, else that many.
// 0, or -1 with everything released (the reason logged).
int Graphics_D3D11_CreateGraphTexture(int width, int height, int drawable, int hasAlpha, int mipLevels,
                                      D3D11GraphTextureObjects* out);
void Graphics_D3D11_ReleaseGraphTexture(D3D11GraphTextureObjects* objects);
// rgba: width x height pixels, R, G, B, A bytes, top row first; the lower
// mip levels are box-filtered from it. 0 or -1.
int Graphics_D3D11_UploadGraphTexture(const D3D11GraphTextureObjects& objects, int width, int height,
                                      const unsigned char* rgba);
// Mip 0 as R, G, B, A bytes, top row first, into out (width x height x 4). 0 or -1.
int Graphics_D3D11_ReadGraphTexture(const D3D11GraphTextureObjects& objects, int width, int height,
                                    unsigned char* out);
// Clears a drawable texture to transparent black.
void Graphics_D3D11_ClearGraphTexture(const D3D11GraphTextureObjects& objects);
