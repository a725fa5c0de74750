// Read-back of Direct3D 11 textures in the tests: the description of a
// texture's CPU-readable staging twin.
#pragma once

#include <d3d11.h>

// The texture's own description with staging usage, read access for the
// CPU and no binding; the sample count stays the caller's choice.
inline D3D11_TEXTURE2D_DESC StagingDescOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  d.Usage = D3D11_USAGE_STAGING;
  d.BindFlags = 0;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  d.MiscFlags = 0;
  return d;
}
