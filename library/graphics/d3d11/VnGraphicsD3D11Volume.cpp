// The colour-to-full-brightness volume texture: a lookup from an RGB colour
// to the same hue and saturation at full value, sampled by the shaders that
// need it.
#include <cstdint>

#include "base/VnWinAPI.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/d3d11/VnGraphicsD3D11.h"

D3D11VolumeTextureRecord D3D11BrightVolume;

namespace {
constexpr int kVolumeSize = 128;
constexpr UINT kRowPitch = kVolumeSize * 4;
constexpr UINT kSlicePitch = kRowPitch * kVolumeSize;
constexpr size_t kStagingBytes = size_t(kSlicePitch) * kVolumeSize;

void FillBrightVolume(unsigned char* texels);
DWORD WINAPI FillThread(LPVOID texels);
unsigned char* TakeStaging(bool filled);
}  // namespace

// The 8 MiB block is filled while the device comes up (its pages and its
// two million texels are a noticeable part of the start-up); the texture
// waits for it. Without a thread the texture fills it itself.
void BeginBrightVolumeFill() {
  D3D11VolumeTextureRecord& volume = D3D11BrightVolume;
  if (volume.stagingTried) return;
  volume.stagingTried = 1;
  volume.staging = static_cast<unsigned char*>(VN_ALLOC(kStagingBytes));
  if (!volume.staging) return;
  volume.fillThread = WinAPI.CreateThread(nullptr, 0, FillThread, volume.staging, 0, nullptr);
}

int CreateBrightVolumeTexture() {
  D3D11Release(D3D11BrightVolume.view);
  D3D11Release(D3D11BrightVolume.texture);
  unsigned char* texels = TakeStaging(true);
  if (!texels) {
    LogText(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    return -1;
  }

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
  // A start that failed before the texture leaves its block behind.
  if (D3D11BrightVolume.stagingTried) VN_FREE(TakeStaging(false));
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

namespace {

// The table as BrightVolumeTexel gives it, without its divisions: with
// l = max(x, y, z) a component c is (2c * 255) / (2l) = c * 255 / l, so one
// table of c * 255 / l for c <= l < 128 gives every byte. Along a row (y and
// z fixed) the largest is max(y, z) up to there and x after it.
void FillBrightVolume(unsigned char* texels) {
  uint8_t quotient[kVolumeSize][kVolumeSize] = {};  // [l][c]
  for (int l = 1; l < kVolumeSize; ++l)
    for (int c = 0; c <= l; ++c) quotient[l][c] = static_cast<uint8_t>(c * 255 / l);
  for (int z = 0; z < kVolumeSize; ++z)
    for (int y = 0; y < kVolumeSize; ++y) {
      unsigned char* rgba = texels + size_t(z) * kSlicePitch + size_t(y) * kRowPitch;
      const int rowLargest = z > y ? z : y;
      int x = 0;
      if (rowLargest < 8) {
        for (; x < 8; ++x, rgba += 4) rgba[0] = rgba[1] = rgba[2] = rgba[3] = 255;
      } else {
        const uint8_t* q = quotient[rowLargest];
        for (; x <= rowLargest; ++x, rgba += 4) {
          rgba[0] = q[z];
          rgba[1] = q[y];
          rgba[2] = q[x];
          rgba[3] = 255;
        }
      }
      for (; x < kVolumeSize; ++x, rgba += 4) {
        rgba[0] = quotient[x][z];
        rgba[1] = quotient[x][y];
        rgba[2] = 255;
        rgba[3] = 255;
      }
    }
}

DWORD WINAPI FillThread(LPVOID texels) {
  FillBrightVolume(static_cast<unsigned char*>(texels));
  return 0;
}

// The block (waited for, and filled here when it had no thread), or null
// when it could not be had; the record forgets it.
unsigned char* TakeStaging(bool filled) {
  D3D11VolumeTextureRecord& volume = D3D11BrightVolume;
  if (!volume.stagingTried) {
    unsigned char* texels = static_cast<unsigned char*>(VN_ALLOC(kStagingBytes));
    if (texels && filled) FillBrightVolume(texels);
    return texels;
  }
  unsigned char* texels = volume.staging;
  if (volume.fillThread) {
    WinAPI.WaitForSingleObject(volume.fillThread, INFINITE);
    WinAPI.CloseHandle(volume.fillThread);
  } else if (texels && filled) {
    FillBrightVolume(texels);
  }
  volume.staging = nullptr;
  volume.fillThread = nullptr;
  volume.stagingTried = 0;
  return texels;
}

}  // namespace
