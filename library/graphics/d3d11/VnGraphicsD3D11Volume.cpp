// The colour-to-full-brightness volume texture: a lookup from an RGB colour
// to the same hue and saturation at full value, sampled by the shaders that
// need it.
#include <cstdint>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"

D3D11VolumeTextureRecord D3D11BrightVolume;

namespace {
constexpr int kVolumeSize = 128;
constexpr UINT kRowPitch = kVolumeSize * 4;
constexpr UINT kSlicePitch = kRowPitch * kVolumeSize;

// The table as BrightVolumeTexel gives it, without its three divisions per
// texel (two million texels are a noticeable part of the start-up): n / d is
// (n * ceil(2^32 / d)) >> 32 exactly for n < 2^16 and d < 2^8.
void FillBrightVolume(unsigned char* texels) {
  uint64_t reciprocal[2 * kVolumeSize];
  reciprocal[0] = 0;
  for (uint64_t d = 1; d < 2 * kVolumeSize; ++d) reciprocal[d] = ((uint64_t(1) << 32) + d - 1) / d;
  for (int z = 0; z < kVolumeSize; ++z)
    for (int y = 0; y < kVolumeSize; ++y) {
      unsigned char* row = texels + size_t(z) * kSlicePitch + size_t(y) * kRowPitch;
      for (int x = 0; x < kVolumeSize; ++x) {
        unsigned char* rgba = row + size_t(x) * 4;
        if (x < 8 && y < 8 && z < 8) {
          BrightVolumeTexel(x, y, z, rgba);
          continue;
        }
        const int red = z * 2, green = y * 2, blue = x * 2;
        int largest = red > green ? red : green;
        if (blue > largest) largest = blue;
        const uint64_t m = reciprocal[largest];
        rgba[0] = static_cast<unsigned char>((uint64_t(red * 255) * m) >> 32);
        rgba[1] = static_cast<unsigned char>((uint64_t(green * 255) * m) >> 32);
        rgba[2] = static_cast<unsigned char>((uint64_t(blue * 255) * m) >> 32);
        rgba[3] = 255;
      }
    }
}
}  // namespace

int CreateBrightVolumeTexture() {
  ReleaseBrightVolumeTexture();
  unsigned char* texels = static_cast<unsigned char*>(VN_ALLOC(size_t(kSlicePitch) * kVolumeSize));
  if (!texels) {
    LogText(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    return -1;
  }
  FillBrightVolume(texels);

  D3D11_TEXTURE3D_DESC desc{kVolumeSize, kVolumeSize, kVolumeSize, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{texels, kRowPitch, kSlicePitch};
  const HRESULT hr = D3D11Device_CreateTexture3D(&desc, &data, &D3D11BrightVolume.texture);
  VN_FREE(texels);
  if (FAILED(hr)) {
    LogText(u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    return -1;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
  view.Texture3D = {0, 1};
  if (FAILED(D3D11Device_CreateShaderResourceView(D3D11BrightVolume.texture, &view, &D3D11BrightVolume.view))) {
    LogFormat(u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました");
    D3D11Release(D3D11BrightVolume.texture);
    return -1;
  }
  return 0;
}

void ReleaseBrightVolumeTexture() {
  D3D11Release(D3D11BrightVolume.view);
  D3D11Release(D3D11BrightVolume.texture);
}

void BrightVolumeTexel(int x, int y, int z, unsigned char rgba[4]) {
  rgba[3] = 255;
  // Colours this dark have no hue worth keeping; they light up white.
  if (x < 8 && y < 8 && z < 8) {
    rgba[0] = rgba[1] = rgba[2] = 255;
    return;
  }
  const int red = z * 2, green = y * 2, blue = x * 2;
  int largest = red > green ? red : green;
  if (blue > largest) largest = blue;
  rgba[0] = static_cast<unsigned char>(red * 255 / largest);
  rgba[1] = static_cast<unsigned char>(green * 255 / largest);
  rgba[2] = static_cast<unsigned char>(blue * 255 / largest);
}
